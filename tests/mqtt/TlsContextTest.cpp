// The client's TLS context against a server of the test's own, over a pair of memory BIOs: which
// certificates it accepts for which host, and what server name it sends.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "os/TlsContext.h"
#include "support/TlsHandshake.h"

namespace {

// A self-signed certificate for key with the subject CN=common and, when given, the
// subjectAltName entries in altNames ("DNS:localhost", "IP:127.0.0.1").
X509* MakeCertificate(EVP_PKEY* key, const char* common, const char* altNames) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    if (altNames != nullptr) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext =
            X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, const_cast<char*>(altNames));
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    return cert;
}

int RecordServerName(SSL* ssl, int*, void* arg) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    *static_cast<std::string*>(arg) = name != nullptr ? name : "";
    return SSL_TLSEXT_ERR_OK;
}

struct Outcome {
    bool connected = false;
    std::string serverName = "(not asked)";
    std::string failure;
    bool verification = false;
};

// A handshake of a client made from the context for host, as the MQTT library makes it (it
// names the host it connects to), with a server presenting cert.
Outcome Handshake(const std::string& host, X509* cert, EVP_PKEY* key) {
    Outcome outcome;
    std::string error;
    auto tls = os::TlsClientContext::Create(
        host,
        [&](const std::string& reason, bool verification) {
            outcome.failure = reason;
            outcome.verification = verification;
        },
        error);
    EXPECT_TRUE(tls) << error;
    if (!tls) {
        return outcome;
    }
    X509_STORE_add_cert(SSL_CTX_get_cert_store(tls->Handle()), cert);

    SSL_CTX* serverCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(serverCtx, cert);
    SSL_CTX_use_PrivateKey(serverCtx, key);
    SSL_CTX_set_tlsext_servername_callback(serverCtx, &RecordServerName);
    SSL_CTX_set_tlsext_servername_arg(serverCtx, &outcome.serverName);

    outcome.connected = testing_support::HandshakeInMemory(tls->Handle(), serverCtx, host);
    SSL_CTX_free(serverCtx);
    return outcome;
}

TEST(TlsContextTest, ChecksDnsAndIpEntriesOnlyAndNamesNoAddress) {
    struct Case {
        const char* host;
        const char* altNames;
        bool connected;
        const char* serverName;
        const char* failure;
    };
    const Case cases[] = {
        {"localhost", "DNS:localhost", true, "localhost", ""},
        {"127.0.0.1", "IP:127.0.0.1", true, "", ""},
        // A name only in the subject's common name counts for nothing.
        {"localhost", nullptr, false, "localhost", "hostname mismatch"},
        {"localhost", "DNS:other.invalid", false, "localhost", "hostname mismatch"},
        {"127.0.0.1", "DNS:127.0.0.1", false, "", "IP address mismatch"},
    };
    EVP_PKEY* key = EVP_EC_gen("P-256");
    ASSERT_NE(nullptr, key);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " with " + (c.altNames ? c.altNames : "CN only"));
        X509* cert = MakeCertificate(key, c.host, c.altNames);
        const Outcome outcome = Handshake(c.host, cert, key);
        EXPECT_EQ(c.connected, outcome.connected);
        EXPECT_EQ(c.serverName, outcome.serverName);
        EXPECT_EQ(c.failure, outcome.failure);
        EXPECT_EQ(!c.connected, outcome.verification);
        X509_free(cert);
    }
    EVP_PKEY_free(key);
}

}  // namespace
