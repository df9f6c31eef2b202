#include "procfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace mendwatch {

std::optional<std::string> read_file(const std::string& path, size_t max_bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[4096];
    while (out.size() < max_bytes) {
        size_t want = std::min(sizeof buf, max_bytes - out.size());
        ssize_t n = read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

std::vector<std::string> split_words(const std::string& text, size_t max_len) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) words.push_back(text.substr(start, std::min(i - start, max_len)));
    }
    return words;
}

std::optional<long> leading_number(const std::string& word) {
    const char* s = word.c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (end == s) return std::nullopt;
    if (errno == ERANGE) v = v < 0 ? LONG_MIN : LONG_MAX;
    return v;
}

namespace {

// An unsigned field of the stat line, kept to its low 32 bits as the device's
// unsigned long would be.
bool stat_number(const std::string& word, uint32_t& out) {
    if (word.empty()) return false;
    size_t i = word[0] == '-' ? 1 : 0;
    if (i >= word.size()) return false;
    unsigned long long v = 0;
    for (; i < word.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(word[i]))) return false;
        v = v * 10 + static_cast<unsigned>(word[i] - '0');
    }
    out = static_cast<uint32_t>(word[0] == '-' ? (0 - v) : v);
    return true;
}

}  // namespace

StatParse parse_proc_stat(const std::string& text, proc_stat_fields& out) {
    size_t open_paren = text.find('(');
    size_t close_paren = text.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos ||
        close_paren < open_paren)
        return StatParse::NoName;
    // Fields from the state (field 3) on.
    std::vector<std::string> f = split_words(text.substr(close_paren + 1), 255);
    // state ppid ... utime(14) stime(15) ... rss(24)
    constexpr size_t kFirst = 3;
    if (f.size() < 24 - kFirst + 1) return StatParse::Malformed;
    uint32_t ppid, utime, stime, rss;
    if (!stat_number(f[4 - kFirst], ppid) || !stat_number(f[14 - kFirst], utime) ||
        !stat_number(f[15 - kFirst], stime) || !stat_number(f[24 - kFirst], rss))
        return StatParse::Malformed;
    size_t len = std::min<size_t>(close_paren - open_paren - 1, kProcNameLen - 1);
    std::memset(out.name, 0, sizeof out.name);
    std::memcpy(out.name, text.data() + open_paren + 1, len);
    out.ppid = static_cast<int32_t>(ppid);
    out.cpu_ticks = utime + stime;
    out.rss_pages = rss;
    return StatParse::Filled;
}

std::optional<uint32_t> parse_cpu_total(const std::string& text) {
    std::string first = text.substr(0, text.find('\n'));
    std::vector<std::string> w = split_words(first);
    if (w.size() < 5) return std::nullopt;
    uint32_t sum = 0;
    for (size_t i = 1; i <= 4; ++i) {
        uint32_t v;
        if (!stat_number(w[i], v) || w[i][0] == '-') return std::nullopt;
        sum += v;  // wraps like the device's 32-bit counter
    }
    return sum;
}

long parse_meminfo_total(const std::string& text) {
    std::vector<std::string> w = split_words(text);
    size_t i = 0;
    while (i + 1 < w.size()) {
        const std::string& name = w[i];
        std::optional<long> v = leading_number(w[i + 1]);
        if (!v) return 0;
        if (name.find("MemTotal") != std::string::npos) return *v;
        i += 2;
        if (i < w.size() && w[i] == "kB") ++i;
    }
    return 0;
}

std::optional<zone_pages> parse_zoneinfo(const std::string& text) {
    std::vector<std::string> w = split_words(text);
    size_t i = 0;
    while (i < w.size() && w[i].find("pages") == std::string::npos) ++i;
    if (i == w.size()) return std::nullopt;
    ++i;
    zone_pages z;
    bool have_free = false, have_min = false;
    for (; i + 1 < w.size(); i += 2) {
        std::optional<long> v = leading_number(w[i + 1]);
        if (!v) return std::nullopt;
        const std::string& word = w[i];
        if (word.find("low") != std::string::npos) {
            z.low = *v;
            if (!have_free || !have_min) return std::nullopt;
            return z;
        }
        if (word.find("free") != std::string::npos) {
            z.free = *v;
            have_free = true;
        }
        if (word.find("min") != std::string::npos) {
            z.min = *v;
            have_min = true;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, int>> parse_signalinfo(const std::string& text) {
    std::vector<std::pair<std::string, int>> pairs;
    std::vector<std::string> w = split_words(text);
    for (size_t i = 0; i + 1 < w.size(); i += 2) {
        std::optional<long> sig = leading_number(w[i + 1]);
        if (!sig || *sig < INT_MIN || *sig > INT_MAX) break;
        pairs.emplace_back(w[i], static_cast<int>(*sig));
    }
    return pairs;
}

std::string first_word(const std::string& text) {
    std::vector<std::string> w = split_words(text, 255);
    return w.empty() ? std::string() : w[0];
}

}  // namespace mendwatch
