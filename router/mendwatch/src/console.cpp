#include "console.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "common/device_path.h"
#include "common/log.h"

namespace mendwatch {

namespace {
std::atomic<int> g_target{kStdioNull};
std::mutex g_print_mutex;  // keeps one message whole on stdout; taken last
}  // namespace

void watch_print(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    {
        std::lock_guard<std::mutex> lk(g_print_mutex);
        fputs("[mendwatch]:", stdout);
        fputs(buf, stdout);
        fflush(stdout);
    }
    LOG_I("[mendwatch]:%s", buf);
}

int stdio_target() {
    return g_target;
}

void stdio_redirect(int target) {
    const char* dev = target == kStdioConsole ? "/dev/console" : "/dev/null";
    int fd = open(device_path(dev).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;  // tried again on the next pass
    std::lock_guard<std::mutex> lk(g_print_mutex);
    fflush(stdout);
    fflush(stderr);
    dup2(fd, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    if (fd > STDERR_FILENO) close(fd);
    g_target = target;
}

void console_switch_check() {
    FILE* f = fopen(device_path("/tmp/mendwatch").c_str(), "re");
    if (f) {
        if (g_target != kStdioConsole) stdio_redirect(kStdioConsole);
        fclose(f);
    } else if (g_target != kStdioNull) {
        stdio_redirect(kStdioNull);
    }
}

}  // namespace mendwatch
