#include "cellsvc/proto.h"

#include <cstring>

namespace cellsvc {

const char* at_status_name(AtStatus s) {
    switch (s) {
        case AtStatus::Ok:
            return "ok";
        case AtStatus::Error:
            return "error";
        case AtStatus::Prompt:
            return "prompt";
        case AtStatus::Timeout:
            return "timeout";
        case AtStatus::Down:
            return "down";
    }
    return "down";
}

bool at_status_from_name(std::string_view name, AtStatus& out) {
    for (AtStatus s :
         {AtStatus::Ok, AtStatus::Error, AtStatus::Prompt, AtStatus::Timeout, AtStatus::Down}) {
        if (name == at_status_name(s)) {
            out = s;
            return true;
        }
    }
    return false;
}

namespace {
bool starts_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}
}  // namespace

FinalKind classify_final(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line == "OK") return FinalKind::Ok;
    if (line == "> " || line == ">") return FinalKind::Prompt;
    static constexpr std::string_view kErrors[] = {"ERROR", "NO CARRIER", "NO DIALTONE", "BUSY",
                                                   "NO ANSWER"};
    for (auto e : kErrors)
        if (line == e) return FinalKind::Error;
    if (starts_with(line, "+CME ERROR:") || starts_with(line, "+CMS ERROR:"))
        return FinalKind::Error;
    return FinalKind::None;
}

bool valid_store(std::string_view name) {
    return name == "cfg" || name == "prof" || name == "sms" || name == "data";
}

bool valid_key(std::string_view key) {
    if (key.empty() || key.size() > 63) return false;
    for (char c : key) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string escape_value(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (char c : v) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string unescape_value(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        char n = v[++i];
        out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    }
    return out;
}

std::string encode_frame(std::string_view payload) {
    std::string out;
    uint32_t n = uint32_t(payload.size());
    out += char((n >> 24) & 0xff);
    out += char((n >> 16) & 0xff);
    out += char((n >> 8) & 0xff);
    out += char(n & 0xff);
    out.append(payload);
    return out;
}

bool take_frame(std::string& buf, std::string& payload, bool& bad) {
    bad = false;
    if (buf.size() < 4) return false;
    uint32_t n = (uint32_t(uint8_t(buf[0])) << 24) | (uint32_t(uint8_t(buf[1])) << 16) |
                 (uint32_t(uint8_t(buf[2])) << 8) | uint32_t(uint8_t(buf[3]));
    if (n > kMaxFrame) {
        bad = true;
        return false;
    }
    if (buf.size() < 4 + size_t(n)) return false;
    payload.assign(buf, 4, n);
    buf.erase(0, 4 + size_t(n));
    return true;
}

bool parse_message(std::string_view payload, Message& out) {
    out = Message{};
    size_t nl = payload.find('\n');
    std::string_view head = payload.substr(0, nl);
    if (nl != std::string_view::npos) out.body = std::string(payload.substr(nl + 1));
    std::vector<std::string> words;
    size_t i = 0;
    while (i < head.size()) {
        while (i < head.size() && head[i] == ' ') ++i;
        size_t j = i;
        while (j < head.size() && head[j] != ' ') ++j;
        if (j > i) words.emplace_back(head.substr(i, j - i));
        i = j;
    }
    if (words.size() < 2) return false;
    const std::string& s = words[0];
    if (s.empty() || s.size() > 9) return false;
    uint32_t seq = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        seq = seq * 10 + uint32_t(c - '0');
    }
    out.seq = seq;
    out.op = words[1];
    out.args.assign(words.begin() + 2, words.end());
    return true;
}

std::string format_message(const Message& m) {
    std::string out = std::to_string(m.seq) + " " + m.op;
    for (const auto& a : m.args) out += " " + a;
    out += "\n";
    out += m.body;
    return out;
}

std::map<std::string, std::string> parse_pairs(std::string_view body) {
    std::map<std::string, std::string> kv;
    size_t i = 0;
    while (i < body.size()) {
        size_t nl = body.find('\n', i);
        if (nl == std::string_view::npos) nl = body.size();
        std::string_view line = body.substr(i, nl - i);
        size_t eq = line.find('=');
        if (eq != std::string_view::npos && valid_key(line.substr(0, eq)))
            kv[std::string(line.substr(0, eq))] = unescape_value(line.substr(eq + 1));
        i = nl + 1;
    }
    return kv;
}

std::string format_pairs(const std::map<std::string, std::string>& kv) {
    std::string out;
    for (const auto& [k, v] : kv) out += k + "=" + escape_value(v) + "\n";
    return out;
}

}  // namespace cellsvc
