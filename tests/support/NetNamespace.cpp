/*
 * Gives a test a network world of its own and real changes to make in it. InNewNetworkNamespace
 * moves a fresh thread into new namespaces and runs the test's body there; the body then calls
 * MakeChangedLinks, optionally DressAsBusDevices, and runs commands from RealChanges through
 * Shell. Since the namespaces belong to that thread, commands it starts inherit them, while the
 * rest of the program keeps its own network.
 */
#ifndef _WIN32

#include "support/NetNamespace.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/PollUntil.h"

namespace testing_support {

namespace {
// Reads the first line of the link's operstate afresh on each call. A link that does not exist
// gives an empty text, so a wait for a state such as "up" goes on until its limit.
std::string OperState(const std::string& iface) {
    std::ifstream file("/sys/class/net/" + iface + "/operstate");
    std::string state;
    std::getline(file, state);
    return state;
}
}  // namespace

bool Shell(const std::string& command) {
    // A zero status means the shell ran and exited 0. In a chain joined by && the first failing
    // command decides the result and the later ones are not run.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool AwaitOperState(const std::string& iface, const std::string& state) {
    return PollUntil([&] { return OperState(iface) == state; }, std::chrono::seconds(5),
                     std::chrono::milliseconds(5));
}

// The thread writes failure and the caller reads it only after the join, so it needs no lock.
std::string InNewNetworkNamespace(const std::function<void()>& body) {
    std::string failure;
    std::thread thread([&] {
        // unshare moves only the calling thread, which is why this runs on a thread made for it:
        // the caller's thread stays where it was.
        if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
            failure = "cannot unshare network and mount namespaces (needs root)";
            return;
        }
        // The private propagation must come first: with shared mounts, the sysfs mount that
        // follows would spread to the machine's own mount namespace. Sysfs is mounted again
        // because a mount shows the network namespace it was made in, and the inherited one still
        // shows the old links.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
            failure = "cannot mount sysfs for the new namespace";
            return;
        }
        // A new network namespace starts with its loopback link down. This also proves early that
        // the ip command works.
        if (!Shell("ip link set lo up")) {
            failure = "the ip command is missing or does not work";
            return;
        }
        body();
    });
    thread.join();
    return failure;
}

bool DressAsBusDevices(const std::vector<std::string>& links) {
    const std::string net = "/sys/class/net/";
    // The tmpfs covers the kernel's directory, so only the links given here are listed. The
    // kernel's files stay reachable under /sys/devices/virtual/net.
    if (mount("tmpfs", net.c_str(), "tmpfs", 0, "mode=755") != 0) {
        return false;
    }
    for (const std::string& link : links) {
        const std::string dir = net + link;
        // An empty device directory is enough, as it is its presence that marks a bus adapter. A
        // link named twice fails here, since its directory already exists.
        if (mkdir(dir.c_str(), 0755) != 0 || mkdir((dir + "/device").c_str(), 0755) != 0) {
            return false;
        }
        for (const char* file : {"type", "flags", "carrier", "operstate", "ifindex", "address"}) {
            // Symlinks rather than copies, so each read gets the kernel's present value:
            // orc0/operstate follows the link down and up. Making a symlink does not check that
            // its target exists.
            const std::string real = "/sys/devices/virtual/net/" + link + "/" + file;
            if (symlink(real.c_str(), (dir + "/" + file).c_str()) != 0) {
                return false;
            }
        }
    }
    return true;
}

const std::vector<RealChange>& RealChanges() {
    // The weights add up to 48: 24 entries of 1, five of 4 and two of 2. Drawn in proportion, an
    // entry of weight 4 comes up once in 12 draws. The nexthop entries use replace, so they can be
    // repeated; the group entry makes nexthop 2 itself but needs nexthop 1 to be there already.
    static const std::vector<RealChange> changes = {
        {"a first address", "ip addr add 10.80.0.1/24 dev orc0", 1},
        {"a second one in the same network", "ip addr add 10.80.0.2/24 dev orc0", 1},
        {"one in another network", "ip addr add 10.81.0.1/16 dev orc0", 1},
        {"the same address with another prefix", "ip addr add 10.80.0.1/16 dev orc0", 1},
        {"the first removed", "ip addr del 10.80.0.1/24 dev orc0", 1},
        {"the second removed", "ip addr del 10.80.0.2/24 dev orc0", 1},
        {"every address removed", "ip addr flush dev orc0", 1},
        {"a third address in the first network", "ip addr add 10.80.0.3/24 dev orc0", 1},
        {"secondary addresses promoted when the primary goes",
         "sysctl -qw net.ipv4.conf.orc0.promote_secondaries=1", 1},
        {"secondary addresses gone with the primary",
         "sysctl -qw net.ipv4.conf.orc0.promote_secondaries=0", 1},
        {"an address on the other link", "ip addr add 10.82.0.1/24 dev orc1", 1},
        {"its removal", "ip addr del 10.82.0.1/24 dev orc1", 1},
        {"a default route", "ip route replace default via 10.80.0.254 dev orc0", 1},
        {"a second default route", "ip route add default via 10.82.0.254 dev orc1 metric 7", 1},
        {"the default route removed", "ip route del default", 1},
        {"a route to a network", "ip route replace 10.99.0.0/24 dev orc0", 1},
        {"the link down", "ip link set orc0 down", 1},
        {"the link up", "ip link set orc0 up", 1},
        {"the peer down", "ip link set orc0p down", 1},
        {"the peer up", "ip link set orc0p up", 1},
        {"the other link down", "ip link set orc1 down", 1},
        {"the other link up", "ip link set orc1 up", 1},
        {"a new hardware address", "ip link set orc0 address 02:00:00:00:80:01", 1},
        {"an IPv6 address", "ip -6 addr add fd00:80::1/64 dev orc0 nodad", 1},
        {"a default route through a nexthop object",
         "ip addr replace 10.80.0.1/24 dev orc0 && "
         "ip nexthop replace id 1 via 10.80.0.254 dev orc0 && ip route replace default nhid 1",
         4},
        {"the nexthop through another gateway", "ip nexthop replace id 1 via 10.80.0.253 dev orc0",
         4},
        {"a default route through a nexthop group",
         "ip addr replace 10.82.0.1/24 dev orc1 && "
         "ip nexthop replace id 2 via 10.82.0.254 dev orc1 && "
         "ip nexthop replace id 3 group 1/2 && ip route replace default nhid 3",
         4},
        {"the nexthop removed", "ip nexthop del id 1", 4},
        {"the group's other nexthop removed", "ip nexthop del id 2", 4},
        {"nexthop changes no longer announced as route changes",
         "sysctl -qw net.ipv4.nexthop_compat_mode=0", 2},
        {"nexthop changes announced as route changes", "sysctl -qw net.ipv4.nexthop_compat_mode=1",
         2},
    };
    return changes;
}

// A veth end has a carrier only while its peer is up, so all four ends are raised. Call it once
// per namespace: a second call fails because orc0 exists.
bool MakeChangedLinks() {
    return Shell(
        "ip link add orc0 type veth peer name orc0p && ip link add orc1 type veth peer name orc1p "
        "&& ip link set orc0p up && ip link set orc1p up && ip link set orc0 up && "
        "ip link set orc1 up");
}

}  // namespace testing_support

#endif  // _WIN32
