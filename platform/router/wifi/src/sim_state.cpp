#include "wifi/sim_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/device_path.h"

namespace fs = std::filesystem;

namespace wifisim {

namespace {

std::string state_path(const std::string& ifname) {
    return device_path("/var/lib/wifisim/" + ifname);
}
std::string mib_path(const std::string& ifname) {
    return device_path("/proc/" + ifname + "/mib_11n");
}

bool read_long(const std::string& s, long lo, long hi, long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool read_bssid(const std::string& s, uint8_t out[6]) {
    unsigned b[6];
    char tail;
    if (s.size() != 17 || sscanf(s.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3],
                                 &b[4], &b[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(b[i]);
    return true;
}

bool read_freqs(const std::string& s, std::vector<Freq>& out) {
    std::vector<Freq> list;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) {
        Freq f;
        long m = 0, e = 6;
        size_t colon = item.find(':');
        if (!read_long(item.substr(0, colon), 0, INT32_MAX, m)) return false;
        if (colon != std::string::npos && !read_long(item.substr(colon + 1), 0, 9, e)) return false;
        f.m = static_cast<int32_t>(m);
        f.e = static_cast<int16_t>(e);
        list.push_back(f);
    }
    out = list;
    return true;
}

bool write_whole(const std::string& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!(out << text)) return false;
    }
    return rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

State default_state() {
    State st;
    for (int ch = 1; ch <= 13; ++ch) st.freqs.push_back({2407 + 5 * ch, 6});
    return st;
}

bool valid_ifname(const std::string& ifname) {
    if (ifname.empty() || ifname.size() > 15 || ifname == "." || ifname == "..") return false;
    for (char c : ifname)
        if (c == '/' || c <= ' ' || c == 0x7f) return false;
    return true;
}

bool apply(State& st, const std::string& assignment) {
    size_t eq = assignment.find('=');
    if (eq == std::string::npos) return false;
    std::string key = assignment.substr(0, eq), value = assignment.substr(eq + 1);
    State next = st;
    long v = 0;
    if (key == "up") {
        if (!read_long(value, 0, 1, v)) return false;
        next.up = v != 0;
    } else if (key == "bssid") {
        if (!read_bssid(value, next.bssid)) return false;
    } else if (key == "channel") {
        if (!read_long(value, 0, 255, v)) return false;
        next.channel = static_cast<int>(v);
    } else if (key == "chext") {
        if (value == "above")
            next.chext = 1;
        else if (value == "below")
            next.chext = -1;
        else if (value == "none")
            next.chext = 0;
        else
            return false;
    } else if (key == "freqs") {
        if (!read_freqs(value, next.freqs)) return false;
    } else {
        return false;
    }
    st = next;
    return true;
}

std::string to_text(const State& st) {
    char bssid[18];
    snprintf(bssid, sizeof bssid, "%02x:%02x:%02x:%02x:%02x:%02x", st.bssid[0], st.bssid[1],
             st.bssid[2], st.bssid[3], st.bssid[4], st.bssid[5]);
    std::string freqs;
    for (const Freq& f : st.freqs) {
        if (!freqs.empty()) freqs += ",";
        freqs += std::to_string(f.m) + ":" + std::to_string(f.e);
    }
    return "up=" + std::to_string(st.up ? 1 : 0) + "\nbssid=" + bssid +
           "\nchannel=" + std::to_string(st.channel) + "\nchext=" +
           (st.chext > 0   ? "above"
            : st.chext < 0 ? "below"
                           : "none") +
           "\nfreqs=" + freqs + "\n";
}

bool load(const std::string& ifname, State& st) {
    if (!valid_ifname(ifname)) return false;
    std::ifstream in(state_path(ifname));
    if (!in) return false;
    State read;
    read.freqs.clear();
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (!wifisim::apply(read, line)) return false;
    }
    st = read;
    return true;
}

bool save(const std::string& ifname, const State& st) {
    if (!valid_ifname(ifname)) return false;
    return write_whole(state_path(ifname), to_text(st)) &&
           write_whole(mib_path(ifname), mib_11n_text(st));
}

void remove(const std::string& ifname) {
    if (!valid_ifname(ifname)) return;
    std::error_code ec;
    fs::remove(state_path(ifname), ec);
    fs::remove_all(device_path("/proc/" + ifname), ec);
}

std::string iwconfig_text(const std::string& ifname, const State& st) {
    char head[64];
    snprintf(head, sizeof head, "%-10sIEEE 802.11bgn  ESSID:\"kestrel\"  \n", ifname.c_str());
    std::string text = head;
    if (st.up) {
        char line[128];
        unsigned ch = static_cast<unsigned>(st.channel);
        unsigned mhz = ch == 14 ? 2484 : ch < 14 ? 2407 + 5 * ch : 5000 + 5 * ch;
        snprintf(line, sizeof line,
                 "          Mode:Master  Frequency:%u.%03u GHz  Access Point: "
                 "%02X:%02X:%02X:%02X:%02X:%02X   \n",
                 mhz / 1000, mhz % 1000, st.bssid[0], st.bssid[1], st.bssid[2], st.bssid[3],
                 st.bssid[4], st.bssid[5]);
        text += line;
        text += "          Bit Rate:144.4 Mb/s   Tx-Power=20 dBm   \n";
    } else {
        text += "          Mode:Master  Tx-Power=off   \n";
    }
    text += "          RTS thr:off   Fragment thr:off\n          Power Management:off\n\n";
    return text;
}

std::string mib_11n_text(const State& st) {
    std::string text = "  dot11nConfigEntry...\n";
    text += "    supportedmcs: 0000ffff\n";
    text += "    basicmcs: 00000000\n";
    text += std::string("    use40M: ") + (st.chext ? "1" : "0") + "\n";
    text += std::string("    2ndchoffset: ") +
            (st.chext > 0   ? "above"
             : st.chext < 0 ? "below"
                            : "dontcare") +
            "\n";
    text += "    sgi20M: 1\n    sgi40M: 1\n    ampdu: 1\n    amsdu: 0\n";
    return text;
}

}  // namespace wifisim
