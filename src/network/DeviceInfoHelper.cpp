#include <atomic>

#include "network/AddressHelpers.h"
#include "sdk/OrvaneSDK.h"
#include "utils/Log.h"

void DeviceInfo::Print(const std::string& tag) const {
    // Process-wide: exactly one caller wins the exchange, even when two monitors race.
    static std::atomic<bool> printed{false};
    if (printed.exchange(true)) {
        return;
    }
    ORVANE_LOG(LogLevel::Info) << tag << ", hid: " << WideToAnsi(hid)
                               << ", desc: " << WideToAnsi(desc)
                               << ", friendly name: " << WideToAnsi(friendlyName)
                               << ", parent hid: " << WideToAnsi(parentHid);
}
