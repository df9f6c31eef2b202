#include "mc_mobile/mc_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/device_path.h"
#include "common/log.h"
#include "common/text.h"

int mc_printf_on = 1;
int g_mc_log_level = 7;
int g_mc_dial_log_level = 5;

namespace {

constexpr const char kBold[] = "\33[1m";
constexpr const char kPlain[] = "\33[0m";

// The build host's copy of a line, without the console's colour codes and line ends.
void mirror_to_log_file(common::LogLevel level, std::string line) {
    if (!common::on_build_host()) return;
    size_t pos;
    while ((pos = line.find(kBold)) != std::string::npos) line.erase(pos, sizeof kBold - 1);
    while ((pos = line.find(kPlain)) != std::string::npos) line.erase(pos, sizeof kPlain - 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    common::log_message(level, "%s", line.c_str());
}

// A line for standard output or the console, escaped as the log file escapes it
// (peers' and the module's texts may hold line ends and terminal controls): the
// line's own end and the console's colour codes around it stay.
std::string escaped_line(std::string line) {
    std::string head, tail;
    auto take_line_ends = [&] {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            tail.insert(tail.begin(), line.back());
            line.pop_back();
        }
    };
    take_line_ends();
    const size_t plain = sizeof kPlain - 1, bold = sizeof kBold - 1;
    if (line.size() >= plain && line.compare(line.size() - plain, plain, kPlain) == 0) {
        tail.insert(0, kPlain);
        line.erase(line.size() - plain);
        take_line_ends();
    }
    if (line.compare(0, bold, kBold) == 0) {
        head = kBold;
        line.erase(0, bold);
    }
    return head + common::escape_controls(line) + tail;
}

common::LogLevel common_level(int level) {
    if (level <= MC_LOG_ERR) return common::LogLevel::Error;
    if (level < MC_LOG_NOTICE) return common::LogLevel::Warning;
    if (level <= MC_LOG_INFO) return common::LogLevel::Info;
    return common::LogLevel::Debug;
}

}  // namespace

void mc_log(int level, const char* fmt, ...) {
    if (level > g_mc_dial_log_level) return;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    fputs(escaped_line(buf).c_str(), stdout);
    fflush(stdout);
    mirror_to_log_file(common_level(level), buf);
}

void mc_console_printf(const char* fmt, ...) {
    if (!mc_printf_on) return;
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::string line = escaped_line(buf) + "\r\n";
    // The device itself, no shell; on a build host the root's dev/console, never the host's.
    // Non-blocking: a console that takes nothing more loses the line (the log keeps
    // it) rather than stopping the daemon.
    int fd = open(device_path("/dev/console").c_str(),
                  O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t w = write(fd, line.data(), line.size());
        (void)w;
        close(fd);
    }
    mirror_to_log_file(common::LogLevel::Info, buf);
}

namespace {
uint32_t (*g_uptime_source)() = nullptr;
}

void mc_set_uptime_source(uint32_t (*source)()) {
    g_uptime_source = source;
}

uint32_t mc_uptime_seconds() {
    if (g_uptime_source) return g_uptime_source();
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return static_cast<uint32_t>(ts.tv_sec);
}
