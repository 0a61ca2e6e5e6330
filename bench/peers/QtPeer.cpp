// Qt's interface list: `QtPeer scale` times QNetworkInterface::allInterfaces and prints
// "qt <calls> <thread cpu ns> <user ns> <system ns>". Built by scripts/bench on its own, against
// qtbase5-dev.
#include <sys/resource.h>
#include <time.h>
#include <QtNetwork/QNetworkInterface>

#include <cstdint>
#include <cstdio>

namespace {
int64_t ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
int64_t Ns(const timeval& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_usec) * 1000;
}
}  // namespace

int main() {
    // Warm up, then about a second of CPU time.
    QNetworkInterface::allInterfaces();
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    const int64_t start = ThreadCpuNs();
    long calls = 0;
    volatile int seen = 0;
    while (ThreadCpuNs() - start < 1000000000 || calls < 10) {
        seen = seen + QNetworkInterface::allInterfaces().size();
        ++calls;
    }
    const int64_t cpu = ThreadCpuNs() - start;
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    std::printf("qt %ld %lld %lld %lld\n", calls, static_cast<long long>(cpu),
                static_cast<long long>(Ns(after.ru_utime) - Ns(before.ru_utime)),
                static_cast<long long>(Ns(after.ru_stime) - Ns(before.ru_stime)));
    return 0;
}
