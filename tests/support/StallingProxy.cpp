/*
 * Passes bytes between clients and a target port from a single thread, which Run keeps until the
 * destructor sets m_quit. Each accepted client is paired with a connection of its own to the
 * target, and select tells which sockets have something to pass on. Stall only sets a flag that
 * Run looks at each round, so connections stay open while their bytes are left unread.
 */
#include "support/StallingProxy.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/select.h>
#endif

#include "support/LoopbackSocket.h"

namespace testing_support {
namespace {

using namespace loopback;

// The two ends of one relayed connection, owned by Run and closed together.
struct Pair {
    Socket client;
    Socket server;
};

// Relays what one side has to the other; false once either side is done.
bool Relay(Socket from, Socket to) {
    char buffer[4096];
    // One recv for each call: select has reported data, so this does not wait, whereas a second
    // one might.
    const int got = static_cast<int>(recv(from, buffer, sizeof(buffer), 0));
    if (got <= 0) {
        return false;
    }
    // send may take only part of the buffer, so it goes on from where the last call stopped.
    for (int sent = 0; sent < got;) {
        const int n = static_cast<int>(send(to, buffer + sent, got - sent, 0));
        if (n <= 0) {
            return false;
        }
        sent += n;
    }
    return true;
}

}  // namespace

StallingProxy::StallingProxy(int targetPort) : m_targetPort(targetPort) {
    m_listener = static_cast<long long>(Listen(m_port));
    if (m_port != 0) {
        m_thread = std::thread([this] { Run(); });
    }
}

StallingProxy::~StallingProxy() {
    // Run notices this after its current select, which waits 20 ms at most. The listener is closed
    // only after the join, because Run still uses it.
    m_quit = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (static_cast<Socket>(m_listener) != kNoSocket) {
        CloseSocket(static_cast<Socket>(m_listener));
    }
}

std::string StallingProxy::Address() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

void StallingProxy::Run() {
    const Socket listener = static_cast<Socket>(m_listener);
    std::vector<Pair> pairs;
    while (!m_quit) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        Socket highest = listener;
        // Read once for the round, so the sets filled here and the check after select agree on
        // whether the pairs were watched.
        const bool relaying = !m_stalled;
        for (const Pair& pair : pairs) {
            if (relaying) {
                FD_SET(pair.client, &readable);
                FD_SET(pair.server, &readable);
                highest = std::max(highest, std::max(pair.client, pair.server));
            }
        }
        // Built anew each round, like the set, since select may change both. The 20 ms limit is
        // how soon m_quit and m_stalled are noticed when no socket stirs.
        timeval step{0, 20000};
        if (select(static_cast<int>(highest + 1), &readable, nullptr, nullptr, &step) <= 0) {
            continue;
        }
        if (FD_ISSET(listener, &readable)) {
            const Socket client = accept(listener, nullptr, nullptr);
            if (client != kNoSocket) {
                const Socket server = socket(AF_INET, SOCK_STREAM, 0);
                const sockaddr_in target = Loopback(m_targetPort);
                if (server != kNoSocket &&
                    connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) ==
                        0) {
                    // The new pair is not in this round's set, so its bytes are first relayed in
                    // the next round.
                    pairs.push_back(Pair{client, server});
                } else {
                    // With the target out of reach the client is closed at once rather than left
                    // waiting.
                    CloseSocket(client);
                    if (server != kNoSocket) {
                        CloseSocket(server);
                    }
                }
            }
        }
        // m_stalled is read again because Stall may have come during select; what has arrived then
        // stays unread.
        if (!relaying || m_stalled) {
            continue;
        }
        for (auto it = pairs.begin(); it != pairs.end();) {
            bool open = true;
            if (FD_ISSET(it->client, &readable)) {
                open = Relay(it->client, it->server);
            }
            if (open && FD_ISSET(it->server, &readable)) {
                open = Relay(it->server, it->client);
            }
            if (open) {
                ++it;
            } else {
                // When either side is done the whole pair goes, so the other side sees the end
                // too.
                CloseSocket(it->client);
                CloseSocket(it->server);
                it = pairs.erase(it);
            }
        }
    }
    // Connections held open by a stall end here, when the proxy is destroyed.
    for (const Pair& pair : pairs) {
        CloseSocket(pair.client);
        CloseSocket(pair.server);
    }
}

}  // namespace testing_support
