// Small readers of the kernel's text files (sysfs, procfs) shared by the Linux backends.
// Every path is rooted at a prefix ("" for the real machine) so tests can lay out a tree.
#ifndef ORVANE_OS_LINUX_SYSFSNET_H
#define ORVANE_OS_LINUX_SYSFSNET_H

#include <string>
#include <string_view>
#include <vector>

namespace os {
namespace linux_backend {

bool ReadTextFile(const std::string& path, std::string& out);
// The first line without its line end; false when the file cannot be read.
bool ReadFirstLine(const std::string& path, std::string& out);
// The file's first line read as a number (decimal, or hexadecimal with 0x).
bool ReadNumber(const std::string& path, unsigned long& out);
bool PathExists(const std::string& path);
// The canonical path with links resolved; empty when it does not resolve.
std::string RealPath(const std::string& path);
// What a symbolic link holds, as written; false when path is no link.
bool ReadLinkTarget(const std::string& path, std::string& out);
// Entry names of a directory, sorted; "." and ".." left out.
std::vector<std::string> ListDirectory(const std::string& path);
bool StartsWith(const std::string& text, const std::string& head);
bool EndsWith(const std::string& text, const std::string& tail);
// An interface name that is safe to put into a path.
bool IsPlainInterfaceName(std::string_view name);
// "/sys/class/net/<name>" under the root.
std::string NetClassDir(const std::string& root, const std::string& name);

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_SYSFSNET_H
