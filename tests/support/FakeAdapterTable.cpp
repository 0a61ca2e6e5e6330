#include "support/FakeAdapterTable.h"

#include "os/DeviceTree.h"

namespace testing_support {

bool FakeAdapterTable::ReadAdapters(std::vector<os::AdapterEntry>& out) {
    {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        if (m_holding && m_letThrough > 0) {
            --m_letThrough;
        } else if (m_holding) {
            ++m_heldReads;
            m_gateChanged.notify_all();
            m_gateChanged.wait(lock, [this] { return !m_holding; });
            --m_heldReads;
        }
    }
    return With([&](AdapterTableState& s) {
        ++s.adapterReads;
        if (s.adaptersReadable) {
            out = s.adapters;
        }
        return s.adaptersReadable;
    });
}

bool FakeAdapterTable::ReadOperStatus(uint32_t index, uint32_t& status) {
    return With([&](AdapterTableState& s) {
        const auto it = s.operStatus.find(index);
        if (it == s.operStatus.end()) {
            return false;
        }
        status = it->second;
        return true;
    });
}

bool FakeAdapterTable::ReadAdapterNames(std::vector<os::AdapterNaming>& out) {
    return With([&](AdapterTableState& s) {
        if (s.namesReadable) {
            out = s.names;
        }
        return s.namesReadable;
    });
}

bool FakeAdapterTable::ReadWlanInterfaces(std::vector<os::WlanInterface>& out) {
    return With([&](AdapterTableState& s) {
        if (s.wlanReadable) {
            for (const FakeWlan& fake : s.wlans) {
                out.push_back(fake.wlan);
            }
        }
        return s.wlanReadable;
    });
}

bool FakeAdapterTable::ReadWlanNetworks(const os::WlanInterface& wlan,
                                        std::vector<os::WlanNetwork>& out) {
    return With([&](AdapterTableState& s) {
        for (const FakeWlan& fake : s.wlans) {
            if (fake.wlan.name == wlan.name && os::SameGuid(fake.wlan.guid, wlan.guid)) {
                if (fake.networksReadable) {
                    out = fake.networks;
                }
                return fake.networksReadable;
            }
        }
        return false;
    });
}

void FakeAdapterTable::HoldReads(int letThrough) {
    std::lock_guard<std::mutex> lock(m_gateMutex);
    m_holding = true;
    m_letThrough = letThrough;
}

void FakeAdapterTable::ReleaseReads() {
    std::lock_guard<std::mutex> lock(m_gateMutex);
    m_holding = false;
    m_gateChanged.notify_all();
}

bool FakeAdapterTable::WaitForHeldRead(std::chrono::milliseconds realLimit) {
    std::unique_lock<std::mutex> lock(m_gateMutex);
    return m_gateChanged.wait_for(lock, realLimit, [this] { return m_holding && m_heldReads > 0; });
}

void FakeAdapterTable::AddAdapter(const std::string& name, uint32_t index, const std::string& ip,
                                  uint32_t type) {
    Update([&](AdapterTableState& s) {
        os::AdapterEntry entry;
        entry.adapterName = name;
        entry.description = name;
        entry.hardwareAddress = {0x00, 0xe0, 0x4c, 0x00, 0x00, static_cast<uint8_t>(index)};
        entry.index = index;
        entry.type = type;
        entry.ipAddresses = {ip};
        s.adapters.push_back(entry);
        s.operStatus[index] = os::kIfOperStatusOperational;
    });
}

}  // namespace testing_support
