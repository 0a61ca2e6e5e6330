// The few socket calls the tests' network helpers make, the same on both targets.
#ifndef ORVANE_TESTS_SOCKETS_H
#define ORVANE_TESTS_SOCKETS_H

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testing_support {

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
inline void CloseSocket(Socket s) {
    closesocket(s);
}
// Ends what another thread waits for on the socket.
inline void EndSocket(Socket s) {
    shutdown(s, SD_BOTH);
}
inline void InitSockets() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
#else
using Socket = int;
const Socket kNoSocket = -1;
inline void CloseSocket(Socket s) {
    close(s);
}
inline void EndSocket(Socket s) {
    shutdown(s, SHUT_RDWR);
}
inline void InitSockets() {}
#endif

}  // namespace testing_support

#endif  // ORVANE_TESTS_SOCKETS_H
