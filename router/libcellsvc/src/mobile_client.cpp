// CMobileClient: each member as AT commands of the module (standard TS 27.007 and
// TS 27.005 commands and the hub's own), the kept URCs and the router-side stores
// of the mobile service. README.md holds the mapping as a table.
#include "libcellsvc/mobile_client.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "at_text.h"
#include "cellsvc/proto.h"
#include "common/log.h"
#include "libcellsvc/backend.h"
#include "member_call.h"
#include "module_reply.h"

using namespace cellsvc;

namespace {

// ---- SIM ----

// AT+CPIN? asked again with the errors as numbers (+CMEE=1). The port starts at
// +CMEE 0 (a bare ERROR), so does a restarted module, and any client may set 0
// or 2 (words); the port's own setting is put back afterwards. Under the port's
// lock, so that another caller's putting back does not come between the set and
// the read.
bool cpin_with_error_numbers(Call& c, AtReply& r) {
    CharsetHold hold(c);
    if (!hold.lock()) return false;
    bool found = false;
    std::string mode;
    if (!read_info(c, "AT+CMEE?", "+CMEE:", found, mode)) return false;
    AtReply set;
    if (!c.at("AT+CMEE=1", set)) return false;
    if (set.status != AtStatus::Ok) return true;  // the plain error stands
    if (!c.at("AT+CPIN?", r)) return false;
    long old = found ? field_long(split_fields(mode), 0, -1) : -1;
    if (old == 0 || old == 2) {
        AtReply back;
        if (!c.at("AT+CMEE=" + std::to_string(old), back)) return false;
    }
    return true;
}

bool sim_status(Call& c, MP_SimStatus* st) {
    *st = MP_SimStatus{-2, -1};
    AtReply r;
    if (!c.at("AT+CPIN?", r)) return false;
    if (r.status != AtStatus::Ok && error_code(r.text) < 0 && !cpin_with_error_numbers(c, r))
        return false;
    if (r.status != AtStatus::Ok) {
        // TS 27.007: 10 not inserted, 13 failure, 14 busy, 262 blocked.
        switch (error_code(r.text)) {
            case 10:
                *st = {0, 0};
                break;
            case 14:
                *st = {-1, 0};
                break;
            case 262:
                *st = {1, 5};
                break;
            default:
                *st = {2, 0};
                break;
        }
        return true;
    }
    std::string state;
    if (!info_line(reply_lines(r.text), "+CPIN:", state)) {
        *st = {2, 0};
        return true;
    }
    st->card_status = 1;
    if (state == "SIM PIN") {
        st->pin_status = 1;
    } else if (state == "SIM PUK") {
        st->pin_status = 4;
    } else if (state == "READY") {
        AtReply l;
        std::string mode;
        if (!c.at("AT+CLCK=\"SC\",2", l)) return false;
        if (l.status == AtStatus::Ok && info_line(reply_lines(l.text), "+CLCK:", mode))
            st->pin_status = field_long(split_fields(mode), 0, 0) == 1 ? 2 : 3;
        else
            st->pin_status = 0;
    } else {
        st->pin_status = 0;
    }
    return true;
}

}  // namespace

namespace cellsvc {

// ---- profiles ----

static std::string pkey(int n, const char* field) {
    return std::to_string(n) + "." + field;
}

bool load_profiles(Call& c, PROF_LIST* list) {
    std::map<std::string, std::string> kv;
    if (!c.get("prof", {}, kv)) return false;
    memset(list, 0, sizeof(*list));
    auto num = [&](const std::string& k, long def) {
        long v = def;
        auto it = kv.find(k);
        if (it != kv.end()) parse_long(it->second, v);
        return v;
    };
    long total = std::min<long>(std::max<long>(num("count", 0), 0), PROF_LIST_MAX);
    list->total_count = int32_t(total);
    list->isp_count = int32_t(std::min(std::max<long>(num("isp_count", 0), 0), total));
    list->active_index = int32_t(num("active", total > 0 ? 1 : 0));
    for (int n = 1; n <= total; ++n) {
        PROF_STRU& p = list->prof[n - 1];
        copy_text(p.pkg_name, kv[pkey(n, "pkg")]);
        copy_text(p.prof_name, kv[pkey(n, "name")]);
        p.ip_ver = uint8_t(num(pkey(n, "ip"), 0));
        p.apn_type = uint8_t(num(pkey(n, "apn_type"), 1));
        copy_text(p.apn_name, kv[pkey(n, "apn")]);
        copy_text(p.user_name, kv[pkey(n, "user")]);
        copy_text(p.password, kv[pkey(n, "pwd")]);
        p.auth_type = uint8_t(num(pkey(n, "auth"), 0));
    }
    return true;
}

static const char* pdp_type(uint8_t ip_ver) {
    return ip_ver == 1 ? "IPV6" : ip_ver == 2 ? "IPV4V6" : "IP";
}

// ---- registration and data ----

static int map_reg(long stat) {
    switch (stat) {
        case 0:
            return 0;
        case 1:
        case 5:
            return 1;
        case 2:
            return 2;
        case 3:
            return 3;
        default:
            return 4;
    }
}

bool reg_stat(Call& c, int& out, const char* fallback, int* raw) {
    out = -1;
    if (raw) *raw = -1;
    // EPS first (an LTE router), then CS or PS; the answer is "+CEREG: <n>,<stat>,...".
    for (const char* name : {"+CEREG", fallback}) {
        AtReply r;
        if (!c.at(std::string("AT") + name + "?", r)) return false;
        std::string rest;
        if (r.status != AtStatus::Ok ||
            !info_line(reply_lines(r.text), std::string(name) + ":", rest))
            continue;
        long stat = field_long(split_fields(rest), 1, 4);
        int s = map_reg(stat);
        if (out < 0 || s == 1) {
            out = s;
            if (raw) *raw = int(stat);
        }
        if (s == 1) break;
    }
    if (out < 0) out = 4;
    return true;
}

bool link_up(Call& c, bool& up) {
    AtReply r;
    if (!c.at("AT+KZRNDIS?", r)) return false;
    std::string rest;
    up = r.status == AtStatus::Ok && info_line(reply_lines(r.text), "+KZRNDIS:", rest) &&
         field_long(split_fields(rest), 0, 0) == 1;
    return true;
}

// Brings the data connection of context 1 to the wanted state.
bool data_switch(Call& c, bool on, MP_Ret* ret) {
    bool up = false;
    if (!link_up(c, up)) return false;
    if (up == on) {
        ret->result = MP_RET_OK;
        return true;
    }
    return c.setter(on ? "AT+KZRNDIS=1,1" : "AT+KZRNDIS=0,1", ret);
}

// Preferred network (0 2G, 1 3G, 2 4G, 3 auto with 4G first) as +KZRAT; the module
// has no 5G, so 4 and 5 are refused.
static const char* kzrat_for_pref(int pref) {
    switch (pref) {
        case 0:
            return "AT+KZRAT=0";
        case 1:
            return "AT+KZRAT=2";
        case 2:
            return "AT+KZRAT=3";
        case 3:
            return "AT+KZRAT=10,3";
        default:
            return nullptr;
    }
}

bool apply_pref_net(Call& c, int pref, MP_Ret* ret) {
    const char* line = kzrat_for_pref(pref);
    if (!line) {
        ret->result = pref >= 4 && pref <= 5 ? MP_RET_UNSUPPORTED : MP_RET_BAD_INPUT;
        return true;
    }
    if (!c.setter(line, ret)) return false;
    return ret->result != MP_RET_OK || c.set("cfg", {{"item.8", std::to_string(pref)}});
}

bool apply_roam_switch(Call& c, int on, MP_Ret* ret) {
    on = on ? 1 : 0;
    if (!c.setter("AT+KZROAMCFG=" + std::to_string(on), ret)) return false;
    return ret->result != MP_RET_OK || c.set("cfg", {{"item.7", std::to_string(on)}});
}

bool apply_data_switch(Call& c, int on, MP_Ret* ret) {
    on = on ? 1 : 0;
    // The switch is the user's wish: kept even when the module cannot dial now.
    if (!c.set("cfg", {{"item.6", std::to_string(on)}})) return false;
    return data_switch(c, on, ret);
}

int conn_state(bool up, int data_switch_on) {
    return up ? 4 : data_switch_on ? 1 : 0;
}

long next_free_id(const std::string& counter, const std::vector<long>& held) {
    constexpr long long kLast = 0x7fffffff;
    long long top = 0;
    for (long id : held) top = std::max<long long>(top, id);
    long stored = 0;
    if (parse_long(counter, stored) && stored > top && stored <= kLast) return stored;
    if (top < kLast) return long(top + 1);
    std::vector<long> sorted(held);
    std::sort(sorted.begin(), sorted.end());
    long id = 1;
    for (long h : sorted)
        if (h == id) ++id;
    return id;
}

CharsetHold::~CharsetHold() {
    if (restore_.empty()) return;
    AtReply r;
    const std::string line = "AT+CSCS=\"" + restore_ + "\"";
    if (!c_.at_own_bound(line, kCharsetRestoreMs, r) || r.status != AtStatus::Ok)
        LOG_W("libcellsvc: the port's character set %s was not put back", restore_.c_str());
}

bool CharsetHold::lock() {
    if (!lock_) lock_ = c_.lock_charset();
    if (!lock_) LOG_W("libcellsvc: the port's character set is held by another caller");
    return lock_ != nullptr;
}

bool CharsetHold::take() {
    return lock() && port_charset(c_, set_);
}

bool CharsetHold::ucs2() {
    if (!take()) return false;
    // A set name that cannot be written back is not switched away from.
    if (set_ == "UCS2" || !valid_quoted_text(set_, 16)) return true;
    MP_Ret r{};
    // Whatever the answer, even none, the set it had goes back.
    restore_ = set_;
    if (!c_.setter("AT+CSCS=\"UCS2\"", &r)) return false;
    if (r.result == MP_RET_OK)
        set_ = "UCS2";
    else
        restore_.clear();  // refused: the set stands as it was
    return true;
}

}  // namespace cellsvc

namespace {

// ---- cells ----

// The serving-cell record of a cell of the cell report or a carrier of the CA report.
void fill_cell(const ServingCell& c, ServingCellInfo_STRU& s) {
    s.network_type = c.network_type;
    s.conn_status = 1;
    copy_text(s.tac, c.area);
    copy_text(s.cell_id, c.cell_id);
    copy_text(s.pci, std::to_string(c.pci));
    s.arfcn = int32_t(c.channel);
    s.band = int32_t(c.band);
    // The module gives one LTE channel bandwidth; its carriers are paired alike.
    s.dl_bandwidth = s.ul_bandwidth = int32_t(c.bandwidth);
    s.rsrp = int32_t(c.rsrp);
    s.rsrq = int32_t(c.rsrq);
}

void fill_carrier(const CaCarrier& c, ServingCellInfo_STRU& s) {
    s.network_type = 3;
    s.conn_status = 1;
    s.band = int32_t(c.band);
    s.arfcn = int32_t(c.earfcn);
    copy_text(s.pci, std::to_string(c.pci));
    s.dl_bandwidth = s.ul_bandwidth = int32_t(c.bandwidth);
    s.rsrp = int32_t(c.rsrp);
    s.rsrq = int32_t(c.rsrq);
    s.rssi = int32_t(c.rssi);
    s.snr = int32_t(c.sinr);
    s.signal_strength = s.rssi;
}

// ---- scans ----

// String constants may carry characters as "\XX" (V.250): "\22" is a quote.
std::string v250_unescape(const std::string& s) {
    std::string out, byte;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 2 < s.size() && hex_decode(s.substr(i + 1, 2), byte)) {
            out += byte;
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// "+COPS: (2,"long","short","46000",7),(...),,(0-4),(0-2)"; the names in the port's
// character set.
void parse_cops_list(const std::string& text, const std::string& set, MP_NetInfo* net) {
    std::string rest;
    net->count = 0;
    if (!info_line(reply_lines(text), "+COPS:", rest)) return;
    for (const auto& group : split_fields(rest)) {
        if (group.size() < 2 || group.front() != '(' || group.back() != ')') break;
        auto f = split_fields(std::string_view(group).substr(1, group.size() - 2));
        if (f.size() < 4 || f[1].empty() || f[1][0] != '"') break;  // the ranges that end the list
        if (net->count >= MP_NET_ENTRY_MAX) break;
        MP_NetEntry& e = net->entry[net->count++];
        std::string name = field_text(f, 1).empty() ? field_text(f, 2) : field_text(f, 1), text;
        // Escapes (V.250 "\22") belong to the sets that are text.
        if (set != "UCS2") name = v250_unescape(name);
        if (operator_name_to_utf8(set, name, text)) copy_text(e.name, text);
        std::string plmn = field_text(f, 3);
        long mcc = 0, mnc = 0;
        if (plmn.size() >= 5 && parse_long(plmn.substr(0, 3), mcc) &&
            parse_long(plmn.substr(3), mnc)) {
            e.mcc = uint32_t(mcc);
            e.mnc = uint32_t(mnc);
        }
        long st = field_long(f, 0, 0);
        e.status = int32_t(st >= 0 && st <= 3 ? st : 0);
        e.act = int32_t(field_long(f, 4, -1));
    }
}

// Result lines of the LTE cell scan: the bands found and the strongest cell's.
void parse_band_scan(const std::string& text, MP_BandInfo* band) {
    long best_rsrp = 0;
    bool any = false;
    for (const auto& l : reply_lines(text)) {
        ScanCell cell;
        if (!parse_scan_cell(l, cell) || cell.band < 1 || cell.band > 64) continue;
        band->searched_mask |= uint64_t(1) << (cell.band - 1);
        if (!any || cell.rsrp > best_rsrp) {
            any = true;
            best_rsrp = cell.rsrp;
            band->pref_mask = uint64_t(1) << (cell.band - 1);
            band->mcc = int32_t(cell.mcc);
            band->mnc = int32_t(cell.mnc);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------

CMobileClient::CMobileClient() = default;
CMobileClient::~CMobileClient() = default;

void CMobileClient::SetBackend(std::shared_ptr<Backend> backend) {
    backend_ = std::move(backend);
}

bool CMobileClient::ServiceBusy() const {
    return backend()->busy();
}

std::shared_ptr<Backend> CMobileClient::backend() const {
    return backend_ ? backend_ : default_backend();
}

bool CMobileClient::GetSimStatus(MP_SimStatus* st, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    return c.done(sim_status(c, st));
}

bool CMobileClient::GetSimICCID(MP_SimICCID* out, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(out, 0, sizeof(*out));
    AtReply r;
    if (!c.at("AT+CCID", r)) return c.done(false);
    std::string rest;
    if (r.status == AtStatus::Ok && info_line(reply_lines(r.text), "+CCID:", rest)) {
        copy_text(out->iccid, unquote(rest));
        out->valid = out->iccid[0] != '\0';
    }
    return c.done(true);
}

bool CMobileClient::EnterPin(const char* pin, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    std::string p = pin ? field_string(pin, 9) : "";
    if (!valid_pin(p)) return bad_input(c, ret, "EnterPin: the PIN must be 4 to 8 digits");
    return c.done(c.setter("AT+CPIN=\"" + p + "\"", ret));
}

bool CMobileClient::EnterPuk(const MP_SimPuk* puk, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    std::string k = field_string(puk->puk), p = field_string(puk->new_pin);
    if (k.size() != 8 || !valid_pin(k) || !valid_pin(p))
        return bad_input(c, ret, "EnterPuk: the PUK must be 8 digits and the PIN 4 to 8");
    return c.done(c.setter("AT+CPIN=\"" + k + "\",\"" + p + "\"", ret));
}

bool CMobileClient::ChangePin(const MP_ChangePin* pins, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    std::string o = field_string(pins->old_pin), n = field_string(pins->new_pin);
    if (!valid_pin(o) || !valid_pin(n))
        return bad_input(c, ret, "ChangePin: PINs are 4 to 8 digits");
    return c.done(c.setter("AT+CPWD=\"SC\",\"" + o + "\",\"" + n + "\"", ret));
}

bool CMobileClient::SetSimLock(const MP_SimLock* lock, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    std::string p = field_string(lock->pin);
    if (!valid_pin(p)) return bad_input(c, ret, "SetSimLock: the PIN must be 4 to 8 digits");
    std::string line =
        std::string("AT+CLCK=\"SC\",") + (lock->enable ? "1" : "0") + ",\"" + p + "\"";
    return c.done(c.setter(line, ret));
}

bool CMobileClient::SendSmsMessage(const MP_SmsOutbox* sms, MP_SmsSendResp* resp, int timeout,
                                   MP_CbParam* cb) {
    Call c(backend(), timeout, kRadioTimeoutMs, cb);
    resp->result = MP_RET_FAILED;
    resp->msg_id = 0;
    std::string number = field_string(sms->number);
    std::string text = field_string(sms->content);
    std::string hex;
    // A text the line cannot carry is not cut: the caller hears it as bad input. The
    // record's bound is in bytes; its UCS2 form is then never longer.
    if (!valid_number(number, 31) || text.size() > kMaxSmsChars || !utf8_to_ucs2_hex(text, hex) ||
        hex.size() > 4 * kMaxSmsChars) {
        LOG_W(
            "libcellsvc: SendSmsMessage: bad number, or a text that is not UTF-8 or is longer "
            "than %zu bytes",
            kMaxSmsChars);
        resp->result = MP_RET_BAD_INPUT;
        return c.done(true);
    }
    const std::string line = "AT+SENDPDU=" + hex + "," + number;
    // Message ids are the service's: a counter kept with the router-side state,
    // counted under the SMS database's lock (not held while the message goes out).
    long id = 1;
    {
        auto held = c.lock("sms");
        if (!held || !take_sms_id(c, id)) return c.done(false);
    }
    MP_Ret r{};
    if (!c.setter(line, &r)) return c.done(false);
    resp->result = r.result;
    resp->msg_id = int32_t(id);
    // The outbox of the SMS database and its last send result.
    auto held = c.lock("sms");
    if (!held || !store_sent_sms(c, id, number, text, sms->send_time, r.result))
        LOG_W("libcellsvc: SendSmsMessage: message %ld not kept in the outbox", id);
    return c.done(true);
}

bool CMobileClient::SendUssdReq(const MP_UssdMsg* msg, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    std::string text = field_string(msg->text);
    if (text.empty() || !valid_quoted_text(text, 159))
        return bad_input(c, ret, "SendUssdReq: empty or unprintable request");
    std::string ucs2, gsm;
    if (!utf8_to_ucs2_hex(text, ucs2)) return bad_input(c, ret, "SendUssdReq: not UTF-8");
    bool found = false;
    std::string old;
    // The answer that GetUssdResp reads must be this request's.
    if (!c.urc(UrcMode::Clear, "+CUSD:", found, old)) return c.done(false);
    // The request goes in UCS2, which holds any text, and the port stays so: the
    // network's answer comes later, in the set of that moment, and in UCS2 it
    // comes whole whatever its scheme. Under the set's lock, so that no name read
    // puts another set back in between.
    CharsetHold hold(c);
    if (!hold.lock() || !c.setter("AT+CSCS=\"UCS2\"", ret)) return c.done(false);
    if (ret->result != MP_RET_OK) return c.done(true);
    // The scheme the network gets: GSM 7-bit when the text has no other character.
    const char* dcs = utf8_to_te("GSM", text, gsm) ? "15" : "72";
    return c.done(c.setter("AT+CUSD=1,\"" + ucs2 + "\"," + dcs, ret));
}

bool CMobileClient::CancelUssdReq(MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    return c.done(c.setter("AT+CUSD=2", ret));
}

bool CMobileClient::GetUssdResp(MP_MtUssdStrType* resp, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(resp, 0, sizeof(*resp));
    bool found = false;
    std::string u;
    if (!c.urc(UrcMode::Last, "+CUSD:", found, u) || !found) return c.done(false);
    // "+CUSD: <m>[,<str>,<dcs>]": the text in the port's set, read in that set only;
    // one it cannot hold is no answer, not a guess.
    auto f = split_fields(std::string_view(u).substr(6));
    // TS 27.007: 4 the network does not support the request, 5 it timed out;
    // either is a refusal, not an empty answer.
    long mode = field_long(f, 0, -1);
    if (mode == 4 || mode == 5) {
        LOG_I("libcellsvc: GetUssdResp: the network answered +CUSD: %ld", mode);
        return c.done(false);
    }
    CharsetHold hold(c);
    if (!hold.take()) return c.done(false);
    const std::string& set = hold.set();
    std::string str = field_text(f, 1), text;
    if (!ussd_text(set, str, field_long(f, 2, 15), text)) {
        LOG_W("libcellsvc: GetUssdResp: an answer that is not %s text", set.c_str());
        return c.done(false);
    }
    copy_text(resp->text, text);
    return c.done(true);
}

bool CMobileClient::GetRtParam(MP_RtParam* rt, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(rt, 0, sizeof(*rt));
    AtReply r;
    if (!c.at("AT+CGCONTRDP=" + std::to_string(kDataCid), r) || r.status != AtStatus::Ok)
        return c.done(false);
    bool any = false;
    for (const auto& l : reply_lines(r.text)) {
        std::string rest;
        if (!info_line({l}, "+CGCONTRDP:", rest)) continue;
        // cid, bearer, APN, address and mask, gateway, DNS 1, DNS 2, ..., MTU (13th)
        auto f = split_fields(rest);
        IpField a;
        if (!parse_ip_field(field_text(f, 3), a)) continue;
        IpField gw, d1, d2;
        parse_ip_field(field_text(f, 4), gw);
        parse_ip_field(field_text(f, 5), d1);
        parse_ip_field(field_text(f, 6), d2);
        int mtu = int(field_long(f, 12, 0));
        any = true;
        if (!a.v6) {
            copy_text(rt->ipv4_addr, a.addr);
            copy_text(rt->ipv4_mask, a.mask);
            copy_text(rt->ipv4_gateway, gw.addr);
            copy_text(rt->ipv4_dns1, d1.addr);
            copy_text(rt->ipv4_dns2, d2.addr);
            rt->ipv4_mtu = mtu;
        } else {
            copy_text(rt->ipv6_addr, a.addr);
            copy_text(rt->ipv6_prefix, a.prefix);
            copy_text(rt->ipv6_gateway, gw.addr);
            copy_text(rt->ipv6_dns1, d1.addr);
            copy_text(rt->ipv6_dns2, d2.addr);
            rt->ipv6_mtu = mtu;
        }
    }
    // No active context: there are no parameters to give.
    return c.done(any);
}

bool CMobileClient::GetRegStat(MP_RegStat* reg, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    int s = -1;
    bool ok = reg_stat(c, s);
    reg->reg_stat = s;
    return c.done(ok);
}

bool CMobileClient::GetProfileList(PROF_LIST* list, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    return c.done(load_profiles(c, list));
}

bool CMobileClient::GetAllStatus(MP_StatAll* all, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(all, 0, sizeof(*all));
    std::map<std::string, std::string> kv;
    if (!c.get("cfg", {"item.6", "item.7", "item.8"}, kv)) return c.done(false);
    long v = 0;
    all->data_switch = parse_long(kv["item.6"], v) ? int32_t(v) : 0;
    all->roam_switch = parse_long(kv["item.7"], v) ? int32_t(v) : 0;
    all->pref_net = parse_long(kv["item.8"], v) ? int32_t(v) : 3;
    int reg = -1;
    if (!reg_stat(c, reg)) return c.done(false);
    all->reg_state = reg;
    AtReply r;
    if (!c.at("AT+COPS?", r)) return c.done(false);
    std::string rest;
    all->net_sel_mode = r.status == AtStatus::Ok && info_line(reply_lines(r.text), "+COPS:", rest)
                            ? (field_long(split_fields(rest), 0, 0) == 1 ? 1 : 0)
                            : -1;
    bool up = false;
    if (!link_up(c, up)) return c.done(false);
    all->conn_state = conn_state(up, all->data_switch);
    return c.done(load_profiles(c, &all->prof_list));
}

bool CMobileClient::SetAllConfig(const MP_CfgAll* cfg, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kRadioTimeoutMs, cb);
    ret->result = MP_RET_OK;
    // Each setting is tried; the word is the first failure.
    auto step = [&](bool valid, bool (*apply)(Call&, int, MP_Ret*), int value) {
        if (!valid) return true;
        MP_Ret r{};
        if (!apply(c, value, &r)) return false;
        if (ret->result == MP_RET_OK) ret->result = r.result;
        return true;
    };
    if (!step(cfg->pref_net_valid, apply_pref_net, cfg->pref_net) ||
        !step(cfg->roam_switch_valid, apply_roam_switch, cfg->roam_switch) ||
        !step(cfg->data_switch_valid, apply_data_switch, cfg->data_switch))
        return c.done(false);
    return c.done(true);
}

bool CMobileClient::SetCurrProf(int index, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kRadioTimeoutMs, cb);
    PROF_LIST list;
    if (!load_profiles(c, &list)) return c.done(false);
    if (index < 1 || index > list.total_count)
        return bad_input(c, ret, "SetCurrProf: no such profile");
    const PROF_STRU& p = list.prof[index - 1];
    std::string apn = field_string(p.apn_name), user = field_string(p.user_name),
                pwd = field_string(p.password);
    if (!valid_quoted_text(apn, 31) || !valid_quoted_text(user, 63) ||
        !valid_quoted_text(pwd, 63) || p.auth_type > 2 || p.ip_ver > 2)
        return bad_input(c, ret, "SetCurrProf: the profile holds a malformed value");
    std::string cid = std::to_string(kDataCid);
    if (!c.setter("AT+CGDCONT=" + cid + ",\"" + pdp_type(p.ip_ver) + "\",\"" + apn + "\"", ret))
        return c.done(false);
    if (ret->result != MP_RET_OK) return c.done(true);
    std::string auth = p.auth_type == 0 || user.empty()
                           ? "AT+CGAUTH=" + cid + ",0"
                           : "AT+CGAUTH=" + cid + "," + std::to_string(p.auth_type) + ",\"" + user +
                                 "\",\"" + pwd + "\"";
    if (!c.setter(auth, ret)) return c.done(false);
    if (ret->result != MP_RET_OK) return c.done(true);
    if (!c.set("prof", {{"active", std::to_string(index)}})) return c.done(false);
    // A connection that is up moves to the new profile.
    bool up = false;
    if (!link_up(c, up)) return c.done(false);
    if (up) {
        if (!c.setter("AT+KZRNDIS=0," + cid, ret)) return c.done(false);
        if (!c.setter("AT+KZRNDIS=1," + cid, ret)) return c.done(false);
    }
    return c.done(true);
}

bool CMobileClient::GetSoftVersion(MP_SoftVersion* ver, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(ver, 0, sizeof(*ver));
    AtReply r;
    if (!c.at("AT+CGMR", r)) return c.done(false);
    auto lines = reply_lines(r.text);
    if (r.status != AtStatus::Ok || lines.empty()) return c.done(false);
    std::string v = lines[0];
    if (v.compare(0, 6, "+CGMR:") == 0) v = v.substr(6);
    copy_text(ver->version, unquote(v));
    return c.done(true);
}

bool CMobileClient::GetCellInfo(MP_CellInfo* cell, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(cell, 0, sizeof(*cell));
    AtReply r;
    if (!c.at("AT+KZCCINFO?", r) || r.status != AtStatus::Ok) return c.done(false);
    ServingCell sc;
    // Not camped: the hub answers OK with no cell; the record says "no network".
    if (!parse_serving_cell(r.text, sc)) return c.done(true);
    fill_cell(sc, cell->cell);
    long id = 0, area = 0;
    cell->cell_id = parse_long(sc.cell_id, id, 16) ? int32_t(id) : 0;
    cell->lac = parse_long(sc.area, area, 16) ? int32_t(area) : 0;
    cell->channel = cell->cell.arfcn;
    cell->band = cell->cell.band;
    if (sc.network_type == 3) cell->lte_band = cell->cell.band;
    return c.done(true);
}

bool CMobileClient::GetLTECPhyCAInfo(MP_CAInfo* ca, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(ca, 0, sizeof(*ca));
    AtReply r;
    if (!c.at("AT+KZCAINFO?", r) || r.status != AtStatus::Ok) return c.done(false);
    CaReport rep;
    parse_ca_report(r.text, rep);
    if (rep.pcc.valid) {
        fill_carrier(rep.pcc, ca->cell[0]);
        ca->pcell_valid = 1;
        ca->pcell_band = int32_t(rep.pcc.band);
        ca->pcell_channel = int32_t(rep.pcc.earfcn);
    }
    if (rep.scc.valid) {
        fill_carrier(rep.scc, ca->cell[1]);
        ca->scell_valid = 1;
        ca->scell_band = int32_t(rep.scc.band);
        ca->scell_channel = int32_t(rep.scc.earfcn);
    }
    return c.done(true);
}

bool CMobileClient::GetAvailableNet(MP_NetInfo* net, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(net, 0, sizeof(*net));
    JobReply j;
    if (!c.job(JobOp::Get, "netscan", {}, j)) return c.done(false);
    bool fresh =
        (j.state == JobState::Done || j.state == JobState::Failed) && j.age_s <= kScanFreshS;
    if (j.state == JobState::Running) {
        net->scan_state = MP_SCAN_RUNNING;
    } else if (fresh) {
        net->scan_state = j.state == JobState::Done ? MP_SCAN_DONE : MP_SCAN_FAILED;
        if (j.state == JobState::Done) {
            // The names are in UCS2 when the port was set so before the scan; else
            // (the module refused it) in the set it has, as the scan left it.
            JobReply ucs2;
            CharsetHold hold(c);
            if (!c.job(JobOp::Get, kNetScanUcs2, {}, ucs2)) return c.done(false);
            if (ucs2.state != JobState::Done && !hold.take()) return c.done(false);
            parse_cops_list(j.text, ucs2.state == JobState::Done ? "UCS2" : hold.set(), net);
        }
    } else {
        // The scan takes minutes: it runs in the service while we answer, as three
        // commands one after the other, nothing of another caller of the set between
        // them: the port to UCS2, the scan, and the set it had put back, whatever the
        // scan came to (with a bound past the scan's).
        CharsetHold hold(c);
        if (!hold.take()) return c.done(false);
        const bool switched = hold.set() != "UCS2" && valid_quoted_text(hold.set(), 16);
        JobReply step;
        if (switched ? !c.start_job(kNetScanUcs2, "AT+CSCS=\"UCS2\"", kJobStepMs, step)
                     : !c.job(JobOp::Cancel, kNetScanUcs2, {}, step))
            return c.done(false);
        bool started = c.start_job("netscan", "AT+COPS=?", kNetScanMs, j);
        if (switched && !c.start_job(kNetScanRestore, "AT+CSCS=\"" + hold.set() + "\"",
                                     kJobStepMs + kNetScanMs + kJobStepMs, step))
            LOG_W("libcellsvc: the scan's set %s is not put back", hold.set().c_str());
        if (!started) return c.done(false);
        net->scan_state = j.state == JobState::Failed ? MP_SCAN_FAILED : MP_SCAN_RUNNING;
        net->result = j.state == JobState::Failed ? MP_RET_FAILED : MP_RET_OK;
    }
    return c.done(true);
}

bool CMobileClient::SetNetSel(const MP_NetSel* sel, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kOperatorTimeoutMs, cb);
    if (sel->mode == 0) return c.done(c.setter("AT+COPS=0", ret));
    if (sel->mode != 1 || sel->mcc > 999 || sel->mnc > 999)
        return bad_input(c, ret, "SetNetSel: bad mode, MCC or MNC");
    char plmn[16];
    snprintf(plmn, sizeof(plmn), sel->mnc > 99 ? "%03u%03u" : "%03u%02u", unsigned(sel->mcc),
             unsigned(sel->mnc));
    // The set form sets +COPS's name format too: not under a reader's set and read.
    CharsetHold hold(c);
    ret->result = MP_RET_FAILED;
    if (!hold.lock()) return c.done(false);
    return c.done(c.setter(std::string("AT+COPS=1,2,\"") + plmn + "\"", ret));
}

bool CMobileClient::GetAvailableBand(MP_BandInfo* band, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(band, 0, sizeof(*band));
    JobReply j;
    if (!c.job(JobOp::Get, "bandscan", {}, j)) return c.done(false);
    bool fresh =
        (j.state == JobState::Done || j.state == JobState::Failed) && j.age_s <= kScanFreshS;
    if (j.state == JobState::Running) {
        band->scan_state = MP_SCAN_RUNNING;
    } else if (fresh) {
        parse_band_scan(j.text, band);
        band->scan_state =
            j.state == JobState::Done && band->searched_mask ? MP_SCAN_DONE : MP_SCAN_FAILED;
    } else {
        if (!c.job(JobOp::Start, "bandscan", "AT+SPNCELLSCAN=1", j)) return c.done(false);
        band->scan_state = j.state == JobState::Failed ? MP_SCAN_FAILED : MP_SCAN_STARTED;
    }
    return c.done(true);
}

bool CMobileClient::AbortScanBand(MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    return c.done(cancel_job(c, "bandscan", ret));
}

bool CMobileClient::GetSupportBand(MP_BandSel* band, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(band, 0, sizeof(*band));
    AtReply r;
    if (!c.at("AT+KZACT=?", r) || r.status != AtStatus::Ok) return c.done(false);
    uint64_t mask = 0;
    if (!parse_band_support(r.text, mask)) return c.done(false);
    mp_band_sel_set_lte_mask(*band, mask);
    return c.done(true);
}

bool CMobileClient::SetBandSelect(const MP_BandSel* band, MP_Ret* ret, int timeout,
                                  MP_CbParam* cb) {
    Call c(backend(), timeout, kRadioTimeoutMs, cb);
    // The bands go with the mode in use; an unreadable mode counts as all RATs.
    AtReply r;
    if (!c.at("AT+KZACT?", r)) return c.done(false);
    BandLock lock;
    if (r.status == AtStatus::Ok) parse_band_lock(r.text, lock);
    const long mode = lock.mode;
    if (band->nr_mask_l || band->nr_mask_h || band->nr_mask_h2)
        LOG_I("libcellsvc: SetBandSelect: the module has no 5G bands; 5G mask ignored");
    uint64_t mask = mp_band_sel_lte_mask(*band);
    std::string line = "AT+KZACT=" + std::to_string(mode) + ",,";
    if (mask == 0) {
        line += ",0";  // no restriction
    } else {
        for (int n = 1; n <= 64; ++n)
            if (mask & (uint64_t(1) << (n - 1))) line += "," + std::to_string(100 + n);
    }
    return c.done(c.setter(line, ret));
}

bool CMobileClient::SendATcmd(const MP_SendAtcmd* cmd, MP_GetResult* result, int timeout,
                              MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(result, 0, sizeof(*result));
    std::string line = trim(field_string(cmd->cmd));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    for (unsigned char ch : line) {
        if (ch < 0x20 || ch == 0x7f) {
            copy_text(result->text, "ERROR\r\n");
            return c.done(false);
        }
    }
    if (line.empty()) return c.done(false);
    AtReply r;
    if (!c.at(line, r)) return c.done(false);
    copy_text(result->text, r.text);
    return c.done(r.status != AtStatus::Down);
}

// ---- plain functions ----

namespace {
CMobileClient& plain_client() {
    static CMobileClient client;
    return client;
}
}  // namespace

bool GetSimStatus(MP_SimStatus* st, int timeout, MP_CbParam* cb) {
    return plain_client().GetSimStatus(st, timeout, cb);
}
bool GetAllStatus(MP_StatAll* all, int timeout, MP_CbParam* cb) {
    return plain_client().GetAllStatus(all, timeout, cb);
}
bool GetRtParam(MP_RtParam* rt, int timeout, MP_CbParam* cb) {
    return plain_client().GetRtParam(rt, timeout, cb);
}
bool GetRegStat(MP_RegStat* reg, int timeout, MP_CbParam* cb) {
    return plain_client().GetRegStat(reg, timeout, cb);
}

int GetCurrProf(PROF_STRU* prof) {
    PROF_LIST list;
    if (!plain_client().GetProfileList(&list)) return -1;
    if (list.active_index < 1 || list.active_index > list.total_count) return -1;
    *prof = list.prof[list.active_index - 1];
    return 0;
}

int ParseProfData(const char* text, PROF_STRU* prof) {
    if (!text || !prof || text[0] != ',') return -1;
    // Plain commas: quotes in a name or password are ordinary characters here.
    std::vector<std::string> f;
    std::string cur;
    for (const char* p = text + 1; *p; ++p) {
        if (*p == ',') {
            f.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    f.push_back(cur);
    if (f.size() != 8) return -1;
    long ip = 0, type = 0, auth = 0;
    if (!parse_long(f[2], ip) || ip < 0 || ip > 2 || !parse_long(f[3], type) || type < 0 ||
        type > 1 || !parse_long(f[7], auth) || auth < 0 || auth > 2)
        return -1;
    memset(prof, 0, sizeof(*prof));
    copy_text(prof->pkg_name, f[0]);
    copy_text(prof->prof_name, f[1]);
    prof->ip_ver = uint8_t(ip);
    prof->apn_type = uint8_t(type);
    copy_text(prof->apn_name, f[4]);
    copy_text(prof->user_name, f[5]);
    copy_text(prof->password, f[6]);
    prof->auth_type = uint8_t(auth);
    return 0;
}

void log(int level, const char* file, int line, const char* func, const char* fmt, ...) {
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);
    common::LogLevel lv = level <= 0   ? common::LogLevel::Debug
                          : level <= 2 ? common::LogLevel::Info
                          : level == 3 ? common::LogLevel::Warning
                                       : common::LogLevel::Error;
    common::log_message(lv, "%s:%d %s: %s", file ? file : "?", line, func ? func : "?", msg);
}
