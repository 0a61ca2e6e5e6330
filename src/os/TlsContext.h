// TLS for a client connection: a context of the SDK's own that trusts the system's root
// certificates and checks the server's certificate chain and its host name (or IP address).
// The MQTT library takes a reference to the context and makes each connection from it.
#ifndef ORVANE_OS_TLSCONTEXT_H
#define ORVANE_OS_TLSCONTEXT_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>

struct ssl_st;
struct ssl_ctx_st;
struct x509_store_st;
struct x509_store_ctx_st;

namespace os {

// The backend's part: adds the system's trusted root certificates to store when the context is
// made (Linux: OpenSSL's default verify paths, which SSL_CERT_FILE and SSL_CERT_DIR can
// replace; Windows: none, see below). False, with the reason, when they cannot be read.
bool LoadSystemRoots(x509_store_st* store, std::string& error);

// The backend's part at each handshake, before OpenSSL checks the server's chain against the
// context's store: Windows has its chain engine build the chain the server sent, which fetches
// a root Windows trusts but has not installed yet, and adds the root it ends at to the store
// when the engine trusts the chain; the check itself, the host name's
// included, stays OpenSSL's. Linux: nothing. Leaves OpenSSL's error queue as it found it.
void AddSystemTrustFor(x509_store_ctx_st* chain);

// Frees what OpenSSL keeps for the calling thread. Linked statically into the Windows DLL,
// OpenSSL has no DllMain of its own to do it, so ours calls this as each thread ends.
void ReleaseThreadTlsState();

class TlsClientContext {
public:
    // Called on the connecting thread once for each handshake that fails, with the reason
    // (the certificate check's when it refused the server: verification is then true).
    using FailureHandler = std::function<void(const std::string& reason, bool verification)>;

    // Null, with the reason in error, when no context can be made for host.
    static std::unique_ptr<TlsClientContext> Create(const std::string& host,
                                                    FailureHandler onFailure, std::string& error);
    ~TlsClientContext();
    TlsClientContext(const TlsClientContext&) = delete;
    TlsClientContext& operator=(const TlsClientContext&) = delete;

    ssl_ctx_st* Handle() const { return m_ctx; }

    // True once after a handshake the network broke off (refused, reset): the MQTT library
    // would retry that handshake at once and for ever, so its owner ends the attempt instead.
    bool TakeNetworkFailure() { return m_networkFailure.exchange(false); }

private:
    TlsClientContext(ssl_ctx_st* ctx, FailureHandler onFailure, bool hostIsAddress);
    static TlsClientContext* Of(const ssl_st* ssl);
    static int OnVerify(int preverifyOk, x509_store_ctx_st* store);
    static void OnInfo(const ssl_st* ssl, int where, int ret);

    ssl_ctx_st* const m_ctx;
    const FailureHandler m_onFailure;
    // An IP address is never sent as the server name: the name extension carries host names
    // only.
    const bool m_hostIsAddress;
    // The first certificate error of the handshake in progress (0: none).
    std::atomic<int> m_verifyError{0};
    std::atomic<bool> m_networkFailure{false};
    // The handshake in progress was reported as failed: once is enough.
    std::atomic<bool> m_failureReported{false};
};

}  // namespace os

#endif  // ORVANE_OS_TLSCONTEXT_H
