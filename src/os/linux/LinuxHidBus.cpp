// Linux HID bus: report I/O on /dev/hidrawN. A read waits in poll on the node and on an eventfd,
// so a cancel makes a blocked read return, and keeps later reads from blocking.
#include "os/linux/LinuxHidBus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace os {

// Owns both descriptors and closes them when the last shared_ptr goes, whether that is held by the
// table or by a call in progress. Copying is deleted because a second owner would close the same
// descriptors again.
struct LinuxHidBus::OpenFile {
    OpenFile(int file, int cancel, std::string nodeName)
        : fd(file), cancelFd(cancel), name(std::move(nodeName)) {}
    ~OpenFile() {
        ::close(fd);
        if (cancelFd >= 0) {
            ::close(cancelFd);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    const int fd;
    const int cancelFd;  // read handles only
    const std::string name;
};

LinuxHidBus::LinuxHidBus(std::string sysRoot, std::string devRoot)
    : m_sysRoot(std::move(sysRoot)), m_devRoot(std::move(devRoot)) {}

LinuxHidBus::~LinuxHidBus() = default;

// Writes error only on failure; on success the caller's value stays as it was.
HidHandle LinuxHidBus::Open(const std::string& path, HidAccess access, uint32_t& error) {
    const std::string name = HidrawNodeOfPath(path);
    if (name.empty()) {
        error = ENOENT;
        return kInvalidHidHandle;
    }
    int flags = O_CLOEXEC;
    switch (access) {
        case HidAccess::None:
            // O_PATH needs no read or write permission on the node, so a handle for attributes
            // alone can be had where a read would be refused.
            flags |= O_PATH;
            break;
        case HidAccess::Read:
            flags |= O_RDONLY;
            break;
        case HidAccess::Write:
            flags |= O_WRONLY;
            break;
    }
    const int fd = ::open((m_devRoot + "/" + name).c_str(), flags);
    if (fd < 0) {
        error = static_cast<uint32_t>(errno);
        return kInvalidHidHandle;
    }
    int cancelFd = -1;
    if (access == HidAccess::Read) {
        // Starts at zero, so poll does not find it readable until CancelRead writes to it.
        cancelFd = ::eventfd(0, EFD_CLOEXEC);
        if (cancelFd < 0) {
            // errno is saved before close, which may change it. No OpenFile owns fd yet, so it is
            // closed by hand.
            error = static_cast<uint32_t>(errno);
            ::close(fd);
            return kInvalidHidHandle;
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const HidHandle handle = m_nextHandle++;
    m_files[handle] = std::make_shared<OpenFile>(fd, cancelFd, name);
    return handle;
}

std::string LinuxHidBus::DescribeOpenFailure(const std::string& path, uint32_t error) {
    const std::string name = HidrawNodeOfPath(path);
    if (error != static_cast<uint32_t>(EACCES) || name.empty()) {
        return {};
    }
    return "hidraw node " + m_devRoot + "/" + name +
           " refused (permission denied): the udev rule 60-orvanesdk.rules is missing or not yet "
           "applied (install it, then replug the board or run udevadm trigger)";
}

// The lock covers the lookup alone. The returned reference keeps the file open afterwards, so a
// blocked Read does not hold up Close or CancelRead.
std::shared_ptr<LinuxHidBus::OpenFile> LinuxHidBus::Find(HidHandle handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_files.find(handle);
    return it == m_files.end() ? nullptr : it->second;
}

bool LinuxHidBus::GetAttributes(HidHandle handle, HidAttributes& out) {
    const std::shared_ptr<OpenFile> file = Find(handle);
    HidrawNode node;
    // Looked up in sysfs by node name, not through the descriptor, so this works for a handle of
    // any access.
    if (!file || !ReadHidrawNode(m_sysRoot, file->name, node)) {
        return false;
    }
    out.vendorId = node.vendorId;
    out.productId = node.productId;
    return true;
}

// Does not wake a blocked read. CancelRead must come first, since it can no longer find the handle
// once the entry is erased. Because file is declared outside the block, descriptors are closed
// after the lock is released.
void LinuxHidBus::Close(HidHandle handle) {
    std::shared_ptr<OpenFile> file;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_files.find(handle);
        if (it == m_files.end()) {
            return;
        }
        file = std::move(it->second);
        m_files.erase(it);
    }
    // A read still running on another thread keeps the descriptors until it returns.
}

bool LinuxHidBus::Read(HidHandle handle, uint8_t* buffer, uint32_t size, uint32_t& transferred,
                       uint32_t& error) {
    transferred = 0;
    const std::shared_ptr<OpenFile> file = Find(handle);
    // Only a handle opened for Read has an eventfd, so others are refused here.
    if (!file || file->cancelFd < 0) {
        error = EBADF;
        return false;
    }
    for (;;) {
        pollfd fds[2] = {{file->fd, POLLIN, 0}, {file->cancelFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = static_cast<uint32_t>(errno);
            return false;
        }
        // Tested before the node, so a cancel wins even when a report is waiting.
        if (fds[1].revents != 0) {
            error = ECANCELED;
            return false;
        }
        // Reached on a hang-up or error on the node too, since poll reports those unasked; the
        // read then turns them into an error code.
        const ssize_t n = ::read(file->fd, buffer, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            // End of file: the other side has gone, as an unplugged device has.
            error = n < 0 ? static_cast<uint32_t>(errno) : ENODEV;
            return false;
        }
        transferred = static_cast<uint32_t>(n);
        return true;
    }
}

// Does not look at the eventfd, so CancelRead has no effect on it. A short write counts as
// success, with the count in transferred.
bool LinuxHidBus::Write(HidHandle handle, const uint8_t* data, uint32_t size, uint32_t& transferred,
                        uint32_t& error) {
    transferred = 0;
    const std::shared_ptr<OpenFile> file = Find(handle);
    if (!file) {
        error = EBADF;
        return false;
    }
    ssize_t n;
    do {
        n = ::write(file->fd, data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = static_cast<uint32_t>(errno);
        return false;
    }
    transferred = static_cast<uint32_t>(n);
    return true;
}

// Nothing reads the eventfd back to zero, so the cancel lasts as long as the handle; reading again
// takes a new Open.
void LinuxHidBus::CancelRead(HidHandle handle) {
    const std::shared_ptr<OpenFile> file = Find(handle);
    if (file && file->cancelFd >= 0) {
        // The counter stays non-zero, so every later poll sees the cancel as well.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(file->cancelFd, &one, sizeof(one));
    }
}

template <>
std::shared_ptr<HidBus> CreateDefault<HidBus>() {
    return std::make_shared<LinuxHidBus>();
}

}  // namespace os
