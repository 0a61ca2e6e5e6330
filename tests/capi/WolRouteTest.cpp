// Why a Wake-on-LAN request was not taken, through the C interface: the route of an SDK object
// and of a broker session.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneSDK.h"
#include "capi/BoardFixture.h"
#include "capi/Boundary.h"
#include "orvane.h"
#include "sdk/MonitorFixture.h"
#include "sdk/OrvaneSDKImpl.h"
#include "support/MosquittoBroker.h"
#include "support/PollUntil.h"
#include "support/TrustedCa.h"

namespace {

using testing_support::PollUntil;

// The size goes in before the call, because the library fills only the fields that size covers and
// refuses 0. A failed call is recorded without ending the test, and the route comes back with
// whatever the call left in it.
orvane_wol_route RouteOf(orvane_sdk* sdk) {
    orvane_wol_route route{};
    route.size = sizeof(route);
    EXPECT_EQ(ORVANE_OK, orvane_sdk_get_wol_route(sdk, &route));
    return route;
}

// The same for a broker session. Sharing the name RouteOf lets SettledRoute take either kind of
// object.
orvane_wol_route RouteOf(orvane_wol_session* session) {
    orvane_wol_route route{};
    route.size = sizeof(route);
    EXPECT_EQ(ORVANE_OK, orvane_wol_session_get_route(session, &route));
    return route;
}

// Polls until the route leaves the connecting state (or the poll's bound passes).
template <class Object>
orvane_wol_route SettledRoute(Object* object) {
    // Lives outside the lambda so that the last route read is the one returned. If the poll runs
    // out, that route is still connecting and the caller's check of the state fails.
    orvane_wol_route route = RouteOf(object);
    PollUntil([&] {
        route = RouteOf(object);
        return route.state != ORVANE_WOL_ROUTE_BROKER_CONNECTING;
    });
    return route;
}

// Lets a unique_ptr own the handle, so the SDK object is destroyed even when a failed ASSERT
// leaves the test early.
struct SdkFree {
    void operator()(orvane_sdk* sdk) const { orvane_sdk_destroy(sdk); }
};
using Sdk = std::unique_ptr<orvane_sdk, SdkFree>;

// The same ownership for a session, which is closed rather than destroyed.
struct SessionClose {
    void operator()(orvane_wol_session* session) const { orvane_wol_session_close(session); }
};
using Session = std::unique_ptr<orvane_wol_session, SessionClose>;

// SDK objects without the service whose monitor ran its first device test, on a v machine or
// not.
class CApiRouteTest : public testing_support::MonitorFixture {
protected:
    // Runs before the test body, so the adapter is in the table before Make creates an SDK object.
    void SetUp() override { m_table->AddAdapter("{LAN}", 2, "10.0.2.1"); }

    // The order matters: the machine kind is set before the SDK object exists, and the pauses are
    // counted before its creation, so a first cycle that ends quickly is still noticed by
    // AwaitCycleEnd. The status is checked with EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    Sdk Make(bool vMachine) {
        SetVMachine(vMachine);
        const int before = PausesSoFar();
        orvane_sdk* sdk = nullptr;
        EXPECT_EQ(ORVANE_OK, orvane_sdk_create(0, nullptr, nullptr, &sdk));
        AwaitCycleEnd(before);
        return Sdk(sdk);
    }
};

// With neither route open to it, the object reports no route and an empty reason, and refuses a
// switch request instead of queuing it.
TEST_F(CApiRouteTest, WithoutTheServiceAndOffAVMachineThereIsNoRoute) {
    const Sdk sdk = Make(false);
    const orvane_wol_route route = RouteOf(sdk.get());
    EXPECT_EQ(ORVANE_WOL_ROUTE_NONE, route.state);
    EXPECT_EQ(0, route.v_machine);
    EXPECT_STREQ("", route.reason);
    EXPECT_EQ(ORVANE_ERROR_NOT_ACCEPTED, orvane_sdk_set_wol_state(sdk.get(), 1));
}

// Each state of a v machine's broker route, as the requests find it.
TEST_F(CApiRouteTest, AVMachineTellsItsBrokerSessionsState) {
    // The name given here is the device id that set_mqtt_param passes below.
    testing_support::MosquittoBroker broker({"routed"});
    ASSERT_TRUE(broker.Start());
    struct Case {
        const char* what;
        std::string address;  // empty: no set_mqtt_param
        int32_t state;
        const char* reason;
        orvane_status request;
    };
    // A loopback port taken as free, so that a connection to it is refused rather than left
    // waiting.
    const std::string closed = "127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort());
    // Both refused cases end in the same state; the reason tells them apart. It is empty for the
    // closed port and filled for the address that the SDK does not take.
    const Case cases[] = {
        {"before set_mqtt_param", "", ORVANE_WOL_ROUTE_BROKER_UNSET, "", ORVANE_ERROR_NOT_ACCEPTED},
        {"a broker", broker.Address(), ORVANE_WOL_ROUTE_BROKER_CONNECTED, "", ORVANE_OK},
        {"a closed port", closed, ORVANE_WOL_ROUTE_BROKER_REFUSED, "", ORVANE_ERROR_NOT_ACCEPTED},
        {"no address the SDK takes", "http://broker", ORVANE_WOL_ROUTE_BROKER_REFUSED,
         "not a broker address the SDK takes", ORVANE_ERROR_NOT_ACCEPTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, so that no broker setting carries over from the case before.
        const Sdk sdk = Make(true);
        if (!c.address.empty()) {
            ASSERT_EQ(ORVANE_OK,
                      orvane_sdk_set_mqtt_param(sdk.get(), "routed", "1.0", c.address.c_str()));
        }
        // The request below has to wait for this: while the route is still connecting, its result
        // would depend on timing. The case without an address is settled at the first read, as
        // unset is not connecting.
        const orvane_wol_route route = SettledRoute(sdk.get());
        EXPECT_EQ(c.state, route.state);
        EXPECT_EQ(1, route.v_machine);
        EXPECT_STREQ(c.reason, route.reason);
        EXPECT_EQ(c.request, orvane_sdk_set_wol_state(sdk.get(), 1));
    }
}

// A caller that knows only the first fields gets those, and nothing past its size is written.
TEST_F(CApiRouteTest, ACallerGetsOnlyTheFieldsItsSizeCovers) {
    // On a v machine the field would be written as 1, which differs from the fill pattern, so a
    // write past the given size cannot go unseen.
    const Sdk sdk = Make(true);
    orvane_wol_route route;
    std::memset(&route, 0x5a, sizeof(route));
    // The offset of v_machine is the size of all that comes before it, so state is covered while
    // v_machine and reason are not.
    route.size = offsetof(orvane_wol_route, v_machine);
    ASSERT_EQ(ORVANE_OK, orvane_sdk_get_wol_route(sdk.get(), &route));
    EXPECT_EQ(offsetof(orvane_wol_route, v_machine), route.size);
    EXPECT_EQ(ORVANE_WOL_ROUTE_BROKER_UNSET, route.state);
    EXPECT_EQ(0x5a5a5a5a, route.v_machine);
    EXPECT_EQ(0x5a, static_cast<unsigned char>(route.reason[0]));

    // Zeroed and with no size set, so the first call is refused for its size alone. Once the size
    // is right, the later calls are refused for a null handle or a null route.
    orvane_wol_route full{};
    EXPECT_EQ(ORVANE_ERROR_INVALID_ARGUMENT, orvane_sdk_get_wol_route(sdk.get(), &full))
        << "size 0";
    full.size = sizeof(full);
    EXPECT_EQ(ORVANE_ERROR_INVALID_ARGUMENT, orvane_sdk_get_wol_route(nullptr, &full));
    EXPECT_EQ(ORVANE_ERROR_INVALID_ARGUMENT, orvane_sdk_get_wol_route(sdk.get(), nullptr));
    EXPECT_EQ(ORVANE_ERROR_INVALID_ARGUMENT, orvane_wol_session_get_route(nullptr, &full));
}

// The texts are UTF-8 and at most 255 bytes of a reason are kept. A character that does not fit
// whole is dropped whole: 127 two-byte characters make 254 bytes and the next would need 256,
// while 253 bytes plus a four-byte character would need 257, so 253 remain.
TEST(CApiRouteReason, IsCutAtACharacterBoundaryToFit) {
    const struct {
        const char* what;
        std::string reason;
        std::string expected;
    } cases[] = {
        {"short", "certificate has expired", "certificate has expired"},
        {"ASCII, too long", std::string(300, 'x'), std::string(255, 'x')},
        // 255 bytes would end inside the 128th two-byte character.
        {"two-byte characters",
         [] {
             std::string text;
             for (int i = 0; i < 200; ++i) text += "\xc3\xa9";
             return text;
         }(),
         [] {
             std::string text;
             for (int i = 0; i < 127; ++i) text += "\xc3\xa9";
             return text;
         }()},
        {"a four-byte character across the end", std::string(253, 'x') + "\xf0\x9f\x98\x80",
         std::string(253, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WolRoute route;
        route.state = WolRoute::kBrokerRefused;
        route.reason = c.reason;
        orvane_wol_route out;
        // The fill pattern leaves no zero bytes behind, so the terminator after the reason and the
        // 0 in v_machine must come from WriteRoute.
        std::memset(&out, 0x5a, sizeof(out));
        out.size = sizeof(out);
        capi::WriteRoute(route, out);
        EXPECT_EQ(ORVANE_WOL_ROUTE_BROKER_REFUSED, out.state);
        EXPECT_EQ(0, out.v_machine);
        EXPECT_EQ(c.expected, std::string(out.reason));
    }
}

// The board route: failed without a board, starting once one arrives, ready once its link is
// up.
class CApiBoardRouteTest : public service_test::SdkOverServiceTest {};

TEST_F(CApiBoardRouteTest, FollowsTheBoardMcusLink) {
    orvane_sdk* raw = nullptr;
    ASSERT_EQ(ORVANE_OK, orvane_sdk_create(1, nullptr, nullptr, &raw));
    const Sdk sdk(raw);
    ASSERT_TRUE(WaitForLog("McuStartupCB: 0"));
    orvane_wol_route route = RouteOf(sdk.get());
    EXPECT_EQ(ORVANE_WOL_ROUTE_BOARD_FAILED, route.state);
    EXPECT_EQ(0, route.v_machine);
    EXPECT_EQ(ORVANE_ERROR_NOT_ACCEPTED, orvane_sdk_set_wol_state(sdk.get(), 1));

    PlugBoard();
    AnswerWakeOnLan();
    ASSERT_TRUE(devices->Arrive(BoardPath(0)));
    ASSERT_TRUE(WaitForLog("mcu insert"));
    ASSERT_TRUE(clock->WaitForWaitAhead(std::chrono::milliseconds(2000)));
    EXPECT_EQ(ORVANE_WOL_ROUTE_BOARD_STARTING, RouteOf(sdk.get()).state)
        << "during the insert delay";
    clock->Advance(std::chrono::milliseconds(2000));
    ASSERT_TRUE(WaitForLog("McuStartupCB: 1"));
    route = RouteOf(sdk.get());
    EXPECT_EQ(ORVANE_WOL_ROUTE_BOARD_READY, route.state);
    EXPECT_STREQ("", route.reason);
    EXPECT_EQ(ORVANE_OK, orvane_sdk_set_wol_state(sdk.get(), 1));

    // Removed: the link is down again, and the route says so.
    endpoint->Unplug();
    ASSERT_TRUE(devices->Remove(BoardPath(0)));
    ASSERT_TRUE(WaitForLog("mcu removed"));
    ASSERT_TRUE(mcu_test::WaitUntil([] { return McuHandler::GetInstance().StartCount() == 0; }));
    EXPECT_EQ(ORVANE_WOL_ROUTE_BOARD_FAILED, RouteOf(sdk.get()).state);
    EXPECT_EQ(ORVANE_ERROR_NOT_ACCEPTED, orvane_sdk_set_wol_state(sdk.get(), 1));
}

// A broker session on its own: connecting, connected, refused with the TLS failure's reason.
TEST(CApiSessionRouteTest, TellsTheConnectionAndWhyItWasRefused) {
    testing_support::MosquittoBroker plain({"session-route"});
    ASSERT_TRUE(plain.Start());
    testing_support::MosquittoBroker untrusted({"session-route"},
                                               testing_support::BrokerCertificate::OtherCa);
    ASSERT_TRUE(untrusted.Start());
    testing_support::TrustedCa trusted(untrusted.CaFile());
    const struct {
        const char* what;
        std::string address;
        int32_t state;
        // Only whether there is a reason: the wording of a TLS failure is left open.
        bool reason;
    } cases[] = {
        {"a broker", plain.Address(), ORVANE_WOL_ROUTE_BROKER_CONNECTED, false},
        {"a closed port", "127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort()),
         ORVANE_WOL_ROUTE_BROKER_REFUSED, false},
        {"a certificate nobody trusts", "ssl://" + untrusted.Address(),
         ORVANE_WOL_ROUTE_BROKER_REFUSED, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        orvane_wol_session* raw = nullptr;
        // Opening succeeds for the refused cases too; the outcome of the connection is read from
        // the route afterwards.
        ASSERT_EQ(ORVANE_OK,
                  orvane_wol_session_open(c.address.c_str(), "session-route", "1.0", &raw));
        const Session session(raw);
        const orvane_wol_route route = SettledRoute(session.get());
        EXPECT_EQ(c.state, route.state);
        EXPECT_EQ(0, route.v_machine);
        EXPECT_EQ(c.reason, route.reason[0] != '\0') << route.reason;
    }
}

}  // namespace
