// Linux: what the kernel's hidraw uevents become, over fixture datagrams and a fixture sysfs
// tree; how the watch tells its observer; and the uevent socket itself, for real where the
// machine lets a test raise a uevent.
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/linux/HidrawWatch.h"
#include "os/linux/LinuxHidBus.h"
#include "os/linux/Uevent.h"
#include "os/linux/UeventSocket.h"
#include "support/WatchingThread.h"

namespace fs = std::filesystem;
using os::HidrawChangeTracker;
using testing_support::WatchingThread;

namespace {

// Ends every item with a zero, the last one included, as the kernel does. A uevent is a header of
// the form action@devpath followed by KEY=value fields.
std::string Datagram(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        out += item;
        out += '\0';
    }
    return out;
}

const char* const kHidrawDevpath =
    "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:2A7D:0F15.0001/hidraw/hidraw0";

std::string HidrawUevent(const std::string& action, const std::string& node = "hidraw0") {
    // Swaps the 7 characters of the last hidraw0 for the node's name, so the header, DEVPATH and
    // DEVNAME name the same node. The device directories above it stay those of kHidrawDevpath,
    // whichever node is asked for.
    const std::string devpath =
        std::string(kHidrawDevpath).replace(std::string(kHidrawDevpath).rfind("hidraw0"), 7, node);
    return Datagram({action + "@" + devpath, "ACTION=" + action, "DEVPATH=" + devpath,
                     "SUBSYSTEM=hidraw", "DEVNAME=" + node, "SEQNUM=4711", "MAJOR=241", "MINOR=0"});
}

void WriteFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the file is written and closed when the statement ends and can
    // be read at once.
    std::ofstream(file, std::ios::binary) << content;
}

// A sysfs tree with hidraw nodes of USB HID devices, laid out as the kernel lays it out.
class SysfsFixture {
public:
    SysfsFixture() {
        // The process id keeps test processes running side by side apart, and the counter does so
        // for fixtures within one process. An id can come round again, so a tree left under the
        // same name is removed first.
        m_root = fs::temp_directory_path() /
                 ("orvane-sysfs-" + std::to_string(getpid()) + "-" + std::to_string(++s_count));
        fs::remove_all(m_root);
    }
    ~SysfsFixture() { fs::remove_all(m_root); }

    std::string Root() const { return m_root.string(); }

    // One hidraw node on USB interface `interface` of a two-interface device.
    void AddNode(const std::string& node, const std::string& hidDir, const std::string& hidId,
                 int interface, int collections) {
        // Each node gets a port and so a USB device of its own: the first is 1-1, the second 1-2.
        // Two calls do not make two interfaces of one device.
        const std::string port = "1-" + std::to_string(++m_ports);
        const fs::path usbDevice = m_root / "devices/pci0000:00/usb1" / port;
        const fs::path usbInterface = usbDevice / (port + ":1." + std::to_string(interface));
        const fs::path hidDevice = usbInterface / hidDir;
        WriteFile(usbDevice / "bNumInterfaces", " 2\n");
        WriteFile(usbInterface / "bInterfaceNumber", "0" + std::to_string(interface) + "\n");
        WriteFile(hidDevice / "uevent", "DRIVER=hid-generic\nHID_ID=" + hidId + "\nHID_NAME=x\n");
        std::string descriptor;
        // Adds one complete top-level collection of 8 bytes per round, so 2 collections give 16
        // bytes. The length is passed because the second byte pair holds a zero, at which a plain
        // C string would end.
        for (int i = 0; i < collections; ++i) {
            // Usage page (vendor), usage, collection (application), end collection.
            descriptor += std::string("\x06\x00\xff\x09\x01\xa1\x01\xc0", 8);
        }
        WriteFile(hidDevice / "report_descriptor", descriptor);
        fs::create_directories(hidDevice / "hidraw" / node);
        // The link's target is relative to the node's directory, so two steps up lead back to the
        // HID device that holds uevent and report_descriptor.
        fs::create_directory_symlink(fs::path("../../"), hidDevice / "hidraw" / node / "device");
        fs::create_directories(m_root / "class/hidraw");
        // The class directory holds links to the nodes, and this link is what RemoveNode takes
        // away; the device's files stay in the tree.
        fs::create_directory_symlink(hidDevice / "hidraw" / node, m_root / "class/hidraw" / node);
    }

    // The kernel takes the node out of sysfs before it reports the removal.
    void RemoveNode(const std::string& node) { fs::remove(m_root / "class/hidraw" / node); }

private:
    static int s_count;
    fs::path m_root;
    int m_ports = 0;
};
int SysfsFixture::s_count = 0;

std::vector<std::string> PathsOf(const std::vector<HidrawChangeTracker::Change>& changes,
                                 bool arrived) {
    std::vector<std::string> paths;
    for (const auto& change : changes) {
        // Checks the direction on the way, so a change of the wrong kind fails here even if its
        // path is right.
        EXPECT_EQ(change.arrived, arrived);
        paths.push_back(change.path);
    }
    return paths;
}

}  // namespace

TEST(Uevent, ParsesKernelEventsAndRejectsTheRest) {
    struct Case {
        const char* what;
        std::string datagram;
        bool ok;
    };
    // The length of 12 covers libudev with its zero, 8 bytes, and the 4 bytes after it; without it
    // the text would stop at the first zero.
    const std::string libudev = std::string("libudev\0\xfe\xed\xca\xfe", 12) + "ACTION=add";
    // The rejected ones lack the action@devpath header, lack a needed field or contradict
    // themselves. The last case is accepted although its final field has no zero: there the size
    // of the datagram ends the field, so the parser must not read on in search of one.
    const Case cases[] = {
        {"add", HidrawUevent("add"), true},
        {"remove", HidrawUevent("remove"), true},
        {"udev daemon message", libudev, false},
        {"header and fields disagree",
         Datagram({"add@/devices/a/hidraw/hidraw0", "ACTION=remove",
                   "DEVPATH=/devices/a/hidraw/hidraw0", "SUBSYSTEM=hidraw"}),
         false},
        {"no subsystem", Datagram({"add@/devices/a", "ACTION=add", "DEVPATH=/devices/a"}), false},
        {"empty", std::string(), false},
        {"last field unterminated",
         Datagram({"add@/d/hidraw/hidraw1", "ACTION=add", "DEVPATH=/d/hidraw/hidraw1"}) +
             "SUBSYSTEM=hidraw",
         true},
    };
    for (const Case& c : cases) {
        os::Uevent event;
        EXPECT_EQ(os::ParseUevent(c.datagram.data(), c.datagram.size(), event), c.ok) << c.what;
    }
    os::Uevent event;
    const std::string add = HidrawUevent("add");
    ASSERT_TRUE(os::ParseUevent(add.data(), add.size(), event));
    EXPECT_EQ(event.action, "add");
    EXPECT_EQ(event.devpath, kHidrawDevpath);
    EXPECT_EQ(event.subsystem, "hidraw");
    EXPECT_EQ(event.devname, "hidraw0");
}

TEST(HidrawChangeTracker, ArrivalsAndRemovalsCarryTheBusPathsOfTheNode) {
    SysfsFixture sys;
    sys.AddNode("hidraw0", "0003:2A7D:0F15.0001", "0003:00002A7D:00000F15", 0, 1);
    sys.AddNode("hidraw1", "0003:10E0:AA55.0002", "0003:000010E0:0000AA55", 1, 2);
    const std::vector<std::string> busPaths = os::LinuxHidBus(sys.Root()).EnumerateInterfaces();
    // One path for each top-level collection: 1 from hidraw0 and 2 from hidraw1. They are read
    // while both nodes are still in the tree and serve as the expected values below.
    ASSERT_EQ(busPaths.size(), 3u);

    // The tracker learns a node's paths through this function, which reads the fixture's tree at
    // the moment of the call. What it finds therefore depends on whether the node's link is still
    // there.
    HidrawChangeTracker tracker(
        [&](const std::string& node) { return os::HidrawNodePaths(sys.Root(), node); });
    auto changes = [&](const std::string& datagram) {
        os::Uevent event;
        EXPECT_TRUE(os::ParseUevent(datagram.data(), datagram.size(), event));
        return tracker.Changes(event);
    };

    // hidraw1 was there before the watch began; hidraw0 arrives while it watches.
    tracker.Remember("hidraw1");
    const auto arrived = changes(HidrawUevent("add", "hidraw0"));
    EXPECT_EQ(PathsOf(arrived, true), std::vector<std::string>{busPaths[0]});
    EXPECT_NE(busPaths[0].find("vid_2a7d&pid_0f15&mi_00"), std::string::npos) << busPaths[0];

    // Both links go before the removals are reported, so the paths expected next can come only
    // from what the tracker kept from the arrival and from Remember.
    sys.RemoveNode("hidraw0");
    sys.RemoveNode("hidraw1");
    EXPECT_EQ(PathsOf(changes(HidrawUevent("remove", "hidraw0")), false),
              std::vector<std::string>{busPaths[0]});
    // A single removal of the node yields one change for each of its two collections.
    EXPECT_EQ(PathsOf(changes(HidrawUevent("remove", "hidraw1")), false),
              (std::vector<std::string>{busPaths[1], busPaths[2]}));
    // Each removal is told once; nodes never seen give nothing.
    EXPECT_TRUE(changes(HidrawUevent("remove", "hidraw0")).empty());
    EXPECT_TRUE(changes(HidrawUevent("remove", "hidraw7")).empty());
    // There is no such node in the tree, so its arrival resolves to no path and there is nothing
    // to tell.
    EXPECT_TRUE(changes(HidrawUevent("add", "hidraw7")).empty());
}

TEST(HidrawChangeTracker, OtherSubsystemsAndActionsChangeNothing) {
    // Counts the lookups, to show that the events below do not even cause one.
    int resolved = 0;
    HidrawChangeTracker tracker([&](const std::string&) {
        ++resolved;
        return std::vector<std::string>{"\\\\?\\hid#vid_2a7d&pid_0f15&mi_00#hidraw0&0000#{x}"};
    });
    tracker.Remember("hidraw0");
    const struct {
        const char* action;
        const char* subsystem;
    } cases[] = {{"change", "hidraw"}, {"bind", "hidraw"}, {"add", "hid"}, {"remove", "usb"}};
    for (const auto& c : cases) {
        os::Uevent event;
        event.action = c.action;
        event.subsystem = c.subsystem;
        event.devpath = kHidrawDevpath;
        EXPECT_TRUE(tracker.Changes(event).empty()) << c.action << " " << c.subsystem;
    }
    // The one lookup is that of Remember. Since the resolver answers for any node, an event
    // wrongly let through would have shown up as a change or as a further lookup.
    EXPECT_EQ(resolved, 1);
}

TEST(UeventSocket, ReceivesTheKernelsEventsAndDropsForgedOnes) {
    os::UeventSocket socket;
    if (!socket.Open()) {
        GTEST_SKIP() << "no uevent socket here";
    }
    // A uevent of the loopback interface, raised for real by the kernel.
    {
        std::ofstream trigger("/sys/class/net/lo/uevent");
        // The flush makes the write happen here, so the state of the stream tells whether the
        // kernel took it. Left in the buffer, a refusal would come to light only when the stream
        // closes, after the check.
        trigger << "change" << std::flush;
        if (!trigger) {
            GTEST_SKIP() << "this machine does not let a test raise a uevent";
        }
    }
    // And one a process sends to the same group, which must not pass for the kernel's.
    const int forger = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    ASSERT_GE(forger, 0);
    sockaddr_nl group;
    std::memset(&group, 0, sizeof(group));
    group.nl_family = AF_NETLINK;
    // A bit mask, not an index: 1 is the first group, the one the kernel sends its uevents to.
    group.nl_groups = 1;
    const std::string forged = HidrawUevent("add", "hidraw9");
    // Sending to the group can be refused to an ordinary process. Then there is no forged event to
    // wait for, and the loop ends with the kernel's alone.
    const bool forgedSent = sendto(forger, forged.data(), forged.size(), 0,
                                   reinterpret_cast<sockaddr*>(&group), sizeof(group)) >= 0;
    close(forger);

    bool sawKernelEvent = false;
    bool droppedForged = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < giveUp &&
           !(sawKernelEvent && (droppedForged || !forgedSent))) {
        pollfd fd = {socket.Fd(), POLLIN, 0};
        // Waits in slices of 100 ms so that the overall limit is looked at again even when nothing
        // arrives.
        if (poll(&fd, 1, 100) <= 0) {
            continue;
        }
        std::string datagram;
        // Takes all that is waiting before the next poll. A dropped datagram still counts as
        // received but comes back empty, which is how the test learns of it; ParseUevent then
        // rejects the empty text.
        while (socket.Receive(datagram)) {
            EXPECT_EQ(datagram.find("hidraw9"), std::string::npos);
            droppedForged = droppedForged || datagram.empty();
            os::Uevent event;
            // Other devices may raise uevents at the same time, so the one triggered above is
            // picked out by its subsystem and path.
            if (os::ParseUevent(datagram.data(), datagram.size(), event) &&
                event.subsystem == "net" && event.devpath == "/devices/virtual/net/lo") {
                sawKernelEvent = true;
                EXPECT_EQ(event.action, "change");
            }
        }
    }
    EXPECT_TRUE(sawKernelEvent);
    if (forgedSent) {
        EXPECT_TRUE(droppedForged);
    }
}

TEST(HidrawWatch, TellsItsObserverOnTheWatchingThreadInOrder) {
    // Borrowed: the watch itself is handed to the watching thread. The pointer is set on that
    // thread, is used after Watching has said yes, and must not be used once Stop has been called.
    os::HidrawWatch* made = nullptr;
    WatchingThread watcher([&](os::DeviceObserver& observer) {
        // No socket: the changes come only from the test, through the reader's own step.
        auto watch = std::make_unique<os::HidrawWatch>(
            observer, os::Get<os::MessageQueue>()->CurrentThreadId(), "/nonexistent");
        made = watch.get();
        return watch;
    });
    ASSERT_TRUE(watcher.Watching());
    const std::string mcu = "\\\\?\\hid#vid_2a7d&pid_0f15&mi_00#hidraw0&0000#{x}";
    const std::string other = "\\\\?\\hid#vid_10e0&pid_aa55&col01#hidraw1&0000#{x}";
    // Called from the test's thread, not the watching one. The arrival and the removal of the same
    // path have another device's change between them, so a change of order would show.
    made->Tell({{true, mcu}, {false, other}, {false, mcu}});
    ASSERT_TRUE(watcher.WaitForTold(3));
    using Told = WatchingThread::Told;
    EXPECT_EQ(watcher.ToldSoFar(), (std::vector<Told>{
                                       {Told::Arrived, mcu, true},
                                       {Told::Removed, other, true},
                                       {Told::Removed, mcu, true},
                                   }));
    watcher.Stop();
    EXPECT_EQ(watcher.ToldSoFar().size(), 3u) << "the watch's end is no close";
}

TEST(HidrawWatch, ChangesStillQueuedWhenTheWatchEndsReachNoOne) {
    // Counts all three callbacks, the closing one included, so a count of 0 means that the
    // observer heard nothing whatever.
    struct Counting : os::DeviceObserver {
        void OnHidInterfaceArrived(const std::string&) override { ++told; }
        void OnHidInterfaceRemoved(const std::string&) override { ++told; }
        void OnWatchClosed() override { ++told; }
        int told = 0;
    } observer;
    // This thread watches: the changes wait in its own queue until it pumps.
    const std::shared_ptr<os::MessageQueue> queue = os::Get<os::MessageQueue>();
    // Has to come before Tell, because a change is posted to this thread and a post to a thread
    // without a queue fails.
    queue->EnsureQueue();
    auto watch =
        std::make_unique<os::HidrawWatch>(observer, queue->CurrentThreadId(), "/nonexistent");
    watch->Tell({{true, "a"}, {false, "a"}});
    // Ends the watch while its two messages are still queued. They stay in the queue, so
    // dispatching them later must not reach the observer.
    watch.reset();
    // Takes effect after the messages already posted, so the loop handles both of them and then
    // ends instead of waiting for more.
    queue->PostQuitMessage(0);
    os::Message msg;
    int pumped = 0;
    while (queue->GetMessage(msg)) {
        queue->DispatchMessage(msg);
        ++pumped;
    }
    // Two changes made two messages, and both were dispatched. This shows that the silence checked
    // next does not come from an empty queue.
    EXPECT_EQ(pumped, 2);
    EXPECT_EQ(observer.told, 0);
}
