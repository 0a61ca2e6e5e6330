// Change detection and adapter enumeration side by side with their peers, in one run, in a
// network namespace of this program's own (root, the ip command):
//   - latency: an address added to a veth adapter, to each listener's report;
//   - storms: an address flapping at 10, 100 and 1000 changes a second: each listener's CPU,
//     the SDK's cycles, and how soon the state after a storm's last change is reported;
//   - scale: one cycle at 1, 10, 100 and 1000 interfaces against the bare sources and Qt.
// The listeners are processes of their own, built by scripts/bench:
//   orvane_bench_peers SDK_PEER RTNL_PEER GLIB_PEER QT_PEER [SAMPLES [STORM_SECONDS]]
// Prints key=value lines, then the table of ratios in Markdown.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// CLOCK_MONOTONIC is one clock for the whole machine, so a time taken here can be compared with
// the stamps the listener processes print. Seconds are widened to 64 bits before they are scaled
// to nanoseconds.
int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SleepUntilNs(int64_t at) {
    timespec t{static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)};
    // clock_nanosleep returns the error itself instead of setting errno. The deadline is absolute,
    // so sleeping again after a signal does not lengthen the wait, and a deadline already past
    // returns at once.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A listener process: its output lines "<monotonic ns> <tag>", collected by a thread.
class Peer {
public:
    // The time is the one the listener printed, not the time its line was read here, so delay in
    // the pipe or in the reader thread does not count towards a latency.
    struct Event {
        int64_t at;
        std::string tag;
    };

    Peer(const std::string& name, std::vector<std::string> argv) : m_name(name) {
        int out[2];
        int in[2];
        // Close-on-exec keeps listeners started later from inheriting these pipe ends. With a
        // stray copy of a write end open elsewhere, the reader here, or the child reading its
        // stdin, would not see end of file. dup2 clears the flag on the child's stdin and stdout.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(in[0], STDIN_FILENO);
            std::vector<char*> args;
            for (std::string& a : argv) {
                // The pointers refer to the strings in argv, which outlive the call to execv.
                // execv does not search PATH, so the first argument has to be a path, and the list
                // must end with a null pointer.
                args.push_back(&a[0]);
            }
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached only when execv failed. _exit leaves the parent's stdio buffers, copied by
            // the fork, unflushed and runs none of its exit handlers; the parent then notices a
            // listener that ends without its expected lines.
            _exit(127);
        }
        // The parent gives up the child's ends. If it kept the write end of the output pipe, Read
        // would never reach end of file and the join in End would hang.
        close(out[1]);
        close(in[0]);
        m_stdin = in[1];
        // Started in the constructor's body, when the mutex, the condition variable and the
        // vectors declared after m_reader already exist.
        m_reader = std::thread([this, fd = out[0]] { Read(fd); });
    }
    // After an explicit Stop or Wait this does nothing more: End has set m_pid to -1 and joined
    // the reader.
    ~Peer() { Stop(); }

    void Stop() { End(true); }
    // Waits for the process to end by itself.
    void Wait() { End(false); }

    const std::string& Name() const { return m_name; }
    pid_t Pid() const { return m_pid; }

    // The first event at or after from whose tag passes, waiting up to limit.
    bool Await(int64_t from, const std::function<bool(const std::string&)>& match, int64_t& at,
               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The whole history is searched at each wake-up, so an event that arrived before the call
        // counts too, and from is what keeps out those of earlier samples. On a time-out at stays
        // unchanged. match runs with the lock held, so it must not call back into this Peer.
        return m_cv.wait_for(lock, limit, [&] {
            for (const Event& e : m_events) {
                if (e.at >= from && match(e.tag)) {
                    at = e.at;
                    return true;
                }
            }
            return false;
        });
    }
    bool AwaitLine(const std::string& tag) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Looks among the lines that did not parse as events, such as "ready", and compares the
        // whole line. Forget does not remove these.
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::find(m_lines.begin(), m_lines.end(), tag) != m_lines.end();
        });
    }
    std::vector<int64_t> Times(int64_t from, int64_t to, const std::string& tag) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<int64_t> times;
        for (const Event& e : m_events) {
            // The interval is half open, to excluded, and an empty tag lets any event through.
            // Times come back in order of arrival.
            if (e.at >= from && e.at < to && (tag.empty() || e.tag == tag)) {
                times.push_back(e.at);
            }
        }
        return times;
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // The SDK peer: its cycles so far, into the events.
    bool DumpCycles() {
        const int64_t asked = MonotonicNs();
        if (write(m_stdin, "d", 1) != 1) {
            return false;
        }
        int64_t at = 0;
        // The reader takes lines in order, so whatever the peer printed before "dumped" is in
        // m_events once this returns true. Counting from asked keeps the answer to an earlier dump
        // from being taken for this one.
        return Await(
            asked, [](const std::string& t) { return t == "dumped"; }, at);
    }
    void Forget() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

    // CPU nanoseconds of all the process's threads.
    int64_t CpuNs() const {
        int64_t sum = 0;
        const std::string dir = "/proc/" + std::to_string(m_pid) + "/task";
        DIR* tasks = opendir(dir.c_str());
        while (tasks != nullptr) {
            const dirent* task = readdir(tasks);
            if (task == nullptr) {
                break;
            }
            std::ifstream stat(dir + "/" + task->d_name + "/schedstat");
            int64_t ns = 0;
            // The first field of schedstat is the thread's time on the CPU in nanoseconds. The
            // entries "." and ".." are skipped, and a thread that ended between the listing and
            // the read adds nothing. The sum covers the threads alive now, so use it as a
            // difference between two readings.
            if (task->d_name[0] != '.' && stat >> ns) {
                sum += ns;
            }
        }
        if (tasks != nullptr) {
            closedir(tasks);
        }
        return sum;
    }

private:
    void End(bool kill) {
        if (m_pid > 0) {
            if (kill) {
                ::kill(m_pid, SIGTERM);
            }
            // A child that reads its stdin sees end of file here. The reader thread goes on
            // draining the output during waitpid, so a child with much to print cannot block on a
            // full pipe.
            close(m_stdin);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_reader.joinable()) {
            // Joined after the process has ended, when its end of the pipe is closed and Read runs
            // out of input. Once Stop or Wait returns, the events and lines are therefore
            // complete.
            m_reader.join();
        }
    }

    void Read(int fd) {
        FILE* f = fdopen(fd, "r");
        char line[512];
        while (f && std::fgets(line, sizeof(line), f)) {
            std::string text(line);
            // For a line of nothing but line ends find_last_not_of gives npos, and npos + 1 is 0,
            // so the whole text is erased.
            text.erase(text.find_last_not_of("\r\n") + 1);
            std::lock_guard<std::mutex> lock(m_mutex);
            long long at = 0;
            char tag[256] = "";
            // "123456 cycle" becomes an event at 123456 with the tag "cycle". "ready", or a timing
            // line that starts with a name, fails at the number and is kept whole in m_lines. A
            // tag ends at the first blank.
            if (std::sscanf(text.c_str(), "%lld %255s", &at, tag) == 2) {
                m_events.push_back({at, tag});
            } else {
                m_lines.push_back(text);
            }
            m_cv.notify_all();
        }
        if (f) {
            std::fclose(f);
        }
    }

    std::string m_name;
    pid_t m_pid = -1;
    int m_stdin = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Event> m_events;
    std::vector<std::string> m_lines;
};

// IPv4 addresses added and removed through rtnetlink, acknowledged: a change a call.
class Addresses {
public:
    // The interface must exist already, as its index is looked up once, here. The socket belongs
    // to the network namespace current at its creation, so EnterNamespace has to come first.
    explicit Addresses(const char* iface) : m_index(if_nametoindex(iface)) {
        m_socket = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    }
    ~Addresses() { close(m_socket); }
    // With NLM_F_EXCL, adding an address that is already there is refused, so true means that the
    // address list really changed.
    bool Add(const char* ip) { return Request(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, ip); }
    bool Del(const char* ip) { return Request(RTM_DELADDR, 0, ip); }

private:
    bool Request(uint16_t type, uint16_t flags, const char* ip) {
        struct {
            nlmsghdr header;
            ifaddrmsg message;
            char attributes[64];
        } request{};
        request.header.nlmsg_type = type;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
        request.header.nlmsg_seq = ++m_sequence;
        request.message.ifa_family = AF_INET;
        request.message.ifa_prefixlen = 24;
        request.message.ifa_index = m_index;
        // The length grows as attributes are appended: 24 bytes for the header and the address
        // message, then 8 for each attribute (a 4-byte header and the 4-byte address), so 32 and
        // finally 40.
        size_t length = NLMSG_LENGTH(sizeof(ifaddrmsg));
        in_addr address{};
        inet_pton(AF_INET, ip, &address);
        // Both attributes carry the same address, as is usual for an interface that is not
        // point-to-point, where IFA_ADDRESS would name the other end.
        for (const uint16_t attribute : {IFA_LOCAL, IFA_ADDRESS}) {
            auto* rta =
                reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(length));
            rta->rta_type = attribute;
            rta->rta_len = RTA_LENGTH(sizeof(address));
            std::memcpy(RTA_DATA(rta), &address, sizeof(address));
            length = NLMSG_ALIGN(length) + RTA_ALIGN(rta->rta_len);
        }
        request.header.nlmsg_len = static_cast<uint32_t>(length);
        if (send(m_socket, &request, length, 0) < 0) {
            return false;
        }
        alignas(nlmsghdr) char reply[4096];
        const ssize_t n = recv(m_socket, reply, sizeof(reply), 0);
        const auto* h = reinterpret_cast<const nlmsghdr*>(reply);
        // The kernel acknowledges with an NLMSG_ERROR message whose error is 0; another value is a
        // refusal. NLM_F_ACK makes it answer success as well, so recv does not wait in vain, and
        // with one request outstanding at a time the next message is its answer.
        return n > 0 && h->nlmsg_type == NLMSG_ERROR &&
               reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h))->error == 0;
    }

    int m_socket;
    unsigned m_index;
    uint32_t m_sequence = 0;
};

struct Stats {
    double p50 = 0;
    double p95 = 0;
    size_t n = 0;
};

Stats Summarise(std::vector<double> values) {
    Stats s;
    s.n = values.size();
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    s.p50 = values[values.size() / 2];
    // For 40 values p50 is index 20 and p95 index 38 of the sorted copy. For 5 they are 2 and 4.
    // An empty set returned earlier with zeros, so the subtraction cannot wrap.
    s.p95 = values[std::min(values.size() - 1, static_cast<size_t>(values.size() * 0.95))];
    return s;
}

double Ms(int64_t ns) {
    return ns / 1e6;
}

// The most events any second of [from, to) holds.
size_t MostInASecond(const std::vector<int64_t>& times) {
    // The times must ascend, since the search is binary. It is enough to try windows that begin at
    // an event: for 0, 0.4, 1.0 and 1.2 s the window from 0 holds two, as its end is excluded, and
    // the one from 0.4 holds three, the result.
    size_t most = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        const auto end = std::lower_bound(times.begin() + i, times.end(), times[i] + 1000000000);
        most = std::max(most, static_cast<size_t>(end - (times.begin() + i)));
    }
    return most;
}

bool IsSdkIp(const std::string& ip, const std::string& tag) {
    return tag == ip;
}

// Storms fills its four maps for each rate in the same pass, and Print relies on that when it
// looks the rates up with at(). The listener keys are the names given to the Peers in main, and
// "bare" is the rtnetlink one.
struct Results {
    std::map<std::string, Stats> latency;                   // listener -> ms
    std::map<int, std::map<std::string, double>> stormCpu;  // rate -> listener -> % of a core
    std::map<int, std::pair<size_t, double>> stormCycles;   // rate -> most in a second, per s
    std::map<int, size_t> stormCallbacks;                   // rate -> callbacks
    std::map<int, Stats> trailing;                          // rate -> ms (SDK)
    std::map<int, std::map<std::string, std::vector<double>>> scale;  // n -> what -> cpu, user µs
};

void Latency(Peer& sdk, Peer& rtnl, Peer& glib, int samples, Results& results) {
    Addresses addresses("orb0");
    std::mt19937 random(20240611);
    std::map<std::string, std::vector<double>> ms;
    for (int i = 0; i < samples; ++i) {
        // Between 300 and 799 ms. The seed is fixed, so each run draws the same sequence of
        // pauses.
        SleepMs(300 + static_cast<int>(random() % 500));  // quiet, at a random point
        // Taken before the request, so each latency includes the time the kernel needs to make the
        // change.
        const int64_t t0 = MonotonicNs();
        if (!addresses.Add("10.81.0.1")) {
            std::fprintf(stderr, "latency: cannot add the address\n");
            return;
        }
        int64_t at = 0;
        if (sdk.Await(
                t0, [](const std::string& t) { return t == "10.81.0.1"; }, at)) {
            ms["sdk"].push_back(Ms(at - t0));
        }
        // Where the SDK's time goes: until its cycle starts, and the cycle.
        if (sdk.DumpCycles() && sdk.Await(
                                    t0, [](const std::string& t) { return t == "cycle"; }, at)) {
            // The first cycle at or after t0 is taken as the one the change caused, which the
            // quiet pause before it makes possible. The dump comes after the SDK's report, so its
            // own cost is outside the figure above.
            ms["sdk_cycle_start"].push_back(Ms(at - t0));
        }
        if (rtnl.Await(
                t0, [](const std::string& t) { return t == "newaddr"; }, at)) {
            ms["bare"].push_back(Ms(at - t0));
        }
        // Any event of this listener counts, whatever its tag; the quiet pause is what ties it to
        // the address just added.
        if (glib.Await(
                t0, [](const std::string&) { return true; }, at)) {
            ms["glib"].push_back(Ms(at - t0));
        }
        const int64_t t1 = MonotonicNs();
        addresses.Del("10.81.0.1");
        // Waits for the removal to be reported before the next sample. t1 rules out the "-" of an
        // earlier round; a time-out here is not treated as a failure.
        sdk.Await(
            t1, [](const std::string& t) { return t == "-"; }, at);
    }
    for (const auto& m : ms) {
        results.latency[m.first] = Summarise(m.second);
    }
}

// Flaps the address at rate changes a second for seconds; the flap ends with the address gone.
// Flaps the address at rate changes a second for seconds, ending with the address gone; then,
// one period on, the final change if there is one. Returns the time of that final change.
int64_t Flap(Addresses& addresses, int rate, double seconds,
             const std::function<void()>& final = nullptr) {
    const int64_t period = 1000000000LL / rate;
    int64_t next = MonotonicNs();
    // Clearing the lowest bit makes the count even, so the last change is a removal. At 10 a
    // second for 0.35 s, 3.5 is cut to 3 and then to 2, which is also the minimum.
    const long changes = std::max(2L, static_cast<long>(rate * seconds) & ~1L);
    for (long i = 0; i < changes; ++i) {
        SleepUntilNs(next);
        if (i % 2 == 0) {
            addresses.Add("10.81.0.1");
        } else {
            addresses.Del("10.81.0.1");
        }
        // Deadlines advance from the planned time, not from the end of the last call, so a slow
        // request is caught up and the average rate holds.
        next += period;
    }
    if (!final) {
        return 0;
    }
    SleepUntilNs(next);
    // Taken just before the final change, so the trailing latency includes making it.
    const int64_t at = MonotonicNs();
    final();
    return at;
}

void Storms(Peer& sdk, Peer& rtnl, Peer& glib, double seconds, Results& results) {
    Addresses addresses("orb0");
    std::mt19937 random(20240612);
    Peer* listeners[] = {&sdk, &rtnl, &glib};
    for (const int rate : {10, 100, 1000}) {
        SleepMs(500);
        std::map<std::string, int64_t> cpu0;
        for (Peer* p : listeners) {
            cpu0[p->Name()] = p->CpuNs();
        }
        const int64_t t0 = MonotonicNs();
        Flap(addresses, rate, seconds);
        SleepMs(200);  // the trailing cycle
        const int64_t t1 = MonotonicNs();
        for (Peer* p : listeners) {
            // CPU time over elapsed time, both in nanoseconds, as a percentage of one core. It is
            // read before DumpCycles, so the cost of printing the cycles stays out of the storm's
            // figure.
            results.stormCpu[rate][p->Name()] = 100.0 * (p->CpuNs() - cpu0[p->Name()]) / (t1 - t0);
        }
        sdk.DumpCycles();
        const auto cycles = sdk.Times(t0, t1, "cycle");
        results.stormCycles[rate] = {MostInASecond(cycles), cycles.size() * 1e9 / (t1 - t0)};
        // What is left after the cycles and the dump marks are the SDK's callbacks.
        results.stormCallbacks[rate] =
            sdk.Times(t0, t1, "").size() - cycles.size() - sdk.Times(t0, t1, "dumped").size();

        // Short storms, each ending with an address of its own: how soon is that reported? Of
        // random lengths, so that the last change falls anywhere between two cycles.
        std::vector<double> trailing;
        for (int k = 0; k < 20; ++k) {
            SleepMs(300);
            const std::string marker = "10.81.1." + std::to_string(k + 1);
            const int64_t last = Flap(addresses, rate, 0.3 + (random() % 200) / 1000.0,
                                      [&] { addresses.Add(marker.c_str()); });
            int64_t at = 0;
            if (sdk.Await(
                    last, [&](const std::string& t) { return IsSdkIp(marker, t); }, at)) {
                trailing.push_back(Ms(at - last));
            }
            addresses.Del(marker.c_str());
        }
        results.trailing[rate] = Summarise(trailing);
        // The events of this rate are used up. Dropping them keeps the searches in Await short at
        // the next, faster rate.
        sdk.Forget();
        rtnl.Forget();
        glib.Forget();
    }
}

bool ParseTiming(const std::string& line, const std::string& what, std::vector<double>& out) {
    std::istringstream in(line);
    std::string name;
    long calls = 0;
    long long cpu = 0, user = 0, system = 0;
    // The line holds a name, the number of calls, total CPU nanoseconds, and user and system time.
    // The name must match exactly, so "sdk_dump" is not taken for "sdk", and out is unchanged on
    // failure.
    if (!(in >> name >> calls >> cpu >> user >> system) || name != what || calls <= 0) {
        return false;
    }
    const double cpuUs = cpu / 1e3 / calls;
    // getrusage splits the thread's time at tick resolution; its shares apply to the exact total.
    const double userShare = user + system > 0 ? static_cast<double>(user) / (user + system) : 0;
    // With 200 calls, 5000000 ns, user 3 and system 1, this gives 25 µs a call, of which 18.75 in
    // user space. Only the ratio of user to system matters, so their unit does not.
    out = {cpuUs, cpuUs * userShare};
    return true;
}

void Scale(const std::string& sdkPeer, const std::string& qtPeer, Results& results) {
    int made = 0;
    for (const int n : {1, 10, 100, 1000}) {
        {
            // The inner block closes and so flushes the file before ip reads it. made carries over
            // between sizes, so each batch adds just the missing interfaces. The address stays
            // valid past 250: number 999 gets 10.103.249.1.
            std::ofstream batch("/tmp/orvane-bench-links");
            for (; made < n; ++made) {
                batch << "link add ors" << made << " type ifb\n"
                      << "addr add 10." << 100 + made / 250 << "." << made % 250 << ".1/32 dev ors"
                      << made << "\n"
                      << "link set ors" << made << " up\n";
            }
        }
        if (!Shell("ip -batch /tmp/orvane-bench-links")) {
            std::fprintf(stderr, "scale: cannot make %d interfaces\n", n);
            return;
        }
        SleepMs(200);
        Peer sdk("sdk", {sdkPeer, "scale"});
        // Each peer runs to its end before the next starts, so they do not compete for the CPU,
        // and Lines is complete when it is read below.
        sdk.Wait();
        Peer qt("qt", {qtPeer});
        qt.Wait();
        for (const std::string& line : sdk.Lines()) {
            std::vector<double> v;
            if (ParseTiming(line, "sdk", v)) {
                results.scale[n]["sdk"] = v;
            } else if (ParseTiming(line, "sdk_dump", v)) {
                results.scale[n]["sdk_dump"] = v;
            } else if (ParseTiming(line, "bare", v)) {
                results.scale[n]["bare"] = v;
            }
        }
        for (const std::string& line : qt.Lines()) {
            std::vector<double> v;
            if (ParseTiming(line, "qt", v)) {
                results.scale[n]["qt"] = v;
            }
        }
    }
    std::remove("/tmp/orvane-bench-links");
}

double Ratio(double a, double b) {
    // A zero denominator gives 0, so a figure that was not measured prints as 0.00x.
    return b > 0 ? a / b : 0;
}

void Print(const Results& r) {
    for (const auto& l : r.latency) {
        std::printf("latency %s samples=%zu p50_ms=%.3f p95_ms=%.3f\n", l.first.c_str(), l.second.n,
                    l.second.p50, l.second.p95);
    }
    for (const auto& s : r.stormCpu) {
        std::printf("storm rate=%d", s.first);
        for (const auto& l : s.second) {
            std::printf(" %s_cpu=%.3f%%", l.first.c_str(), l.second);
        }
        std::printf(
            " sdk_cycles_per_s=%.1f sdk_most_cycles_in_a_second=%zu sdk_callbacks=%zu "
            "trailing_p50_ms=%.1f trailing_p95_ms=%.1f (n=%zu)\n",
            r.stormCycles.at(s.first).second, r.stormCycles.at(s.first).first,
            r.stormCallbacks.at(s.first), r.trailing.at(s.first).p50, r.trailing.at(s.first).p95,
            r.trailing.at(s.first).n);
    }
    for (const auto& s : r.scale) {
        std::printf("scale interfaces=%d", s.first);
        for (const auto& w : s.second) {
            std::printf(" %s_cpu_us=%.1f %s_user_us=%.1f", w.first.c_str(), w.second[0],
                        w.first.c_str(), w.second[1]);
        }
        std::printf("\n");
    }

    std::printf("\n| figure | SDK | bare | peer | SDK / bare | SDK / peer | goal |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    if (r.latency.count("sdk") && r.latency.count("bare") && r.latency.count("glib")) {
        const Stats& s = r.latency.at("sdk");
        const Stats& b = r.latency.at("bare");
        const Stats& g = r.latency.at("glib");
        std::printf("| change latency p50 (ms) | %.2f | %.2f | GLib %.2f | %.2fx | %.2fx | |\n",
                    s.p50, b.p50, g.p50, Ratio(s.p50, b.p50), Ratio(s.p50, g.p50));
        std::printf(
            "| change latency p95 (ms) | %.2f | %.2f | GLib %.2f | %.2fx | %.2fx | "
            "p95 within 1 ms of bare and no worse than GLib's |\n",
            s.p95, b.p95, g.p95, Ratio(s.p95, b.p95), Ratio(s.p95, g.p95));
        if (r.latency.count("sdk_cycle_start")) {
            // Where the SDK's time goes: until its cycle starts, then the cycle.
            const Stats& c = r.latency.at("sdk_cycle_start");
            std::printf(
                "| change latency p50 / p95 to the start of the SDK's cycle (ms) | "
                "%.2f / %.2f | %.2f / %.2f | | %.2fx / %.2fx | | |\n",
                c.p50, c.p95, b.p50, b.p95, Ratio(c.p50, b.p50), Ratio(c.p95, b.p95));
        }
    }
    for (const auto& s : r.stormCpu) {
        const double sdk = s.second.at("sdk");
        const double bare = s.second.at("bare");
        const double glib = s.second.at("glib");
        std::printf(
            "| storm %d/s: CPU (%% of a core) | %.3f | %.3f | GLib %.3f | %.2fx | %.2fx | "
            "at most GLib's, under 1 %% |\n",
            s.first, sdk, bare, glib, Ratio(sdk, bare), Ratio(sdk, glib));
        std::printf(
            "| storm %d/s: cycles a second (most in one second) | %.1f (%zu) | | | | | "
            "at most 10 |\n",
            s.first, r.stormCycles.at(s.first).second, r.stormCycles.at(s.first).first);
        std::printf(
            "| storm %d/s: last change reported, p95 (ms) | %.1f | | | | | "
            "within 100 ms |\n",
            s.first, r.trailing.at(s.first).p95);
    }
    for (const auto& s : r.scale) {
        // A size at which a listener gave no timing line has no row, as at() would throw.
        if (!s.second.count("sdk") || !s.second.count("bare") || !s.second.count("qt")) {
            continue;
        }
        const auto& sdk = s.second.at("sdk");
        const auto& bare = s.second.at("bare");
        const auto& qt = s.second.at("qt");
        const char* const interfaces = s.first == 1 ? "interface" : "interfaces";
        std::printf(
            "| cycle, %d %s: CPU (µs) | %.0f | %.0f | Qt %.0f | %.2fx | %.2fx | "
            "within 1.2x of bare |\n",
            s.first, interfaces, sdk[0], bare[0], qt[0], Ratio(sdk[0], bare[0]),
            Ratio(sdk[0], qt[0]));
        std::printf(
            "| cycle, %d %s: user space (µs) | %.0f | %.0f | Qt %.0f | %.2fx | "
            "%.2fx | within 1.5x of bare |\n",
            s.first, interfaces, sdk[1], bare[1], qt[1], Ratio(sdk[1], bare[1]),
            Ratio(sdk[1], qt[1]));
        if (s.second.count("sdk_dump")) {
            const auto& dump = s.second.at("sdk_dump");
            std::printf(
                "| cycle without a change watch (dumping), %d %s: CPU / user space (µs) | "
                "%.0f / %.0f | %.0f / %.0f | Qt %.0f / %.0f | %.2fx / %.2fx | %.2fx / %.2fx | |\n",
                s.first, interfaces, dump[0], dump[1], bare[0], bare[1], qt[0], qt[1],
                Ratio(dump[0], bare[0]), Ratio(dump[1], bare[1]), Ratio(dump[0], qt[0]),
                Ratio(dump[1], qt[1]));
        }
    }
}

bool EnterNamespace() {
    // unshare moves the calling thread, and threads and processes started later inherit its
    // namespaces, so this must run before any Peer is created.
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        std::perror("unshare (needs root)");
        return false;
    }
    // Mounts are made private first, so that the new sysfs does not spread to the system's own
    // tree. A fresh sysfs is needed because it shows the interfaces of the namespace it was
    // mounted from, and AwaitUp reads them there.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
        std::perror("sysfs");
        return false;
    }
    return Shell("ip link set lo up");
}

bool AwaitUp(const char* iface) {
    // Up to 500 tries 10 ms apart, about five seconds. A missing file leaves state empty and
    // counts as not yet up.
    for (int i = 0; i < 500; ++i) {
        std::ifstream file(std::string("/sys/class/net/") + iface + "/operstate");
        std::string state;
        std::getline(file, state);
        if (state == "up") {
            return true;
        }
        SleepMs(10);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SDK_PEER RTNL_PEER GLIB_PEER QT_PEER [SAMPLES [SECONDS]]\n",
                     argv[0]);
        return 2;
    }
    // Text that is not a number becomes 0 in atoi and is raised to the minimum of 5.
    const int samples = argc > 5 ? std::max(5, std::atoi(argv[5])) : 40;
    const double seconds = argc > 6 ? std::max(1.0, std::atof(argv[6])) : 10.0;
    if (!EnterNamespace() ||
        !Shell("ip link add orb0 type veth peer name orb0p && ip link set orb0p up && "
               "ip link set orb0 up") ||
        !AwaitUp("orb0")) {
        std::fprintf(stderr, "cannot make the namespace and its veth pair\n");
        return 1;
    }
    Results results;
    {
        Peer sdk("sdk", {argv[1], "watch", "orb0"});
        Peer rtnl("bare", {argv[2]});
        // GLib's own netlink monitor, not a desktop service's.
        setenv("GIO_USE_NETWORK_MONITOR", "netlink", 1);
        // The child takes its environment at the fork, so the variable has to be set before this
        // line; the two listeners above started without it.
        Peer glib("glib", {argv[3]});
        for (Peer* p : {&sdk, &rtnl, &glib}) {
            // Waiting for all three to be ready keeps the first change from falling before a
            // listener is watching.
            if (!p->AwaitLine("ready")) {
                std::fprintf(stderr, "%s did not start\n", p->Name().c_str());
                return 1;
            }
        }
        SleepMs(500);  // past the SDK's first cycle
        Latency(sdk, rtnl, glib, samples, results);
        Storms(sdk, rtnl, glib, seconds, results);
    }
    // The watching peers have been stopped at the end of the block above. Removing one end of a
    // veth pair removes the other, so the pair does not add to the interface counts in Scale.
    Shell("ip link del orb0");
    Scale(argv[1], argv[4], results);
    Print(results);
    return 0;
}
