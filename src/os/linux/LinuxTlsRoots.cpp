#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "os/TlsContext.h"

namespace os {

bool LoadSystemRoots(X509_STORE* store, std::string& error) {
    if (X509_STORE_set_default_paths(store) != 1) {
        // OpenSSL's error queue is per thread; leftovers could be blamed on a later call.
        ERR_clear_error();
        error = "the system's certificate paths cannot be read";
        return false;
    }
    return true;
}

// OpenSSL's default paths are the whole of the system's trust.
void AddSystemTrustFor(X509_STORE_CTX*) {}

}  // namespace os
