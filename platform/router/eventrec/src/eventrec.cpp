#include "eventrec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <string>

#include "common/device_path.h"

namespace {

constexpr int kMaxValues = 16;  // a list without its end tag stops here

// Tabs and line ends would break the one-line record.
void append_clean(std::string& out, const char* s) {
    if (!s) {
        out += "(null)";
        return;
    }
    for (; *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    }
}

void make_parents(const std::string& path) {
    for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1))
        mkdir(path.substr(0, p).c_str(), 0755);
}

}  // namespace

extern "C" int _log(int module, int level, int flag, const char* fmt, ...) {
    std::string line =
        std::to_string(module) + '\t' + std::to_string(level) + '\t' + std::to_string(flag) + '\t';
    append_clean(line, fmt);
    va_list ap;
    va_start(ap, fmt);
    for (int i = 0; i < kMaxValues; ++i) {
        int tag = va_arg(ap, int);
        if (tag == EVENTREC_STR) {
            line += '\t';
            append_clean(line, va_arg(ap, const char*));
        } else if (tag == EVENTREC_INT) {
            line += '\t';
            line += std::to_string(va_arg(ap, int));
        } else {
            break;  // EVENTREC_END, or a tag this build does not know
        }
    }
    va_end(ap);
    line += '\n';

    std::string path = device_path("/var/log/eventrec.log");
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ENOENT) {
        make_parents(path);
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd < 0) return -1;
    // One write per event keeps lines of several threads whole.
    ssize_t w = write(fd, line.data(), line.size());
    close(fd);
    return w == static_cast<ssize_t>(line.size()) ? 0 : -1;
}
