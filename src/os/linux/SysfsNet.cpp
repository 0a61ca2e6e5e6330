/*
 * Wraps the system's file, link and directory calls for small kernel files, along with a few
 * string tests for names and paths. The readers that return bool write their output argument only
 * on success, so a caller's earlier value survives a failure. No state is kept between calls.
 */
#include "os/linux/SysfsNet.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

namespace os {
namespace linux_backend {

// Plain reads: a stream costs more to set up than a small kernel file costs to read.
bool ReadTextFile(const std::string& path, std::string& out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            close(fd);
            return false;
        }
        // Only a zero read marks the end; a short read may be followed by more text.
        if (n == 0) {
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    out.swap(text);
    return true;
}

bool ReadFirstLine(const std::string& path, std::string& out) {
    std::ifstream file(path);
    if (!file) {
        return false;
    }
    std::string line;
    // An empty file fails here, while a blank first line succeeds with empty text, which
    // ReadNumber then rejects.
    if (!std::getline(file, line)) {
        return false;
    }
    out = line;
    return true;
}

bool ReadNumber(const std::string& path, unsigned long& out) {
    std::string line;
    if (!ReadFirstLine(path, line) || line.empty()) {
        return false;
    }
    char* end = nullptr;
    // Base 0 takes the radix from the prefix: "0x10" gives 16 and "010" gives 8. Text after the
    // digits is ignored, and a value too large becomes ULONG_MAX.
    const unsigned long value = std::strtoul(line.c_str(), &end, 0);
    if (end == line.c_str()) {
        return false;
    }
    out = value;
    return true;
}

bool PathExists(const std::string& path) {
    // Links are followed, so a link whose target is gone counts as absent.
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool ReadLinkTarget(const std::string& path, std::string& out) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof(target));
    // readlink cuts long targets silently and adds no terminator, so a full buffer is treated as
    // cut and the length comes from n.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(target)) {
        return false;
    }
    out.assign(target, static_cast<size_t>(n));
    return true;
}

std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        // A directory that cannot be opened looks the same to the caller as an empty one.
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    // readdir promises no order. Sorting makes results repeatable, but by bytes: "eth10" comes
    // before "eth2".
    std::sort(names.begin(), names.end());
    return names;
}

bool StartsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    // The size test must come first: with a longer tail the subtraction would wrap around and
    // compare would throw.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsPlainInterfaceName(std::string_view name) {
    // Rejects names that would lead out of the directory they are appended to; dots inside a name,
    // as in "eth0.100", are allowed.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string NetClassDir(const std::string& root, const std::string& name) {
    return root + "/sys/class/net/" + name;
}

}  // namespace linux_backend
}  // namespace os
