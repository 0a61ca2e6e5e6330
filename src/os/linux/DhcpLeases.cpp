#include "os/linux/DhcpLeases.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "os/linux/SysfsNet.h"

namespace os {
namespace linux_backend {
namespace {

constexpr size_t kBootpOptionsAt = 240;
constexpr size_t kYourAddressAt = 16;
constexpr size_t kCookieAt = 236;
const unsigned char kCookie[4] = {99, 130, 83, 99};
constexpr unsigned char kOptionPad = 0;
constexpr unsigned char kOptionEnd = 255;
constexpr unsigned char kOptionDomainName = 15;
constexpr unsigned char kOptionServerId = 54;

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool StartsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

std::string AddressText(const unsigned char* bytes) {
    char text[INET_ADDRSTRLEN];
    in_addr address;
    std::memcpy(&address.s_addr, bytes, 4);
    return inet_ntop(AF_INET, &address, text, sizeof(text)) != nullptr ? text : "";
}

// The argument of a dhclient statement: "fixed-address 1.2.3.4;" -> "1.2.3.4", quotes removed.
std::string StatementValue(const std::string& line, const std::string& keyword) {
    std::string value = Trim(line.substr(keyword.size()));
    if (!value.empty() && value.back() == ';') {
        value.pop_back();
    }
    value = Trim(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

bool HoldsAddress(const std::vector<std::string>& addresses, const DhcpLease& lease) {
    return !lease.address.empty() &&
           std::find(addresses.begin(), addresses.end(), lease.address) != addresses.end();
}

}  // namespace

bool ParseKeyValueLease(const std::string& text, DhcpLease& out) {
    DhcpLease lease;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) {
            continue;
        }
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        if (key == "ADDRESS") {
            lease.address = value;
        } else if (key == "SERVER_ADDRESS") {
            lease.server = value;
        } else if (key == "DOMAINNAME") {
            lease.domain = value;
        }
    }
    if (lease.address.empty()) {
        return false;
    }
    out = lease;
    return true;
}

std::vector<DhcpLease> ParseDhclientLeases(const std::string& text, const std::string& iface) {
    std::vector<DhcpLease> leases;
    std::istringstream lines(text);
    std::string line;
    bool inLease = false;
    DhcpLease lease;
    std::string leaseIface;
    while (std::getline(lines, line)) {
        line = Trim(line);
        if (StartsWith(line, "lease") && EndsWith(line, "{")) {
            inLease = true;
            lease = DhcpLease();
            leaseIface.clear();
        } else if (!inLease) {
            continue;
        } else if (line == "}") {
            inLease = false;
            if (leaseIface == iface && !lease.address.empty()) {
                leases.push_back(lease);
            }
        } else if (StartsWith(line, "interface ")) {
            leaseIface = StatementValue(line, "interface");
        } else if (StartsWith(line, "fixed-address ")) {
            lease.address = StatementValue(line, "fixed-address");
        } else if (StartsWith(line, "option dhcp-server-identifier ")) {
            lease.server = StatementValue(line, "option dhcp-server-identifier");
        } else if (StartsWith(line, "option domain-name ")) {
            lease.domain = StatementValue(line, "option domain-name");
        }
    }
    return leases;
}

bool ParseDhcpcdLease(const std::string& message, DhcpLease& out) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(message.data());
    if (message.size() < kBootpOptionsAt || std::memcmp(bytes + kCookieAt, kCookie, 4) != 0) {
        return false;
    }
    DhcpLease lease;
    lease.address = AddressText(bytes + kYourAddressAt);
    size_t at = kBootpOptionsAt;
    while (at < message.size() && bytes[at] != kOptionEnd) {
        const unsigned char code = bytes[at];
        if (code == kOptionPad) {
            ++at;
            continue;
        }
        if (at + 1 >= message.size() || at + 2 + bytes[at + 1] > message.size()) {
            break;  // a truncated option ends the list
        }
        const size_t length = bytes[at + 1];
        const unsigned char* data = bytes + at + 2;
        if (code == kOptionServerId && length == 4) {
            lease.server = AddressText(data);
        } else if (code == kOptionDomainName) {
            lease.domain.assign(reinterpret_cast<const char*>(data), length);
            lease.domain = lease.domain.substr(0, lease.domain.find('\0'));
        }
        at += 2 + length;
    }
    out = lease;
    return true;
}

bool FindDhcpLease(const std::string& root, const std::string& iface, unsigned index,
                   const std::vector<std::string>& addresses, DhcpLease& out) {
    if (!IsPlainInterfaceName(iface)) {
        return false;
    }
    std::string text;
    DhcpLease lease;
    // systemd-networkd
    if (ReadTextFile(root + "/run/systemd/netif/leases/" + std::to_string(index), text) &&
        ParseKeyValueLease(text, lease) && HoldsAddress(addresses, lease)) {
        out = lease;
        return true;
    }
    // NetworkManager: its internal client's KEY=VALUE leases, and dhclient's when it runs one.
    const std::string nmDir = root + "/var/lib/NetworkManager/";
    for (const std::string& name : ListDirectory(nmDir)) {
        if (StartsWith(name, "internal-") && EndsWith(name, "-" + iface + ".lease") &&
            ReadTextFile(nmDir + name, text) && ParseKeyValueLease(text, lease) &&
            HoldsAddress(addresses, lease)) {
            out = lease;
            return true;
        }
    }
    // dhclient: the newest block (the last in a file) for the interface wins.
    for (const std::string dir :
         {"/var/lib/dhcp/", "/var/lib/dhclient/", "/var/lib/NetworkManager/"}) {
        for (const std::string& name : ListDirectory(root + dir)) {
            if (!StartsWith(name, "dhclient") ||
                !(EndsWith(name, ".lease") || EndsWith(name, ".leases")) ||
                !ReadTextFile(root + dir + name, text)) {
                continue;
            }
            const std::vector<DhcpLease> leases = ParseDhclientLeases(text, iface);
            for (auto it = leases.rbegin(); it != leases.rend(); ++it) {
                if (HoldsAddress(addresses, *it)) {
                    out = *it;
                    return true;
                }
            }
        }
    }
    // dhcpcd, under the names its versions use.
    for (const std::string& path :
         {"/var/lib/dhcpcd/" + iface + ".lease", "/var/lib/dhcpcd/dhcpcd-" + iface + ".lease",
          "/var/lib/dhcpcd5/dhcpcd-" + iface + ".lease"}) {
        if (ReadTextFile(root + path, text) && ParseDhcpcdLease(text, lease) &&
            HoldsAddress(addresses, lease)) {
            out = lease;
            return true;
        }
    }
    return false;
}

}  // namespace linux_backend
}  // namespace os
