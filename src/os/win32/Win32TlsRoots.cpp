// Windows' trust is its chain engine's: the ROOT store is only what it has installed so far, and
// the engine installs a root it trusts the first time a chain needs it. So no snapshot of the
// store is taken; at each handshake the engine builds the server's chain under the SSL policy
// and what it ends at is handed to OpenSSL, which then checks the chain and the host name as on
// Linux. The policy's own name check is left out (OpenSSL's is the one that counts, DNS entries
// only), and so are its time checks, so that an expired certificate is refused with OpenSSL's
// reason.
#include <windows.h>
// after windows.h
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <string>
#include <vector>

#include "os/TlsContext.h"

namespace os {
namespace {

// The SSL policy's checks to leave out (SECURITY_FLAG_IGNORE_CERT_CN_INVALID and
// SECURITY_FLAG_IGNORE_CERT_DATE_INVALID, which only the WinINet header defines).
constexpr DWORD kIgnoreCertNameInvalid = 0x00001000;
constexpr DWORD kIgnoreCertDateInvalid = 0x00002000;

std::vector<unsigned char> Der(X509* cert) {
    std::vector<unsigned char> der;
    const int size = i2d_X509(cert, nullptr);
    if (size <= 0) {
        return der;
    }
    der.resize(static_cast<size_t>(size));
    unsigned char* at = der.data();
    i2d_X509(cert, &at);
    return der;
}

// The chain context of engine for leaf, with the certificates the server sent beside it.
PCCERT_CHAIN_CONTEXT BuildChain(HCERTCHAINENGINE engine, X509* leaf, STACK_OF(X509) * sent) {
    const std::vector<unsigned char> leafDer = Der(leaf);
    PCCERT_CONTEXT leafContext =
        leafDer.empty() ? nullptr
                        : CertCreateCertificateContext(X509_ASN_ENCODING, leafDer.data(),
                                                       static_cast<DWORD>(leafDer.size()));
    if (leafContext == nullptr) {
        return nullptr;
    }
    HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    for (int i = 0; extra != nullptr && i < sk_X509_num(sent); ++i) {
        const std::vector<unsigned char> der = Der(sk_X509_value(sent, i));
        if (!der.empty()) {
            CertAddEncodedCertificateToStore(extra, X509_ASN_ENCODING, der.data(),
                                             static_cast<DWORD>(der.size()),
                                             CERT_STORE_ADD_USE_EXISTING, nullptr);
        }
    }
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA para;
    ZeroMemory(&para, sizeof(para));
    para.cbSize = sizeof(para);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(engine, leafContext, nullptr, extra, &para, 0, nullptr, &chain)) {
        chain = nullptr;
    }
    if (extra != nullptr) {
        CertCloseStore(extra, 0);
    }
    CertFreeCertificateContext(leafContext);
    return chain;
}

// Beside the policy's verdict, the chain must be complete: Wine's policy lets a chain that
// ends short of a root pass.
bool TrustedForServers(PCCERT_CHAIN_CONTEXT chain) {
    const DWORD timeOnly = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_TIME_NESTED;
    if ((chain->TrustStatus.dwErrorStatus & ~timeOnly) != 0) {
        return false;
    }
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl;
    ZeroMemory(&ssl, sizeof(ssl));
    ssl.cbSize = sizeof(ssl);
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = kIgnoreCertNameInvalid | kIgnoreCertDateInvalid;
    ssl.pwszServerName = nullptr;
    CERT_CHAIN_POLICY_PARA policy;
    ZeroMemory(&policy, sizeof(policy));
    policy.cbSize = sizeof(policy);
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status;
    ZeroMemory(&status, sizeof(status));
    status.cbSize = sizeof(status);
    return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
           status.dwError == 0;
}

}  // namespace

bool LoadSystemRoots(X509_STORE*, std::string&) {
    return true;
}

void AddSystemTrustFor(X509_STORE_CTX* chain) {
    X509* leaf = X509_STORE_CTX_get0_cert(chain);
    X509_STORE* store = X509_STORE_CTX_get0_store(chain);
    if (leaf == nullptr || store == nullptr) {
        return;
    }
    // An engine of its own for each handshake, which opens the stores as they are now: a root
    // installed since the last one (by the user, or by Windows for another program) counts at
    // once, where a long-lived engine may see it only after its stores resync (Wine's default
    // engine does so late, if at all). Without one, the default engine.
    // The size every version takes: later members (exclusive roots) stay unset anyway.
    CERT_CHAIN_ENGINE_CONFIG config;
    ZeroMemory(&config, sizeof(config));
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot);
    HCERTCHAINENGINE engine = nullptr;
    if (!CertCreateCertificateChainEngine(&config, &engine)) {
        engine = nullptr;
    }
    PCCERT_CHAIN_CONTEXT built = BuildChain(engine, leaf, X509_STORE_CTX_get0_untrusted(chain));
    if (built == nullptr) {
        if (engine != nullptr) {
            CertFreeCertificateChainEngine(engine);
        }
        return;
    }
    if (TrustedForServers(built) && built->cChain > 0 && built->rgpChain[0]->cElement > 1) {
        ERR_set_mark();
        // The root the engine ended at; the server's intermediates come with its chain, as on
        // Linux.
        const CERT_SIMPLE_CHAIN* simple = built->rgpChain[0];
        const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
        const unsigned char* der = root->pbCertEncoded;
        X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(root->cbCertEncoded));
        if (x509 != nullptr) {
            X509_STORE_add_cert(store, x509);
            X509_free(x509);
        }
        ERR_pop_to_mark();
    }
    CertFreeCertificateChain(built);
    if (engine != nullptr) {
        CertFreeCertificateChainEngine(engine);
    }
}

}  // namespace os
