#include "libubox/ulog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/log.h"

namespace {

int g_channels = ULOG_STDIO;
int g_threshold = LOG_DEBUG;
std::string g_ident;

common::LogLevel level_for(int priority) {
    if (priority <= LOG_ERR) return common::LogLevel::Error;
    if (priority == LOG_WARNING) return common::LogLevel::Warning;
    if (priority <= LOG_INFO) return common::LogLevel::Info;
    return common::LogLevel::Debug;
}

}  // namespace

extern "C" {

void ulog_open(int channels, int facility, const char* ident) {
    (void)facility;
    g_channels = channels;
    g_ident = ident ? ident : "";
    if (!g_ident.empty()) common::log_init(g_ident.c_str());
}

void ulog_close(void) {
    g_channels = ULOG_STDIO;
}

void ulog_threshold(int threshold) {
    g_threshold = threshold;
}

void ulog(int priority, const char* fmt, ...) {
    if ((priority & LOG_PRIMASK) > g_threshold) return;
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // The system log (and, on a build host, the program's log file) goes
    // through the one logging path; the kernel log is not ours to write.
    if (g_channels & (ULOG_SYSLOG | ULOG_KMSG))
        common::log_message(level_for(priority & LOG_PRIMASK), "%s", buf);
    if (g_channels & ULOG_STDIO) {
        fputs(buf, stderr);
        size_t n = std::char_traits<char>::length(buf);
        if (n == 0 || buf[n - 1] != '\n') fputc('\n', stderr);
    }
}

}  // extern "C"
