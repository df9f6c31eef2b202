// cmdhub-hostport: plays the host on cmdhub's serial port. It makes a
// pseudo-terminal, links it where the hub looks for its port, and either
// joins it to the terminal (Enter sends CR LF, Ctrl-C or Ctrl-D ends) or,
// with --batch, sends each line of standard input, waits for its final
// result, and prints the whole transcript at the end of input.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

volatile sig_atomic_t g_stop = 0;
// Written by the signal handler, so that a wait for input or output ends at
// once (a signal between a check of g_stop and the wait is not lost).
int g_wake[2] = {-1, -1};
void on_signal(int sig) {
    if (!g_stop) g_stop = sig;
    int saved = errno;
    if (g_wake[1] >= 0) {
        ssize_t n = write(g_wake[1], "x", 1);
        (void)n;  // a full pipe wakes the waits already
    }
    errno = saved;
}

// SIGINT, SIGTERM and SIGHUP end the tool whatever it waits for: no call is
// restarted after them.
void stop_on_signals() {
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// Waits up to `ms` for fd to be readable; false when it is not (time-out, or
// a signal that stops the tool).
bool readable(int fd, int ms) {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    int r = poll(p, g_wake[0] >= 0 ? 2 : 1, ms);
    return r > 0 && !g_stop && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
}

struct Options {
    std::string link;
    bool batch = false;
    int timeout_ms = 10000;
    std::string ready_log;
    std::string ready_text;
    bool raw = false;
};

void usage() {
    fprintf(stderr,
            "usage: cmdhub-hostport --link PATH [--batch] [--timeout SECONDS] [--raw]\n"
            "                       [--ready-log FILE --ready-text TEXT]\n");
}

bool ends_in_final(const std::string& text) {
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "> ") == 0) return true;
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return false;
    size_t start = text.rfind('\n', text.size() - 3);
    start = start == std::string::npos ? 0 : start + 1;
    std::string line = text.substr(start, text.size() - 2 - start);
    for (const char* f : {"OK", "ERROR", "+CME ERROR:", "+CMS ERROR:", "BUSY", "NO CARRIER",
                          "NO ANSWER", "NO DIALTONE", "CONNECT"})
        if (line.compare(0, strlen(f), f) == 0) return true;
    return false;
}

bool write_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t w = write(fd, s.data() + off, s.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        off += static_cast<size_t>(w);
    }
    return true;
}

// Reads what the hub sent within `ms`; false when the port is gone.
bool pump(int fd, std::string& into, int ms) {
    if (!readable(fd, ms)) return true;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<size_t>(n));
    return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EIO));
}

void wait_ready(const Options& o) {
    if (o.ready_log.empty()) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!g_stop && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(o.ready_log);
        std::stringstream ss;
        ss << in.rdbuf();
        if (ss.str().find(o.ready_text) != std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fprintf(stderr, "cmdhub-hostport: the hub did not open its port\n");
}

std::string printable(const std::string& s, bool raw) {
    if (raw) return s;
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

// The next line of standard input, without its line end; false at its end or
// when a signal stops the tool. The last line may lack its line end.
bool next_input_line(std::string& pending, bool& at_end, std::string& line) {
    for (;;) {
        size_t nl = pending.find('\n');
        if (nl != std::string::npos) {
            line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return true;
        }
        if (at_end || g_stop) {
            if (g_stop || pending.empty()) return false;
            line.swap(pending);
            pending.clear();
            return true;
        }
        if (!readable(STDIN_FILENO, -1)) continue;
        char buf[4096];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0)
            pending.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            at_end = true;
    }
}

int run_batch(int master, const Options& o) {
    std::string transcript;
    std::string line, pending;
    bool at_end = false;
    while (!g_stop && next_input_line(pending, at_end, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line that ends in Ctrl-Z is SMS text: sent as it is.
        std::string bytes = (!line.empty() && (line.back() == '\x1a' || line.back() == '\x1b'))
                                ? line
                                : line + "\r\n";
        size_t mark = transcript.size();
        if (!write_all(master, bytes)) break;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.timeout_ms);
        while (!g_stop && !ends_in_final(transcript.substr(mark))) {
            if (std::chrono::steady_clock::now() > deadline) {
                transcript += "\r\n[no final result within the time-out]\r\n";
                break;
            }
            pump(master, transcript, 50);
        }
    }
    // URCs that trail the last reply.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!g_stop && std::chrono::steady_clock::now() < until) pump(master, transcript, 50);
    fputs(printable(transcript, o.raw).c_str(), stdout);
    fflush(stdout);
    return 0;
}

int run_terminal(int master) {
    struct termios saved, raw;
    bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        raw = saved;
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    fprintf(stderr, "[host port open: type AT commands; Ctrl-C or Ctrl-D ends]\r\n");
    while (!g_stop) {
        struct pollfd p[3] = {
            {STDIN_FILENO, POLLIN, 0}, {master, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
        if (poll(p, g_wake[0] >= 0 ? 3 : 2, -1) <= 0 || g_stop) continue;
        char buf[1024];
        if (p[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) break;
            std::string out;
            bool quit = false;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == 0x03 || buf[i] == 0x04) {
                    quit = true;
                    break;
                }
                if (buf[i] == '\r' || buf[i] == '\n')
                    out += "\r\n";
                else
                    out += buf[i];
            }
            write_all(master, out);
            if (quit) break;
        }
        if (p[1].revents & POLLIN) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) write_all(STDOUT_FILENO, std::string(buf, static_cast<size_t>(n)));
        }
    }
    if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    fprintf(stderr, "\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--link")
            o.link = next();
        else if (a == "--batch")
            o.batch = true;
        else if (a == "--raw")
            o.raw = true;
        else if (a == "--timeout")
            o.timeout_ms = atoi(next().c_str()) * 1000;
        else if (a == "--ready-log")
            o.ready_log = next();
        else if (a == "--ready-text")
            o.ready_text = next();
        else {
            usage();
            return 2;
        }
    }
    if (o.link.empty()) {
        usage();
        return 2;
    }
    stop_on_signals();

    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("cmdhub-hostport: pseudo-terminal");
        return 1;
    }
    const char* name = ptsname(master);
    // Keep one slave descriptor open in raw mode so the line never hangs up
    // and the line discipline neither echoes nor edits.
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios tio;
    if (slave >= 0 && tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    unlink(o.link.c_str());
    if (symlink(name, o.link.c_str()) != 0) {
        perror("cmdhub-hostport: link");
        return 1;
    }
    wait_ready(o);
    int rc = o.batch ? run_batch(master, o) : run_terminal(master);
    unlink(o.link.c_str());
    if (slave >= 0) close(slave);
    close(master);
    // Stopped by a signal: the status says which, as a shell's does.
    return g_stop ? 128 + g_stop : rc;
}
