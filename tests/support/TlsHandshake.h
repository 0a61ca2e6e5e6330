// A TLS handshake inside the test program, over a pair of memory BIOs.
#ifndef ORVANE_TESTS_TLSHANDSHAKE_H
#define ORVANE_TESTS_TLSHANDSHAKE_H

#include <string>

struct ssl_ctx_st;

namespace testing_support {

// A client made from clientCtx, naming host as the MQTT library does, against a server made
// from serverCtx. True when both ends finished the handshake.
bool HandshakeInMemory(ssl_ctx_st* clientCtx, ssl_ctx_st* serverCtx, const std::string& host);

}  // namespace testing_support

#endif  // ORVANE_TESTS_TLSHANDSHAKE_H
