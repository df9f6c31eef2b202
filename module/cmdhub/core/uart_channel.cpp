#include "uart_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "at_port.h"
#include "cmd_hub.h"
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

UartChannel::UartChannel(CmdHub* hub) : hub_(hub) {}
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

int UartChannel::OpenUart() {
    LOG_D("%s: dev_uart=%s\n", "OpenUart", dev_.c_str());
    m_pc_read_fd = OpenDev(dev_, O_RDONLY);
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
    dev_ = hub_->GetUartDevice();
    while (OpenUart() != 0) {
        LOG_E("open uart error!retry it!");
        if (m_pc_read_fd >= 0) close(m_pc_read_fd.exchange(-1));
        if (m_pc_write_fd >= 0) close(m_pc_write_fd.exchange(-1));
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // A text with nothing ahead of it is written by the thread that has it;
    // the write thread takes what the port does not take at once.
    hub_->GetOutputQueue()->SetDirectWriter([this](const std::string& text) { return TryWrite(text); });
    LOG_D("create UartReadThreadFunc");
    std::thread([this] { UartReadThreadFunc(); }).detach();
    LOG_D("createSessionloop");
    std::thread([this] { UartWriteThreadFunc(); }).detach();
}

void UartChannel::UartReadThreadFunc() {
    LOG_D("UartReadThreadFunc");
    char buf[kReadChunk];
    for (;;) {
        if (m_pc_read_fd < 0) {
            LOG_D("reopen m_pc_read_fd here");
            m_pc_read_fd = OpenDev(dev_, O_RDONLY, false);
            // An absent device is retried at a gentle pace rather than in a spin.
            if (m_pc_read_fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        ssize_t n = read(m_pc_read_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            if (zor_at_port_input(hub_, buf, static_cast<int>(n))) continue;
            // NUL bytes the host sent are dropped, never a cut: a line keeps
            // its own end and is never glued to the next one.
            std::string text(buf, static_cast<size_t>(n));
            text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
            if (!text.empty()) hub_->GetInputQueue()->WriteData(text);
            continue;
        }
        LOG_E("read no host data from serial: %s\n", n < 0 ? strerror(errno) : "end of file");
        close(m_pc_read_fd.exchange(-1));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        m_pc_read_fd = OpenDev(dev_, O_RDONLY, false);
    }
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
    SessionQueue* q = hub_->GetOutputQueue();
    for (;;) {
        std::string text;
        q->ReadData(text);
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
