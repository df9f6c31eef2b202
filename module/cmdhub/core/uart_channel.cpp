#include "uart_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "at_port.h"
#include "common/device_path.h"
#include "common/log.h"
#include "session_queue.h"

namespace {

struct BaudRow {
    int speed;
    speed_t code;
};

const BaudRow kBaudTable[] = {
    {921600, B921600}, {460800, B460800}, {230400, B230400}, {115200, B115200},
    {38400, B38400},   {19200, B19200},   {9600, B9600},     {4800, B4800},
    {2400, B2400},     {1200, B1200},     {300, B300},
};

constexpr size_t kReadChunk = 1024;

// Set while the session takes a chunk it read that ends a line: the echo of
// that chunk may wait for the line's reply.
thread_local bool t_session_line = false;

// Marks host bytes in hand from before their read until they are queued.
class InHand {
public:
    explicit InHand(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~InHand() { flag_ = false; }
    InHand(const InHand&) = delete;
    InHand& operator=(const InHand&) = delete;

private:
    std::atomic<bool>& flag_;
};

}  // namespace

int SetRawDataSpeed(int fd, int speed, bool flush) {
    if (flush) tcflush(fd, TCIOFLUSH);
    struct termios tio;
    tcgetattr(fd, &tio);
    const BaudRow* row = nullptr;
    for (const auto& r : kBaudTable)
        if (r.speed == speed) {
            row = &r;
            break;
        }
    if (!row) {
        LOG_E("uart speed is wrong,speed=%d", speed);
        return -1;
    }
    cfsetispeed(&tio, row->code);
    cfsetospeed(&tio, row->code);
    LOG_D("%s: set speed=%d", "SetRawDataSpeed", speed);
    int rc = tcsetattr(fd, TCSANOW, &tio);
    if (rc != 0) LOG_E("%s: tcsetattr error:%s\n", "SetRawDataSpeed", strerror(errno));
    return rc;
}

UartChannel::UartChannel(std::string dev, SessionQueue* input, SessionQueue* output)
    : dev_(std::move(dev)), input_(input), output_(output) {}
UartChannel::~UartChannel() = default;

int UartChannel::OpenDev(const std::string& dev, int flags, bool flush) {
    int fd = open(device_path(dev).c_str(), flags | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        LOG_E("open dev uart error,err:%s", strerror(errno));
        return -1;
    }
    struct termios tio;
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tio.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
        tcsetattr(fd, TCSANOW, &tio);
    }
    SetRawDataSpeed(fd, 115200, flush);
    return fd;
}

int UartChannel::ReOpenDev(const std::string& dev, int flags, int limit) {
    LOG_D("%s:dev:%s,mode: %d, cnt:%d\n", "ReOpenDev", dev.c_str(), flags, limit);
    for (int i = 0; i < limit; ++i) {
        LOG_D("retry times is %d, reopen.", i);
        // A reopen keeps what the host sent and what is on its way to it.
        int fd = OpenDev(dev, flags, false);
        if (fd >= 0) return fd;
    }
    LOG_E("The failed times to open dev is exceeded the limit!");
    return -1;
}

// The read side waits in poll(), which both the read thread and the session
// may do; a read after it must then not block.
int UartChannel::OpenReadSide(bool flush) {
    int fd = OpenDev(dev_, O_RDONLY, flush);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

int UartChannel::OpenUart() {
    LOG_D("%s: dev_uart=%s\n", "OpenUart", dev_.c_str());
    m_pc_read_fd = OpenReadSide(true);
    if (m_pc_read_fd < 0) {
        LOG_E("%s: cannot open read serial\n", "OpenUart");
        return -1;
    }
    LOG_D("m_pc_read_fd number is %d", m_pc_read_fd.load());
    m_pc_write_fd = OpenDev(dev_, O_WRONLY | O_NONBLOCK);
    if (m_pc_write_fd < 0) {
        LOG_E("%s: cannot open write serial!", "OpenUart");
        return -1;
    }
    LOG_D("m_pc_write_fd number is %d", m_pc_write_fd.load());
    return 0;
}

void UartChannel::Start() {
    while (OpenUart() != 0) {
        LOG_E("open uart error!retry it!");
        if (m_pc_read_fd >= 0) close(m_pc_read_fd.exchange(-1));
        if (m_pc_write_fd >= 0) close(m_pc_write_fd.exchange(-1));
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    echo_timer_.reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!echo_timer_ || !read_watch_.add_wake(echo_timer_.get())) {
        LOG_E("no echo timer: every echo goes out at once");
        echo_timer_.reset();
    }
    // A text with nothing ahead of it is written by the thread that has it;
    // the write thread takes what the port does not take at once.
    output_->SetDirectWriter([this](const std::string& text) { return TryWrite(text); });
    // A session that waits for input reads the port itself: the bytes then
    // reach it without a hand-over between threads.
    input_->SetIdleSource([this](int wake_fd) { return SessionRead(wake_fd); });
    LOG_D("create UartReadThreadFunc");
    std::thread([this] { UartReadThreadFunc(); }).detach();
    LOG_D("createSessionloop");
    std::thread([this] { UartWriteThreadFunc(); }).detach();
}

// What the read thread does with the bytes it read (the session, when it
// read them, does the same).
void UartChannel::TakeHostBytes(char* buf, size_t n) {
    if (zor_at_port_input(buf, static_cast<int>(n))) return;
    // NUL bytes the host sent are dropped, never a cut: a line keeps
    // its own end and is never glued to the next one.
    std::string text(buf, n);
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    if (!text.empty()) input_->WriteData(text);
}

void UartChannel::UartReadThreadFunc() {
    LOG_D("UartReadThreadFunc");
    // While the session reads, this thread stands by: woken when the reading
    // comes back, it must not preempt the session on the way to its command.
    struct sched_param sp = {};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &sp);
    char buf[kReadChunk];
    for (;;) {
        int fd;
        {
            std::unique_lock<std::mutex> lk(read_mu_);
            fd = m_pc_read_fd;
            if (fd < 0 || read_watch_.watched() != fd) {
                reader_busy_ = true;
                lk.unlock();
                if (fd < 0) {
                    LOG_D("reopen m_pc_read_fd here");
                    fd = OpenReadSide(false);
                }
                if (fd >= 0 && !read_watch_.watch(fd)) LOG_E("cannot watch the host port");
                lk.lock();
                m_pc_read_fd = fd;
                reader_busy_ = false;
                lk.unlock();
                // An absent device is retried at a gentle pace rather than in a spin.
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
        }
        int woke = read_watch_.wait(-1);
        if (woke == common::InputWatch::kWake) {
            // An echo was held long enough: its line's reply is slow.
            uint64_t ticks;
            ssize_t got = read(echo_timer_.get(), &ticks, sizeof ticks);
            (void)got;
            output_->Release();
            continue;
        }
        if (woke <= 0 || session_reads_) continue;
        std::unique_lock<std::mutex> lk(read_mu_);
        // The session came meanwhile and takes these bytes itself; it arms
        // the watch again when it hands the reading back.
        if (session_reads_ || m_pc_read_fd != fd) continue;
        reader_busy_ = true;
        lk.unlock();
        ssize_t n = 0;
        int read_errno = 0;
        {
            InHand in_hand(bytes_in_hand_);
            n = read(fd, buf, sizeof buf);
            read_errno = errno;
            if (n > 0) TakeHostBytes(buf, static_cast<size_t>(n));
        }
        if (n <= 0 && (n == 0 || (read_errno != EINTR && read_errno != EAGAIN))) {
            errno = read_errno;
            LOG_E("read no host data from serial: %s\n", n < 0 ? strerror(errno) : "end of file");
            lk.lock();
            m_pc_read_fd = -1;
            lk.unlock();
            read_watch_.watch(-1);
            close(fd);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            // Watched at the top of the loop, as a new descriptor is.
            int again = OpenReadSide(false);
            lk.lock();
            m_pc_read_fd = again;
            reader_busy_ = false;
            continue;
        }
        lk.lock();
        reader_busy_ = false;
        read_watch_.arm();
    }
}

// The session's wait for input: it takes the reading over while the read
// thread has nothing in hand and the port is not in data mode (whose input
// procedures run on the read thread), reads one chunk as the read thread
// would, and hands the reading back before the chunk's commands run.
bool UartChannel::SessionRead(int wake_fd) {
    // Whatever the session wrote last went out with an echo it held; an
    // echo still held has no reply coming now.
    output_->Release();
    int fd;
    {
        std::lock_guard<std::mutex> lk(read_mu_);
        const ATPortRecord& port = zor_at_port_record();
        fd = m_pc_read_fd;
        if (fd < 0 || reader_busy_ || port.datamode_input || port.datamode_notify) return false;
        session_reads_ = true;
    }
    // The read thread sleeps on while the session reads.
    read_watch_.disarm();
    struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int r = poll(p, 2, -1);
    if (r > 0 && (p[1].revents & POLLIN)) {
        uint64_t count;
        ssize_t got = read(wake_fd, &count, sizeof count);
        (void)got;
    }
    // A port that hung up or failed is left to the read thread, which
    // reopens it; the session waits for its input as usual meanwhile.
    bool port_ok = r >= 0 || errno == EINTR;
    if (r > 0 && (p[0].revents & (POLLERR | POLLHUP | POLLNVAL))) port_ok = false;
    if (r > 0 && (p[0].revents & POLLIN)) {
        char buf[kReadChunk];
        InHand in_hand(bytes_in_hand_);
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            // CR, LF, or the Ctrl-Z or ESC that ends SMS text
            t_session_line =
                std::string_view(buf, static_cast<size_t>(n)).find_first_of("\r\n\x1a\x1b") !=
                std::string_view::npos;
            TakeHostBytes(buf, static_cast<size_t>(n));
            t_session_line = false;
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            port_ok = false;
        }
    }
    {
        std::lock_guard<std::mutex> lk(read_mu_);
        session_reads_ = false;
    }
    // Bytes that came meanwhile (or a hang-up) wake the read thread now.
    read_watch_.arm();
    return port_ok;
}

bool UartChannel::HostBytesUnread() {
    const ATPortRecord& port = zor_at_port_record();
    if (port.datamode_input || port.datamode_notify) return false;
    int fd = m_pc_read_fd;
    int unread = 0;
    if (fd >= 0 && ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) return true;
    return bytes_in_hand_;
}

void UartChannel::Echo(const std::string& text) {
    if (!t_session_line || !echo_timer_) {
        output_->WriteData(text);
        return;
    }
    // Not held (something is ahead of it): Hold has queued it already.
    if (!output_->Hold(text)) return;
    struct itimerspec in = {};
    in.it_value.tv_nsec = kEchoHoldMs * 1000000L;
    timerfd_settime(echo_timer_.get(), 0, &in, nullptr);
}

// Writes what the port takes without waiting; the count of bytes written.
size_t UartChannel::TryWrite(const std::string& text) {
    size_t off = 0;
    int fd = m_pc_write_fd;
    while (fd >= 0 && off < text.size()) {
        ssize_t w = write(fd, text.data() + off, text.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;  // a full or failing port is the write thread's to handle
        LOG_D("write m_pc_write_fd %d:%d\n", fd, static_cast<int>(w));
        off += static_cast<size_t>(w);
    }
    return off;
}

// Writes the text from `off` on, advancing it; false when the descriptor failed.
bool UartChannel::WriteAll(const std::string& text, size_t& off) {
    while (off < text.size()) {
        int fd = m_pc_write_fd;
        if (fd < 0) {
            LOG_E("write data to pc fail");
            return false;
        }
        ssize_t w = write(fd, text.data() + off, text.size() - off);
        LOG_D("write m_pc_write_fd %d:%d\n", fd, static_cast<int>(w));
        if (w > 0) {
            off += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            // The host is slow to read: wait for room rather than drop text.
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) > 0 && !(p.revents & (POLLERR | POLLHUP))) continue;
        }
        LOG_E("no data write: %d, %d, %s\n", static_cast<int>(w), errno, strerror(errno));
        return false;
    }
    return true;
}

void UartChannel::UartWriteThreadFunc() {
    LOG_D("UartWriteThreadFunc");
    for (;;) {
        std::string text;
        output_->ReadData(text);
        // A text stays first in line until it has been written: a failing
        // port (host gone) must not eat the replies queued behind it.
        size_t off = 0;
        while (!WriteAll(text, off)) {
            if (m_pc_write_fd >= 0) close(m_pc_write_fd.exchange(-1));
            m_pc_write_fd = ReOpenDev(dev_, O_WRONLY | O_NONBLOCK, 100);
            if (m_pc_write_fd >= 0) {
                LOG_D("Restart write m_pc_write_fd!");
            } else {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
    }
}
