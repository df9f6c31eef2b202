#include "common/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "common/device_path.h"
#include "common/mask.h"

namespace common {
namespace {

std::mutex g_log_mutex;  // guards g_program
std::string g_program;
std::atomic<bool> g_stderr{false};

const char* level_name(LogLevel l) {
    switch (l) {
        case LogLevel::Debug:
            return "D";
        case LogLevel::Info:
            return "I";
        case LogLevel::Warning:
            return "W";
        case LogLevel::Error:
            return "E";
    }
    return "?";
}

int syslog_priority(LogLevel l) {
    switch (l) {
        case LogLevel::Debug:
            return LOG_USER | LOG_DEBUG;
        case LogLevel::Info:
            return LOG_USER | LOG_INFO;
        case LogLevel::Warning:
            return LOG_USER | LOG_WARNING;
        case LogLevel::Error:
            return LOG_USER | LOG_ERR;
    }
    return LOG_USER | LOG_DEBUG;
}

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

void make_parents(const std::string& path) {
    for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1))
        mkdir(path.substr(0, p).c_str(), 0755);
}

}  // namespace

void log_init(const char* program) {
    std::lock_guard<std::mutex> lk(g_log_mutex);
    g_program = program ? program : "";
}

void log_to_stderr(bool on) {
    g_stderr = on;
}

void log_vmessage(LogLevel level, const char* fmt, va_list ap) {
    char buf[4096];
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    if (n < 0) return;
    std::string line = mask_secrets(std::string_view(buf, std::min<size_t>(n, sizeof buf - 1)));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();

    std::string root = device_root();
    if (root.empty()) {
        syslog(syslog_priority(level), "%s", line.c_str());
    } else {
        std::string program;
        {
            std::lock_guard<std::mutex> lk(g_log_mutex);
            program = g_program.empty() ? default_program() : g_program;
        }
        std::string path = root + "/var/log/" + program + ".log";
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        char head[64];
        struct tm tm;
        localtime_r(&ts.tv_sec, &tm);
        size_t h = strftime(head, sizeof head, "%H:%M:%S", &tm);
        snprintf(head + h, sizeof head - h, ".%03ld %s [%d] ", ts.tv_nsec / 1000000,
                 level_name(level), static_cast<int>(getpid()));
        std::string out = std::string(head) + line + "\n";
        int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 && errno == ENOENT) {
            make_parents(path);
            fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        }
        if (fd >= 0) {
            // One write per line keeps lines of several processes whole.
            ssize_t w = write(fd, out.data(), out.size());
            (void)w;
            close(fd);
        }
    }
    if (g_stderr) {
        std::string out = line + "\n";
        ssize_t w = write(STDERR_FILENO, out.data(), out.size());
        (void)w;
    }
}

void log_message(LogLevel level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    log_vmessage(level, fmt, ap);
    va_end(ap);
}

}  // namespace common
