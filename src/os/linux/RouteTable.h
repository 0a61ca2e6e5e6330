// Default gateways per interface, from the kernel's IPv4 route table (/proc/net/route).
#ifndef ORVANE_OS_LINUX_ROUTETABLE_H
#define ORVANE_OS_LINUX_ROUTETABLE_H

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace os {
namespace linux_backend {

using GatewayMap = std::map<std::string, std::vector<std::string>>;

// Interface name -> its default gateways (IPv4 texts) in the table's order.
GatewayMap ParseDefaultGateways(std::string_view routeTable);
// The route table of the calling thread's network namespace.
GatewayMap ReadDefaultGateways();

// The route table kept open, in the network namespace of the thread that opened it: each read
// is one pread, which the kernel answers with the table printed afresh.
class RouteFile {
public:
    RouteFile();
    ~RouteFile();
    RouteFile(const RouteFile&) = delete;
    RouteFile& operator=(const RouteFile&) = delete;

    GatewayMap Read();

private:
    int m_fd;
    std::string m_buffer;
};

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_ROUTETABLE_H
