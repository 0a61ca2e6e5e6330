// An in-memory device tree: the devices of each setup class, and how often each was asked.
#ifndef ORVANE_TESTS_FAKEDEVICETREE_H
#define ORVANE_TESTS_FAKEDEVICETREE_H

#include <vector>

#include "os/DeviceTree.h"
#include "support/GuardedState.h"

namespace testing_support {

// Lookups stop at the first entry with a matching GUID, so each class needs just one entry.
struct DeviceTreeState {
    struct Class {
        os::Guid guid;
        bool enumerable = true;
        std::vector<os::DeviceProperties> devices;
        int reads = 0;
    };
    std::vector<Class> classes;  // a class first asked for cannot be enumerated
};

class FakeDeviceTree : public os::DeviceTree, public GuardedState<DeviceTreeState> {
public:
    // A class that cannot be enumerated still counts the read, but out is left untouched.
    bool EnumPresent(const os::Guid& setupClass, std::vector<os::DeviceProperties>& out) override {
        return With([&](DeviceTreeState& s) {
            for (DeviceTreeState::Class& c : s.classes) {
                if (os::SameGuid(c.guid, setupClass)) {
                    ++c.reads;
                    if (c.enumerable) {
                        out = c.devices;
                    }
                    return c.enumerable;
                }
            }
            // Starts at 1 read so that this first call is counted as well.
            s.classes.push_back({setupClass, false, {}, 1});
            return false;
        });
    }
    // For a known class only the device list is replaced; its enumerable flag and read count are
    // kept. A new class starts enumerable with 0 reads.
    void SetDevices(const os::Guid& setupClass, const std::vector<os::DeviceProperties>& devices) {
        Update([&](DeviceTreeState& s) {
            for (DeviceTreeState::Class& c : s.classes) {
                if (os::SameGuid(c.guid, setupClass)) {
                    c.devices = devices;
                    return;
                }
            }
            s.classes.push_back({setupClass, true, devices, 0});
        });
    }
    // EnumPresent gives every class it is asked for an entry, so a class without one yields 0.
    int Reads(const os::Guid& setupClass) const {
        for (const DeviceTreeState::Class& c : Snapshot().classes) {
            if (os::SameGuid(c.guid, setupClass)) {
                return c.reads;
            }
        }
        return 0;
    }
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_FAKEDEVICETREE_H
