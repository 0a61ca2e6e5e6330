/*
 * Runs a real MQTT broker for tests by handing a shell script a command and a loopback port, then
 * watching that port to learn the outcome. A port is claimed once at construction and kept through
 * stops and restarts until destruction, since the script's files and the claim both carry its
 * number. Start and Stop succeed only when the script was run and the port then begins or ceases
 * to accept connections. The Windows build takes the same path through Wine, turning Unix paths
 * into DOS ones first. A separate listener offers a port where connections open but nothing
 * answers.
 */
#include "support/MosquittoBroker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "support/LoopbackSocket.h"
#include "support/PollUntil.h"

namespace testing_support {
namespace {

constexpr auto kReadyLimit = std::chrono::seconds(10);
constexpr auto kPollStep = std::chrono::milliseconds(20);
constexpr int kClaimAttempts = 20;

using namespace loopback;

// Empty when ORVANE_SOURCE_DIR is unset; RunNative then returns false without starting anything.
std::string ScriptPath() {
    const char* source = std::getenv("ORVANE_SOURCE_DIR");
    if (source == nullptr) {
        return "";
    }
    return std::string(source) + "/tests/support/MosquittoBroker.sh";
}

#ifdef _WIN32
// The Windows form of a Unix path; only Wine can tell it.
std::wstring DosPath(const std::string& unixPath) {
    using ToDos = WCHAR* (*)(const char*);
    // Looked up at run time because only Wine's kernel32 exports it. On real Windows the pointer
    // is null, the result is an empty path, and callers take that as failure.
    const ToDos toDos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_dos_file_name")));
    WCHAR* dos = toDos != nullptr ? toDos(unixPath.c_str()) : nullptr;
    if (dos == nullptr) {
        return std::wstring();
    }
    std::wstring path(dos);
    // Wine allocates the string on the process heap and leaves freeing it to the caller.
    HeapFree(GetProcessHeap(), 0, dos);
    return path;
}
#endif

std::string TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, otherwise the paths would start at the root directory.
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// The broker's files are kept per port (MosquittoBroker.sh), and test programs run at once:
// a port is claimed by creating its claim file exclusively, so no other program takes it, not
// even while its broker is stopped for a restart.
std::string ClaimPath(int port) {
    return TempDir() + "/orvane-broker-" + std::to_string(port) + ".claim";
}

const char* CertificateName(BrokerCertificate certificate) {
    switch (certificate) {
        case BrokerCertificate::Trusted:
            return "trusted";
        case BrokerCertificate::OtherCa:
            return "other-ca";
        case BrokerCertificate::Expired:
            return "expired";
        case BrokerCertificate::WrongHost:
            return "wrong-host";
        case BrokerCertificate::None:
            break;
    }
    // Reached for None: the null tells Start to use the plain command instead of the TLS one.
    return nullptr;
}

// CREATE_NEW and O_EXCL make the existence check and the creation one step, so of two programs
// claiming a port just one succeeds. The file itself is the claim, so its handle can be closed at
// once.
bool Claim(int port) {
#ifdef _WIN32
    const std::wstring path = DosPath(ClaimPath(port));
    const HANDLE file = path.empty() ? INVALID_HANDLE_VALUE
                                     : CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
#else
    const int fd = open(ClaimPath(port).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
#endif
}

void Release(int port) {
#ifdef _WIN32
    const std::wstring path = DosPath(ClaimPath(port));
    if (!path.empty()) {
        DeleteFileW(path.c_str());
    }
#else
    unlink(ClaimPath(port).c_str());
#endif
}

// FreeLoopbackPort no longer holds the port it returns, so two programs may be given the same one;
// the loser's Claim fails and it tries another. After 20 failed attempts the result is 0, which
// Run refuses.
int ClaimFreePort() {
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        const int port = FreeLoopbackPort();
        if (port != 0 && Claim(port)) {
            return port;
        }
    }
    return 0;
}

// Runs the broker script natively. Under Wine a Unix program can be started but not waited
// for, so callers observe the port instead of the script's end.
bool RunNative(const std::string& arguments) {
    const std::string script = ScriptPath();
    if (script.empty()) {
        return false;
    }
#ifdef _WIN32
    const std::wstring shell = DosPath("/bin/sh");
    if (shell.empty()) {
        return false;  // only Wine can start the native broker
    }
    // The script keeps its Unix path because the native shell opens it.
    std::wstring commandLine = L"sh \"";
    commandLine.append(script.begin(), script.end());
    commandLine += L"\" ";
    commandLine.append(arguments.begin(), arguments.end());
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof(process));
    // CreateProcessW may write into the command line, so it gets a mutable buffer. Success here
    // means only that the shell started.
    const BOOL started = CreateProcessW(shell.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &process);
    if (process.hProcess != nullptr) {
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    return started != FALSE;
#else
    // Unlike the Wine branch, this waits for the script and needs exit status 0.
    return std::system(("sh '" + script + "' " + arguments).c_str()) == 0;
#endif
}

bool WaitFor(bool accepting, int port) {
    return PollUntil([=] { return LoopbackAccepts(port) == accepting; }, kReadyLimit, kPollStep);
}

}  // namespace

int FreeLoopbackPort() {
    InitSockets();
    const Socket s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == kNoSocket) {
        return 0;
    }
    // Binding to port 0 lets the system choose a free port, which getsockname then reads back.
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof(address);
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    CloseSocket(s);
    return port;
}

bool LoopbackAccepts(int port) {
    InitSockets();
    const Socket s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == kNoSocket) {
        return false;
    }
    const sockaddr_in address = Loopback(port);
    const bool accepted =
        connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    CloseSocket(s);
    return accepted;
}

// A file that cannot be opened reads as empty.
std::string ReadUnixFile(const std::string& path) {
#ifdef _WIN32
    const std::wstring dos = DosPath(path);
    FILE* file = dos.empty() ? nullptr : _wfopen(dos.c_str(), L"rb");
#else
    FILE* file = std::fopen(path.c_str(), "rb");
#endif
    std::string content;
    if (file == nullptr) {
        return content;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        content.append(buffer, n);
    }
    std::fclose(file);
    return content;
}

MosquittoBroker::MosquittoBroker(const std::vector<std::string>& users,
                                 BrokerCertificate certificate)
    : m_users(users), m_certificate(certificate), m_port(ClaimFreePort()) {}

MosquittoBroker::~MosquittoBroker() {
    if (Run("clean " + std::to_string(m_port))) {
        // The port must go quiet before its claim is released, or another program could take it
        // while this broker still runs.
        WaitFor(false, m_port);
    }
    if (m_port != 0) {
        Release(m_port);
    }
}

bool MosquittoBroker::Start() {
    const char* certificate = CertificateName(m_certificate);
    // With port 40123 and users a and b this gives "start 40123 a b", or "start-tls 40123 trusted
    // a b" with the trusted certificate.
    std::string arguments = certificate != nullptr
                                ? "start-tls " + std::to_string(m_port) + " " + certificate
                                : "start " + std::to_string(m_port);
    for (const std::string& user : m_users) {
        arguments += " " + user;
    }
    return Run(arguments) && WaitFor(true, m_port);
}

bool MosquittoBroker::Stop() {
    return Run("stop " + std::to_string(m_port)) && WaitFor(false, m_port);
}

std::string MosquittoBroker::Address() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string MosquittoBroker::Dir() const {
    // Must stay in step with ClaimPath and the script, which use the same port-based name.
    return TempDir() + "/orvane-broker-" + std::to_string(m_port);
}

std::string MosquittoBroker::CaFile() const {
    return Dir() + "/tls/ca.pem";
}

std::string MosquittoBroker::Log() const {
    return ReadUnixFile(Dir() + "/broker.log");
}

bool MosquittoBroker::Run(const std::string& arguments) {
    return m_port != 0 && RunNative(arguments);
}

// Nothing ever accepts, yet the system completes connections from the listen queue, so a client
// connects and then hears nothing.
SilentListener::SilentListener() {
    m_socket = static_cast<long long>(Listen(m_port));
}

SilentListener::~SilentListener() {
    if (static_cast<Socket>(m_socket) != kNoSocket) {
        CloseSocket(static_cast<Socket>(m_socket));
    }
}

}  // namespace testing_support
