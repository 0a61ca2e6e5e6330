/*
 * Checks how a network adapter is judged physical from the subkeys of the network class key, with
 * a fake registry standing in for the system's. The fixture installs the fake, each test writes
 * subkeys into it, and the functions under test then read through the override. A subkey counts
 * when its instance id equals the adapter's; it says yes when its characteristics have bit 0x4 and
 * its component is not the loopback adapter. Tests that try several layouts clear the keys in
 * between, because an earlier subkey can settle the answer.
 */
#include <gtest/gtest.h>

#include "os/NetClassRegistry.h"
#include "support/FakeRegistry.h"

using os::EnumNetClassSubkeys;
using os::IsRegisteredPhysicalAdapter;
using os::NetClassKey;
using os::ReadRegCharacteristics;
using os::ReadRegString;
using testing_support::FakeRegistry;

namespace {

// Compared as exact text: the cases below show that another letter case or missing braces do not
// match.
const wchar_t kAdapter[] = L"{1A2B3C4D-0000-1111-2222-333344445555}";

class NetClassRegistryTest : public ::testing::Test {
protected:
    // One subkey of the class key holding the three values (a null text leaves one out).
    std::wstring AddAdapterKey(const std::wstring& name, const wchar_t* instanceId,
                               const uint32_t* characteristics, const wchar_t* componentId) {
        // The returned path is the full one, which the calls that set values need.
        const std::wstring path = m_registry->AddSubkey(NetClassKey(), name);
        if (instanceId != nullptr) {
            m_registry->SetString(path, L"NetCfgInstanceId", instanceId);
        }
        if (characteristics != nullptr) {
            m_registry->SetDword(path, L"Characteristics", *characteristics);
        }
        if (componentId != nullptr) {
            m_registry->SetString(path, L"ComponentId", componentId);
        }
        return path;
    }

    std::shared_ptr<FakeRegistry> m_registry = std::make_shared<FakeRegistry>();
    // Declared after m_registry, so it is made from a ready fake and removed before the fixture
    // lets go of its own reference.
    os::ScopedOverride<os::Registry> m_override{m_registry};
};

TEST_F(NetClassRegistryTest, TheAdaptersOwnSubkeyDecides) {
    // 0x84 is 0x80 + 0x04, so the bit asked for is found among others; 0x1 below has a bit set,
    // but not that one.
    const uint32_t physical = 0x84;
    const uint32_t virtualOnly = 0x1;
    const struct {
        const char* what;
        const wchar_t* instanceId;
        const uint32_t* characteristics;
        const wchar_t* componentId;
        bool result;
    } cases[] = {
        {"physical bit, a real component", L"{1A2B3C4D-0000-1111-2222-333344445555}", &physical,
         L"pci\\ven_10ec&dev_8168", true},
        {"no physical bit", L"{1A2B3C4D-0000-1111-2222-333344445555}", &virtualOnly,
         L"pci\\ven_10ec&dev_8168", false},
        {"the loopback adapter", L"{1A2B3C4D-0000-1111-2222-333344445555}", &physical, L"*msloop",
         false},
        {"loopback id compared exactly", L"{1A2B3C4D-0000-1111-2222-333344445555}", &physical,
         L"*MSLOOP", true},
        {"longer than the loopback id", L"{1A2B3C4D-0000-1111-2222-333344445555}", &physical,
         L"*msloop2", true},
        {"instance id in other case", L"{1a2b3c4d-0000-1111-2222-333344445555}", &physical,
         L"pci\\x", false},
        {"instance id without braces", L"1A2B3C4D-0000-1111-2222-333344445555", &physical,
         L"pci\\x", false},
        {"no characteristics", L"{1A2B3C4D-0000-1111-2222-333344445555}", nullptr, L"pci\\x",
         false},
        {"no component id", L"{1A2B3C4D-0000-1111-2222-333344445555}", &physical, nullptr, false},
    };
    for (const auto& c : cases) {
        m_registry->Update([](testing_support::RegistryState& s) { s.keys.clear(); });
        // Another adapter's subkey stands first and would say physical. If the instance id were
        // not compared, the cases that expect false would come out true.
        AddAdapterKey(L"0000", L"{OTHER}", &physical, L"pci\\x");
        AddAdapterKey(L"0001", c.instanceId, c.characteristics, c.componentId);
        EXPECT_EQ(IsRegisteredPhysicalAdapter(kAdapter), c.result) << c.what;
    }
}

TEST_F(NetClassRegistryTest, CharacteristicsMustBeA32BitNumber) {
    const struct {
        const char* what;
        uint32_t type;
        // Raw bytes, lowest first: {0x04, 0, 0, 0} is 4, and {0x03, 0, 0, 0} is 3, which lacks bit
        // 0x4. The character '4' is 0x34 and does have the bit, so that case fails by its type
        // alone; the binary case has the very bytes of the good one.
        std::vector<uint8_t> data;
        bool result;
    } cases[] = {
        {"REG_DWORD", os::kRegDword, {0x04, 0, 0, 0}, true},
        {"REG_DWORD without the bit", os::kRegDword, {0x03, 0, 0, 0}, false},
        {"bit in a string", os::kRegSz, {'4', 0, 0, 0}, false},
        {"binary of four bytes", 3, {0x04, 0, 0, 0}, false},
        {"short REG_DWORD", os::kRegDword, {0x04, 0}, false},
    };
    for (const auto& c : cases) {
        m_registry->Update([](testing_support::RegistryState& s) { s.keys.clear(); });
        const std::wstring path =
            AddAdapterKey(L"0007", L"{1A2B3C4D-0000-1111-2222-333344445555}", nullptr, L"pci\\x");
        // Written raw, with the case's own type and length, which SetDword could not express. The
        // null passed above keeps AddAdapterKey from writing this value first.
        m_registry->SetValue(path, L"Characteristics", c.type, c.data);
        EXPECT_EQ(IsRegisteredPhysicalAdapter(kAdapter), c.result) << c.what;
    }
}

TEST_F(NetClassRegistryTest, AnIncompleteSubkeyPassesTheDecisionOn) {
    const uint32_t physical = 0x4;
    // The id matches but the characteristics are missing, so the search goes on to 0001, where 0x4
    // gives true.
    AddAdapterKey(L"0000", L"{1A2B3C4D-0000-1111-2222-333344445555}", nullptr, L"pci\\x");
    AddAdapterKey(L"0001", L"{1A2B3C4D-0000-1111-2222-333344445555}", &physical, L"pci\\x");
    EXPECT_TRUE(IsRegisteredPhysicalAdapter(kAdapter));

    // A complete subkey decides, even against a later one.
    const uint32_t virtualOnly = 0;
    m_registry->Update([](testing_support::RegistryState& s) { s.keys.clear(); });
    AddAdapterKey(L"0000", L"{1A2B3C4D-0000-1111-2222-333344445555}", &virtualOnly, L"pci\\x");
    AddAdapterKey(L"0001", L"{1A2B3C4D-0000-1111-2222-333344445555}", &physical, L"pci\\x");
    // 0000 is complete and its 0 says no. A search for any matching subkey with the bit would have
    // gone on to 0001 and said yes.
    EXPECT_FALSE(IsRegisteredPhysicalAdapter(kAdapter));
}

TEST_F(NetClassRegistryTest, NoClassKeyMeansNotPhysical) {
    // The fake has no keys at all here: a class key that cannot be found gives an empty list, and
    // with it no physical adapter.
    EXPECT_TRUE(EnumNetClassSubkeys().empty());
    EXPECT_FALSE(IsRegisteredPhysicalAdapter(kAdapter));
}

TEST_F(NetClassRegistryTest, StringsAreReadUpToTheirFirstZero) {
    const std::wstring key = m_registry->AddSubkey(NetClassKey(), L"0000");
    // Any type is read as text; a string without its terminator ends with the data.
    m_registry->SetValue(key, L"A", 7, {'a', 0, 'b', 0, 0, 0, 'c', 0});
    // Two 16-bit units and no zero, so the length of the data has to end the string.
    m_registry->SetValue(key, L"B", os::kRegSz, {'x', 0, 'y', 0});
    // The bytes are the units D83D and DE00. U+1F600 less 0x10000 is 0xF600: its upper ten bits,
    // 0x3D, go onto D800 and its lower ten, 0x200, onto DC00.
    m_registry->SetValue(key, L"C", os::kRegSz, {0x3D, 0xD8, 0x00, 0xDE, 0, 0});  // U+1F600
    std::wstring value = L"unchanged";
    // A missing value must leave the output as it was, so a caller can set a default beforehand.
    EXPECT_FALSE(ReadRegString(key, L"missing", value));
    EXPECT_EQ(value, L"unchanged");
    ASSERT_TRUE(ReadRegString(key, L"A", value));
    // The units are a, b, 0, c: reading stops at the zero and the c is dropped.
    EXPECT_EQ(value, L"ab");
    ASSERT_TRUE(ReadRegString(key, L"B", value));
    EXPECT_EQ(value, L"xy");
    ASSERT_TRUE(ReadRegString(key, L"C", value));
    // Where wchar_t has two bytes the pair stays two units; where it has four, the pair has to be
    // joined into one character.
    EXPECT_EQ(value, std::wstring(sizeof(wchar_t) == 2 ? L"\xD83D\xDE00" : L"\U0001F600"));
}

TEST_F(NetClassRegistryTest, SubkeysInIndexOrder) {
    m_registry->AddSubkey(NetClassKey(), L"0002");
    m_registry->AddSubkey(NetClassKey(), L"0000");
    m_registry->AddSubkey(NetClassKey(), L"Properties");
    // The subkeys come in the order they were added, not sorted, and names that are not numbers
    // are kept too. The order matters because the first complete subkey with the adapter's id
    // decides.
    EXPECT_EQ(EnumNetClassSubkeys(), (std::vector<std::wstring>{L"0002", L"0000", L"Properties"}));
    EXPECT_EQ(NetClassKey(),
              L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002bE10318}");
}

}  // namespace
