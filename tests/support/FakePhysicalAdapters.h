// A physical-adapter test that answers from a set of names, or says yes to every name.
#ifndef ORVANE_TESTS_FAKEPHYSICALADAPTERS_H
#define ORVANE_TESTS_FAKEPHYSICALADAPTERS_H

#include <set>
#include <string>

#include "os/PhysicalAdapters.h"
#include "support/GuardedState.h"

namespace testing_support {

struct PhysicalAdaptersState {
    bool everyAdapter = true;
    std::set<std::string> physical;  // used when everyAdapter is false
};

class FakePhysicalAdapters : public os::PhysicalAdapters,
                             public GuardedState<PhysicalAdaptersState> {
public:
    bool IsPhysical(const os::AdapterEntry& entry) override {
        return With([&](PhysicalAdaptersState& s) {
            return s.everyAdapter || s.physical.count(entry.adapterName) != 0;
        });
    }
    void OnlyThese(const std::set<std::string>& names) {
        Update([&](PhysicalAdaptersState& s) {
            s.everyAdapter = false;
            s.physical = names;
        });
    }
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_FAKEPHYSICALADAPTERS_H
