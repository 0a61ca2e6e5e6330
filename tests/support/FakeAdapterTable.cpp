/*
 * Builds adapter snapshots from the guarded state, behind a gate that can hold readers.
 * ReadIfChanged returns early while the caller's mark matches the version and otherwise goes
 * through Read, so the gate and the read count apply to it too. The gate has a mutex of its own
 * and comes before the state is looked at, so a held read returns what the state is after its
 * release.
 */
#include "support/FakeAdapterTable.h"

namespace testing_support {

bool FakeAdapterTable::ReadIfChanged(os::ReadMark& mark, os::AdapterSnapshot& out) {
    const AdapterTableState state = Snapshot();
    if (state.tellsUnchanged && mark.valid && mark.links == state.version) {
        return false;
    }
    out = Read();
    mark = os::ReadMark();
    mark.valid = state.tellsUnchanged;
    // The version dates from before the read. If it goes from 4 to 5 in between, the mark keeps 4
    // and the next call reads again, so no change is missed.
    mark.links = state.version;
    return true;
}

os::AdapterSnapshot FakeAdapterTable::Read() {
    {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        // After HoldReads(2), two reads count the allowance down to 0 and pass; the third reports
        // itself held and sleeps until ReleaseReads.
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
        os::AdapterSnapshot snapshot;
        snapshot.adaptersRead = s.adaptersReadable;
        if (s.adaptersReadable) {
            snapshot.adapters = s.adapters;
            for (os::AdapterEntry& entry : snapshot.adapters) {
                const auto status = s.operStatus.find(entry.index);
                entry.hasOperStatus = status != s.operStatus.end();
                if (entry.hasOperStatus) {
                    entry.operStatus = status->second;
                }
            }
        }
        snapshot.namesRead = s.namesReadable;
        if (s.namesReadable) {
            snapshot.names = s.names;
        }
        snapshot.wlanRead = s.wlanReadable;
        if (s.wlanReadable) {
            for (const FakeWlan& fake : s.wlans) {
                os::WlanInterface wlan = fake.wlan;
                if (wlan.state == os::kWlanStateConnected) {
                    wlan.networksRead = fake.networksReadable;
                    if (fake.networksReadable) {
                        wlan.networks = fake.networks;
                    }
                }
                snapshot.wlans.push_back(wlan);
            }
        }
        return snapshot;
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
    // m_holding is checked too, because after a release m_heldReads stays above 0 until the woken
    // reader runs.
    return m_gateChanged.wait_for(lock, realLimit, [this] { return m_holding && m_heldReads > 0; });
}

void FakeAdapterTable::AddAdapter(const std::string& name, uint32_t index, const std::string& ip,
                                  uint32_t type) {
    Update([&](AdapterTableState& s) {
        os::AdapterEntry entry;
        entry.adapterName = name;
        entry.description = name;
        // Only the low byte of the index goes in: 7 ends the MAC in 07, and so does 263.
        entry.hardwareAddress = {0x00, 0xe0, 0x4c, 0x00, 0x00, static_cast<uint8_t>(index)};
        entry.index = index;
        entry.type = type;
        entry.ipAddresses = {ip};
        s.adapters.push_back(entry);
        s.operStatus[index] = os::kIfOperStatusOperational;
    });
}

}  // namespace testing_support
