// The PS service: activation records, address replies, properties and the
// module's data interfaces.
#include "kestrel/ps_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/file_replace.h"
#include "common/log.h"
#include "common/text.h"
#include "family_kit.h"
#include "kestrel/atchannel.h"
#include "kestrel/ril_clock.h"
#include "kestrel/ril_pdp.h"
#include "kestrel/ril_property.h"
#include "rild/ril_support.h"

extern "C" {
pthread_mutex_t s_psServiceMutex = PTHREAD_MUTEX_INITIALIZER;
}

namespace {

constexpr const char* kErrFile = "/var/run/kzrndiserr";
constexpr int kIpv6Tries = 120;
constexpr int kIpv6PollMs = 100;
constexpr size_t kCmdOut = PS_CGDCONT_CMD_MAX;

// Copies the text, cut to the field (source and field may be the same record).
void copy_cut(char* field, size_t size, const char* text) {
    size_t n = text ? strnlen(text, size - 1) : 0;
    if (n > 0) std::memmove(field, text, n);
    field[n] = '\0';
}

template <size_t N>
void set_field(char (&field)[N], const char* text) {
    copy_cut(field, N, text);
}

// A whole decimal number (blanks around it allowed).
bool strict_int(const char* text, int& out) {
    if (text == nullptr) return false;
    while (*text == ' ') ++text;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || errno != 0 || v < -1000000 || v > 1000000) return false;
    while (*end == ' ') ++end;
    if (*end != '\0') return false;
    out = static_cast<int>(v);
    return true;
}

bool control_free(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

// The parameters after the '=' of a command text, quotes removed; false for a
// text without '=', an unterminated quote, text after a closing quote or a
// control character in a field.
bool split_params(const char* cmd, std::vector<std::string>& out) {
    out.clear();
    if (cmd == nullptr) return false;
    const char* p = std::strchr(cmd, '=');
    if (p == nullptr) return false;
    ++p;
    std::string body(p);
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.pop_back();
    size_t i = 0;
    while (true) {
        while (i < body.size() && body[i] == ' ') ++i;
        std::string field;
        if (i < body.size() && body[i] == '"') {
            size_t close = body.find('"', i + 1);
            if (close == std::string::npos) return false;
            field = body.substr(i + 1, close - i - 1);
            i = close + 1;
            while (i < body.size() && body[i] == ' ') ++i;
            if (i < body.size() && body[i] != ',') return false;
        } else {
            size_t comma = body.find(',', i);
            field = body.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
            while (!field.empty() && field.back() == ' ') field.pop_back();
            if (field.find('"') != std::string::npos) return false;
            i = comma == std::string::npos ? body.size() : comma;
        }
        if (!control_free(field)) return false;
        out.push_back(field);
        if (i >= body.size()) break;
        ++i;  // the comma
    }
    return true;
}

// Letters, digits, '_' and '-', 1 to max characters.
bool valid_ifname(const char* s, size_t max) {
    size_t n = std::strlen(s);
    if (n == 0 || n > max) return false;
    for (const char* p = s; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string eth_prefix() {
    char buf[16];
    ps_eth_prefix(buf);
    return buf;
}

std::string iface_name(int index) {
    return eth_prefix() + std::to_string(index);
}

void set_iface_prop(int index, const char* key, const char* value) {
    std::string name = "net." + iface_name(index) + "." + key;
    ril_property_set(name.c_str(), value);
}

std::string get_prop(const std::string& key, const char* def) {
    char v[PROPERTY_VALUE_MAX];
    ril_property_get(key.c_str(), v, def);
    return v;
}

int prop_number(const char* key) {
    char v[PROPERTY_VALUE_MAX];
    property_get(key, v, "0");
    return std::atoi(v);
}

// What "echo <text> > <path>" does on the device, natively: for the kernel's
// interface files, which take the text in place.
bool write_device_file(const std::string& path, const std::string& text) {
    int fd = open(device_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        LOG_E("cannot write %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Replaced whole: the hub's +KZRNDISERR reads it, and a stop in the middle of
// the write must leave the last result, not a cut one.
void write_kzrndiserr(int code) {
    char text[24];
    const int n = std::snprintf(text, sizeof text, "5(%d)\n", code);
    if (common::replace_file(device_path(kErrFile), text, static_cast<size_t>(n), 0644) !=
        common::ReplaceResult::Done)
        LOG_E("cannot write %s: %s", kErrFile, std::strerror(errno));
}

void log_ifc(int rc, const char* what, const std::string& name) {
    if (rc != 0) LOG_E("%s %s fail: %s\n", what, name.c_str(), std::strerror(errno));
}

bool starts_with_nocase(const char* s, const char* prefix) {
    return strncasecmp(s, prefix, std::strlen(prefix)) == 0;
}

// The last n characters of s equal those of t, without regard to case.
bool same_suffix_nocase(const std::string& s, const std::string& t, size_t n) {
    if (s.size() < n || t.size() < n) return false;
    return strcasecmp(s.c_str() + s.size() - n, t.c_str() + t.size() - n) == 0;
}

// Interface changes are real only on the device or inside a network namespace a
// test made (KR_IFC_REAL=1); otherwise they are recorded like the ifc_* helpers'.
bool ifc_real() {
    if (!common::on_build_host()) return true;
    const char* v = std::getenv("KR_IFC_REAL");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

int ifc_record(const std::string& line) {
    mkdir(device_path("/run").c_str(), 0755);
    mkdir(device_path("/run/rild").c_str(), 0755);
    int fd = open(device_path("/run/rild/ifc.log").c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    std::string text = line + "\n";
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok ? 0 : -1;
}

// The property names of one address family: address, DNS 1, DNS 2.
const char* const kV4Keys[3] = {"ip", "dns1", "dns2"};
const char* const kV6Keys[3] = {"ipv6_ip", "ipv6_dns1", "ipv6_dns2"};

void publish_family(int index, const char* const (&keys)[3], const char* addr, const char* dns1,
                    const char* dns2) {
    set_iface_prop(index, keys[0], addr);
    LOG_D("setcmd: %s", addr);
    set_iface_prop(index, keys[1], dns1);
    set_iface_prop(index, keys[2], dns2);
}

void store_ipv6(PdpInfo& rec, int index, const char* addr, const char* dns1, const char* dns2) {
    std::string a = addr;
    // An address with a zero prefix is the context's link-local identifier.
    if (starts_with_nocase(addr, "0000:0000:0000:0000")) a = "FE80" + a.substr(a.find(':'));
    set_field(rec.ipv6laddr, a.c_str());
    set_field(rec.ipv6Dns1, dns1);
    set_field(rec.ipv6Dns2, dns2);
    set_iface_prop(index, "ip_type", "2");
    publish_family(index, kV6Keys, rec.ipv6laddr, rec.ipv6Dns1, rec.ipv6Dns2);
    rec.ipType = IPV6_TYPE;
}

void store_ipv4(PdpInfo& rec, int index, const char* field, const char* addr, const char* dns1,
                const char* dns2) {
    char used[PS_ADDR_TEXT_MAX];
    set_field(used, addr);
    char passthrough[PROPERTY_VALUE_MAX];
    property_get("persist.zorpublicip.used", passthrough, "0");
    if (std::strcmp(passthrough, "1") == 0) {
        // The host gets the network's address; the module takes its neighbour.
        int prefix = calc_netmask_len(field);
        ril_property_set("net.zorpublic.realip", addr);
        char neighbour[16];
        if (zor_ConvertIPV4(addr, neighbour, prefix) == 0) {
            set_field(used, neighbour);
            ril_property_set("net.zorpublic.netmask", std::to_string(prefix).c_str());
        }
        LOG_D("set public ip=%s", used);
    } else {
        LOG_D("use normal ip");
    }
    set_field(rec.ipladdr, used);
    set_field(rec.dns1, dns1);
    set_field(rec.dns2, dns2);
    set_iface_prop(index, "ip_type", "1");
    publish_family(index, kV4Keys, rec.ipladdr, rec.dns1, rec.dns2);
    rec.ipType = IPV4_TYPE;
}

}  // namespace

extern "C" {

void ps_eth_prefix(char* out) {
    char v[PROPERTY_VALUE_MAX];
    ril_property_get("ro.vendor.modem.eth", v, "veth");
    if (!valid_ifname(v, 12)) {  // room for the index within IFNAMSIZ
        LOG_E("ro.vendor.modem.eth \"%s\" is no interface name, using veth", v);
        std::strcpy(v, "veth");
    }
    common::copy_cut(out, 16, v);  // checked above to fit
}

void ps_service_init(void) {
    std::memset(pdp_info, 0, sizeof pdp_info);
    for (auto& rec : pdp_info) rec.state = PDP_STATE_IDLE;
}

int cgdcont_set_cmd_req(const char* cmd, char* out) {
    std::vector<std::string> f;
    int cid = 0;
    if (out == nullptr || !split_params(cmd, f) || f.empty() || f.size() > 8 ||
        !strict_int(f[0].c_str(), cid))
        return -1;
    size_t given = f.size();
    f.resize(8);
    char text[kCmdOut];
    int n = std::snprintf(text, sizeof text, "AT+CGDCONT=%d,\"%s\",\"%s\",\"%s\",%s,%s\r", cid,
                          f[1].c_str(), f[2].c_str(), f[3].c_str(), f[4].c_str(), f[5].c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return -1;
    std::memcpy(out, text, static_cast<size_t>(n) + 1);
    if (cid < 1 || cid > MAX_PDP_INFO) return 0;
    PdpInfo& rec = pdp_info[cid - 1];
    if (given >= 6) {
        set_field(rec.staticDns1, "0.0.0.0");
        set_field(rec.staticDns2, "0.0.0.0");
        rec.staticDnsSet = 0;
        if (!f[6].empty()) set_field(rec.staticDns1, f[6].c_str());
        if (!f[7].empty()) set_field(rec.staticDns2, f[7].c_str());
    }
    // A record never given static servers holds "" rather than "0.0.0.0": none either.
    rec.staticDnsSet =
        rec.staticDns1[0] != '\0' && strncasecmp(rec.staticDns1, "0.0.0.0", 7) != 0 ? 1 : 0;
    return 0;
}

int cgdcont_read_cmd_rsp(const AtResponseRecord* reply, AtResponseRecord** out) {
    if (reply == nullptr) return -1;
    kestrel::AtReply copy;
    if (!copy.make()) return -1;
    copy.record()->success = reply->success;
    copy.record()->finalResponse = reply->finalResponse ? strdup(reply->finalResponse) : nullptr;
    for (const AtResponseLine* p = reply->p_intermediates; p != nullptr; p = p->p_next) {
        std::string line = p->line;
        if (line.find("+CGDCONT") != std::string::npos) {
            std::vector<char> buf(line.begin(), line.end());
            buf.push_back('\0');
            char* cur = buf.data();
            char *cid_text = nullptr, *type = nullptr, *apn = nullptr;
            int cid = 0;
            if (at_tok_start(&cur) == 0 && at_tok_nextstr(&cur, &cid_text) == 0 &&
                strict_int(cid_text, cid) && at_tok_nextstr(&cur, &type) == 0 &&
                at_tok_nextstr(&cur, &apn) == 0 && cid >= 1 && cid <= MAX_PDP_INFO) {
                const PdpInfo& rec = pdp_info[cid - 1];
                const char *addr = "0.0.0.0", *d1 = "0.0.0.0", *d2 = "0.0.0.0";
                if (rec.state == PDP_STATE_ACTIVE) {
                    addr = rec.ipladdr;
                    d1 = rec.staticDnsSet == 1 ? rec.staticDns1 : rec.dns1;
                    d2 = rec.staticDnsSet == 1 ? rec.staticDns2 : rec.dns2;
                }
                char text[512];
                std::snprintf(text, sizeof text,
                              "+CGDCONT:%d,\"%s\",\"%s\",\"%s\",0,0,\"%s\",\"%s\"\r", cid, type,
                              apn, addr, d1, d2);
                line = text;
            }
        }
        reWriteIntermediate(copy.record(), line.c_str());
    }
    reverseNewIntermediates(copy.record());
    copy.hand_to(out);
    return 0;
}

int cgdata_set_cmd_req(const char* cmd) {
    std::vector<std::string> f;
    int cid = 0;
    if (cmd == nullptr || *cmd == '\0' || !split_params(cmd, f) || f.size() < 2 || f.size() > 3 ||
        f[0].empty() || !strict_int(f[1].c_str(), cid) || cid < 1 || cid > MAX_PDP_INFO)
        return -1;
    pthread_mutex_lock(&s_psServiceMutex);
    PdpInfo& rec = pdp_info[cid - 1];
    rec.state = PDP_STATE_ACTING;
    rec.cid = cid;
    rec.errorCause = -1;
    pthread_mutex_unlock(&s_psServiceMutex);
    return 0;
}

int cgdata_set_cmd_rsp(AtResponseRecord* reply, int index, int fallbackCid, int channelID) {
    if (reply == nullptr || index < 0 || index >= MAX_PDP_INFO) return -1;
    pthread_mutex_lock(&s_psServiceMutex);
    int cid = pdp_info[index].cid;
    const char* final_line = reply->finalResponse ? reply->finalResponse : "";
    bool ok = false;
    if (strStartsWith(final_line, "CONNECT")) {
        ok = true;
    } else if (isFinalResponseError(final_line)) {
        LOG_E("PDP activate error");
        pdp_info[index].state = PDP_STATE_ACT_ERROR;
        int n = at_get_cme_error(reply);
        if (strStartsWith(final_line, "+CME ERROR:") && n >= 0) {
            pdp_info[index].errorCause = n;
            write_kzrndiserr(n);
        }
        LOG_E("PDP activate error: %d", n);
        pdp_info[index].state = PDP_STATE_IDLE;
        pthread_mutex_unlock(&s_psServiceMutex);
        return 0;
    }
    if (ok) {
        pdp_info[index].state = PDP_STATE_CONNECT;
        pdp_info[index].staticDnsSet = 0;
        char cmd[64];
        kestrel::AtReply r;
        int err;
        if (s_isLTE) {
            std::snprintf(cmd, sizeof cmd, "AT+CGCONTRDP=%d", cid);
            err = r.send_multiline(channelID, cmd, "+CGCONTRDP:");
        } else {
            std::snprintf(cmd, sizeof cmd, "AT+SIPCONFIG=%d", cid);
            err = r.send_multiline(channelID, cmd, "+SIPCONFIG:");
        }
        if (err == AT_ERROR_TIMEOUT) {
            LOG_E("Get IP address timeout");
            pdp_info[index].state = PDP_STATE_EST_TIMEOUT;
            std::snprintf(cmd, sizeof cmd, "AT+CGACT=0,%d", cid);
            if (kestrel::AtReply().send(channelID, cmd) == AT_ERROR_TIMEOUT) {
                LOG_E("PDP deactivate timeout");
                ok = false;
            }
        } else {
            cgcontrdp_set_cmd_rsp(r.record());
            if (pdp_info[index].state == PDP_STATE_ACTIVE) {
                LOG_D("PS connected successful");
                if (dispose_data_fallback(fallbackCid, cid) == 1) {
                    index = fallbackCid - 1;
                    cid = fallbackCid;
                }
                LOG_D("PS ip_state = %d", pdp_info[index].ipType);
                if (upNetInterface(index, pdp_info[index].ipType) == 0) {
                    LOG_E("get IPv6 address timeout ");
                    ok = false;
                } else {
                    LOG_D("[%s:]get IP address suc ", "cgdata_set_cmd_rsp");
                    if (pdp_info[index].ipType != IPV4_TYPE) {
                        std::string v6 =
                            get_prop("net." + iface_name(cid - 1) + ".ipv6_ip", "0:0:0:0");
                        LOG_D("[%s:]start IPV6 address!", "cgdata_set_cmd_rsp");
                        size_t pos = 0;
                        int colons = 0;
                        for (size_t i = 0; i < v6.size() && colons < 4; ++i)
                            if (v6[i] == ':' && ++colons == 4) pos = i;
                        if (colons == 4) {
                            std::string prefix = v6.substr(0, pos);
                            LOG_D("[%s] ipv6prefix: %s", "cgdata_set_cmd_rsp", prefix.c_str());
                            char pcmd[128];
                            std::snprintf(pcmd, sizeof pcmd, "AT+SPIPV6PREFIX=%d,\"%s\"", cid,
                                          prefix.c_str());
                            kestrel::send_ignored(channelID, pcmd);
                        }
                    }
                    LOG_D("data_on execute done");
                }
            }
        }
    }
    pthread_mutex_unlock(&s_psServiceMutex);
    if (ok) return 0;
    // Both the text and the flag say failure, so no later check reads it as up.
    std::free(reply->finalResponse);
    reply->finalResponse = strdup("ERROR");
    reply->success = 0;
    return -1;
}

int cgcontrdp_set_cmd_rsp(const AtResponseRecord* reply) {
    if (reply == nullptr) {
        LOG_E("leave cgcontrdp_set_cmd_rsp:AT_RESULT_NG");
        return -1;
    }
    int handled = 0, addressed = 0, last_index = -1;
    bool has_v6 = false;
    for (const AtResponseLine* p = reply->p_intermediates; p != nullptr; p = p->p_next) {
        if (std::strstr(p->line, "+CGCONTRDP") == nullptr &&
            std::strstr(p->line, "+SIPCONFIG") == nullptr)
            continue;
        std::vector<char> buf(p->line, p->line + std::strlen(p->line) + 1);
        char* cur = buf.data();
        char *cid_text = nullptr, *bearer_text = nullptr, *apn = nullptr;
        int cid = 0, bearer = 0;
        if (at_tok_start(&cur) < 0 || at_tok_nextstr(&cur, &cid_text) < 0 ||
            !strict_int(cid_text, cid) || cid < 1 || cid > MAX_PDN ||
            at_tok_nextstr(&cur, &bearer_text) < 0 || !strict_int(bearer_text, bearer) ||
            at_tok_nextstr(&cur, &apn) < 0)
            continue;
        const char* fields[4] = {"", "", "", ""};  // address and mask, gateway, DNS 1, DNS 2
        for (auto& f : fields) {
            char* s = nullptr;
            if (!at_tok_hasmore(&cur) || at_tok_nextstr(&cur, &s) < 0) break;
            f = s;
        }
        int index = cid - 1;
        PdpInfo& rec = pdp_info[index];
        char addr[PS_ADDR_TEXT_MAX];
        int type = readIPAddr(fields[0], addr);
        LOG_D("PS:cid = %d,ip_type = %d,ip = %s,dns1 = %s,dns2 = %s", cid, type, addr, fields[2],
              fields[3]);
        if (type == IPV6_TYPE) {
            LOG_D("cgcontrdp_set_cmd_rsp: IPV6");
            store_ipv6(rec, index, addr, fields[2], fields[3]);
            has_v6 = true;
            ++addressed;
        } else if (type == IPV4_TYPE) {
            LOG_D("cgcontrdp_set_cmd_rsp: IPV4");
            store_ipv4(rec, index, fields[0], addr, fields[2], fields[3]);
            ++addressed;
        } else {
            LOG_E("PDP_STATE_EST_UP_ERROR: unknown ip type!");
        }
        if (addressed >= 2) {
            LOG_D("cgcontrdp_set_cmd_rsp: IPV4V6");
            rec.ipType = IPV4V6_TYPE;
            set_iface_prop(index, "ip_type", "3");
        }
        rec.state = PDP_STATE_ACTIVE;
        LOG_D("PDP_STATE_ACTIVE");
        ++handled;
        last_index = index;
    }
    LOG_D("hasV6:%d", has_v6 ? 1 : 0);
    if (handled > 0)
        write_device_file("/proc/sys/net/ipv6/conf/" + iface_name(last_index) + "/disable_ipv6",
                          has_v6 ? "0\n" : "1\n");
    return 0;
}

int readIPAddr(const char* raw, char* out) {
    if (out == nullptr) return 0;
    out[0] = '\0';
    if (raw == nullptr) return 0;
    auto copy_part = [out](const char* s, size_t n) {
        if (n >= PS_ADDR_TEXT_MAX) n = PS_ADDR_TEXT_MAX - 1;
        std::memcpy(out, s, n);
        out[n] = '\0';
    };
    if (const char* blank = std::strchr(raw, ' ')) {
        copy_part(raw, static_cast<size_t>(blank - raw));
        return IPV6_TYPE;
    }
    int dots = 0;
    const char* fourth = nullptr;
    const char* sixteenth = nullptr;
    for (const char* p = raw; *p; ++p)
        if (*p == '.') {
            ++dots;
            if (dots == 4) fourth = p;
            if (dots == 16) sixteenth = p;
        }
    if (dots == 7) {
        copy_part(raw, static_cast<size_t>(fourth - raw));
        return IPV4_TYPE;
    }
    if (sixteenth != nullptr) {
        copy_part(raw, static_cast<size_t>(sixteenth - raw));
        return IPV6_TYPE;
    }
    if (dots >= 8) return IPV6_TYPE;
    return 0;
}

int calc_netmask_len(const char* text) {
    if (text == nullptr) return 16;
    LOG_D("addr_mask = %s", text);
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        p = std::strchr(p, '.');
        if (p == nullptr) return 16;
        ++p;
        LOG_D("p[%d] = %s", i, p);
    }
    LOG_D("p = %s", p);
    struct in_addr mask {};
    if (inet_pton(AF_INET, p, &mask) != 1) return 16;
    uint32_t m = ntohl(mask.s_addr);
    int len = 0;
    while (len < 32 && (m & (0x80000000u >> len))) ++len;
    uint32_t expect = len == 0 ? 0 : static_cast<uint32_t>(0xffffffffull << (32 - len));
    return m == expect ? len : 16;
}

int zor_ConvertIPV4(const char* realIp, char* out, int prefixLen) {
    LOG_D("zor_ConvertIPV4 real_ip = %s, len=%d", realIp ? realIp : "", prefixLen);
    struct in_addr in {};
    if (realIp == nullptr || out == nullptr || prefixLen < 0 || prefixLen > 32 ||
        inet_pton(AF_INET, realIp, &in) != 1)
        return -1;
    uint64_t a = ntohl(in.s_addr);
    int s = 32 - prefixLen;
    uint64_t size = 1ull << s;
    uint64_t network = a & ~(size - 1);
    uint64_t result = a == network + size - 2 ? network + 1 : a + 1;
    struct in_addr o {};
    o.s_addr = htonl(static_cast<uint32_t>(result));
    struct in_addr n {};
    n.s_addr = htonl(static_cast<uint32_t>(network));
    char net_text[16];
    inet_ntop(AF_INET, &o, out, 16);
    inet_ntop(AF_INET, &n, net_text, sizeof net_text);
    LOG_D("zor_ConvertIPV4 real_ip:%s, dummy_ip=%s, net_addr = %s", realIp, out, net_text);
    return 0;
}

int upNetInterface(int index, int ipType) {
    if (index < 0 || index >= MAX_PDP_INFO) return 0;
    PdpInfo& rec = pdp_info[index];
    bool passthrough = prop_number("persist.zorpublicip.used") != 0;
    bool mpdn = prop_number("persist.zormpdn.used") != 0;
    std::string name = iface_name(index);
    ril_property_set("sys.data.net.addr", name.c_str());
    LOG_D("Net interface addr linker = %s, iptype = %d", name.c_str(), ipType);
    LOG_D("cmd=%s", "echo 0 > /proc/sys/net/ipv6/conf/all/forwarding");
    write_device_file("/proc/sys/net/ipv6/conf/all/forwarding", "0\n");
    std::string rs = "/proc/sys/net/ipv6/conf/seth_lte" + std::to_string(index) +
                     "/router_solicitation_interval";
    LOG_D("cmd=echo 1 > %s", rs.c_str());
    write_device_file(rs, "1\n");
    bool v4 = ipType == IPV4_TYPE;
    if (!v4) ril_property_set("sys.data.ipv6.linklocal", rec.ipv6laddr);
    while (true) {
        LOG_D("set IP linker = %s", name.c_str());
        ifc_set_noarp(name.c_str());
        if (v4 && !(passthrough && mpdn)) {
            ril_property_set("sys.data.activating.type", "IPV4");
            LOG_D("upNetInterface pdp_info[%d].ipladdr = %s", index, rec.ipladdr);
            log_ifc(ifc_add_address(name.c_str(), rec.ipladdr, 32), "ifc_add_address", name);
        } else if (!v4) {
            ril_property_set("sys.data.activating.type", "IPV6");
            LOG_D("upNetInterface pdp_info[%d].ipv6laddr = %s", index, rec.ipv6laddr);
            log_ifc(ifc_add_address(name.c_str(), rec.ipv6laddr, 64), "ifc_add_address", name);
        }
        log_ifc(ifc_enable(name.c_str()), "ifc_enable", name);
        if (v4) break;
        if (getIPV6Addr(eth_prefix().c_str(), index) <= 0) {
            LOG_E("get IPv6 address timeout, actIPType = %d", ipType);
            if (ipType != IPV4V6_TYPE) return 0;
            rec.ipType = IPV4_TYPE;
        } else if (ipType != IPV4V6_TYPE) {
            break;
        }
        v4 = true;
    }
    LOG_D("exit add addr into NetInterface!");
    char openchannel[PROPERTY_VALUE_MAX];
    ril_property_get("persist.vendor.radio.openchannel", openchannel, "0");
    if (std::strcmp(openchannel, "1") == 0) {
        LOG_D("openchanneled");
        if (ipType == IPV4_TYPE) {
            std::string ip = get_prop("net." + name + ".ip", "");
            in_addr_t gw = inet_addr(ip.c_str());
            int err = ifc_create_default_route(name.c_str(), gw);
            LOG_D("ifc_create_default_route address = %d, error = %d", static_cast<int>(gw), err);
        } else if (ipType == IPV6_TYPE) {
            std::string v6 = get_prop("net." + name + ".ipv6_ip", "");
            ril_property_set("persist.vendor.sys.bip.ipv6_addr", v6.c_str());
            int ifindex = 0;
            ifc_init();
            int err = ifc_get_ifindex(name.c_str(), &ifindex);
            ifc_close();
            LOG_D("index = %d, error = %d", ifindex, err);
            ril_property_set("persist.vendor.sys.bip.table_index",
                             std::to_string(ifindex + 1000).c_str());
            ril_property_set("ctl.start", "vendor.stk");
        }
    }
    ril_property_set("ril.gsps.eth.up", "0");
    return 1;
}

int getIPV6Addr(const char* prefix, int index) {
    if (prefix == nullptr) return 0;
    std::string name = std::string(prefix) + std::to_string(index);
    LOG_D("query interface %s", name.c_str());
    for (int attempt = 0; attempt < kIpv6Tries; ++attempt) {
        if (attempt > 0) kestrel::ril_clock().sleep_ms(kIpv6PollMs);
        FILE* f = std::fopen(device_path("/proc/net/if_inet6").c_str(), "re");
        if (f == nullptr) return -errno;
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            char hex[33], dev[IFNAMSIZ + 1];
            unsigned ifindex, plen, scope, flags;
            if (std::sscanf(line, "%32s %x %x %x %x %16s", hex, &ifindex, &plen, &scope, &flags,
                            dev) != 6 ||
                std::strlen(hex) != 32 || name != dev)
                continue;
            std::string addr;
            for (int g = 0; g < 8; ++g) {
                if (g) addr += ':';
                addr.append(hex + 4 * g, 4);
            }
            LOG_D("getipv6addr found ip %s", addr.c_str());
            if (starts_with_nocase(addr.c_str(), "fe80:")) {
                LOG_D("getipv6addr found fe80");
                continue;
            }
            std::string key = "net." + name + ".ipv6_ip";
            std::string mine = get_prop(key, "");
            LOG_D("ipv6laddr from property is %s", mine.c_str());
            if (addr.size() >= 20) LOG_D("addrstr suffix is %s", addr.c_str() + addr.size() - 20);
            if (mine.size() >= 20) LOG_D("ipv6laddr suffix is %s", mine.c_str() + mine.size() - 20);
            // The modem writes hex digits in upper case, the kernel in lower case.
            if (same_suffix_nocase(addr, mine, 20)) {
                ril_property_set(key.c_str(), addr.c_str());
                LOG_D("setcmd: %s,ip: %s", key.c_str(), addr.c_str());
                std::fclose(f);
                return 1;
            }
            LOG_D("suffix of getipv6addr is incorrect");
        }
        std::fclose(f);
    }
    return 0;
}

int dispose_data_fallback(int masterCid, int secondaryCid) {
    if (masterCid < 1 || masterCid > MAX_PDN || secondaryCid < 1 || secondaryCid > MAX_PDN)
        return 0;
    PdpInfo& master = pdp_info[masterCid - 1];
    const PdpInfo& secondary = pdp_info[secondaryCid - 1];
    LOG_D("master ip type %d, secondary ip type %d", master.ipType, secondary.ipType);
    if (master.ipType == secondary.ipType) return 0;
    int mi = masterCid - 1;
    if (master.ipType == IPV4_TYPE) {
        downNetcard(masterCid, eth_prefix().c_str());
        set_field(master.ipv6laddr, secondary.ipv6laddr);
        set_field(master.ipv6Dns1, secondary.ipv6Dns1);
        set_field(master.ipv6Dns2, secondary.ipv6Dns2);
        publish_family(mi, kV6Keys, master.ipv6laddr, master.ipv6Dns1, master.ipv6Dns2);
    } else if (master.ipType == IPV6_TYPE) {
        set_field(master.ipladdr, secondary.ipladdr);
        set_field(master.dns1, secondary.dns1);
        set_field(master.dns2, secondary.dns2);
        publish_family(mi, kV4Keys, master.ipladdr, master.dns1, master.dns2);
    }
    set_iface_prop(mi, "ip_type", "3");
    master.ipType = IPV4V6_TYPE;
    return 1;
}

int downNetcard(int cid, const char* prefix) {
    if (cid < 1 || cid > MAX_PDN || prefix == nullptr) return 0;
    std::string name = std::string(prefix) + std::to_string(cid - 1);
    LOG_D("down cid %d, network interface %s ", cid, name.c_str());
    log_ifc(ifc_disable(name.c_str()), "ifc_disable", name);
    log_ifc(ifc_clear_addresses(name.c_str()), "ifc_clear_addresses", name);
    ril_property_set("ril.gsps.eth.down", "0");
    LOG_D("data_off execute done");
    return 1;
}

void cgact_deact_cmd_rsp(int cid) {
    if (cid < 1 || cid > MAX_PDP_INFO) return;
    pthread_mutex_lock(&s_psServiceMutex);
    PdpInfo& rec = pdp_info[cid - 1];
    rec.state = PDP_STATE_IDLE;
    std::string eth = eth_prefix();
    LOG_D("cgact_deact_cmd_rsp cgact_deact_cmd_rsp=%s s_modem=%s", eth.c_str(), s_modem);
    downNetcard(cid, eth.c_str());
    std::string name = eth + std::to_string(cid - 1);
    if (rec.ipType == IPV6_TYPE || rec.ipType == IPV4V6_TYPE)
        ril_property_set("ctl.stop", ("dhcpcd_ipv6:" + name).c_str());
    set_iface_prop(cid - 1, "ip_type", "0");
    pthread_mutex_unlock(&s_psServiceMutex);
}

int ifc_set_noarp(const char* name) {
    if (name == nullptr || !valid_ifname(name, IFNAMSIZ - 1)) {
        LOG_E("ifc_set_noarp %s fail: %s\n", name ? name : "", std::strerror(EINVAL));
        return -1;
    }
    if (!ifc_real()) return ifc_record(std::string("noarp ") + name);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    struct ifreq ifr {};
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    int ret = -1;
    if (ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_NOARP);
        ret = ioctl(s, SIOCSIFFLAGS, &ifr) == 0 ? 0 : -1;
    }
    if (ret != 0) LOG_E("ifc_set_noarp %s fail: %s\n", name, std::strerror(errno));
    close(s);
    return ret;
}

}  // extern "C"
