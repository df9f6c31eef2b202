#include "data_settings.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "at_numbers.h"
#include "at_parser.h"

namespace {

std::string trim(const std::string& s, const char* cut) {
    size_t b = s.find_first_not_of(cut);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(cut) - b + 1);
}

bool all_digits(const std::string& s) {
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Fields after "<name>: ", split at commas outside quotes.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    size_t colon = line.find(':');
    if (colon == std::string::npos) return out;
    std::string cur;
    bool quoted = false;
    for (size_t i = colon + 1; i < line.size(); i++) {
        char c = line[i];
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            out.push_back(trim(cur, " "));
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(trim(cur, " "));
    return out;
}

}  // namespace

bool kzmapvlan_parse(int argc, const char* const* argv, int* cid, unsigned* vlan_id) {
    if (argc != 2) return false;
    long v[2];
    for (int i = 0; i < 2; i++) {
        std::string t = argv[i] ? argv[i] : "";
        if (t.size() > 9 || !all_digits(t)) return false;
        v[i] = t.empty() ? 0 : std::strtol(t.c_str(), nullptr, 10);
    }
    if (v[0] < 1 || v[0] > 6 || v[1] > 4094) return false;
    *cid = static_cast<int>(v[0]);
    *vlan_id = static_cast<unsigned>(v[1]);
    return true;
}

int kzmtu_from_cgcontrdp(const std::string& reply) {
    int mtu = 0;
    size_t p = 0;
    while (p < reply.size()) {
        size_t q = reply.find('\n', p);
        std::string line =
            trim(reply.substr(p, q == std::string::npos ? std::string::npos : q - p), "\r ");
        p = q == std::string::npos ? reply.size() : q + 1;
        if (line.rfind("+CGCONTRDP:", 0) != 0) continue;
        std::vector<std::string> f = fields(line);
        if (f.size() < 4 || f[3].empty()) continue;
        size_t dots = 0;
        for (char c : f[3]) dots += c == '.';
        if (dots == 31) continue;
        int v = 0;
        mtu = f.size() >= 13 && zor_at_str_to_dec(f[12].c_str(), &v) == 1 && v >= 0 && v <= 65535
                  ? v
                  : 0;
    }
    return mtu;
}

bool kzdhcpcfg_sub_name(const char* arg, std::string* name, int* sub_mode) {
    std::string t = trim(arg ? arg : "", " \"");
    for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int mode = ZOR_AT_MODE_EXEC;
    if (t.size() > 2 && t.compare(t.size() - 2, 2, "=?") == 0) {
        mode = ZOR_AT_MODE_TEST;
        t.resize(t.size() - 2);
    } else if (!t.empty() && t.back() == '?') {
        mode = ZOR_AT_MODE_READ;
        t.pop_back();
    }
    t = trim(t, " ");
    if (t.empty()) return false;
    *name = t;
    *sub_mode = mode;
    return true;
}
