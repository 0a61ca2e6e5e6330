/*
 * Follows hidraw nodes as they come and go and reports their interface paths. Start records the
 * nodes already present and launches Run, which waits on the uevent socket and the stop
 * descriptor. Parsed events pass through the tracker's Changes, and Tell posts the results to the
 * watcher's queue, where the observer is called.
 */
#include "os/linux/HidrawWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "os/linux/LinuxHidBus.h"
#include "os/linux/LinuxThreadQueues.h"
#include "os/linux/SysfsNet.h"

namespace os {
namespace {

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so "hidraw3" stays whole; a path
// ending in "/hidraw3" gives the same key.
std::string NodeName(const Uevent& event) {
    if (!event.devname.empty()) {
        return event.devname.substr(event.devname.rfind('/') + 1);
    }
    return event.devpath.substr(event.devpath.rfind('/') + 1);
}

}  // namespace

void HidrawChangeTracker::Remember(const std::string& node) {
    std::vector<std::string> paths = m_resolve(node);
    // An empty answer does not overwrite paths known from before.
    if (!paths.empty()) {
        m_paths[node] = std::move(paths);
    }
}

std::vector<HidrawChangeTracker::Change> HidrawChangeTracker::Changes(const Uevent& event) {
    std::vector<Change> changes;
    if (event.subsystem != "hidraw") {
        return changes;
    }
    const std::string node = NodeName(event);
    if (event.action == "add") {
        Remember(node);
        auto it = m_paths.find(node);
        if (it != m_paths.end()) {
            for (const std::string& path : it->second) {
                changes.push_back({true, path});
            }
        }
    } else if (event.action == "remove") {
        // Answered from the map alone; with the entry erased, a repeated remove reports nothing.
        auto it = m_paths.find(node);
        if (it != m_paths.end()) {
            for (const std::string& path : it->second) {
                changes.push_back({false, path});
            }
            m_paths.erase(it);
        }
    }
    return changes;
}

std::vector<std::string> PresentHidrawNodes(const std::string& sysRoot) {
    return linux_backend::ListDirectory(sysRoot + "/class/hidraw");
}

std::vector<std::string> HidrawNodePaths(const std::string& sysRoot, const std::string& node) {
    HidrawNode info;
    if (!ReadHidrawNode(sysRoot, node, info)) {
        return {};
    }
    return HidrawInterfacePaths(info);
}

HidrawWatch::HidrawWatch(DeviceObserver& observer, ThreadId watcher, std::string sysRoot)
    : m_target(std::make_shared<Target>(&observer)),
      m_watcher(watcher),
      m_sysRoot(std::move(sysRoot)),
      m_tracker([this](const std::string& node) { return HidrawNodePaths(m_sysRoot, node); }) {}

HidrawWatch::~HidrawWatch() {
    // Comes first, so that tasks still queued find null when they run.
    m_target->observer = nullptr;
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        // Run never reads the counter, so the descriptor stays readable and its poll cannot miss
        // the stop. The close waits for the join, as Run polls the descriptor until then.
        ssize_t written = write(m_stopFd, &one, sizeof(one));
        (void)written;
        m_thread.join();
    }
    if (m_stopFd >= 0) {
        close(m_stopFd);
    }
}

bool HidrawWatch::Start() {
    // Opened before the present nodes are read, so that no arrival falls between the two.
    if (!m_socket.Open()) {
        return false;
    }
    m_stopFd = eventfd(0, EFD_CLOEXEC);
    if (m_stopFd < 0) {
        return false;
    }
    // Filled before the thread exists, as the tracker has no lock and is Run's alone afterwards. A
    // node arriving after Open can be remembered here and still be reported by its queued add
    // event.
    for (const std::string& node : PresentHidrawNodes(m_sysRoot)) {
        m_tracker.Remember(node);
    }
    m_thread = std::thread(&HidrawWatch::Run, this);
    return true;
}

void HidrawWatch::Run() {
    pollfd fds[2] = {{m_socket.Fd(), POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        std::string datagram;
        while (m_socket.Receive(datagram)) {
            Uevent event;
            if (!ParseUevent(datagram.data(), datagram.size(), event)) {
                continue;
            }
            Tell(m_tracker.Changes(event));
        }
    }
}

void HidrawWatch::Tell(const std::vector<HidrawChangeTracker::Change>& changes) {
    for (const HidrawChangeTracker::Change& change : changes) {
        // Captures the shared target, not this: the task may run after the watch is gone.
        linux_backend::PostTask(m_watcher, [target = m_target, change] {
            DeviceObserver* observer = target->observer;
            if (observer == nullptr) {
                return;
            }
            if (change.arrived) {
                observer->OnHidInterfaceArrived(change.path);
            } else {
                observer->OnHidInterfaceRemoved(change.path);
            }
        });
    }
}

}  // namespace os
