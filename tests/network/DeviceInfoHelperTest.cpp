/*
 * Checks how DeviceInfoHelper reads the device tree: listing a device class, telling from the USB
 * devices whether the machine is a v machine, and finding the inner and outer netcards. The
 * fixture puts a fake tree in place of the system's, and the tests fill it class by class. The
 * hardware id is brought to upper case when devices are listed but the parent id is not, and the
 * matching of netcards depends on that difference.
 */
#include <gtest/gtest.h>

#include <cwchar>

#include "network/DeviceInfoHelper.h"
#include "os/DeviceTree.h"
#include "support/FakeDeviceTree.h"

using testing_support::DeviceTreeState;
using testing_support::FakeDeviceTree;

namespace {

// The description is made from the hardware id as given, so a test can see that upper-casing the
// id leaves the description alone.
os::DeviceProperties Device(const std::wstring& hid, const std::wstring& parent = L"",
                            const std::wstring& friendlyName = L"") {
    os::DeviceProperties device;
    device.description = L"device " + hid;
    device.hardwareId = hid;
    device.friendlyName = friendlyName;
    device.parentInstanceId = parent;
    return device;
}

class DeviceInfoHelperTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeDeviceTree> m_tree = std::make_shared<FakeDeviceTree>();
    os::ScopedOverride<os::DeviceTree> m_override{m_tree};
};

// A device whose properties are all empty still gets its entry, so the result has as many entries
// as the class has devices. The pointers in it can be followed, but their texts may be empty.
TEST_F(DeviceInfoHelperTest, EnumDevicesKeepsOrderAndUpperCasesTheHardwareId) {
    m_tree->SetDevices(os::kUsbDeviceClass,
                       {Device(L"usb\\vid_2a7d&pid_0f26&rev_0100\u00e9", L"usb\\root", L"Board"),
                        os::DeviceProperties()});
    const auto devices = DeviceInfoHelper::EnumDevices(os::kUsbDeviceClass);
    ASSERT_EQ(devices.size(), 2u);
    const DeviceInfo& first = *devices.front();
    EXPECT_EQ(first.hid, L"USB\\VID_2A7D&PID_0F26&REV_0100\u00e9") << "only a to z change";
    EXPECT_EQ(first.desc, L"device usb\\vid_2a7d&pid_0f26&rev_0100\u00e9");
    EXPECT_EQ(first.friendlyName, L"Board");
    EXPECT_EQ(first.parentHid, L"usb\\root") << "the parent id is kept as given";
    const DeviceInfo& unreadable = *devices.back();
    EXPECT_TRUE(unreadable.hid.empty() && unreadable.desc.empty() &&
                unreadable.friendlyName.empty() && unreadable.parentHid.empty());
    EXPECT_TRUE(DeviceInfoHelper::EnumDevices(os::kNetAdapterClass).empty())
        << "a class that cannot be enumerated";
}

// Both ids must be in one hardware id, with the vendor first. The swapped pair in the third case
// holds the same numbers and is refused, while lower case passes because listing has changed it to
// upper case.
TEST_F(DeviceInfoHelperTest, IsVMachineWantsTheVendorBeforeTheProduct) {
    const struct {
        const wchar_t* hid;
        bool vMachine;
    } cases[] = {
        {L"USB\\VID_2A7D&PID_0F26&REV_0100", true}, {L"usb\\vid_2a7d&pid_0f26", true},
        {L"USB\\VID_0F26&PID_2A7D", false},         {L"USB\\VID_2A7D&PID_0F15", false},
        {L"USB\\VID_1234&PID_0F26", false},         {L"", false},
    };
    for (const auto& c : cases) {
        // The device asked about comes second, so the search has to go on past a first device that
        // does not match.
        m_tree->SetDevices(os::kUsbDeviceClass, {Device(L"USB\\VID_8087&PID_0024"), Device(c.hid)});
        EXPECT_EQ(DeviceInfoHelper::IsVMachine(), c.vMachine)
            << std::string(c.hid, c.hid + wcslen(c.hid));
    }
    // With no classes at all the USB devices cannot be listed, and the answer is no instead of an
    // error.
    m_tree->Update([](DeviceTreeState& s) { s.classes.clear(); });
    EXPECT_FALSE(DeviceInfoHelper::IsVMachine());
}

// A netcard needs two things: a hardware id that starts with the card's vendor and device, and a
// parent id of the right bridge, DEV_A33F for the inner one and DEV_A333 for the outer one. Four
// decoys each miss one of them. The parent in lower case fails because parent ids are compared as
// given.
TEST_F(DeviceInfoHelperTest, FindNetcardsByParentBridgeLastMatchWins) {
    const std::wstring card = L"PCI\\VEN_10EC&DEV_8168&SUBSYS_00000000&REV_15";
    const std::wstring inner = L"PCI\\VEN_8086&DEV_A33F&SUBSYS_00000000&REV_10\\3&1&0&E8";
    const std::wstring outer = L"PCI\\VEN_8086&DEV_A333&SUBSYS_00000000&REV_10\\3&1&0&E0";
    m_tree->SetDevices(os::kNetAdapterClass,
                       {Device(card, inner, L"first inner"), Device(card, outer, L"outer"),
                        Device(L"PCI\\VEN_8086&DEV_15B8", inner, L"another netcard model"),
                        Device(L"ROOT\\PCI\\VEN_10EC&DEV_8168", inner, L"prefix not at start"),
                        Device(card, L"PCI\\VEN_8086&DEV_A334", L"other parent"),
                        Device(card, L"pci\\ven_8086&dev_a33f", L"parent in lower case"),
                        Device(card, inner, L"second inner")});
    std::shared_ptr<DeviceInfo> foundInner;
    std::shared_ptr<DeviceInfo> foundOuter;
    DeviceInfoHelper::FindNetcards(foundInner, foundOuter);
    ASSERT_TRUE(foundInner && foundOuter);
    // Two devices fit the inner netcard, the first and the last in the list. The later one
    // replaces the earlier.
    EXPECT_EQ(foundInner->friendlyName, L"second inner");
    EXPECT_EQ(foundOuter->friendlyName, L"outer");
}

// The arguments are written only on a match. A caller who searches again with the same pointers
// keeps the old netcards if nothing is found, and has to reset them to notice that a card is gone.
TEST_F(DeviceInfoHelperTest, FindNetcardsLeavesWhatItDoesNotFind) {
    auto inner = std::make_shared<DeviceInfo>();
    auto outer = std::make_shared<DeviceInfo>();
    const auto keptInner = inner;
    const auto keptOuter = outer;
    // Without the property function the system gives no parent ids.
    m_tree->SetDevices(os::kNetAdapterClass, {Device(L"PCI\\VEN_10EC&DEV_8168")});
    DeviceInfoHelper::FindNetcards(inner, outer);
    EXPECT_EQ(inner, keptInner);
    EXPECT_EQ(outer, keptOuter);
}

}  // namespace
