/*
 * Adds a CA certificate to the trusted roots in the constructor and takes it out again in the
 * destructor. On Windows the PEM file is decoded, added to the machine's ROOT store and later
 * removed through its registry key; elsewhere SSL_CERT_FILE is pointed at the file and later put
 * back. Both leave m_installed false when a step fails, and the destructor then changes nothing.
 */
#include "support/TrustedCa.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <wincrypt.h>
#endif

#include "support/MosquittoBroker.h"

namespace testing_support {
namespace {

#ifdef _WIN32
// The machine-wide ROOT store of the prefix: unlike the user's, it takes a new root without
// asking anyone, and the SDK's view of ROOT includes it.
HCERTSTORE OpenRoots() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
}

// The first call has no buffer and yields the size needed, the second decodes. Text that is not
// PEM gives an empty result.
std::string PemToDer(const std::string& pem) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        return std::string();
    }
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(&der[0]), &size,
                              nullptr, nullptr)) {
        return std::string();
    }
    der.resize(size);
    return der;
}
#endif

}  // namespace

#ifdef _WIN32

TrustedCa::TrustedCa(const std::string& pemFile) {
    const std::string der = PemToDer(ReadUnixFile(pemFile));
    // An unreadable or undecodable file ends here, before the store is opened.
    HCERTSTORE roots = der.empty() ? nullptr : OpenRoots();
    if (roots == nullptr) {
        return;
    }
    PCCERT_CONTEXT added = nullptr;
    // Replacing lets the add succeed when an earlier run left the same certificate behind.
    if (CertAddEncodedCertificateToStore(
            roots, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
            static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
        // The SHA-1 hash, 20 bytes, names the certificate's registry key as 40 hex digits.
        BYTE hash[20];
        DWORD size = sizeof(hash);
        if (CertGetCertificateContextProperty(added, CERT_HASH_PROP_ID, hash, &size)) {
            static const wchar_t digits[] = L"0123456789ABCDEF";
            m_key = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
            for (DWORD i = 0; i < size; ++i) {
                // High half first: 0x3A becomes "3", then "A".
                m_key += digits[hash[i] >> 4];
                m_key += digits[hash[i] & 15];
            }
            m_installed = true;
        }
        CertFreeCertificateContext(added);
    }
    CertCloseStore(roots, 0);
}

// The store's own deletion does not reach the registry under Wine: the certificate's key goes.
TrustedCa::~TrustedCa() {
    if (m_installed) {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, m_key.c_str());
    }
}

#else

TrustedCa::TrustedCa(const std::string& pemFile) {
    if (ReadUnixFile(pemFile).empty()) {
        return;
    }
    const char* previous = std::getenv("SSL_CERT_FILE");
    // Kept apart from the text, because a variable set to nothing must be restored as such, not
    // unset.
    m_hadPrevious = previous != nullptr;
    m_previous = previous != nullptr ? previous : "";
    m_installed = setenv("SSL_CERT_FILE", pemFile.c_str(), 1) == 0;
}

TrustedCa::~TrustedCa() {
    if (!m_installed) {
        return;
    }
    if (m_hadPrevious) {
        setenv("SSL_CERT_FILE", m_previous.c_str(), 1);
    } else {
        unsetenv("SSL_CERT_FILE");
    }
}

#endif

}  // namespace testing_support
