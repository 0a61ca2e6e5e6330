// Whether an IP address text the board reports is one to show.
#ifndef ORVANE_SERVICE_USABLEIPADDRESS_H
#define ORVANE_SERVICE_USABLEIPADDRESS_H

#include <string>

// False for texts that read as 0.0.0.0 or 127.0.0.1 once everything but '.', '/' and the digits
// is dropped, and for texts with nothing left. Texts that do not read as an address at all
// count as usable.
bool IsUsableIpAddress(const std::string& ip);

#endif  // ORVANE_SERVICE_USABLEIPADDRESS_H
