#include "pdp_readback.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "at_api.h"
#include "at_numbers.h"
#include "at_parser.h"
#include "at_rsp.h"
#include "common/log.h"
#include "common/text.h"
#include "ipv6_forms.h"
#include "kzrndis.h"
#include "modem_reads.h"
#include "modem_reply.h"

std::atomic<int32_t> apn_map_target_state{0};

const char PDP_IPV4_ZERO[] = "0.0.0.0";
const char PDP_IPV6_ZERO[] = "0000:0000:0000:0000:0000:0000:0000:0000";

namespace {

// Field f of line i without its quotes; false when the line has no such field.
bool field_text(ATRspRecord* rsp, int i, int f, std::string* out) {
    const char* s = zor_at_rsp_field_get(rsp, i, f);
    if (!s) return false;
    *out = common::strip_quotes(s);
    return true;
}

bool is_info(ATRspRecord* rsp, int i) {
    ATRspLine* line = zor_at_rsp_line_get(rsp, i);
    return line && line->code == ZOR_AT_LINE_INFO;
}

int line_count(ATRspRecord* rsp) {
    int n = 0;
    while (zor_at_rsp_line_get(rsp, n)) ++n;
    return n;
}

// A cid field as a number; -1 when it is none.
int cid_number(const std::string& text) {
    int v = 0;
    return zor_at_str_to_dec(text.c_str(), &v) ? v : -1;
}

// Index of the +CGDCONT line whose cid field is cid, -1 when none.
int line_of_cid(ATRspRecord* rsp, int cid) {
    if (!rsp) return -1;
    const std::vector<CgdcontLine> lines = zor_cgdcont_lines(rsp);
    const CgdcontLine* l = zor_cgdcont_find(lines, cid);
    return l ? l->line : -1;
}

void cut_last_crlf(std::string* text) {
    if (text->size() >= 2 && text->compare(text->size() - 2, 2, "\r\n") == 0)
        text->resize(text->size() - 2);
}

void copy_text(char* out, size_t size, const std::string& s) {
    std::snprintf(out, size, "%s", s.c_str());
}

size_t count_of(const std::string& s, char c) {
    size_t n = 0;
    for (char ch : s) n += ch == c;
    return n;
}

// The text before the n-th occurrence of c (n from 1), or all of it.
std::string before_nth(const std::string& s, char c, size_t n) {
    size_t pos = std::string::npos;
    for (size_t i = 0, seen = 0; i < s.size(); ++i)
        if (s[i] == c && ++seen == n) {
            pos = i;
            break;
        }
    return s.substr(0, pos);
}

std::string format_ipv6(const char* who, const char* cid, const std::string& text, int form) {
    char buf[IPV6_TEXT_SIZE];
    if (!ip_address_format(text.c_str(), form, buf, sizeof buf))
        LOG_D(
            "[%s] ZOR_IPV6_ADDR_CONVERT ERROR, at_cmd_line:%s, ipv6_s:%s, type:%d, "
            "ipv6_convert:%s",
            who, cid, text.c_str(), form, buf);
    return buf;
}

// The address field of a +CGDCONT or +CGPADDR entry by PDP type.
std::string addr_entry(const std::string& type, const char* ipv4, const std::string& ipv6,
                       bool cgpaddr) {
    if (type == "IPV6") return ipv6;
    if (type == "IP") return ipv4;
    return std::string(ipv4) + (cgpaddr ? "\",\"" : ",") + ipv6;
}

// Asks the modem for one context's dynamic parameters and hands the parsed
// answer to use. 1 when the query failed; the cid goes into a modem line, so
// anything but 1 to 3 digits fails without one.
int cgcontrdp_ask(const char* cid, const char* line_end,
                  const std::function<void(ATRspRecord*)>& use) {
    if (!pdp_cid_text_valid(cid)) return 1;
    char cmd[32];
    std::snprintf(cmd, sizeof cmd, "AT+CGCONTRDP=%s%s", cid, line_end);
    ModemReply rsp;
    int rc = 1;
    if (rsp.send(cmd) == ZOR_AT_OK) {
        use(rsp.record());
        rc = 0;
    }
    return rc;
}

}  // namespace

// --- the BRAVEL mapping ---

ApnMapView apn_map_view() {
    ApnMapView v;
    v.requested = apn_map_requested_cid.load();
    v.target = apn_map_target_cid;
    v.applies = zor_at_customer_is("BRAVEL") && v.requested >= 2;
    return v;
}

int apn_map_is_requested_line(int line_cid) {
    ApnMapView v = apn_map_view();
    return v.applies && v.requested == line_cid;
}

int apn_map_is_target_cid(int cid) {
    ApnMapView v = apn_map_view();
    return v.applies && v.target == cid;
}

// --- +CGACT and +CGQMIN ---

int cgact_set_args(int argc, char* const* argv, int* state, int* cid) {
    if (argc != 2 || !argv) return 0;
    int s = 0, c = 0;
    if (!zor_at_str_to_int(argv[0], &s, 10) || s > 1) return 0;
    if (!zor_at_str_to_int(argv[1], &c, 10) || c > 11) return 0;
    *state = s;
    *cid = c;
    return 1;
}

int cgact_query_text(const char* name, ATRspRecord* rsp, const ApnMapView& map, bool mpdn,
                     int32_t* target_state, std::string* out) {
    out->clear();
    int lines = 0;
    char buf[256];
    for (int i = 0, n = line_count(rsp); i < n; ++i) {
        if (!is_info(rsp, i)) continue;
        std::string cid, state;
        if (!field_text(rsp, i, 0, &cid) || !field_text(rsp, i, 1, &state)) {
            LOG_D("[zor_at_exec_cgact_query] para error");
            return ZOR_AT_ERROR;
        }
        if (!mpdn && map.applies) {
            int c = cid_number(cid), v = 0;
            if (c == map.target && zor_at_str_to_int(state.c_str(), &v, 10)) *target_state = v;
            if (c == map.requested) {
                cid = std::to_string(map.requested);
                state = std::to_string(*target_state);
            }
        }
        if (lines++ == 0) {
            std::snprintf(buf, sizeof buf, "%s: 0,%s\r\n", name, state.c_str());
            *out += buf;
        }
        std::snprintf(buf, sizeof buf, "%s: %s,%s\r\n", name, cid.c_str(), state.c_str());
        *out += buf;
    }
    if (lines == 0) return ZOR_AT_NO_ANSWER;
    cut_last_crlf(out);
    return ZOR_AT_OK;
}

int cgqmin_query_text(const char* name, ATRspRecord* rsp, std::string* out) {
    out->clear();
    int lines = 0;
    for (int i = 0, n = line_count(rsp); i < n; ++i) {
        if (!is_info(rsp, i)) continue;
        // the fields keep their own text, as the modem gave them
        const char* raw[6];
        for (int k = 0; k < 6; ++k)
            if (!(raw[k] = zor_at_rsp_field_get(rsp, i, k))) {
                LOG_D("[zor_at_exec_cgqmin] para error");
                return ZOR_AT_ERROR;
            }
        char buf[512];
        if (lines++ == 0) {
            std::snprintf(buf, sizeof buf, "%s: 0,%s,%s,%s,%s,%s\r\n", name, raw[1], raw[2], raw[3],
                          raw[4], raw[5]);
            *out += buf;
        }
        std::snprintf(buf, sizeof buf, "%s: %s,%s,%s,%s,%s,%s\r\n", name, raw[0], raw[1], raw[2],
                      raw[3], raw[4], raw[5]);
        *out += buf;
    }
    cut_last_crlf(out);
    return ZOR_AT_OK;
}

// --- addresses ---

void pdp_addr_from_rsp(ATRspRecord* rsp, char ipv4[PDP_IPV4_TEXT_SIZE],
                       char ipv6[PDP_IPV6_TEXT_SIZE]) {
    std::string v4, v6;
    for (int i = 0, n = line_count(rsp); i < n; ++i) {
        std::string f;
        if (!is_info(rsp, i) || !field_text(rsp, i, 3, &f)) continue;
        if (count_of(f, '.') == 7) {
            v4 = before_nth(f, '.', 4);
        } else if (count_of(f, '.') == 31) {
            v6 = before_nth(f, '.', 16);
        } else if (count_of(f, ':') == 14) {
            v6 = f.substr(0, IPV6_FULL_TEXT_LEN);
        } else {
            v4.clear();
            v6.clear();
        }
    }
    in_addr a4;
    uint8_t a6[16];
    if (v4.size() >= PDP_IPV4_TEXT_SIZE || inet_pton(AF_INET, v4.c_str(), &a4) != 1) {
        LOG_D("[zor_at_get_pdp_addr] ipv4 addr invalid:%s", v4.c_str());
        v4 = PDP_IPV4_ZERO;
    }
    if (v6.size() >= PDP_IPV6_TEXT_SIZE || !ipv6_text_parse(v6.c_str(), a6)) {
        LOG_D("[zor_at_get_pdp_addr] ipv6 addr invalid:%s", v6.c_str());
        v6 = PDP_IPV6_ZERO;
    }
    copy_text(ipv4, PDP_IPV4_TEXT_SIZE, v4);
    copy_text(ipv6, PDP_IPV6_TEXT_SIZE, v6);
}

int zor_at_get_pdp_addr(const char* cid, char* ipv4, char* ipv6) {
    if (!cid || !ipv4 || !ipv6) return 0;
    ipv4[0] = ipv6[0] = '\0';
    int rc =
        cgcontrdp_ask(cid, "\r\n", [&](ATRspRecord* rsp) { pdp_addr_from_rsp(rsp, ipv4, ipv6); });
    if (rc != 0) {
        copy_text(ipv4, PDP_IPV4_TEXT_SIZE, PDP_IPV4_ZERO);
        copy_text(ipv6, PDP_IPV6_TEXT_SIZE, PDP_IPV6_ZERO);
    }
    return rc;
}

int cgdcont_query_text(const char* name, ATRspRecord* rsp, const ApnMapView& map, bool mpdn,
                       int addr_form, const PdpAddrLookup& lookup, std::string* out) {
    out->clear();
    const int target = map.applies ? line_of_cid(rsp, map.target) : -1;
    int lines = 0;
    char buf[1024];
    for (int i = 0, n = line_count(rsp); i < n; ++i) {
        if (!is_info(rsp, i)) continue;
        std::string cid, apn, type, f[4];
        bool ok = field_text(rsp, i, 0, &cid) && field_text(rsp, i, 2, &apn);
        const bool requested = ok && map.applies && cid_number(cid) == map.requested;
        // the requested context is shown with the target's type and settings
        const int src = requested ? target : i;
        ok = ok && src >= 0 && field_text(rsp, src, 1, &type);
        for (int k = 0; k < 4 && ok; ++k) ok = field_text(rsp, src, 4 + k, &f[k]);
        if (!ok) {
            LOG_D("[zor_at_exec_cgdcont_query] para error");
            return ZOR_AT_ERROR;
        }
        std::string lookup_cid = cid;
        if (requested && !mpdn) field_text(rsp, target, 0, &lookup_cid);
        char v4[PDP_IPV4_TEXT_SIZE] = "", v6[PDP_IPV6_TEXT_SIZE] = "";
        lookup(lookup_cid.c_str(), v4, v6);
        std::string v6f = format_ipv6("zor_at_exec_cgdcont_query", cid.c_str(), v6, addr_form);
        std::string addr = addr_entry(type, v4, v6f, false);
        if (lines++ == 0) {
            std::snprintf(buf, sizeof buf, "%s: 0,\"%s\",\"%s\",\"%s\",%s,%s,%s,%s\r\n", name,
                          type.c_str(), apn.c_str(), addr.c_str(), f[0].c_str(), f[1].c_str(),
                          f[2].c_str(), f[3].c_str());
            *out += buf;
        }
        std::snprintf(buf, sizeof buf, "%s: %s,\"%s\",\"%s\",\"%s\",%s,%s,%s,%s\r\n", name,
                      cid.c_str(), type.c_str(), apn.c_str(), addr.c_str(), f[0].c_str(),
                      f[1].c_str(), f[2].c_str(), f[3].c_str());
        *out += buf;
    }
    if (lines == 0) return ZOR_AT_NO_ANSWER;
    cut_last_crlf(out);
    return ZOR_AT_OK;
}

void cgpaddr_text(const char* name, const std::vector<int>& cids, ATRspRecord* cgdcont,
                  int addr_form, const PdpAddrLookup& lookup, std::string* out) {
    out->clear();
    char buf[256];
    const std::vector<CgdcontLine> lines =
        cgdcont ? zor_cgdcont_lines(cgdcont) : std::vector<CgdcontLine>();
    for (int cid : cids) {
        const CgdcontLine* line = zor_cgdcont_find(lines, cid);
        if (!line || line->field_count < 2) {
            std::snprintf(buf, sizeof buf, "%s: %d\r\n", name, cid);  // no type to go by
            *out += buf;
            continue;
        }
        const std::string c = std::to_string(cid);
        char v4[PDP_IPV4_TEXT_SIZE] = "", v6[PDP_IPV6_TEXT_SIZE] = "";
        lookup(c.c_str(), v4, v6);
        std::string v6f = format_ipv6("zor_at_exec_cgpaddr", c.c_str(), v6, addr_form);
        std::snprintf(buf, sizeof buf, "%s: %d,\"%s\"\r\n", name, cid,
                      addr_entry(line->type, v4, v6f, true).c_str());
        *out += buf;
    }
}

// --- dynamic context parameters ---

namespace {

// Field 3, the local address and subnet mask, in the +CGPIAF forms.
std::string local_address_field(const char* cid, const std::string& f, int addr_form,
                                int mask_form) {
    std::string addr, mask;
    if (count_of(f, '.') == 7) return f;
    if (count_of(f, '.') == 31) {
        addr = before_nth(f, '.', 16);
        mask = f.substr(addr.size() + 1);
    } else if (count_of(f, ':') == 14) {
        addr = f.substr(0, IPV6_FULL_TEXT_LEN);
        if (f.size() > IPV6_FULL_TEXT_LEN + 1) mask = f.substr(IPV6_FULL_TEXT_LEN + 1);
    }
    char a[IPV6_TEXT_SIZE], m[IPV6_TEXT_SIZE];
    int ra = ip_address_format(addr.c_str(), addr_form, a, sizeof a);
    int rm = ip_mask_format(mask.c_str(), mask_form, m, sizeof m);
    LOG_D(
        "[zor_at_exec_cgcontrdp_for_cid] cid=%s,ipv6_buf=%s,ipv6_fmt=%d,ipv6_iaf_buf=%s,"
        "convert_ret=%d",
        cid, addr.c_str(), addr_form, a, ra);
    LOG_D(
        "[zor_at_exec_cgcontrdp_for_cid] cid=%s,mask_buf=%s,subnet_fmt=%d,mask_iaf_buf=%s,"
        "convert_ret=%d",
        cid, mask.c_str(), mask_form, m, rm);
    std::string out = a;
    if (*m) {
        if (addr_form == IPV6_FORM_DOTTED)
            out += '.';
        else if (mask_form == IPV6_MASK_COLON_FULL)
            out += ' ';
        out += m;
    }
    return out;
}

// The address of a rebuilt local address field, in any of its forms.
bool parse_local_ipv6(const std::string& field, uint8_t bytes[16]) {
    std::string addr = field.substr(0, field.find_first_of(" /"));
    if (count_of(addr, '.') == 31) addr = before_nth(addr, '.', 16);
    return ipv6_text_parse(addr.c_str(), bytes) == 1;
}

// The n-th double quote (n from 1) of line, npos when none.
size_t nth_quote(const std::string& line, size_t n) {
    for (size_t i = 0, seen = 0; i < line.size(); ++i)
        if (line[i] == '"' && ++seen == n) return i;
    return std::string::npos;
}

}  // namespace

void cgcontrdp_rebuild(ATRspRecord* rsp, const char* cid_override, int addr_form, int mask_form,
                       char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    size_t used = 0;
    for (int i = 0, n = line_count(rsp); i < n; ++i) {
        if (!is_info(rsp, i)) continue;
        std::string f[10];
        bool has[10];
        for (int k = 0; k < 10; ++k) has[k] = field_text(rsp, i, k, &f[k]);
        const char* cid = cid_override ? cid_override : f[0].c_str();
        std::string line = "+CGCONTRDP: ";
        line += cid_override ? cid_override : (has[0] ? zor_at_rsp_field_get(rsp, i, 0) : "");
        line += ',';
        if (has[1]) line += zor_at_rsp_field_get(rsp, i, 1);
        line += ",\"" + f[2] + "\"";
        line += ",\"" + (has[3] ? local_address_field(cid, f[3], addr_form, mask_form) : "") + "\"";
        for (int k = 4; k <= 8; ++k) {
            char a[IPV6_TEXT_SIZE];
            line += ",\"";
            line += ip_address_format(f[k].c_str(), addr_form, a, sizeof a) ? a : f[k];
            line += '"';
        }
        if (has[9]) line += ',' + std::string(zor_at_rsp_field_get(rsp, i, 9));
        while (line.back() == ',') line.pop_back();
        line += "\r\n";
        if (used + line.size() >= size) break;  // only whole lines
        std::memcpy(out + used, line.c_str(), line.size() + 1);
        used += line.size();
    }
}

void cgcontrdp_link_local_fill(char* text, size_t size, int addr_form) {
    if (!text) return;
    std::string in = text, result;
    size_t start = 0;
    while (start < in.size()) {
        size_t end = in.find("\r\n", start);
        end = end == std::string::npos ? in.size() : end + 2;
        std::string line = in.substr(start, end - start);
        start = end;
        // quotes 3 and 4 enclose the local address, quote 5 opens the gateway
        size_t q3 = nth_quote(line, 3), q4 = nth_quote(line, 4), q5 = nth_quote(line, 5);
        uint8_t bytes[16];
        if (q5 != std::string::npos && parse_local_ipv6(line.substr(q3 + 1, q4 - q3 - 1), bytes)) {
            uint8_t ll[16] = {0xfe, 0x80};
            std::memcpy(ll + 8, bytes + 8, 8);  // the interface identifier
            char gw[IPV6_TEXT_SIZE];
            if (ipv6_bytes_format(ll, addr_form, gw, sizeof gw)) line.insert(q5 + 1, gw);
        }
        result += line;
    }
    if (result.size() < size) copy_text(text, size, result);
}

namespace {

int cgcontrdp_query(const char* cid, const char* cid_override, char* out, size_t size) {
    if (!cid || !out || size == 0) return 1;
    out[0] = '\0';
    // no line end: the modem library ends the line
    return cgcontrdp_ask(cid, "", [&](ATRspRecord* rsp) {
        cgcontrdp_rebuild(rsp, cid_override, cgpiaf_address_format(), cgpiaf_mask_format(), out,
                          size);
    });
}

// The IPv4 (3 dots) and IPv6 (full colon form) server of a DNS field.
void dns_kind(const std::string& f, std::string* v4, std::string* v6) {
    uint8_t bytes[16];
    char full[IPV6_TEXT_SIZE];
    if (count_of(f, '.') == 3)
        *v4 = f;
    else if (ipv6_text_parse(f.c_str(), bytes) &&
             ipv6_bytes_format(bytes, IPV6_FORM_COLON_FULL, full, sizeof full))
        *v6 = full;
}

}  // namespace

int zor_at_exec_cgcontrdp_for_cid(const char* cid, char* out, size_t size) {
    return cgcontrdp_query(cid, nullptr, out, size);
}

int zor_at_exec_cgcontrdp_for_mapped_cid(const char* cid, char* out, size_t size) {
    const std::string requested = std::to_string(apn_map_requested_cid.load());
    return cgcontrdp_query(cid, requested.c_str(), out, size);
}

void kzdns_line(const char* cid, ATRspRecord* rsp, char* out, size_t size) {
    std::string p4, p6, s4, s6;
    for (int i = 0, n = line_count(rsp); i < n; ++i) {
        if (!is_info(rsp, i)) continue;
        std::string f;
        if (field_text(rsp, i, 5, &f)) dns_kind(f, &p4, &p6);
        if (field_text(rsp, i, 6, &f)) dns_kind(f, &s4, &s6);
    }
    std::string line = "+KZDNS: " + std::string(cid) + ",\"" + p4 +
                       (!p4.empty() && !p6.empty() ? "," : "") + p6 + "\",\"" + s4 +
                       (!s4.empty() && !s6.empty() ? "," : "") + s6 + "\"\r\n";
    copy_text(out, size, line);
}

int zor_at_kzdns_for_cid(const char* cid, char* out, size_t size) {
    if (!cid || !out || size == 0) return 1;
    return cgcontrdp_ask(cid, "\r\n", [&](ATRspRecord* rsp) { kzdns_line(cid, rsp, out, size); });
}

bool pdp_cid_text_valid(const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n == 0 || n > 3) return false;
    for (size_t i = 0; i < n; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}
