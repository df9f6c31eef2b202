// Median round trip and commands per second of "AT" through three roads:
//   hub:    host pseudo-terminal -> cmdhub -> modem channel
//   direct: straight to the modem channel
//   relay:  a pseudo-terminal relayed by socat to the modem channel
// The modem is modemsim when it is built, else the scripted test modem.
// The three take turns command by command. All three run twice: on the
// machine as it is, and beside a second process that keeps a few threads
// spinning. The ratios of both runs come last.
//   bench_cmdhub_roundtrip [iterations] [spinning threads, default 4]
// BENCH_CMDHUB names another hub program to measure (an older build, or a
// wrapper that runs the hub under strace or perf).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_modem.h"

using Clock = std::chrono::steady_clock;

namespace {

struct Result {
    double median_us = 0;
    double per_second = 0;
    int failures = 0;
};

pid_t spawn(const std::vector<std::string>& args, const std::string& device_root) {
    pid_t pid = fork();
    if (pid == 0) {
        if (!device_root.empty()) setenv("DEVICE_ROOT", device_root.c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool wait_for_file(const std::string& path, const std::string& text, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (text.empty()) {
            // Only whether it is there: it may be a terminal that must not be read.
            if (access(path.c_str(), F_OK) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        std::ifstream in(path);
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            if (text.empty() || ss.str().find(text) != std::string::npos) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int open_raw(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct termios tio;
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

// Sends `cmd` and reads until "OK\r\n"; false on a time-out.
bool round_trip(int fd, const std::string& cmd) {
    if (write(fd, cmd.data(), cmd.size()) != static_cast<ssize_t>(cmd.size())) return false;
    std::string got;
    char buf[512];
    while (got.find("OK\r\n") == std::string::npos) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return false;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        got.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// One road: its descriptor, the command it is sent and the times it took.
struct Road {
    int fd = -1;
    std::string cmd;
    std::vector<double> us;
    int failures = 0;
};

Result summary(Road& road) {
    Result r;
    r.failures = road.failures;
    if (road.us.empty()) return r;
    double total = 0;
    for (double u : road.us) total += u;
    std::sort(road.us.begin(), road.us.end());
    r.median_us = road.us[road.us.size() / 2];
    r.per_second = road.us.size() / (total / 1e6);
    return r;
}

// The roads take turns command by command (the first of each round moves on),
// so that a change in the machine's load falls on all of them alike.
void measure(std::vector<Road*> roads, int iterations) {
    for (Road* r : roads)
        for (int i = 0; i < 20; ++i) round_trip(r->fd, r->cmd);  // warm-up
    for (Road* r : roads) r->us.reserve(static_cast<size_t>(iterations));
    for (int i = 0; i < iterations; ++i) {
        for (size_t k = 0; k < roads.size(); ++k) {
            Road* r = roads[(static_cast<size_t>(i) + k) % roads.size()];
            auto a = Clock::now();
            if (!round_trip(r->fd, r->cmd)) ++r->failures;
            r->us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
        }
    }
}

void print(const char* name, const Result& r) {
    fflush(stdout);
    printf("%-8s median %9.1f us   %9.0f commands/s   failures %d\n", name, r.median_us,
           r.per_second, r.failures);
}

struct Roads {
    Result hub, direct, relay;
    bool ok = false;
};

// A second process whose threads spin until it is stopped.
pid_t start_load(int threads) {
    pid_t pid = fork();
    if (pid == 0) {
        for (int i = 1; i < threads; ++i)
            std::thread([] {
                for (volatile unsigned long n = 0;; n = n + 1) {
                }
            }).detach();
        for (volatile unsigned long n = 0;; n = n + 1) {
        }
    }
    return pid;
}

void print_ratios(const char* what, const Roads& r) {
    if (r.direct.median_us > 0 && r.relay.median_us > 0)
        printf("%-7s hub/relay %.2f   hub/direct %.2f   relay/direct %.2f\n", what,
               r.hub.median_us / r.relay.median_us, r.hub.median_us / r.direct.median_us,
               r.relay.median_us / r.direct.median_us);
}

// The hub and the relay each have a channel of the modem of their own, and
// the straight road a third one, so that all three are open at once.
Roads measure_roads(int iterations) {
    Roads out;
    kr_test::TempRoot root;
    std::string hub_channel = root / "dev/stty_hub";
    std::string direct_channel = hub_channel, relay_channel = hub_channel;
    std::vector<std::unique_ptr<kr_test::TempRoot>> fake_roots;
    std::vector<std::unique_ptr<kr_test::FakeModem>> fakes;
    pid_t sim = -1;
#ifdef MODEMSIM_BINARY
    sim = spawn({MODEMSIM_BINARY, "--root", root.path()}, "");
    if (!wait_for_file(root / "run/modemsim.ready", "", 10000)) {
        fprintf(stderr, "modemsim did not start\n");
        stop(sim);
        return out;
    }
    direct_channel = root / "dev/stty_lte1";
    relay_channel = root / "dev/stty_lte2";
    printf("modem: modemsim\n");
#else
    // One scripted modem for each road, each in a root of its own.
    fakes.push_back(std::make_unique<kr_test::FakeModem>(root.path()));
    for (std::string* channel : {&direct_channel, &relay_channel}) {
        fake_roots.push_back(std::make_unique<kr_test::TempRoot>());
        fakes.push_back(std::make_unique<kr_test::FakeModem>(fake_roots.back()->path()));
        *channel = *fake_roots.back() / "dev/stty_hub";
    }
    printf("modem: scripted test modem (modemsim not built)\n");
#endif

    Road direct, relay, hub;
    direct.fd = open_raw(direct_channel);
    direct.cmd = relay.cmd = "AT\r";
    hub.cmd = "AT\r\n";

    std::string link = root / "dev/relay";
    pid_t socat = spawn(
        {"socat", "PTY,link=" + link + ",raw,echo=0", "FILE:" + relay_channel + ",raw,echo=0"}, "");
    kr_test::PtyEnd host(root / "dev/ttyGS2");
    root.write_file("etc/cmdhub/system.ini", "[Settings]\nUartchnl = /dev/ttyGS2\n");
    const char* other = getenv("BENCH_CMDHUB");
    pid_t hubpid = spawn({other && *other ? other : CMDHUB_BINARY}, root.path());
    bool ready = true;
    if (!wait_for_file(link, "", 5000)) {
        fprintf(stderr, "socat did not start\n");
        ready = false;
    }
    if (ready && !wait_for_file(root / "var/log/cmdhub.log", "UartWriteThreadFunc", 10000)) {
        fprintf(stderr, "cmdhub did not open its port\n");
        ready = false;
    }
    if (ready) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        relay.fd = open_raw(link);
        hub.fd = host.fd();
        // The hub echoes the host's line (ATE1, its default); the modem's
        // channels echo too, so that every road carries the same bytes.
        for (Road* r : {&direct, &relay})
            if (!round_trip(r->fd, "ATE1\r")) fprintf(stderr, "ATE1 failed\n");
        fprintf(stderr, "measuring...\n");
        measure({&hub, &direct, &relay}, iterations);
        out.hub = summary(hub);
        out.direct = summary(direct);
        out.relay = summary(relay);
        out.ok = true;
    }
    if (relay.fd >= 0) close(relay.fd);
    if (direct.fd >= 0) close(direct.fd);
    stop(hubpid);
    stop(socat);
    if (sim > 0) stop(sim);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int iterations = argc > 1 ? atoi(argv[1]) : 1000;
    if (iterations < 10) iterations = 10;
    int spinners = argc > 2 ? atoi(argv[2]) : 4;
    if (spinners < 1) spinners = 1;
    signal(SIGPIPE, SIG_IGN);

    Roads as_is = measure_roads(iterations);
    pid_t load = start_load(spinners);
    Roads loaded = measure_roads(iterations);
    if (load > 0) {
        kill(load, SIGKILL);
        waitpid(load, nullptr, 0);
    }
    if (!as_is.ok || !loaded.ok) return 1;

    printf("%d round trips of AT each\n", iterations);
    printf("machine as it is:\n");
    print("hub", as_is.hub);
    print("direct", as_is.direct);
    print("relay", as_is.relay);
    printf("with %d spinning threads beside:\n", spinners);
    print("hub", loaded.hub);
    print("direct", loaded.direct);
    print("relay", loaded.relay);
    printf("ratios of the median:\n");
    print_ratios("as is", as_is);
    print_ratios("loaded", loaded);
    return 0;
}
