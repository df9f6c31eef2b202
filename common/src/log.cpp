#include "common/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/mask.h"
#include "common/text.h"

namespace common {
namespace {

// The base name of argv[0], for logs before log_init(). (uClibc, on the router,
// has no program_invocation_short_name.) Never freed: threads may still log
// while the program's static objects are destroyed.
const std::string& default_program() {
    static const std::string& name = *new std::string([] {
        std::string arg0;
        if (FILE* f = std::fopen("/proc/self/cmdline", "r")) {
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\0') arg0 += static_cast<char>(c);
            std::fclose(f);
        }
        size_t slash = arg0.rfind('/');
        if (slash != std::string::npos) arg0.erase(0, slash + 1);
        return arg0.empty() ? std::string("unknown") : arg0;
    }());
    return name;
}

constexpr size_t kTextMax = 4096;           // longer texts are cut, as they always were
constexpr size_t kHeadMax = 48;             // "HH:MM:SS.mmm L [pid] "
constexpr uint32_t kQueueBytes = 1u << 17;  // a power of two: positions wrap with uint32_t
constexpr uint32_t kAlign = 4;
constexpr uint8_t kPadding = 0xff;    // level of the filler record before the ring's end
constexpr long kRepeatFlushSec = 30;  // a run of repeats is counted out at least this often
constexpr int kGatherMs = 2;          // the writer's wait for more lines once one came
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kStopSignals[] = {SIGTERM, SIGINT};
// Logs hold subscriber identities (IMSI, IMEI, ICCID): owner and group only.
constexpr mode_t kLogFileMode = 0640;

// A queued line: this head, then `size` bytes (its text from `text_off` on,
// ending in '\n'), padded to kAlign.
struct RecordHead {
    uint16_t size;
    uint8_t level;
    uint8_t text_off;
};
static_assert(sizeof(RecordHead) == kAlign, "record heads keep records aligned");

struct LineRef {
    const char* data;
    size_t size;
    uint8_t level;
    uint8_t text_off;
};

uint32_t aligned(size_t n) {
    return static_cast<uint32_t>((n + kAlign - 1) & ~size_t(kAlign - 1));
}

const char* level_name(uint8_t l) {
    static const char* const names[] = {"D", "I", "W", "E"};
    return l < 4 ? names[l] : "?";
}

int syslog_priority(uint8_t l) {
    static const int prio[] = {LOG_DEBUG, LOG_INFO, LOG_WARNING, LOG_ERR};
    return LOG_USER | (l < 4 ? prio[l] : LOG_DEBUG);
}

long mono_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

// The device root as device_root() gives it, rebuilt only when DEVICE_ROOT
// changes rather than for every line. Plain buffers: a thread may still log
// while the program's objects are destroyed.
std::string_view log_root(std::string& spill) {
    thread_local char raw[256];
    thread_local char root[256];
    thread_local size_t root_len = 0;
    thread_local bool known = false;
    const char* env = getenv("DEVICE_ROOT");
    if (!env) env = "";
    if (known && strcmp(env, raw) == 0) return std::string_view(root, root_len);
    spill = device_root();
    if (strlen(env) >= sizeof raw || spill.size() >= sizeof root) {
        known = false;
        return spill;
    }
    strcpy(raw, env);
    memcpy(root, spill.data(), spill.size());
    root_len = spill.size();
    known = true;
    return std::string_view(root, root_len);
}

// A byte that may begin a control character: C0 but a tab (the system's own
// texts use it, and it neither ends a record nor drives a terminal), DEL, and
// anything above ASCII (C1 controls, as UTF-8 or single bytes).
bool may_be_control(unsigned char c) {
    return (c < 0x20 && c != '\t') || c >= 0x7f;
}

// Outside text (host lines, modem replies, peers' messages) may hold line ends
// and other control bytes: each goes out as an escape (\n, \r, \x1b), so
// that one record stays one line and no text can start a record of
// its own or drive the terminal that shows the log. Rewrites text[0, t) in
// place, cut to `cap` bytes; returns its new length. Called only for a text
// that may hold such a byte.
__attribute__((noinline)) size_t escape_in_place(char* text, size_t t, size_t cap) {
    const std::string_view in(text, t);
    if (!has_controls(in)) return t;
    const std::string out = escape_controls(in, cap);
    memcpy(text, out.data(), out.size());
    return out.size();
}

size_t format_head(char* out, uint8_t level, int pid) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The lines of one second share its clock text: the time-zone conversion
    // (and its lock) is paid once a second per thread, not once a line.
    thread_local time_t shown_sec = -1;
    thread_local char shown[16];
    thread_local size_t shown_len = 0;
    if (ts.tv_sec != shown_sec) {
        struct tm tm;
        localtime_r(&ts.tv_sec, &tm);
        shown_len = strftime(shown, sizeof shown, "%H:%M:%S", &tm);
        shown_sec = ts.tv_sec;
    }
    memcpy(out, shown, shown_len);
    size_t h = shown_len;
    // ".mmm L [pid] ", by hand: this runs for every line.
    long ms = ts.tv_nsec / 1000000;
    out[h++] = '.';
    out[h++] = static_cast<char>('0' + ms / 100);
    out[h++] = static_cast<char>('0' + ms / 10 % 10);
    out[h++] = static_cast<char>('0' + ms % 10);
    out[h++] = ' ';
    out[h++] = level_name(level)[0];
    out[h++] = ' ';
    out[h++] = '[';
    char digits[12];
    size_t d = 0;
    unsigned long v =
        pid < 0 ? 0UL - static_cast<unsigned long>(pid) : static_cast<unsigned long>(pid);
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0 && d < sizeof digits);
    if (pid < 0) out[h++] = '-';
    while (d > 0) out[h++] = digits[--d];
    out[h++] = ']';
    out[h++] = ' ';
    return h;
}

// Where lines go: the program's file under a device root, else syslog.
// Guarded by State::sink_mu.
class Sink {
public:
    // An empty root means syslog.
    void set_target(const std::string& root, const std::string& program) {
        close_file();
        end_repeat();
        root_ = root;
        path_ = root.empty() ? std::string() : root + "/var/log/" + program + ".log";
        snprintf(path_c_, sizeof path_c_, "%s", path_.size() < sizeof path_c_ ? path_.c_str() : "");
        snprintf(ident_c_, sizeof ident_c_, "%s", program.c_str());
        last_.clear();
    }
    bool to_syslog() const { return path_.empty(); }

    void write(const std::vector<LineRef>& lines, long now_ms) {
        if (to_syslog()) {
            for (const LineRef& l : lines)
                syslog(syslog_priority(l.level), "%.*s", static_cast<int>(l.size - l.text_off - 1),
                       l.data + l.text_off);
            return;
        }
        check_moved(now_ms);
        for (const LineRef& l : lines) {
            const char* text = l.data + l.text_off;
            size_t text_size = l.size - l.text_off;
            if (l.level == last_level_ && last_.size() == text_size &&
                memcmp(last_.data(), text, text_size) == 0) {
                if (repeats_ > 0 && now_ms - repeat_since_ms_ >= kRepeatFlushSec * 1000)
                    end_repeat_into_batch();
                if (repeats_++ == 0) repeat_since_ms_ = now_ms;
                continue;
            }
            end_repeat_into_batch();
            last_.assign(text, text_size);
            last_level_ = l.level;
            add(l.data, l.size);
        }
        write_batch();
        extra_.clear();
    }

    // Writes the count of a run of repeats that is still open.
    void end_repeat() {
        if (to_syslog() || repeats_ == 0) return;
        end_repeat_into_batch();
        write_batch();
        extra_.clear();
    }
    // When an open run of repeats is to be counted out at the latest; -1 without one.
    long repeat_deadline_ms() const {
        return repeats_ ? repeat_since_ms_ + kRepeatFlushSec * 1000 : -1;
    }
    void forget_repeat() {
        repeats_ = 0;
        last_.clear();
    }

    void set_check_interval(int ms) { check_ms_ = ms; }

    // For the signal handlers: what they may read without a lock.
    int fd() const { return fd_.load(); }
    const char* path_c() const { return path_c_; }
    const char* ident_c() const { return ident_c_; }

private:
    void add(const char* data, size_t size) {
        if (fd_ < 0) open_file();
        if (size_ + batch_bytes_ + size > file_cap() && size_ + batch_bytes_ > 0) {
            write_batch();
            rotate(size);
        }
        iov_.push_back({const_cast<char*>(data), size});
        batch_bytes_ += size;
        if (iov_.size() >= IOV_MAX) write_batch();
    }

    void end_repeat_into_batch() {
        if (repeats_ == 0) return;
        char head[kHeadMax];
        size_t h = format_head(head, last_level_, getpid());
        char tail[64];
        int n = snprintf(tail, sizeof tail, "last message repeated %u times\n", repeats_);
        // Kept until the public call ends: a deque does not move its strings.
        extra_.emplace_back(std::string(head, h) +
                            (repeats_ == 1 ? last_ : std::string(tail, static_cast<size_t>(n))));
        repeats_ = 0;
        add(extra_.back().data(), extra_.back().size());
    }

    void write_batch() {
        if (!iov_.empty()) {
            if (fd_ < 0) open_file();
            size_t i = 0;
            while (fd_ >= 0 && i < iov_.size()) {
                ssize_t w = writev(fd_, iov_.data() + i,
                                   static_cast<int>(std::min<size_t>(iov_.size() - i, IOV_MAX)));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                size_ += static_cast<size_t>(w);
                // A short write: go on from where it stopped.
                size_t left = static_cast<size_t>(w);
                while (i < iov_.size() && left >= iov_[i].iov_len) left -= iov_[i++].iov_len;
                if (left > 0) {
                    iov_[i].iov_base = static_cast<char*>(iov_[i].iov_base) + left;
                    iov_[i].iov_len -= left;
                }
            }
        }
        iov_.clear();
        batch_bytes_ = 0;
    }

    void open_file() {
        int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
        if (fd < 0 && errno == ENOENT) {
            // Only inside a root that is still there: a test that removed its
            // root gets no new one from a late line.
            struct stat st;
            if (stat(root_.c_str(), &st) != 0) return;
            std::string dir = root_ + "/var";
            mkdir(dir.c_str(), 0755);
            mkdir((dir + "/log").c_str(), 0755);
            fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
        }
        if (fd < 0) return;
        struct stat st;
        const bool known = fstat(fd, &st) == 0;
        // A file made before (by an older build, or by hand) is narrowed too.
        if (known && (st.st_mode & 07777 & ~kLogFileMode) != 0)
            fchmod(fd, st.st_mode & kLogFileMode);
        size_ = known ? static_cast<size_t>(st.st_size) : 0;
        fd_ = fd;
        last_check_ms_ = mono_ms();
    }

    void close_file() {
        int fd = fd_.exchange(-1);
        if (fd >= 0) close(fd);
        size_ = 0;
    }

    // Another process (or logrotate) may have renamed or removed the file.
    bool moved() {
        struct stat a, b;
        return fstat(fd_, &b) != 0 || b.st_nlink == 0 || stat(path_.c_str(), &a) != 0 ||
               a.st_ino != b.st_ino || a.st_dev != b.st_dev;
    }

    void check_moved(long now_ms) {
        if (fd_ < 0 || now_ms - last_check_ms_ < check_ms_) return;
        last_check_ms_ = now_ms;
        if (moved()) close_file();
    }

    // The file only exists under a device root (a test's); a test that must see
    // a long run whole may raise the cap with KR_LOG_FILE_CAP (bytes).
    static size_t file_cap() {
        static const size_t cap = [] {
            const char* v = getenv("KR_LOG_FILE_CAP");
            char* end = nullptr;
            unsigned long long n = v ? strtoull(v, &end, 10) : 0;
            return v && *v && end && *end == '\0' && n >= 4096 ? static_cast<size_t>(n)
                                                               : kLogFileCap;
        }();
        return cap;
    }

    // The file is full: keep it as the one older file and begin a new one.
    void rotate(size_t next) {
        if (fd_ >= 0 && moved()) {
            close_file();
            open_file();
            if (size_ + next <= file_cap() || size_ == 0) return;
        }
        close_file();
        rename(path_.c_str(), (path_ + ".0").c_str());
        open_file();
    }

    std::string root_, path_;
    char path_c_[512] = "";
    char ident_c_[64] = "";
    std::atomic<int> fd_{-1};
    size_t size_ = 0;  // of the open file, as far as we know
    long last_check_ms_ = 0;
    int check_ms_ = 1000;
    std::vector<struct iovec> iov_;
    std::deque<std::string> extra_;
    size_t batch_bytes_ = 0;
    std::string last_;  // text of the last line written, for the repeat count
    uint8_t last_level_ = 0;
    unsigned repeats_ = 0;
    long repeat_since_ms_ = 0;
};

struct State {
    // Lock order: mu before sink_mu.
    std::mutex mu;  // guards the queue's waits and the fields below up to `sink_mu`
    std::condition_variable data_cv, room_cv, done_cv;
    bool started = false;  // writer thread, handlers and exit hook set up
    bool running = false;  // the writer thread runs
    bool stop = false;
    bool paused = false;
    bool sync = false;  // no writer (a forked child, or after exit began): write at once
    int blocked = 0;
    bool writer_idle = false;  // the writer waits for a first line
    uint64_t flush_req = 0, flush_done = 0;
    std::string program;
    std::string target_root, target_program;  // what the sink was last set to
    pthread_t writer{};

    std::mutex sink_mu;  // guards sink
    Sink sink;

    // Positions in the ring; they only grow (mod 2^32).
    std::atomic<uint32_t> head{0};     // end of the committed records
    std::atomic<uint32_t> claimed{0};  // end of what the writer has taken
    std::atomic<uint32_t> written{0};  // end of what is written: room is free up to here
    std::atomic<bool> dying{false};
    std::atomic<int> pid{0};
    alignas(kAlign) char ring[kQueueBytes];
};

std::atomic<State*> g_state{nullptr};
std::atomic<bool> g_stderr{false};
struct sigaction g_prev_action[NSIG];

State& state() {
    static State* s = [] {
        State* st = new State;  // never freed: static destructors may still log
        st->pid = getpid();
        g_state = st;
        return st;
    }();
    return *s;
}

void collect(const State& s, uint32_t from, uint32_t to, std::vector<LineRef>& out) {
    while (from != to) {
        const char* at = s.ring + (from & (kQueueBytes - 1));
        RecordHead h;
        memcpy(&h, at, sizeof h);
        if (h.level != kPadding) out.push_back({at + sizeof h, h.size, h.level, h.text_off});
        from += aligned(sizeof h + h.size);
    }
}

// Whether the writer must not wait for more lines.
bool urgent_locked(const State& s) {
    return s.dying || s.stop || s.flush_req != s.flush_done || s.blocked > 0 ||
           s.head - s.written >= kQueueBytes / 2;
}

void* writer_main(void*) {
    State& s = state();
    // A background writer: its wake-ups must not preempt the threads whose
    // lines it writes.
    struct sched_param sp = {};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &sp);
    std::vector<LineRef> lines;
    // Lines came in the last round: more are likely, so the writer looks again
    // after a gather period on its own, and callers need not wake it.
    bool linger = false;
    for (;;) {
        long deadline;
        {
            std::lock_guard<std::mutex> sk(s.sink_mu);
            deadline = s.sink.repeat_deadline_ms();
        }
        std::unique_lock<std::mutex> lk(s.mu);
        auto ready = [&] {
            return s.dying || s.stop ||
                   (!s.paused && (s.head != s.claimed || s.flush_req != s.flush_done));
        };
        bool woke = true;
        linger = linger && !s.paused;
        if (linger) {
            s.data_cv.wait_for(lk, std::chrono::milliseconds(kGatherMs),
                               [&] { return urgent_locked(s) || s.paused; });
            if (s.paused && !s.dying && !s.stop) {
                linger = false;
                continue;
            }
        } else {
            s.writer_idle = true;
            if (deadline < 0) {
                s.data_cv.wait(lk, ready);
            } else {
                long wait_ms = std::max(0L, deadline - mono_ms());
                woke = s.data_cv.wait_for(lk, std::chrono::milliseconds(wait_ms), ready);
            }
            s.writer_idle = false;
            // The lines of one command come in a burst: take them in one write
            // rather than wake for each.
            if (woke && !s.paused)
                s.data_cv.wait_for(lk, std::chrono::milliseconds(kGatherMs),
                                   [&] { return urgent_locked(s); });
        }
        if (s.dying) return nullptr;
        uint32_t from = s.claimed, to = s.head;
        uint64_t req = s.flush_req;
        bool stopping = s.stop;
        s.claimed = to;
        lk.unlock();

        lines.clear();
        collect(s, from, to, lines);
        linger = !lines.empty();
        {
            std::lock_guard<std::mutex> sk(s.sink_mu);
            if (!lines.empty()) s.sink.write(lines, mono_ms());
            if (!woke || req != s.flush_done || stopping) s.sink.end_repeat();
        }

        lk.lock();
        s.written = to;
        s.flush_done = req;
        s.room_cv.notify_all();
        s.done_cv.notify_all();
        if (stopping && s.head == s.claimed) {
            s.running = false;
            return nullptr;
        }
    }
}

// Waits until what was queued before the call is written. `lk` holds s.mu.
void flush_locked(State& s, std::unique_lock<std::mutex>& lk) {
    if (!s.running || s.head == s.written) {
        std::lock_guard<std::mutex> sk(s.sink_mu);
        s.sink.end_repeat();
        return;
    }
    uint64_t req = ++s.flush_req;
    s.data_cv.notify_one();
    s.done_cv.wait(lk, [&] { return s.flush_done >= req || !s.running; });
}

void stop_writer() {
    State& s = state();
    std::unique_lock<std::mutex> lk(s.mu);
    if (!s.running) {
        s.sync = true;
        std::lock_guard<std::mutex> sk(s.sink_mu);
        s.sink.end_repeat();
        return;
    }
    s.stop = true;
    s.paused = false;
    s.data_cv.notify_one();
    pthread_t t = s.writer;
    s.done_cv.wait(lk, [&] { return !s.running; });
    s.sync = true;
    lk.unlock();
    pthread_join(t, nullptr);
}

// Async-signal-safe: "<prio>ident: text" datagrams to the syslog socket.
void syslog_from_signal(const char* ident, const State& s, uint32_t from, uint32_t to) {
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return;
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, "/dev/log", sizeof "/dev/log");
    if (connect(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        close(sock);
        return;
    }
    char msg[kTextMax + 128];
    while (from != to) {
        const char* at = s.ring + (from & (kQueueBytes - 1));
        RecordHead h;
        memcpy(&h, at, sizeof h);
        from += aligned(sizeof h + h.size);
        if (h.level == kPadding) continue;
        size_t n = 0;
        int prio = syslog_priority(h.level);
        char digits[12];
        size_t d = 0;
        do {
            digits[d++] = static_cast<char>('0' + prio % 10);
            prio /= 10;
        } while (prio > 0);
        msg[n++] = '<';
        while (d > 0) msg[n++] = digits[--d];
        msg[n++] = '>';
        size_t il = strnlen(ident, 63);
        memcpy(msg + n, ident, il);
        n += il;
        msg[n++] = ':';
        msg[n++] = ' ';
        size_t tl = std::min<size_t>(h.size - h.text_off - 1, sizeof msg - n);
        memcpy(msg + n, at + sizeof h + h.text_off, tl);
        n += tl;
        ssize_t w = send(sock, msg, n, MSG_NOSIGNAL);
        (void)w;
    }
    close(sock);
}

void on_signal(int sig) {
    log_flush_from_signal();
    // Then the earlier action (a program's own handler, or the default) takes it.
    if (sig > 0 && sig < NSIG) sigaction(sig, &g_prev_action[sig], nullptr);
    raise(sig);
}

void install_handler(int sig, bool only_default) {
    struct sigaction sa, old;
    if (sigaction(sig, nullptr, &old) != 0) return;
    if (only_default && ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)) return;
    g_prev_action[sig] = old;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigfillset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void fork_prepare() {
    State& s = state();
    s.mu.lock();
    s.sink_mu.lock();
}

void fork_parent() {
    State& s = state();
    s.sink_mu.unlock();
    s.mu.unlock();
}

// The child has no writer thread: it writes its own lines at once, and leaves
// what was queued to the parent. Its locks and conditions are made new: the
// copies may still count the parent's threads as waiters.
void fork_child() {
    State& s = state();
    new (&s.data_cv) std::condition_variable;
    new (&s.room_cv) std::condition_variable;
    new (&s.done_cv) std::condition_variable;
    new (&s.mu) std::mutex;
    new (&s.sink_mu) std::mutex;
    s.pid = getpid();
    s.running = false;
    s.stop = false;
    s.paused = false;
    s.sync = true;
    s.blocked = 0;
    s.writer_idle = false;
    s.claimed = s.head.load();
    s.written = s.head.load();
    s.flush_done = s.flush_req;
    s.sink.forget_repeat();
}

void spawn_writer_locked(State& s) {
    // The writer takes no signal: a program that waits for SIGTERM in a
    // thread of its own must keep getting it.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    s.running = pthread_create(&s.writer, nullptr, writer_main, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    s.sync = !s.running;
    s.stop = false;
}

void start_locked(State& s) {
    if (s.started) return;
    s.started = true;
    pthread_atfork(fork_prepare, fork_parent, fork_child);
    for (int sig : kFatalSignals) install_handler(sig, false);
    // A stop signal is taken only where it would end the process unseen: a
    // program's own handler may go on logging.
    for (int sig : kStopSignals) install_handler(sig, true);
    atexit(stop_writer);
    spawn_writer_locked(s);
}

// Puts one formatted line in the ring; `lk` holds s.mu.
void enqueue_locked(State& s, std::unique_lock<std::mutex>& lk, const char* line, size_t size,
                    uint8_t level, uint8_t text_off) {
    uint32_t need = aligned(sizeof(RecordHead) + size);
    auto fits = [&] {
        uint32_t pos = s.head & (kQueueBytes - 1);
        uint32_t pad = pos + need > kQueueBytes ? kQueueBytes - pos : 0;
        return kQueueBytes - (s.head - s.written) >= pad + need;
    };
    if (!fits()) {
        ++s.blocked;
        s.data_cv.notify_one();
        s.room_cv.wait(lk, [&] { return fits() || !s.running; });
        --s.blocked;
        if (!s.running) {
            std::lock_guard<std::mutex> sk(s.sink_mu);
            s.sink.write({{line, size, level, text_off}}, mono_ms());
            return;
        }
    }
    uint32_t head = s.head;
    uint32_t pos = head & (kQueueBytes - 1);
    if (pos + need > kQueueBytes) {
        RecordHead pad{static_cast<uint16_t>(kQueueBytes - pos - sizeof(RecordHead)), kPadding, 0};
        memcpy(s.ring + pos, &pad, sizeof pad);
        head += kQueueBytes - pos;
        pos = 0;
    }
    RecordHead h{static_cast<uint16_t>(size), level, text_off};
    memcpy(s.ring + pos, &h, sizeof h);
    memcpy(s.ring + pos + sizeof h, line, size);
    s.head.store(head + need, std::memory_order_release);
    // A gathering writer is woken only when the queue fills up.
    if (s.writer_idle || urgent_locked(s)) s.data_cv.notify_one();
}

}  // namespace

void log_init(const char* program) {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    s.program = program ? program : "";
}

void log_to_stderr(bool on) {
    g_stderr = on;
}

void log_vmessage(LogLevel level, const char* fmt, va_list ap) {
    State& s = state();
    std::string spill;
    const std::string_view root = log_root(spill);
    uint8_t lv = static_cast<uint8_t>(level);
    // The line is formed in place: head, then the text (masked only when it
    // may hold a secret, which most lines do not), then its line end.
    char line[kHeadMax + kTextMax + 1];
    size_t h = root.empty() ? 0 : format_head(line, lv, s.pid);
    char* text = line + h;
    int n = vsnprintf(text, kTextMax, fmt, ap);
    if (n < 0) return;
    size_t t = std::min<size_t>(static_cast<size_t>(n), kTextMax - 1);
    if (may_hold_secrets(std::string_view(text, t))) {
        std::string masked = mask_secrets(std::string_view(text, t));
        while (!masked.empty() && (masked.back() == '\n' || masked.back() == '\r'))
            masked.pop_back();
        t = std::min(masked.size(), kTextMax - 1);
        memcpy(text, masked.data(), t);
    } else {
        while (t > 0 && (text[t - 1] == '\n' || text[t - 1] == '\r')) --t;
    }
    for (size_t i = 0; i < t; ++i) {
        if (may_be_control(static_cast<unsigned char>(text[i]))) {
            t = escape_in_place(text, t, kTextMax - 1);
            break;
        }
    }
    text[t] = '\n';
    size_t size = h + t + 1;

    if (g_stderr) {
        ssize_t w = write(STDERR_FILENO, text, t + 1);
        (void)w;
    }

    std::unique_lock<std::mutex> lk(s.mu);
    start_locked(s);
    const char* program = s.program.empty() ? default_program().c_str() : s.program.c_str();
    if (root != s.target_root || s.target_program != program) {
        // What was queued for the old file goes there first.
        flush_locked(s, lk);
        s.target_root = std::string(root);
        s.target_program = program;
        std::lock_guard<std::mutex> sk(s.sink_mu);
        s.sink.set_target(s.target_root, s.target_program);
    }
    if (s.sync) {
        std::lock_guard<std::mutex> sk(s.sink_mu);
        s.sink.write({{line, size, lv, static_cast<uint8_t>(h)}}, mono_ms());
        return;
    }
    enqueue_locked(s, lk, line, size, lv, static_cast<uint8_t>(h));
}

void log_message(LogLevel level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    log_vmessage(level, fmt, ap);
    va_end(ap);
}

void log_flush() {
    State& s = state();
    std::unique_lock<std::mutex> lk(s.mu);
    flush_locked(s, lk);
}

void log_flush_from_signal() {
    State* s = g_state.load();
    if (!s || s->dying.exchange(true)) return;
    // Let a write the writer has begun end first, unless this is the writer.
    if (!pthread_equal(pthread_self(), s->writer)) {
        for (int i = 0; i < 500 && s->written.load() != s->claimed.load(); ++i) {
            struct timespec ts = {0, 1000000};
            nanosleep(&ts, nullptr);
        }
    }
    uint32_t from = s->written.load(), to = s->head.load(std::memory_order_acquire);
    if (from == to) return;
    const char* path = s->sink.path_c();
    if (!path[0]) {
        syslog_from_signal(s->sink.ident_c(), *s, from, to);
        return;
    }
    int fd = s->sink.fd();
    bool own = fd < 0;
    if (own) fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
    if (fd < 0) return;
    while (from != to) {
        const char* at = s->ring + (from & (kQueueBytes - 1));
        RecordHead h;
        memcpy(&h, at, sizeof h);
        from += aligned(sizeof h + h.size);
        if (h.level == kPadding) continue;
        ssize_t w = write(fd, at + sizeof h, h.size);
        (void)w;
    }
    if (own) close(fd);
}

namespace log_test {

void pause_writer(bool on) {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    start_locked(s);
    s.paused = on;
    s.data_cv.notify_one();
}

void restart_writer_in_child() {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    start_locked(s);
    if (!s.running) spawn_writer_locked(s);
}

int blocked_callers() {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    return s.blocked;
}

void set_reopen_check_ms(int ms) {
    State& s = state();
    std::lock_guard<std::mutex> sk(s.sink_mu);
    s.sink.set_check_interval(ms);
}

}  // namespace log_test

}  // namespace common
