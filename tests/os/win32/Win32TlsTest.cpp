// The broker's chain judged as Windows judges it, against servers of the test's own over a pair
// of memory BIOs: a root that reaches the system's store only after the context was made (as
// Windows installs roots on demand) is trusted, one that never does is not, and the host-name
// checks stay as they were. The entry os.Win32TlsHiddenHostRoots runs these again with the
// host's certificate bundle hidden from Wine, whose store then holds its few built-in roots.
#include <windows.h>
// after windows.h
#include <wincrypt.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "os/TlsContext.h"
#include "support/TlsHandshake.h"
#include "support/TrustedCa.h"

namespace {

struct Certificate {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~Certificate() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, const_cast<char*>(value));
    ASSERT_NE(ext, nullptr) << value;
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for a new key, issued by issuer (self-signed without one). A CA when altNames
// is null and ca is set; otherwise a server's, for altNames ("DNS:..", "IP:..", or none).
std::unique_ptr<Certificate> Issue(const char* common, const Certificate* issuer, bool ca,
                                   const char* altNames, long validSeconds = 3600) {
    // Names and serial numbers of this process's own: programs that run at once install roots
    // into the same store, and a chain must not find another one's.
    static long serial = 0;
    const long number = static_cast<long>(GetCurrentProcessId() % 100000) * 1000 + ++serial;
    const std::string subject = std::string(common) + " " + std::to_string(number);
    auto made = std::make_unique<Certificate>();
    made->key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    made->cert = cert;
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), number);
    X509_gmtime_adj(X509_getm_notBefore(cert), -7200);
    X509_gmtime_adj(X509_getm_notAfter(cert), validSeconds);
    X509_set_pubkey(cert, made->key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Orvane tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char*>(ca ? subject.c_str() : common), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer->cert : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    AddExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (ca) {
        AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
        if (altNames != nullptr) {
            AddExtension(cert, signer, NID_subject_alt_name, altNames);
        }
    }
    if (issuer != nullptr) {
        AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    }
    X509_sign(cert, issuer != nullptr ? issuer->key : made->key, EVP_sha256());
    return made;
}

// The certificate as a PEM file under the Unix temporary folder, for TrustedCa.
class PemFile {
public:
    explicit PemFile(X509* cert) {
        static int count = 0;
        m_unixPath = "/tmp/orvane-win32-tls-" + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(++count) + ".pem";
        m_dosPath = "Z:" + m_unixPath;
        FILE* file = std::fopen(m_dosPath.c_str(), "wb");
        if (file != nullptr) {
            PEM_write_X509(file, cert);
            std::fclose(file);
        }
    }
    ~PemFile() { std::remove(m_dosPath.c_str()); }
    const std::string& UnixPath() const { return m_unixPath; }

private:
    std::string m_unixPath;
    std::string m_dosPath;
};

struct Outcome {
    bool connected = false;
    std::string failure;
    bool verification = false;
};

// A handshake of a client made from tls with a server presenting leaf and the chain above it.
void Handshake(os::TlsClientContext& tls, Outcome& outcome, const std::string& host,
               const Certificate& leaf, const std::vector<const Certificate*>& sent) {
    SSL_CTX* serverCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(serverCtx, leaf.cert);
    SSL_CTX_use_PrivateKey(serverCtx, leaf.key);
    for (const Certificate* c : sent) {
        X509_up_ref(c->cert);
        SSL_CTX_add_extra_chain_cert(serverCtx, c->cert);
    }
    outcome.connected = testing_support::HandshakeInMemory(tls.Handle(), serverCtx, host);
    SSL_CTX_free(serverCtx);
}

TEST(Win32Tls, TrustsWhatTheSystemTrustsAtTheHandshakeAndChecksNamesAsBefore) {
    const struct {
        const char* what;
        const char* host;
        const char* altNames;
        bool intermediate;
        bool rootInstalled;
        long validSeconds;
        const char* failure;  // empty: connected
    } cases[] = {
        {"a root installed after the context was made", "broker.test", "DNS:broker.test", false,
         true, 3600, ""},
        {"through an intermediate the server sends", "broker.test", "DNS:broker.test", true, true,
         3600, ""},
        {"an address among the IP entries", "127.0.0.1", "IP:127.0.0.1", false, true, 3600, ""},
        {"a root the system never had", "broker.test", "DNS:broker.test", false, false, 3600,
         "unable to get local issuer certificate"},
        {"a root the system never had, above an intermediate", "broker.test", "DNS:broker.test",
         true, false, 3600, "unable to get local issuer certificate"},
        {"a name the certificate does not carry", "other.test", "DNS:broker.test", false, true,
         3600, "hostname mismatch"},
        {"a name in the common name only", "broker.test", nullptr, false, true, 3600,
         "hostname mismatch"},
        {"an address as a DNS entry", "127.0.0.1", "DNS:127.0.0.1", false, true, 3600,
         "IP address mismatch"},
        {"an expired certificate", "broker.test", "DNS:broker.test", false, true, -3600,
         "certificate has expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A root of its own for each case, so that none is trusted for an earlier one.
        const auto root = Issue("Orvane test root", nullptr, true, nullptr, 86400);
        const auto intermediate = Issue("Orvane test issuing CA", root.get(), true, nullptr, 86400);
        const auto leaf = Issue(c.host, c.intermediate ? intermediate.get() : root.get(), false,
                                c.altNames, c.validSeconds);
        Outcome outcome;
        std::string error;
        auto tls = os::TlsClientContext::Create(
            c.host,
            [&](const std::string& reason, bool verification) {
                outcome.failure = reason;
                outcome.verification = verification;
            },
            error);
        ASSERT_TRUE(tls) << error;
        const PemFile pem(root->cert);
        std::unique_ptr<testing_support::TrustedCa> trust;
        if (c.rootInstalled) {
            trust = std::make_unique<testing_support::TrustedCa>(pem.UnixPath());
            ASSERT_TRUE(trust->Installed());
        }
        std::vector<const Certificate*> sent;
        if (c.intermediate) {
            sent.push_back(intermediate.get());
        }
        Handshake(*tls, outcome, c.host, *leaf, sent);
        EXPECT_EQ(outcome.connected, c.failure[0] == '\0');
        EXPECT_EQ(outcome.failure, c.failure);
        EXPECT_EQ(outcome.verification, c.failure[0] != '\0');
    }
}

TEST(Win32Tls, WithTheHostBundleHiddenTheStoreHoldsOnlyWinesOwnRoots) {
    const char* hidden = std::getenv("ORVANE_HOST_ROOTS_HIDDEN");
    if (hidden == nullptr || std::string(hidden) != "1") {
        GTEST_SKIP() << "for os.Win32TlsHiddenHostRoots, which hides the host's bundle";
    }
    HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
    ASSERT_NE(roots, nullptr);
    int count = 0;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(roots, cert)) != nullptr) {
        ++count;
    }
    CertCloseStore(roots, 0);
    EXPECT_LT(count, 20) << "the host's roots are still in Wine's store";
}

}  // namespace
