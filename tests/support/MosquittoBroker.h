// A real mosquitto broker on a free loopback port, admitting only the given users, each with
// its own name as password, and no anonymous client. The test starts, stops and restarts it (on the
// same port); the destructor kills it and removes its files. Under Wine the native broker is
// started from the Windows test program, so both targets talk to the same kind of broker.
// With a TLS certificate the broker speaks TLS only; the certificates come from a CA the broker
// makes for itself (CaFile), which the test installs where the client looks for trusted roots.
#ifndef ORVANE_TESTS_MOSQUITTOBROKER_H
#define ORVANE_TESTS_MOSQUITTOBROKER_H

#include <string>
#include <vector>

namespace testing_support {

// The server certificate of a TLS broker, for localhost and 127.0.0.1 unless said otherwise.
enum class BrokerCertificate {
    None,       // plain MQTT
    Trusted,    // from the broker's CA
    OtherCa,    // from another CA, which nobody trusts
    Expired,    // from the broker's CA, expired
    WrongHost,  // from the broker's CA, for another host name only
};

class MosquittoBroker {
public:
    explicit MosquittoBroker(const std::vector<std::string>& users,
                             BrokerCertificate certificate = BrokerCertificate::None);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Each waits (bounded, in real time) until the broker accepts or refuses connections.
    bool Start();
    bool Stop();

    int Port() const { return m_port; }
    // "127.0.0.1:PORT"
    std::string Address() const;

    // Takes effect at the next Start.
    void SetCertificate(BrokerCertificate certificate) { m_certificate = certificate; }
    // The PEM file (a Unix path) of the CA of a TLS broker, there once it has started.
    std::string CaFile() const;
    // What the broker has logged so far.
    std::string Log() const;

private:
    bool Run(const std::string& arguments);
    std::string Dir() const;

    std::vector<std::string> m_users;
    BrokerCertificate m_certificate;
    int m_port = 0;
};

// The whole content of a file given by its Unix path (under Wine as well); empty when it
// cannot be read.
std::string ReadUnixFile(const std::string& path);

// A loopback port that completes TCP connections but never says a word: a broker that does
// not answer.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int Port() const { return m_port; }

private:
    long long m_socket;
    int m_port = 0;
};

// A loopback port nothing listens on right now.
int FreeLoopbackPort();
// Whether something accepts TCP connections on 127.0.0.1:port.
bool LoopbackAccepts(int port);

}  // namespace testing_support

#endif  // ORVANE_TESTS_MOSQUITTOBROKER_H
