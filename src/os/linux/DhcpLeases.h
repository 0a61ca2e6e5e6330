// The DHCP server and domain name of an interface, from the lease files of the usual DHCP
// clients (systemd-networkd, NetworkManager's internal client, dhclient, dhcpcd). A lease
// counts only while the interface still holds the address it leased, so a stale file left
// by a client no longer in use is ignored.
#ifndef ORVANE_OS_LINUX_DHCPLEASES_H
#define ORVANE_OS_LINUX_DHCPLEASES_H

#include <map>
#include <string>
#include <vector>

namespace os {
namespace linux_backend {

struct DhcpLease {
    std::string address;  // the leased IPv4 address
    std::string server;   // the DHCP server's IPv4 address
    std::string domain;   // the domain name the server gave, if any
};

// KEY=VALUE leases of systemd-networkd and NetworkManager's internal client.
bool ParseKeyValueLease(const std::string& text, DhcpLease& out);
// The lease blocks of a dhclient lease file by the interface they belong to, in file order.
std::map<std::string, std::vector<DhcpLease>> ParseDhclientLeasesByInterface(
    const std::string& text);
// Those of one interface.
std::vector<DhcpLease> ParseDhclientLeases(const std::string& text, const std::string& iface);
// dhcpcd keeps the server's reply message as its lease.
bool ParseDhcpcdLease(const std::string& message, DhcpLease& out);

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_DHCPLEASES_H
