// IPv4 addresses as text, formatted here rather than through the C library's general
// formatter: the adapter read formats one or more per interface on every poll.
#ifndef ORVANE_OS_LINUX_ADDRESSTEXT_H
#define ORVANE_OS_LINUX_ADDRESSTEXT_H

#include <string>

namespace os {
namespace linux_backend {

// The dotted-decimal text of the address whose four bytes, in network order, start at bytes.
std::string Ipv4Text(const unsigned char* bytes);

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_ADDRESSTEXT_H
