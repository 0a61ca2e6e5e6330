// The few socket helpers the loopback fixtures share, on both targets.
#ifndef ORVANE_TESTS_LOOPBACKSOCKET_H
#define ORVANE_TESTS_LOOPBACKSOCKET_H

#include <cstring>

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
namespace loopback {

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

inline sockaddr_in Loopback(int port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket listening on a free loopback port, and that port; kNoSocket (port 0) when none.
inline Socket Listen(int& port) {
    InitSockets();
    Socket s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof(address);
    if (s != kNoSocket &&
        (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
         listen(s, 8) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0)) {
        CloseSocket(s);
        s = kNoSocket;
    }
    port = s != kNoSocket ? ntohs(address.sin_port) : 0;
    return s;
}

}  // namespace loopback
}  // namespace testing_support

#endif  // ORVANE_TESTS_LOOPBACKSOCKET_H
