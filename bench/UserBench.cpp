// What a user of the installed library pays, beside bare floors and GLib, at one number of
// interfaces, in a network and mount namespace of this program's own (root, the ip command):
//   orvane_bench_user CLIENTS ORVANE size=N runs=R samples=S storm=SECONDS idle=SECONDS
//                     networks=K
// CLIENTS holds the programs scripts/bench builds against the installed library (sdk_client,
// liballoc_counter.so) and the peers (rtnl, glib); ORVANE is the installed `orvane` tool.
// The N interfaces are ifb devices named orb0..; each counts as physical through the sysfs of this
// namespace, where /sys/class/net links them under a bus device, as a PCI netcard is linked. orb0
// is the one that changes; the others carry an address each.
// Each run starts every listener afresh and measures, in this order:
//   - per change: an IPv4 address added to orb0 after a random quiet spell; each listener's
//     process CPU from just before the change to its report (for the SDK: the callback's
//     return, the wake-up included) and its latency, paired per change;
//   - per poll: CPU over an idle spell divided by its polling cycles (one each 1.5 s), for both
//     SDK interfaces, `orvane watch` and the bare polling floor; the SDK's allocations per cycle;
//   - storms: an address flapping on orb0 at 10, 100 and 1000 changes a second, with orb0
//     carrying that address alone and then beside two more IPv4 and two IPv6 addresses;
//   - `orvane networks --json`, `ip -j addr` and Qt's interface list as processes, in turn.
// Prints one JSON object per line.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SleepUntilNs(int64_t at) {
    timespec t{static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A listener process: its lines "<monotonic ns> <process cpu ns> <tag>", collected by a thread.
class Peer {
public:
    struct Event {
        int64_t at;
        int64_t cpu;
        std::string tag;
    };

    Peer(std::string name, std::vector<std::string> argv, std::vector<std::string> env = {})
        : m_name(std::move(name)) {
        int out[2];
        int in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(in[0], STDIN_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            for (const std::string& e : env) {
                putenv(const_cast<char*>(e.c_str()));
            }
            std::vector<char*> args;
            for (std::string& a : argv) {
                args.push_back(&a[0]);
            }
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        m_stdin = in[1];
        clock_getcpuclockid(m_pid, &m_cpuClock);
        m_reader = std::thread([this, fd = out[0]] { Read(fd); });
    }
    ~Peer() { Stop(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Closes stdin (the programs end on it), then ends the process if it lingers.
    void Stop() {
        if (m_pid > 0) {
            close(m_stdin);
            for (int i = 0; i < 300 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) {
                SleepMs(10);
                if (i == 100) {
                    kill(m_pid, SIGINT);
                }
                if (i == 200) {
                    kill(m_pid, SIGKILL);
                }
            }
            waitpid(m_pid, nullptr, WNOHANG);
            m_pid = -1;
        }
        if (m_reader.joinable()) {
            m_reader.join();
        }
    }

    const std::string& Name() const { return m_name; }

    // The first event at or after from whose tag passes, waiting up to limit.
    bool Await(int64_t from, const std::function<bool(const std::string&)>& match, Event& out,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] {
            for (const Event& e : m_events) {
                if (e.at >= from && match(e.tag)) {
                    out = e;
                    return true;
                }
            }
            return false;
        });
    }
    bool AwaitTag(int64_t from, const std::string& tag, Event& out,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return Await(
            from, [&](const std::string& t) { return t == tag; }, out, limit);
    }
    bool Ask(char c) { return write(m_stdin, &c, 1) == 1; }
    void Forget() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

    // CPU nanoseconds of the whole process so far.
    int64_t CpuNs() const {
        timespec t{};
        if (m_pid <= 0 || clock_gettime(m_cpuClock, &t) != 0) {
            return -1;
        }
        return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

private:
    void Read(int fd) {
        FILE* f = fdopen(fd, "r");
        char line[512];
        while (f && std::fgets(line, sizeof(line), f)) {
            long long at = 0;
            long long cpu = 0;
            char tag[256] = "";
            if (std::sscanf(line, "%lld %lld %255s", &at, &cpu, tag) == 3) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_events.push_back({at, cpu, tag});
                m_cv.notify_all();
            }
        }
        if (f) {
            std::fclose(f);
        }
    }

    std::string m_name;
    pid_t m_pid = -1;
    clockid_t m_cpuClock{};
    int m_stdin = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Event> m_events;
};

// Addresses added and removed through rtnetlink, acknowledged: a change a call.
class Addresses {
public:
    explicit Addresses(const char* iface) : m_index(if_nametoindex(iface)) {
        m_socket = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    }
    ~Addresses() { close(m_socket); }
    Addresses(const Addresses&) = delete;
    Addresses& operator=(const Addresses&) = delete;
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
        size_t length = NLMSG_LENGTH(sizeof(ifaddrmsg));
        in_addr address{};
        inet_pton(AF_INET, ip, &address);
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
        return n > 0 && h->nlmsg_type == NLMSG_ERROR &&
               reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h))->error == 0;
    }

    int m_socket;
    unsigned m_index;
    uint32_t m_sequence = 0;
};

struct Options {
    std::string clients;
    std::string orvane;
    int size = 1;
    int runs = 3;
    int samples = 20;
    double stormSeconds = 5;
    double idleSeconds = 15;
    int networks = 10;
};

const char kMarker[] = "10.81.0.1";

// The namespace: N interfaces up, orb1.. with an address each, orb0 bare; no IPv6 link-local
// addresses, so that "one address" is one.
bool MakeInterfaces(int size) {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        std::perror("unshare (needs root)");
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
        std::perror("sysfs");
        return false;
    }
    char batch[] = "/tmp/orvane-bench-ip.XXXXXX";
    const int fd = mkstemp(batch);
    if (fd < 0) {
        return false;
    }
    std::ofstream("/proc/sys/net/ipv6/conf/default/addr_gen_mode") << "1\n";
    std::string text = "link set lo up\n";
    for (int i = 0; i < size; ++i) {
        const std::string name = "orb" + std::to_string(i);
        text += "link add " + name + " type ifb\nlink set " + name + " up\n";
        if (i > 0) {
            text += "addr add 10." + std::to_string(100 + i / 250) + "." + std::to_string(i % 250) +
                    ".1/24 dev " + name + "\n";
        }
    }
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    const bool made = written && Shell(std::string("ip -batch ") + batch);
    unlink(batch);
    return made;
}

std::vector<std::string> List(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (d != nullptr) {
        const dirent* e = readdir(d);
        if (e == nullptr) {
            break;
        }
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
    return names;
}

// /sys/class/net in this mount namespace: a tmpfs whose orb* entries lead to a directory under a
// bus device (with a device link) holding links to the interface's real sysfs files; lo and the
// rest keep their own entries.
bool MakePhysical(std::string& base) {
    char dir[] = "/tmp/orvane-bench-sysfs.XXXXXX";
    if (mkdtemp(dir) == nullptr || mount("tmpfs", dir, "tmpfs", 0, nullptr) != 0) {
        std::perror("tmpfs");
        return false;
    }
    base = dir;
    const std::string bus = base + "/devices/pci0000:00/0000:00:1f.6";
    for (const std::string& d :
         {base + "/devices", base + "/devices/pci0000:00", bus, bus + "/net", base + "/class"}) {
        mkdir(d.c_str(), 0755);
    }
    std::map<std::string, std::string> targets;  // name -> where /sys/class/net/name leads
    for (const std::string& name : List("/sys/class/net")) {
        char real[4096];
        const std::string entry = "/sys/class/net/" + name;
        if (realpath(entry.c_str(), real) == nullptr) {
            continue;
        }
        if (name.compare(0, 3, "orb") != 0) {
            targets[name] = real;
            continue;
        }
        const std::string fake = bus + "/net/" + name;
        mkdir(fake.c_str(), 0755);
        for (const std::string& file : List(real)) {
            if (file != "device" && symlink((std::string(real) + "/" + file).c_str(),
                                            (fake + "/" + file).c_str()) != 0) {
                return false;
            }
        }
        if (symlink("../..", (fake + "/device").c_str()) != 0) {
            return false;
        }
        targets[name] = fake;
    }
    if (mount("tmpfs", "/sys/class/net", "tmpfs", 0, nullptr) != 0) {
        std::perror("tmpfs on /sys/class/net");
        return false;
    }
    for (const auto& t : targets) {
        if (symlink(t.second.c_str(), ("/sys/class/net/" + t.first).c_str()) != 0) {
            return false;
        }
    }
    return true;
}

void Emit(const Options& o, int run, const std::string& body) {
    std::printf("{\"size\":%d,\"run\":%d,%s}\n", o.size, run, body.c_str());
    std::fflush(stdout);
}

std::string Num(const char* key, double value) {
    char text[96];
    std::snprintf(text, sizeof(text), "\"%s\":%.4f", key, value);
    return text;
}

std::string Str(const char* key, const std::string& value) {
    return std::string("\"") + key + "\":\"" + value + "\"";
}

struct Listener {
    Peer* peer;
    std::string added;    // its report once the marker is on orb0
    std::string removed;  // and once it is gone; empty: any report
};

void PerChange(const Options& o, int run, std::vector<Listener>& listeners, std::mt19937& random) {
    Addresses addresses("orb0");
    for (int i = 0; i < o.samples; ++i) {
        SleepMs(300 + static_cast<int>(random() % 500));  // quiet, at a random point
        std::vector<int64_t> cpu0;
        for (Listener& l : listeners) {
            cpu0.push_back(l.peer->CpuNs());
        }
        const int64_t t0 = MonotonicNs();
        if (!addresses.Add(kMarker)) {
            std::fprintf(stderr, "per change: cannot add the address\n");
            return;
        }
        std::string body;
        for (size_t k = 0; k < listeners.size(); ++k) {
            Peer::Event e;
            const bool heard = listeners[k].added.empty()
                                   ? listeners[k].peer->Await(
                                         t0, [](const std::string&) { return true; }, e)
                                   : listeners[k].peer->AwaitTag(t0, listeners[k].added, e);
            if (heard) {
                Emit(o, run,
                     Str("kind", "change") + "," + Num("sample", i) + "," +
                         Str("client", listeners[k].peer->Name()) + "," +
                         Num("cpu_us", (e.cpu - cpu0[k]) / 1e3) + "," +
                         Num("latency_ms", (e.at - t0) / 1e6));
            } else {
                std::fprintf(stderr, "per change: %s did not report\n",
                             listeners[k].peer->Name().c_str());
            }
        }
        const int64_t t1 = MonotonicNs();
        addresses.Del(kMarker);
        for (Listener& l : listeners) {
            Peer::Event e;
            if (!l.removed.empty()) {
                l.peer->AwaitTag(t1, l.removed, e);
            }
        }
    }
}

// Flaps the marker on orb0 at rate changes a second for seconds, ending with it gone.
void Flap(Addresses& addresses, int rate, double seconds) {
    const int64_t period = 1000000000LL / rate;
    int64_t next = MonotonicNs();
    const long changes = std::max(2L, static_cast<long>(rate * seconds) & ~1L);
    for (long i = 0; i < changes; ++i) {
        SleepUntilNs(next);
        if (i % 2 == 0) {
            addresses.Add(kMarker);
        } else {
            addresses.Del(kMarker);
        }
        next += period;
    }
}

void Storms(const Options& o, int run, const std::vector<Peer*>& listeners) {
    Addresses addresses("orb0");
    for (const char* config : {"one", "several"}) {
        const bool several = std::strcmp(config, "several") == 0;
        if (several && !Shell("ip addr add 10.82.0.2/24 dev orb0 && "
                              "ip addr add 10.82.0.3/24 dev orb0 && "
                              "ip addr add 2001:db8::2/64 dev orb0 nodad && "
                              "ip addr add 2001:db8::3/64 dev orb0 nodad")) {
            std::fprintf(stderr, "storms: cannot give orb0 more addresses\n");
            return;
        }
        for (const int rate : {10, 100, 1000}) {
            SleepMs(700);
            std::vector<int64_t> cpu0;
            for (Peer* p : listeners) {
                cpu0.push_back(p->CpuNs());
            }
            const int64_t t0 = MonotonicNs();
            Flap(addresses, rate, o.stormSeconds);
            SleepMs(300);  // the trailing cycle
            const int64_t t1 = MonotonicNs();
            for (size_t k = 0; k < listeners.size(); ++k) {
                Emit(o, run,
                     Str("kind", "storm") + "," + Str("addresses", config) + "," +
                         Num("rate", rate) + "," + Str("client", listeners[k]->Name()) + "," +
                         Num("percent", 100.0 * (listeners[k]->CpuNs() - cpu0[k]) / (t1 - t0)));
                listeners[k]->Forget();
            }
        }
        if (several) {
            Shell("ip addr flush dev orb0");
        }
    }
}

struct Timing {
    double wallMs;
    double cpuMs;
};

bool RunProcess(const std::vector<std::string>& argv, Timing& out) {
    const int64_t start = MonotonicNs();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        return false;
    }
    out.wallMs = (MonotonicNs() - start) / 1e6;
    out.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Networks(const Options& o, int run) {
    std::vector<std::vector<std::string>> commands = {{o.orvane, "networks", "--json"},
                                                      {"ip", "-j", "addr"}};
    std::vector<std::string> names = {"orvane", "ip"};
    const std::string qt = o.clients + "/qt";
    if (access(qt.c_str(), X_OK) == 0) {
        commands.push_back({qt});
        names.push_back("qt");
    }
    const size_t n = commands.size();
    for (int i = 0; i < o.networks; ++i) {
        // Rotating which goes first, so that drift touches all alike.
        for (size_t j = 0; j < n; ++j) {
            const size_t k = (static_cast<size_t>(i) + j) % n;
            Timing t{};
            if (!RunProcess(commands[k], t)) {
                std::fprintf(stderr, "networks: %s failed\n", names[k].c_str());
                continue;
            }
            Emit(o, run,
                 Str("kind", "networks") + "," + Str("client", names[k]) + "," +
                     Num("wall_ms", t.wallMs) + "," + Num("cpu_ms", t.cpuMs));
        }
    }
}

bool AwaitReady(Peer& p) {
    Peer::Event e;
    if (!p.AwaitTag(0, "ready", e, std::chrono::seconds(60))) {
        std::fprintf(stderr, "%s did not start\n", p.Name().c_str());
        return false;
    }
    return true;
}

long Allocations(Peer& p) {
    const int64_t asked = MonotonicNs();
    Peer::Event e;
    if (!p.Ask('a') ||
        !p.Await(
            asked, [](const std::string& t) { return t.compare(0, 7, "allocs=") == 0; }, e)) {
        return -1;
    }
    return std::atol(e.tag.c_str() + 7);
}

bool Run(const Options& o, int run) {
    const std::string client = o.clients + "/sdk_client";
    const std::string rtnl = o.clients + "/rtnl";
    Peer sdk("sdk", {client, "class", "orb0"});
    Peer sdkc("sdk_c", {client, "c", "orb0"});
    Peer counted("sdk_counted", {client, "class", "orb0"},
                 {"LD_PRELOAD=" + o.clients + "/liballoc_counter.so"});
    Peer follow("bare_follow", {rtnl, "follow", "orb0"});
    Peer dump("bare_dump", {rtnl, "dump", "orb0"});
    Peer paced("bare_paced", {rtnl, "paced", "orb0"});
    Peer poll("bare_poll", {rtnl, "poll"});
    // GLib's own netlink monitor, not a desktop service's.
    Peer glib("glib", {o.clients + "/glib"}, {"GIO_USE_NETWORK_MONITOR=netlink"});
    Peer watch("orvane_watch", {o.orvane, "watch"});
    for (Peer* p : {&sdk, &sdkc, &counted, &follow, &dump, &paced, &poll, &glib}) {
        if (!AwaitReady(*p)) {
            return false;
        }
    }
    SleepMs(2000);  // past the first cycles and the cold start's sysfs reads
    std::mt19937 random(20240611 + static_cast<unsigned>(run));
    std::vector<Listener> listeners = {
        {&sdk, kMarker, "-"},
        {&sdkc, kMarker, "-"},
        {&follow, std::string("new:") + kMarker, std::string("del:") + kMarker},
        {&dump, kMarker, "-"},
        {&glib, "", ""}};
    PerChange(o, run, listeners, random);

    // An idle spell: only the polling cycles run.
    SleepMs(1000);
    Peer* idle[] = {&sdk, &sdkc, &watch, &poll};
    std::vector<int64_t> cpu0;
    for (Peer* p : idle) {
        cpu0.push_back(p->CpuNs());
    }
    const long allocs0 = Allocations(counted);
    const int64_t t0 = MonotonicNs();
    SleepUntilNs(t0 + static_cast<int64_t>(o.idleSeconds * 1e9));
    const int64_t t1 = MonotonicNs();
    const long allocs1 = Allocations(counted);
    const double cycles = (t1 - t0) / 1.5e9;
    for (size_t k = 0; k < std::size(idle); ++k) {
        const double ns = static_cast<double>(idle[k]->CpuNs() - cpu0[k]);
        Emit(o, run,
             Str("kind", "poll") + "," + Str("client", idle[k]->Name()) + "," +
                 Num("cpu_us_per_cycle", ns / 1e3 / cycles) + "," +
                 Num("percent", 100.0 * ns / (t1 - t0)));
    }
    if (allocs0 >= 0 && allocs1 >= 0) {
        Emit(o, run, Str("kind", "allocs") + "," + Num("per_cycle", (allocs1 - allocs0) / cycles));
    }
    counted.Stop();
    poll.Stop();
    watch.Stop();
    follow.Stop();
    dump.Stop();
    sdkc.Stop();
    Storms(o, run, {&sdk, &paced, &glib});
    sdk.Stop();
    paced.Stop();
    glib.Stop();
    Networks(o, run);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s CLIENTS ORVANE [size=N runs=R samples=S storm=SECONDS "
                     "idle=SECONDS networks=K]\n",
                     argv[0]);
        return 2;
    }
    Options o;
    o.clients = argv[1];
    o.orvane = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        const std::string key = arg.substr(0, eq);
        const double value = eq == std::string::npos ? 0 : std::atof(arg.c_str() + eq + 1);
        if (key == "size") {
            o.size = std::max(1, static_cast<int>(value));
        } else if (key == "runs") {
            o.runs = std::max(1, static_cast<int>(value));
        } else if (key == "samples") {
            o.samples = std::max(3, static_cast<int>(value));
        } else if (key == "storm") {
            o.stormSeconds = std::max(1.0, value);
        } else if (key == "idle") {
            o.idleSeconds = std::max(3.0, value);
        } else if (key == "networks") {
            o.networks = std::max(1, static_cast<int>(value));
        }
    }
    signal(SIGPIPE, SIG_IGN);
    std::string base;
    if (!MakeInterfaces(o.size) || !MakePhysical(base)) {
        std::fprintf(stderr, "cannot make the namespace and its %d interfaces\n", o.size);
        return 1;
    }
    for (int run = 0; run < o.runs; ++run) {
        if (!Run(o, run)) {
            return 1;
        }
    }
    umount2("/sys/class/net", MNT_DETACH);
    umount2(base.c_str(), MNT_DETACH);
    rmdir(base.c_str());
    return 0;
}
