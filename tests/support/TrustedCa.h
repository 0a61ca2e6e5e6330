// Makes a CA's certificate a trusted root for the TLS clients of this test program while the
// object lives: natively through OpenSSL's SSL_CERT_FILE (which then stands for the system's
// certificate file), under Wine in the prefix's ROOT store. The machine's own trust store is
// never touched. Create it before the clients it is for, one at a time.
#ifndef ORVANE_TESTS_TRUSTEDCA_H
#define ORVANE_TESTS_TRUSTEDCA_H

#include <string>

namespace testing_support {

class TrustedCa {
public:
    // pemFile: a Unix path.
    explicit TrustedCa(const std::string& pemFile);
    ~TrustedCa();
    TrustedCa(const TrustedCa&) = delete;
    TrustedCa& operator=(const TrustedCa&) = delete;

    bool Installed() const { return m_installed; }

private:
    bool m_installed = false;
#ifdef _WIN32
    // The certificate's key in the machine's registry store.
    std::wstring m_key;
#else
    bool m_hadPrevious = false;
    std::string m_previous;
#endif
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_TRUSTEDCA_H
