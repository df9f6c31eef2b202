// The audio FIFOs: +KZPCMCLK tells the voice-band process the PCM clock, and
// +KZAUDTEST runs the SLIC loop test through the hub's FIFO (read by the
// listener thread here) and the SLIC test process's FIFO.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "at_api.h"
#include "at_numbers.h"
#include "at_port.h"
#include "at_timer.h"
#include "common/device_path.h"
#include "common/log.h"
#include "zor_audio.h"

std::atomic<int32_t> audtest_state{-1};

namespace {

constexpr int kMsgLen = static_cast<int>(sizeof(ZorPipeMsg));
constexpr int kBusy = 3;  // BUSY: a loop test is running
// How long a half-moved message may wait for the rest: a FIFO moves a
// 12-byte message whole, so only a broken peer leaves one half-way.
constexpr int kPipeStallMs = 1000;

// Guards the three audio test descriptors below and the listener's stop
// pipe; taken before the hand-over mutex, never inside it.
std::mutex g_fd_mutex;
int g_listen_fd = -1;                   // the listener's descriptor of the hub's FIFO
int g_at_fd = -1;                       // the hub's write descriptor of its FIFO
int g_slic_fd = -1;                     // the SLIC test process's FIFO
int g_stop_pipe[2] = {-1, -1};          // wakes the listener to end (tests)
bool g_listener_running = false;        // also guarded by g_fd_mutex
std::condition_variable g_listener_cv;  // with g_fd_mutex: the listener ended

// The loop-test hand-over from the listener to the waiting command.
std::mutex g_result_mutex;  // guards g_result and g_result_ready; taken alone
std::condition_variable g_result_cv;
int g_result = 0;
bool g_result_ready = false;

ZorPipeMsg make_msg(const char* tag, int type) {
    ZorPipeMsg m{};
    std::memcpy(m.tag, tag, 3);
    m.type = type;
    m.value = 0;
    return m;
}

void close_fd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// Opens a FIFO that another process reads (fails while none does) once, and
// writes one message to it; the caller holds g_fd_mutex.
int fifo_send_locked(int* fd, const char* device, int type, const char* what) {
    if (*fd < 0) {
        *fd = open(device_path(device).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (*fd < 0) {
            LOG_E("open pipe %s failed", device);
            return -5;
        }
    }
    ZorPipeMsg m = make_msg("TST", type);
    if (pipe_write_warning(*fd, &m, kMsgLen) < kMsgLen) {
        LOG_E("send %s pipe %d failed\n", what, type);
        return -1;
    }
    return 0;
}

int audtest_at_pipe_send(int type) {
    std::lock_guard<std::mutex> lk(g_fd_mutex);
    return fifo_send_locked(&g_at_fd, ZOR_AUDTEST_AT_PIPE, type, "at");
}
int audtest_slic_pipe_send(int type) {
    std::lock_guard<std::mutex> lk(g_fd_mutex);
    return fifo_send_locked(&g_slic_fd, ZOR_AUDTEST_SLIC_PIPE, type, "slic");
}

void audtest_pipe_drain(int fd) {
    char buf[16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        return;
    }
}

// Waits for the descriptor to take or give more bytes; false after the stall limit.
bool pipe_wait(int fd, short events) {
    struct pollfd p = {fd, events, 0};
    int r;
    do r = poll(&p, 1, kPipeStallMs);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

void tarvo_audio_test_thread(int fd, int stop_fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        LOG_E("audtest_at_pipe(%d) fcntl error.\n", fd);
    for (;;) {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        int r = poll(p, 2, 5000);
        if (r < 0) {
            if (errno != EINTR) LOG_E("audtest:select error %d\n", errno);
            continue;
        }
        if (r == 0) {
            LOG_D("audtest:select timeout at-pipe %d\n", fd);
            audtest_pipe_drain(fd);
            continue;
        }
        if (p[1].revents) break;
        if (!(p[0].revents & POLLIN)) continue;
        ZorPipeMsg m;
        int type = audtest_msg_type(&m, static_cast<size_t>(pipe_read_warning(fd, &m, kMsgLen)));
        switch (type) {
            case AUDTEST_SLIC_LOOP_REQ: {
                int res = audtest_slic_pipe_send(AUDTEST_SLIC_LOOP_FWD);
                audtest_event(1, res);
                LOG_I("AUDTEST_SLIC_LOOP_REQ result = %d.\n", res);
                break;
            }
            case AUDTEST_SLIC_RING_RSP:
                audtest_event(type, 0);
                LOG_I("AUDTEST_SLIC_RING_RSP result = %d.\n", 0);
                break;
            case AUDTEST_SLIC_HOOK_OFF_IND:
                audtest_event(type, 0);
                LOG_I("AUDTEST_SLIC_HOOK_OFF_IND result = %d.\n", 0);
                break;
            case AUDTEST_SLIC_HOOK_ON_IND:
                audtest_event(type, 0);
                LOG_I("AUDTEST_SLIC_HOOK_ON_IND result = %d.\n", 0);
                break;
            default:
                break;  // not a message of ours
        }
    }
    std::lock_guard<std::mutex> lk(g_fd_mutex);
    g_listener_running = false;
    g_listener_cv.notify_all();
}

int set_pcmclk(int v) {
    ZorAudioSettings& s = zor_audio_settings;
    std::lock_guard<std::mutex> lk(g_fd_mutex);
    // 0 is the record before start-up, never our FIFO.
    int fd = s.vbpipe_fd;
    if (fd <= 0) {
        fd = open(device_path(ZOR_VBPIPE_PATH).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            LOG_E("open pipe %s failed", ZOR_VBPIPE_PATH);
            return ZOR_AT_ERROR;
        }
        s.vbpipe_fd = fd;
    }
    ZorPipeMsg m = make_msg("VBC", v == 1 ? 21 : 22);
    if (write(fd, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) {
        // The reader has gone: the next command opens again, and fails
        // while none reads.
        LOG_E("write pipe %s failed: %s", ZOR_VBPIPE_PATH, strerror(errno));
        close(fd);
        s.vbpipe_fd = -1;
        return ZOR_AT_ERROR;
    }
    s.pcmclk = v;
    return ZOR_AT_OK;
}
int zor_at_exec_kzpcmclk(ATCmdContext* ctx) {
    return zor_audio_one_value(ctx, "(0-1)", 0, 1, zor_audio_settings.pcmclk, set_pcmclk);
}

int set_audtest(int v) {
    int state = audtest_state;
    if (v == 0) {
        if (state > 0) audtest_state = 0;
        return ZOR_AT_OK;
    }
    if (state == 3) {
        audtest_state = 0;
        return ZOR_AT_OK;
    }
    if (state == 1 || state == 2) return kBusy;
    return audtest_loop_request() < 0 ? ZOR_AT_ERROR : ZOR_AT_OK;
}
int zor_at_exec_kzaudtest(ATCmdContext* ctx) {
    return zor_audio_one_value(ctx, "(0-1)", 0, 1, audtest_state, set_audtest);
}

}  // namespace

ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZPCMCLK", zor_at_exec_kzpcmclk);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZAUDTEST", zor_at_exec_kzaudtest);

namespace {

// Moves exactly len bytes one way: write (data given) or read (buf given).
int pipe_move(int fd, const char* data, char* buf, int len) {
    bool out = data != nullptr;
    int done = 0, ret = 0;
    while (done < len) {
        size_t left = static_cast<size_t>(len - done);
        ret = static_cast<int>(out ? write(fd, data + done, left) : read(fd, buf + done, left));
        int err = errno;  // the log line may change errno
        if (ret > 0) {
            done += ret;
            continue;
        }
        if (ret < 0 && (err == EAGAIN || err == EINTR)) {
            if (out)
                LOG_W("pipe_write_warning: %d,ret is %d", fd, ret);
            else
                LOG_W("pipe_read_warning: %d,ret is %d", fd, ret);
            if (err == EINTR || pipe_wait(fd, out ? POLLOUT : POLLIN)) continue;
        }
        if (out)
            LOG_E("pipe write error %d,bytes read is %d", err, done);
        else
            LOG_E("pipe read error %d,bytes read is %d", err, done);
        break;
    }
    return done > 0 ? done : ret;
}

}  // namespace

int pipe_write_warning(int fd, const void* data, int len) {
    if (fd <= 0 || !data) return -1;
    return pipe_move(fd, static_cast<const char*>(data), nullptr, len);
}

int pipe_read_warning(int fd, void* buf, int len) {
    if (fd <= 0 || !buf) return 0;
    return pipe_move(fd, nullptr, static_cast<char*>(buf), len);
}

int audtest_msg_type(const void* data, size_t len) {
    if (!data || len != sizeof(ZorPipeMsg)) return -1;
    ZorPipeMsg m;
    std::memcpy(&m, data, sizeof m);
    if (std::memcmp(m.tag, "TST", 3) != 0 || m.type < 0) return -1;
    return m.type;
}

void audtest_event(int type, int value) {
    switch (type) {
        case 1: {
            std::lock_guard<std::mutex> lk(g_result_mutex);
            g_result = value;
            g_result_ready = true;
            g_result_cv.notify_all();
            break;
        }
        case AUDTEST_SLIC_RING_RSP:
            zor_at_urc_output(0, "\r\n+SLIC:RING\r\n", -1);
            break;
        case AUDTEST_SLIC_HOOK_OFF_IND:
            zor_at_urc_output(0, "\r\n+SLIC:ANSWER\r\n", -1);
            audtest_state = 2;
            break;
        case AUDTEST_SLIC_HOOK_ON_IND:
            zor_at_urc_output(0, "\r\n+SLIC:HANGUP\r\n", -1);
            audtest_state = 3;
            break;
        default:
            break;
    }
}

int audtest_init_at_routine() {
    std::lock_guard<std::mutex> lk(g_fd_mutex);
    if (g_listener_running) return 0;
    std::string path = device_path(ZOR_AUDTEST_AT_PIPE);
    if (access(path.c_str(), R_OK) != 0) {
        if (mkfifo(path.c_str(), 0666) != 0 && errno != EEXIST) {
            LOG_E("%s create audio fifo error %s\n", __func__, strerror(errno));
            return -1;
        }
        if (chmod(path.c_str(), 0666) != 0)
            LOG_E("%s Cannot set RW to \"%s\": %s", __func__, path.c_str(), strerror(errno));
    }
    // Read-write, so that the FIFO always has a writer and reads never see its end.
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        LOG_E("open pipe %s failed", ZOR_AUDTEST_AT_PIPE);
        if (fd >= 0) close(fd);
        return -1;
    }
    if (g_stop_pipe[0] < 0 && pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
        LOG_E("tarvo_audio_test_thread start failed...");
        close(fd);
        return -1;
    }
    try {
        std::thread(tarvo_audio_test_thread, fd, g_stop_pipe[0]).detach();
    } catch (const std::system_error&) {
        LOG_E("tarvo_audio_test_thread start failed...");
        close(fd);
        return -1;
    }
    g_listen_fd = fd;
    g_listener_running = true;
    return 0;
}

int audtest_loop_request() {
    if (audtest_state == -1) {
        // Idle only once the listener runs: a failed start is tried again.
        if (audtest_init_at_routine() != 0) return -5;
        audtest_state = 0;
    }
    {
        // A result that came after an earlier request gave up is not this one's.
        std::lock_guard<std::mutex> lk(g_result_mutex);
        g_result_ready = false;
        g_result = 0;
    }
    // On the timer's clock, so that tests move the 8 s on; counted from before
    // the request goes out, so that a clock moved on once the listener has the
    // request counts whole.
    struct timeval start;
    zor_timer_now(&start);
    if (audtest_at_pipe_send(AUDTEST_SLIC_LOOP_REQ) < 0) return -5;
    long long deadline = (start.tv_sec + ZOR_AUDTEST_WAIT_SEC) * 1000000LL + start.tv_usec;
    std::unique_lock<std::mutex> lk(g_result_mutex);
    while (!g_result_ready) {
        struct timeval now;
        zor_timer_now(&now);
        long long left = deadline - (now.tv_sec * 1000000LL + now.tv_usec);
        if (left <= 0) {
            audtest_state = 0;
            return -110;
        }
        g_result_cv.wait_for(lk, std::chrono::microseconds(left < 50000 ? left : 50000));
    }
    int result = g_result;
    g_result = 0;
    g_result_ready = false;
    audtest_state = result >= 0 ? 1 : 0;
    return result;
}

void zor_audio_reset_for_test() {
    zor_audio_release_cancel();
    {
        std::unique_lock<std::mutex> lk(g_fd_mutex);
        if (g_listener_running) {
            char b = 0;
            if (write(g_stop_pipe[1], &b, 1) != 1) LOG_E("listener stop failed");
            g_listener_cv.wait(lk, [] { return !g_listener_running; });
        }
        close_fd(&g_listen_fd);
        close_fd(&g_at_fd);
        close_fd(&g_slic_fd);
        close_fd(&g_stop_pipe[0]);
        close_fd(&g_stop_pipe[1]);
        int vb = zor_audio_settings.vbpipe_fd;
        if (vb > 0) close(vb);
    }
    audtest_state = -1;
    {
        std::lock_guard<std::mutex> lk(g_result_mutex);
        g_result = 0;
        g_result_ready = false;
    }
    ZorAudioSettings& s = zor_audio_settings;
    for (auto& v : s.volume) v = 0;
    for (auto& v : s.mai2sy) v = 0;
    s.path_first = s.path = s.micgain = s.clvl = s.vta = s.vbpipe_fd = s.pcmclk = 0;
}
