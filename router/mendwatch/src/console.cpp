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
#include "common/unique_fd.h"

namespace mendwatch {

namespace {
std::atomic<int> g_target{kStdioNull};
std::mutex g_print_mutex;  // keeps one message whole on the console; taken last
int g_print_fd = -1;       // this program's own prints; under g_print_mutex

// One message to the console. This program's prints have a descriptor of their
// own, opened non-blocking: a console that takes nothing more loses the message
// (the log keeps it) rather than stopping the thread that prints, and every
// thread that waits for it. Until the first redirect, standard output as given.
void write_out(const std::string& line) {
    common::write_all(g_print_fd >= 0 ? g_print_fd : STDOUT_FILENO, line);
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

// The device opened twice, so that the two open files keep their own status
// flags: standard input, output and error, which the programs this one starts
// inherit, block as on any console (a restart script's output waits for a slow
// console; one stuck for good is ended by the command time-out), while this
// program's own prints go through the second, non-blocking one. Both opens are
// non-blocking, so that the open itself never waits on the device.
void stdio_redirect(int target) {
    const std::string dev = device_path(target == kStdioConsole ? "/dev/console" : "/dev/null");
    const int flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = open(dev.c_str(), flags);
    if (fd < 0) return;  // tried again on the next pass
    int print_fd = open(dev.c_str(), flags);
    if (print_fd >= 0 && print_fd <= STDERR_FILENO) {
        // Kept clear of the standard descriptors that are set below.
        int moved = fcntl(print_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(print_fd);
        print_fd = moved;
    }
    int status = fcntl(fd, F_GETFL);
    if (print_fd < 0 || status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
        if (print_fd >= 0) close(print_fd);
        if (fd > STDERR_FILENO) close(fd);
        return;
    }
    std::lock_guard<std::mutex> lk(g_print_mutex);
    for (int std_fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fd == std_fd)
            fcntl(fd, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
        else
            dup2(fd, std_fd);
    }
    if (fd > STDERR_FILENO) close(fd);
    if (g_print_fd >= 0) close(g_print_fd);
    g_print_fd = print_fd;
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
