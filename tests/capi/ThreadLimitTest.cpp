// The C interface in a process that can make no thread: a C client run as an unprivileged user
// under a process limit of 1 must get a status and a log line from every call, and end
// normally. Linux only: the limit is a process's own there.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

bool Run(const std::string& program, const std::string& libraryFolder, std::string& output,
         int& status);

// A copy of file in folder, readable by everyone; false when it cannot be made.
bool CopyForEveryone(const std::string& file, const std::string& folder) {
    const std::string name = file.substr(file.rfind('/') + 1);
    std::FILE* in = std::fopen(file.c_str(), "rb");
    std::FILE* out = in != nullptr ? std::fopen((folder + "/" + name).c_str(), "wb") : nullptr;
    bool copied = out != nullptr;
    char buffer[65536];
    size_t got = 0;
    while (copied && (got = std::fread(buffer, 1, sizeof(buffer), in)) > 0) {
        copied = std::fwrite(buffer, 1, got, out) == got;
    }
    if (in != nullptr) {
        std::fclose(in);
    }
    if (out != nullptr) {
        copied = std::fclose(out) == 0 && copied;
    }
    return copied && chmod((folder + "/" + name).c_str(), 0755) == 0;
}

// Runs program as nobody (when this is root) with no thread to spare; its output and status.
// The program and the library it loads run from copies in a folder of their own that nobody
// may read: the build tree may lie where only its owner can (a folder made by mktemp).
bool RunWithoutThreads(const std::string& program, const std::string& library, std::string& output,
                       int& status) {
    char folderName[] = "/tmp/orvane-thread-limit-XXXXXX";
    if (mkdtemp(folderName) == nullptr) {
        return false;
    }
    const std::string folder = folderName;
    const std::string copy = folder + program.substr(program.rfind('/'));
    const bool copied = chmod(folder.c_str(), 0755) == 0 && CopyForEveryone(program, folder) &&
                        CopyForEveryone(library, folder);
    const bool ran = copied && Run(copy, folder, output, status);
    std::remove(copy.c_str());
    std::remove((folder + library.substr(library.rfind('/'))).c_str());
    rmdir(folder.c_str());
    return ran;
}

bool Run(const std::string& program, const std::string& libraryFolder, std::string& output,
         int& status) {
    // Prepared before fork: the child may only call what is safe after it.
    std::vector<std::string> variables{"LD_LIBRARY_PATH=" + libraryFolder};
    for (char** v = environ; *v != nullptr; ++v) {
        if (std::strncmp(*v, "ASAN_OPTIONS=", 13) != 0 &&
            std::strncmp(*v, "LD_LIBRARY_PATH=", 16) != 0) {
            variables.push_back(*v);
        }
    }
    // The leak check's own thread could not start either.
    const char* asan = std::getenv("ASAN_OPTIONS");
    variables.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                        "detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& v : variables) {
        envp.push_back(&v[0]);
    }
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    int out[2];
    if (pipe(out) != 0) {
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(126);
        }
        const rlimit one{1, 1};
        if (setrlimit(RLIMIT_NPROC, &one) != 0) {
            _exit(125);
        }
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    close(out[1]);
    if (child < 0) {
        close(out[0]);
        return false;
    }
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(out[0], buffer, sizeof(buffer))) > 0) {
        output.append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    return waitpid(child, &status, 0) == child;
}

TEST(CApiThreadLimitTest, EveryCallAnswersWhenNoThreadCanBeMade) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer needs a thread of its own";
#endif
    const char* binary = std::getenv("ORVANE_BINARY_DIR");
    ASSERT_NE(nullptr, binary);
    std::string output;
    int status = 0;
    ASSERT_TRUE(RunWithoutThreads(std::string(binary) + "/bin/orvane_capi_thread_limit_client",
                                  std::string(binary) + "/lib/libOrvaneSDK.so.1", output, status));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << output;
    EXPECT_EQ(0, WEXITSTATUS(status)) << output;
    // Both make threads at once: each says the system refused, in a status and a line.
    for (const char* expected :
         {"orvane_wol_session_open -5\n", "orvane_sdk_create -5\n", "orvane_read_networks 0\n",
          "end 0\n",
          "log 2 orvane_wol_session_open failed: ", "log 2 orvane_sdk_create failed: "}) {
        EXPECT_NE(std::string::npos, output.find(expected)) << expected << "\n" << output;
    }
}

}  // namespace
#endif
