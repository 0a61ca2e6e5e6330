// Network namespaces for tests that change real adapters (Linux, root, the ip command).
#ifndef ORVANE_TESTS_NETNAMESPACE_H
#define ORVANE_TESTS_NETNAMESPACE_H

#ifndef _WIN32

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// Runs command in a shell with its output discarded; true when it exits 0.
bool Shell(const std::string& command);

// The kernel settles a link's operational state on its own schedule; waits for it (bounded).
bool AwaitOperState(const std::string& iface, const std::string& state);

// Runs body on a thread of its own in a new network and mount namespace, with sysfs mounted
// afresh so it shows that namespace. Everything made there vanishes with the thread, and
// threads body starts live there too. Returns an empty text, or why the namespace could not be
// made.
std::string InNewNetworkNamespace(const std::function<void()>& body);

// Replaces the namespace's /sys/class/net with entries of the given links that have a device
// (what a bus adapter has and veth lacks) and reach the kernel's own files for the rest, so that
// the real physical-adapter test counts them. Call it in InNewNetworkNamespace's body.
bool DressAsBusDevices(const std::vector<std::string>& links);

// Real changes of links, addresses, default routes and nexthop objects, on the links
// MakeChangedLinks makes: orc0 (a veth whose peer is orc0p) and orc1 (another one). Any of them
// may follow any other, in any order: a change the state refuses (an address already there, a
// gateway out of reach) fails and changes nothing, which a picture must follow too.
struct RealChange {
    const char* what;
    const char* command;
    // How often a random sequence takes it: a change the kernel makes unannounced needs the
    // state it undoes to come just before it.
    unsigned weight;
};
const std::vector<RealChange>& RealChanges();
bool MakeChangedLinks();

}  // namespace testing_support

#endif  // _WIN32

#endif  // ORVANE_TESTS_NETNAMESPACE_H
