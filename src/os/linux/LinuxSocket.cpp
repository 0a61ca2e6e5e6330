#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "os/Socket.h"

namespace os {

bool LimitUnacknowledgedTime(long long socket, int milliseconds) {
    if (socket < 0 || milliseconds <= 0) {
        return false;
    }
    const unsigned int value = static_cast<unsigned int>(milliseconds);
    return setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_USER_TIMEOUT, &value,
                      sizeof(value)) == 0;
}

}  // namespace os
