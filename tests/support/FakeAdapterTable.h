// An in-memory adapter table. Every read counts, so a test can tell how often it was asked. The
// state keeps the system's tables apart (the operational status by index, the WLAN networks per
// interface), and each read puts them together into one snapshot as a backend does.
#ifndef ORVANE_TESTS_FAKEADAPTERTABLE_H
#define ORVANE_TESTS_FAKEADAPTERTABLE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os/AdapterTable.h"
#include "support/GuardedState.h"

namespace testing_support {

struct FakeWlan {
    os::WlanInterface wlan;  // its networks are those below, read while it is connected
    bool networksReadable = true;
    std::vector<os::WlanNetwork> networks;
};

struct AdapterTableState {
    bool adaptersReadable = true;
    std::vector<os::AdapterEntry> adapters;
    std::map<uint32_t, uint32_t> operStatus;  // an index not listed fails the query
    bool namesReadable = true;
    std::vector<os::AdapterNaming> names;
    bool wlanReadable = true;
    std::vector<FakeWlan> wlans;
    int adapterReads = 0;
    // A polling cycle's read is told nothing changed while version stays what it was at that
    // reader's last read (a test that changes the state with this set bumps version).
    bool tellsUnchanged = false;
    uint64_t version = 0;
};

class FakeAdapterTable : public os::AdapterTable, public GuardedState<AdapterTableState> {
public:
    os::AdapterSnapshot Read() override;
    bool ReadIfChanged(os::ReadMark& mark, os::AdapterSnapshot& out) override;

    // After letThrough more reads, Read blocks (outside the state's lock) until
    // released.
    void HoldReads(int letThrough = 0);
    void ReleaseReads();
    // Blocks (in real time, bounded) until a read is held.
    bool WaitForHeldRead(std::chrono::milliseconds realLimit = std::chrono::seconds(10));

    // Adds an adapter that is up (status 5) with one IPv4 address and a MAC made of its index.
    void AddAdapter(const std::string& name, uint32_t index, const std::string& ip,
                    uint32_t type = os::kIfTypeEthernet);

private:
    std::mutex m_gateMutex;
    std::condition_variable m_gateChanged;
    bool m_holding = false;
    int m_letThrough = 0;
    int m_heldReads = 0;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_FAKEADAPTERTABLE_H
