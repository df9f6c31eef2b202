#include "rtk_utils/rtk_utils.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/device_path.h"
#include "common/unique_fd.h"
#include "mc_coex/coex_log.h"
#include "mc_dial/mc_uci.h"
#include "mc_mobile/mc_exec.h"
#include "wifi/wext.h"

namespace {

enum class Query { Ok, NoSocket, Failed };

// One request about the interface on a fresh query socket (its failure logged
// with the operation's name); the answer in wrq.
Query query(const char* op, const char* ifname, unsigned long request, struct iwreq& wrq) {
    common::UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        COEX_ERR("%s: creat socket failed", op);
        return Query::NoSocket;
    }
    void* data = wrq.u.data.pointer;
    __u16 length = wrq.u.data.length;
    memset(&wrq, 0, sizeof wrq);
    strncpy(wrq.ifr_name, ifname, IFNAMSIZ);
    if (data) {
        wrq.u.data.pointer = data;
        wrq.u.data.length = length;
    }
    return wext_ioctl(sock.get(), request, &wrq) < 0 ? Query::Failed : Query::Ok;
}

}  // namespace

uint8_t rtk_freq_to_channel(const struct iw_freq* freq) {
    long f = freq->m;
    for (int e = freq->e; e < 6; ++e) f /= 10;
    if (f == 2484) return 14;
    if (f <= 2483) return static_cast<uint8_t>((f - 2407) / 5);
    if (f >= 5000) return static_cast<uint8_t>((f - 5000) / 5);
    if (f <= 4900) return static_cast<uint8_t>((f - 2512) / 20 + 15);
    return static_cast<uint8_t>((f - 4000) / 5);
}

bool rtk_get_channel_list(const char* ifname, SKIPLIST_OBJ* list) {
    if (!list) return false;
    memset(list, 0, sizeof *list);
    if (!ifname) return false;
    // The driver writes its whole range record; the buffer leaves room for a
    // driver whose record is larger than this header's.
    union {
        struct iw_range range;
        char bytes[RTK_RANGE_BUF_SIZE];
    } buf;
    static_assert(sizeof buf == RTK_RANGE_BUF_SIZE, "range buffer larger than iw_range");
    memset(&buf, 0, sizeof buf);
    struct iwreq wrq;
    wrq.u.data.pointer = &buf;
    wrq.u.data.length = sizeof buf;
    Query q = query(__func__, ifname, SIOCGIWRANGE, wrq);
    if (q == Query::Failed) COEX_ERR("athr: ioctl[SIOCGIWRANGE] failed. err:%d", errno);
    if (q != Query::Ok) return false;
    unsigned n = buf.range.num_frequency;
    if (n > MAX_CHANNEL_NUM) {
        COEX_ERR("range.num_frequency %u is lager than MAX_CHANNEL_NUM %u", n,
                 unsigned(MAX_CHANNEL_NUM));
        n = MAX_CHANNEL_NUM;
    }
    // The record itself holds IW_MAX_FREQUENCIES (32) at most.
    static_assert(IW_MAX_FREQUENCIES >= MAX_CHANNEL_NUM, "range record smaller than a list");
    for (unsigned i = 0; i < n; ++i)
        list->channel[list->count++] = rtk_freq_to_channel(&buf.range.freq[i]);
    return true;
}

bool rtk_get_isup(const char* ifname, int* isup) {
    if (!isup) return false;
    *isup = 0;
    if (!ifname || !mc_valid_ifname(ifname)) return false;
    std::string out;
    system_exec_output({"iwconfig", ifname}, out);
    int count = 0;
    for (size_t pos = 0; (pos = out.find("Access Point:", pos)) != std::string::npos; ++count) {
        // One count per line, as grep -c counts.
        size_t eol = out.find('\n', pos);
        pos = eol == std::string::npos ? out.size() : eol;
    }
    if (count < 1) return false;
    *isup = 1;
    return true;
}

bool rtk_get_bss_isup(const char* ifname, int* isup) {
    if (!isup) return false;
    *isup = 0;
    if (!ifname) return false;
    struct iwreq wrq {};
    Query q = query(__func__, ifname, SIOCGIWAP, wrq);
    if (q == Query::Failed) COEX_ERR("%s: Failed to get vap BSSID for %s", __func__, ifname);
    if (q != Query::Ok) return false;
    static const char kZero[6] = {0};
    if (memcmp(wrq.u.ap_addr.sa_data, kZero, sizeof kZero) == 0) {
        COEX_ERR("%s: vap %s does not have a valid BSSID", __func__, ifname);
        return false;
    }
    *isup = 1;
    return true;
}

bool rtk_get_current_channel(const char* ifname, uint8_t* channel) {
    if (!channel) return false;
    *channel = 0;
    if (!ifname) return false;
    struct iwreq wrq {};
    Query q = query(__func__, ifname, SIOCGIWFREQ, wrq);
    if (q == Query::Failed) COEX_ERR("%s: unable to get channel of vap", __func__);
    if (q != Query::Ok) return false;
    COEX_INFO("current e=%d, m=%d, i=%d", wrq.u.freq.e, wrq.u.freq.m, wrq.u.freq.i);
    // The driver reports the channel number in the mantissa.
    *channel = static_cast<uint8_t>(wrq.u.freq.m);
    COEX_INFO("current channels : %d", *channel);
    return true;
}

bool rtk_get_chext(const char* ifname, int* offset) {
    if (!offset) return false;
    *offset = 0;
    if (!ifname || !mc_valid_ifname(ifname)) return false;
    std::string path = std::string("/proc/") + ifname + "/mib_11n";
    FILE* f = fopen(device_path(path).c_str(), "r");
    if (!f) {
        COEX_ERR("cat mib_11n ERROR");
        return false;
    }
    char line[128];
    bool found = false;
    while (fgets(line, sizeof line, f)) {
        if (strstr(line, "2ndchoffset:")) {
            found = true;
            break;
        }
    }
    fclose(f);
    if (!found) return false;
    *offset = strstr(line, "above") ? 1 : strstr(line, "below") ? -1 : 0;
    return true;
}
