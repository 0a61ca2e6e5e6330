// What stat says about a path, to tell whether it changed since it was last read.
#ifndef ORVANE_OS_LINUX_FILESTAMP_H
#define ORVANE_OS_LINUX_FILESTAMP_H

#include <cstdint>
#include <string>

namespace os {
namespace linux_backend {

struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    // Modified long enough ago that a further change must carry a later time: file times come
    // from a coarse clock, so two writes in one tick can leave the same stamp.
    bool settled = false;

    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// stat of the path (links followed); false when it does not exist.
bool ReadFileStamp(const std::string& path, FileStamp& out);

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_FILESTAMP_H
