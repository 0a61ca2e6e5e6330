#include "os/TlsContext.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <utility>

namespace os {
namespace {

// Where each context finds its object again from inside OpenSSL's callbacks.
int ContextIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::string OpenSslError(const char* what) {
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    return reason != nullptr ? std::string(what) + ": " + reason : what;
}

// An IP address is matched against the certificate's IP entries, a name against its DNS names
// only: a name found in the subject's common name alone does not count, as in current browsers.
bool ExpectPeer(SSL_CTX* ctx, const std::string& host, bool& isAddress) {
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    isAddress = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
    if (isAddress) {
        return true;
    }
    ERR_clear_error();
    X509_VERIFY_PARAM_set_hostflags(
        param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    return X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
}

// The system has its say on the chain first, then OpenSSL checks it as before.
int VerifyChain(X509_STORE_CTX* chain, void*) {
    AddSystemTrustFor(chain);
    return X509_verify_cert(chain);
}

}  // namespace

void ReleaseThreadTlsState() {
    OPENSSL_thread_stop();
}

std::unique_ptr<TlsClientContext> TlsClientContext::Create(const std::string& host,
                                                           FailureHandler onFailure,
                                                           std::string& error) {
    if (ContextIndex() < 0) {
        error = OpenSslError("no TLS context slot");
        return nullptr;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        error = OpenSslError("no TLS context");
        return nullptr;
    }
    bool isAddress = false;
    if (!ExpectPeer(ctx, host, isAddress)) {
        error = OpenSslError("host name not usable");
        SSL_CTX_free(ctx);
        return nullptr;
    }
    std::unique_ptr<TlsClientContext> context(
        new TlsClientContext(ctx, std::move(onFailure), isAddress));
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (!LoadSystemRoots(SSL_CTX_get_cert_store(ctx), error)) {
        return nullptr;
    }
    SSL_CTX_set_ex_data(ctx, ContextIndex(), context.get());
    SSL_CTX_set_cert_verify_callback(ctx, &VerifyChain, nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &TlsClientContext::OnVerify);
    SSL_CTX_set_info_callback(ctx, &TlsClientContext::OnInfo);
    return context;
}

TlsClientContext::TlsClientContext(SSL_CTX* ctx, FailureHandler onFailure, bool hostIsAddress)
    : m_ctx(ctx), m_onFailure(std::move(onFailure)), m_hostIsAddress(hostIsAddress) {}

TlsClientContext::~TlsClientContext() {
    // The library may keep a reference a little longer; its connections find no object then.
    SSL_CTX_set_ex_data(m_ctx, ContextIndex(), nullptr);
    SSL_CTX_free(m_ctx);
}

TlsClientContext* TlsClientContext::Of(const SSL* ssl) {
    if (ssl == nullptr) {
        return nullptr;
    }
    return static_cast<TlsClientContext*>(
        SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextIndex()));
}

int TlsClientContext::OnVerify(int preverifyOk, X509_STORE_CTX* store) {
    if (preverifyOk == 1) {
        return 1;
    }
    const SSL* ssl = static_cast<const SSL*>(
        X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (TlsClientContext* self = Of(ssl)) {
        int none = 0;
        self->m_verifyError.compare_exchange_strong(none, X509_STORE_CTX_get_error(store));
    }
    return 0;
}

void TlsClientContext::OnInfo(const SSL* ssl, int where, int ret) {
    TlsClientContext* self = Of(ssl);
    if (self == nullptr) {
        return;
    }
    if ((where & SSL_CB_HANDSHAKE_START) != 0) {
        self->m_verifyError = 0;
        self->m_failureReported = false;
        // The MQTT library names every host it connects to; the client hello is made after
        // this, so the name it would carry for an address goes here.
        if (self->m_hostIsAddress) {
            SSL_set_tlsext_host_name(const_cast<SSL*>(ssl), nullptr);
        }
        return;
    }
    // A handshake step that ends without success: a failure when it left an error behind
    // (the library clears the queue before each step) or the socket failed, else it only waits
    // for the network.
    if ((where & SSL_CB_CONNECT_EXIT) != SSL_CB_CONNECT_EXIT || ret > 0) {
        return;
    }
    if (ERR_peek_error() == 0) {
        // The socket failed (refused, reset): the MQTT library would try again at once.
        if (SSL_get_error(ssl, ret) == SSL_ERROR_SYSCALL &&
            !self->m_failureReported.exchange(true)) {
            self->m_networkFailure = true;
            self->m_verifyError = 0;
            if (self->m_onFailure) {
                self->m_onFailure("the connection failed during the handshake", false);
            }
        }
        return;
    }
    const int verifyError = self->m_verifyError.exchange(0);
    if (self->m_failureReported.exchange(true)) {
        return;
    }
    std::string reason;
    if (verifyError != 0) {
        reason = X509_verify_cert_error_string(verifyError);
    } else {
        const char* text = ERR_reason_error_string(ERR_peek_error());
        reason = text != nullptr ? text : "handshake failed";
    }
    if (self->m_onFailure) {
        self->m_onFailure(reason, verifyError != 0);
    }
}

}  // namespace os
