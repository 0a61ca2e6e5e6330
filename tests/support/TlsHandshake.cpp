/*
 * Lets two TLS ends talk without sockets by giving them turns on one thread until both finish, the
 * client fails or the rounds run out.
 */
#include "support/TlsHandshake.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

namespace testing_support {

bool HandshakeInMemory(SSL_CTX* clientCtx, SSL_CTX* serverCtx, const std::string& host) {
    SSL* client = SSL_new(clientCtx);
    SSL* server = SSL_new(serverCtx);
    BIO* clientBio = nullptr;
    BIO* serverBio = nullptr;
    // What one BIO is given, the other reads; size 0 takes the default buffer. Each SSL then owns
    // its BIO, so SSL_free releases both.
    BIO_new_bio_pair(&clientBio, 0, &serverBio, 0);
    SSL_set_bio(client, clientBio, clientBio);
    SSL_set_bio(server, serverBio, serverBio);
    SSL_set_tlsext_host_name(client, host.c_str());
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    bool connected = false;
    for (int step = 0; step < 20; ++step) {
        const int c = SSL_do_handshake(client);
        const int s = SSL_do_handshake(server);
        if (c == 1 && s == 1) {
            connected = true;
            break;
        }
        const int cerr = SSL_get_error(client, c);
        if (c != 1 && cerr != SSL_ERROR_WANT_READ && cerr != SSL_ERROR_WANT_WRITE) {
            break;
        }
    }
    SSL_free(client);
    SSL_free(server);
    return connected;
}

}  // namespace testing_support
