#include "console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "common/device_path.h"
#include "common/log.h"
#include "common/text.h"

namespace mendwatch {

namespace {
std::atomic<int> g_target{kStdioNull};
std::mutex g_print_mutex;  // keeps one message whole on stdout; taken last

// One message to standard output. The console is opened non-blocking: a console
// that takes nothing more loses the message (the log keeps it) rather than
// stopping the thread that prints, and every thread that waits for it.
void write_out(const std::string& line) {
    size_t off = 0;
    while (off < line.size()) {
        ssize_t w = write(STDOUT_FILENO, line.data() + off, line.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        off += static_cast<size_t>(w);
    }
}
}  // namespace

void watch_print(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // Names and words from /proc are outside text: escaped as in the log, so that
    // none starts a line of its own or drives the console. The message's own
    // line end stays.
    std::string_view text(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
    bool line_end = !text.empty() && text.back() == '\n';
    if (line_end) text.remove_suffix(1);
    std::string line = "[mendwatch]:" + common::escape_controls(text) + (line_end ? "\n" : "");
    {
        std::lock_guard<std::mutex> lk(g_print_mutex);
        write_out(line);
    }
    LOG_I("[mendwatch]:%s", buf);
}

int stdio_target() {
    return g_target;
}

void stdio_redirect(int target) {
    const char* dev = target == kStdioConsole ? "/dev/console" : "/dev/null";
    int fd = open(device_path(dev).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;  // tried again on the next pass
    std::lock_guard<std::mutex> lk(g_print_mutex);
    dup2(fd, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    if (fd > STDERR_FILENO) close(fd);
    g_target = target;
}

// /tmp/mendwatch counts only as a plain file of its own: a link is not followed
// and a FIFO is never waited on.
bool console_file_present() {
    int fd = open(device_path("/tmp/mendwatch").c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool plain = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return plain;
}

void console_switch_check() {
    if (console_file_present()) {
        if (g_target != kStdioConsole) stdio_redirect(kStdioConsole);
    } else if (g_target != kStdioNull) {
        stdio_redirect(kStdioNull);
    }
}

}  // namespace mendwatch
