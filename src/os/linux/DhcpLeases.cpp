/*
 * Turns lease data already loaded by the caller into DhcpLease values; nothing here opens a file.
 * Two formats are text, read line by line and matched on a key or prefix after trimming, while the
 * third is a binary message walked by offset. The parsers that return bool fill a local lease and
 * assign it to out only on success, so a failed call leaves out untouched. No state survives a
 * call.
 */
#include "os/linux/DhcpLeases.h"

#include <cstring>
#include <sstream>
#include <utility>

#include "os/linux/AddressText.h"
#include "os/linux/SysfsNet.h"

namespace os {
namespace linux_backend {
namespace {

// The options follow the 4-byte cookie directly: 236 + 4 = 240. A message of at least this size
// therefore also covers the cookie and the address field.
constexpr size_t kBootpOptionsAt = 240;
constexpr size_t kYourAddressAt = 16;
constexpr size_t kCookieAt = 236;
const unsigned char kCookie[4] = {99, 130, 83, 99};
constexpr unsigned char kOptionPad = 0;
constexpr unsigned char kOptionEnd = 255;
constexpr unsigned char kOptionDomainName = 15;
constexpr unsigned char kOptionServerId = 54;

// Strips \r too, so files with CRLF endings parse alike; getline has already taken the \n.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The argument of a dhclient statement: "fixed-address 1.2.3.4;" -> "1.2.3.4", quotes removed.
std::string StatementValue(const std::string& line, const std::string& keyword) {
    // The line must begin with keyword, which callers check first; substr throws on a shorter
    // line.
    std::string value = Trim(line.substr(keyword.size()));
    if (!value.empty() && value.back() == ';') {
        value.pop_back();
    }
    // Trimmed again because a space before the semicolon would otherwise hide the closing quote.
    value = Trim(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

bool ParseKeyValueLease(const std::string& text, DhcpLease& out) {
    DhcpLease lease;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        // The empty test must precede line[0]. Splitting at the first '=' keeps later ones in the
        // value: "DOMAINNAME=a=b" gives "a=b".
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

std::map<std::string, std::vector<DhcpLease>> ParseDhclientLeasesByInterface(
    const std::string& text) {
    std::map<std::string, std::vector<DhcpLease>> leases;
    std::istringstream lines(text);
    std::string line;
    bool inLease = false;
    DhcpLease lease;
    std::string leaseIface;
    while (std::getline(lines, line)) {
        line = Trim(line);
        if (StartsWith(line, "lease") && EndsWith(line, "{")) {
            inLease = true;
            // Starting afresh here also drops an earlier block that never reached its "}".
            lease = DhcpLease();
            leaseIface.clear();
        } else if (!inLease) {
            continue;
        } else if (line == "}") {
            inLease = false;
            if (!leaseIface.empty() && !lease.address.empty()) {
                // Only a closed block with both interface and address is kept; repeated leases all
                // stay.
                leases[leaseIface].push_back(lease);
            }
        } else if (StartsWith(line, "interface ")) {
            leaseIface = StatementValue(line, "interface");
        } else if (StartsWith(line, "fixed-address ")) {
            lease.address = StatementValue(line, "fixed-address");
        } else if (StartsWith(line, "option dhcp-server-identifier ")) {
            lease.server = StatementValue(line, "option dhcp-server-identifier");
        } else if (StartsWith(line, "option domain-name ")) {
            // The space after domain-name in the test keeps domain-name-servers statements out.
            lease.domain = StatementValue(line, "option domain-name");
        }
    }
    return leases;
}

std::vector<DhcpLease> ParseDhclientLeases(const std::string& text, const std::string& iface) {
    auto leases = ParseDhclientLeasesByInterface(text);
    const auto found = leases.find(iface);
    // The map is local, so its vector can be moved out.
    return found != leases.end() ? std::move(found->second) : std::vector<DhcpLease>();
}

bool ParseDhcpcdLease(const std::string& message, DhcpLease& out) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(message.data());
    if (message.size() < kBootpOptionsAt || std::memcmp(bytes + kCookieAt, kCookie, 4) != 0) {
        return false;
    }
    DhcpLease lease;
    lease.address = Ipv4Text(bytes + kYourAddressAt);
    size_t at = kBootpOptionsAt;
    while (at < message.size() && bytes[at] != kOptionEnd) {
        const unsigned char code = bytes[at];
        if (code == kOptionPad) {
            // Padding is a lone byte with no length after it.
            ++at;
            continue;
        }
        // With 245 bytes, an option at 240 of length 4 would end at 246, so the walk stops and
        // keeps what it has.
        if (at + 1 >= message.size() || at + 2 + bytes[at + 1] > message.size()) {
            break;  // a truncated option ends the list
        }
        const size_t length = bytes[at + 1];
        const unsigned char* data = bytes + at + 2;
        if (code == kOptionServerId && length == 4) {
            lease.server = Ipv4Text(data);
        } else if (code == kOptionDomainName) {
            lease.domain.assign(reinterpret_cast<const char*>(data), length);
            // Cuts at the first NUL; without one, find gives npos and the whole name stays.
            lease.domain = lease.domain.substr(0, lease.domain.find('\0'));
        }
        at += 2 + length;
    }
    out = lease;
    return true;
}

}  // namespace linux_backend
}  // namespace os
