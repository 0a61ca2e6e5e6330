// The board network service's world of the tests (the board MCU behind the fake HID bus, a
// clock whose sleeps pass at once), with one wired adapter and a board that answers the
// Wake-on-LAN questions: state on, MAC 00:11:22:33:44:55.
#ifndef ORVANE_TESTS_CAPI_BOARDFIXTURE_H
#define ORVANE_TESTS_CAPI_BOARDFIXTURE_H

#include "service/SdkOverServiceTest.h"

namespace capi_test {

class BoardFixture : public service_test::SdkOverServiceTest {
protected:
    BoardFixture() {
        PlugBoard();
        AnswerWakeOnLan();
    }
};

}  // namespace capi_test

#endif  // ORVANE_TESTS_CAPI_BOARDFIXTURE_H
