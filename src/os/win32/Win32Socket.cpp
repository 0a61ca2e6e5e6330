/*
 * Caps how long sent TCP data may stay unacknowledged, by setting TCP_MAXRT on the caller's
 * socket.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "os/Socket.h"

#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

namespace os {

// 1500 ms becomes 2499 / 1000 = 2 seconds; false means a refused argument or a failed setsockopt.
bool LimitUnacknowledgedTime(long long socket, int milliseconds) {
    if (socket < 0 || milliseconds <= 0) {
        return false;
    }
    // Whole seconds, never fewer than asked for.
    const DWORD seconds = static_cast<DWORD>((milliseconds + 999) / 1000);
    return setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_MAXRT,
                      reinterpret_cast<const char*>(&seconds), sizeof(seconds)) == 0;
}

}  // namespace os
