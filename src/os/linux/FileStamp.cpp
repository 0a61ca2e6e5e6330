/*
 * Turns one stat call into a stamp to compare with an earlier one of the same path. Equality takes
 * in every field but settled, which depends on when the stamp was read.
 */
#include "os/linux/FileStamp.h"

#include <sys/stat.h>
#include <time.h>

namespace os {
namespace linux_backend {
namespace {

// Well above the file system's timestamp granularity.
constexpr int64_t kSettleNs = 2000000000;

int64_t Nanos(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

bool ReadFileStamp(const std::string& path, FileStamp& out) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return false;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    out.device = static_cast<uint64_t>(info.st_dev);
    out.inode = static_cast<uint64_t>(info.st_ino);
    out.size = static_cast<int64_t>(info.st_size);
    out.modifiedNs = Nanos(info.st_mtim);
    out.changedNs = Nanos(info.st_ctim);
    // Strictly more than two seconds old: read at 12 s, a file modified at 9.9 s is settled, one
    // modified at 10 s is not.
    out.settled = out.modifiedNs < Nanos(now) - kSettleNs;
    return true;
}

}  // namespace linux_backend
}  // namespace os
