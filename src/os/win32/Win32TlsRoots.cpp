// OpenSSL's default verify paths are a folder nobody fills on Windows: the trusted roots are
// those of the system's ROOT store.
#include <windows.h>
// after windows.h
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>

#include "os/TlsContext.h"

namespace os {

bool LoadSystemRoots(X509_STORE* store, std::string& error) {
    HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
    if (roots == nullptr) {
        error = "the system's ROOT certificate store cannot be opened (error " +
                std::to_string(GetLastError()) + ")";
        return false;
    }
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(roots, cert)) != nullptr) {
        const unsigned char* der = cert->pbCertEncoded;
        X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
        // A root OpenSSL cannot read is one it could not have used anyway.
        if (x509 != nullptr) {
            X509_STORE_add_cert(store, x509);
            X509_free(x509);
        }
    }
    ERR_clear_error();
    CertCloseStore(roots, 0);
    return true;
}

}  // namespace os
