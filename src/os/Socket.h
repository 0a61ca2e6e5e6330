// What the core asks of a connected socket that a library made for it.
#ifndef ORVANE_OS_SOCKET_H
#define ORVANE_OS_SOCKET_H

namespace os {

// Ends the TCP connection of socket when data it sent stays unacknowledged by the peer for
// milliseconds (Linux: TCP_USER_TIMEOUT; Windows: TCP_MAXRT, in whole seconds). False where the
// system does not take it; the connection then keeps the system's own retransmission time.
bool LimitUnacknowledgedTime(long long socket, int milliseconds);

}  // namespace os

#endif  // ORVANE_OS_SOCKET_H
