// CMobileClient: the members behind celltool's comm commands. What the module knows
// comes from its AT commands; what is the router's own (switches, preferred network,
// profiles and the ISP list, the log level, the data store) lives in the service's
// stores. README.md holds the mapping as a table.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "member_call.h"
#include "module_reply.h"

using namespace cellsvc;

namespace {

// ---- stores ----

bool cfg_int(Call& c, int item, long fallback, long& out) {
    std::map<std::string, std::string> kv;
    std::string key = "item." + std::to_string(item);
    if (!c.get("cfg", {key}, kv)) return false;
    out = fallback;
    parse_long(kv[key], out);
    return true;
}

// A member that reads one cfg item (fallback when never stored; -1 without an answer).
bool cfg_member(std::shared_ptr<Backend> b, int item, long fallback, int32_t* out, int timeout,
                MP_CbParam* cb) {
    Call c(std::move(b), timeout, kDefaultTimeoutMs, cb);
    long v = fallback;
    bool ok = cfg_int(c, item, fallback, v);
    *out = ok ? int32_t(v) : -1;
    return c.done(ok);
}

// A text for the data store: one word of printable characters.
bool valid_data_text(const std::string& s) {
    if (s.empty() || s.size() >= MP_USER_DATA_MAX) return false;
    for (unsigned char ch : s)
        if (ch <= 0x20 || ch == 0x7f) return false;
    return true;
}

// Copies one data store key to another; word 1 when the source is empty.
bool copy_data(Call& c, const char* from, const char* to, MP_Ret* ret) {
    std::map<std::string, std::string> kv;
    if (!c.get("data", {from}, kv)) return false;
    if (kv[from].empty()) {
        ret->result = MP_RET_FAILED;
        return true;
    }
    if (!c.set("data", {{to, kv[from]}})) return false;
    ret->result = MP_RET_OK;
    return true;
}

// ---- profiles ----

const char* const kProfFields[] = {"pkg", "name", "ip", "apn_type", "apn", "user", "pwd", "auth"};

void profile_pairs(const std::string& prefix, const PROF_STRU& p,
                   std::map<std::string, std::string>& kv) {
    kv[prefix + "pkg"] = field_string(p.pkg_name);
    kv[prefix + "name"] = field_string(p.prof_name);
    kv[prefix + "ip"] = std::to_string(p.ip_ver);
    kv[prefix + "apn_type"] = std::to_string(p.apn_type);
    kv[prefix + "apn"] = field_string(p.apn_name);
    kv[prefix + "user"] = field_string(p.user_name);
    kv[prefix + "pwd"] = field_string(p.password);
    kv[prefix + "auth"] = std::to_string(p.auth_type);
}

// A profile has a name (the cleared record of a text that did not parse has none),
// and SetCurrProf can send it: the texts go inside quoted AT parameters.
bool valid_profile(const PROF_STRU& p) {
    return p.prof_name[0] != '\0' && valid_quoted_text(field_string(p.apn_name), 31) &&
           valid_quoted_text(field_string(p.user_name), 63) &&
           valid_quoted_text(field_string(p.password), 63) && p.ip_ver <= 2 && p.apn_type <= 1 &&
           p.auth_type <= 2;
}

// The whole list in one update, so that a failure leaves the old one whole.
bool store_profiles(Call& c, const PROF_LIST& list, int old_total) {
    std::map<std::string, std::string> kv;
    for (int n = 1; n <= list.total_count; ++n)
        profile_pairs(std::to_string(n) + ".", list.prof[n - 1], kv);
    for (int n = list.total_count + 1; n <= old_total; ++n)
        for (const char* f : kProfFields) kv[std::to_string(n) + "." + f] = "";
    kv["count"] = std::to_string(list.total_count);
    kv["isp_count"] = std::to_string(list.isp_count);
    kv["active"] = std::to_string(list.active_index);
    return c.set("prof", kv);
}

// ---- module queries ----

// "46000" -> 460, 0; false for anything that is not 5 or 6 digits.
bool split_plmn(const std::string& plmn, uint32_t& mcc, uint32_t& mnc) {
    long a = 0, b = 0;
    if (plmn.size() < 5 || plmn.size() > 6 || !parse_long(plmn.substr(0, 3), a) ||
        !parse_long(plmn.substr(3), b))
        return false;
    mcc = uint32_t(a);
    mnc = uint32_t(b);
    return true;
}

struct CopsState {
    long mode = -1;    // 0 automatic, 1 manual, -1 no answer
    std::string oper;  // empty while not registered
    long act = -1;
};

// +COPS? in the given name format (0 long, 2 numeric). The format is one setting
// of the module for every caller, so the set and the read are one step under the
// port's lock, which every +COPS reader takes (and the manual selection, whose set
// form sets the format too). A name is read in UCS2, which holds whatever the
// network calls itself, and the port's set is put back after (a module that
// refuses UCS2 gives it in its set; plain under HEX); the numeric form is digits
// in any set. A reply in another format, or a network that does not read, is no
// answer: false, never an empty name or MCC 0.
bool read_cops(Call& c, int format, CopsState& st) {
    CharsetHold hold(c);
    if (format == 0 ? !hold.ucs2() : !hold.lock()) return false;
    AtReply r;
    if (!c.at("AT+COPS=3," + std::to_string(format), r)) return false;
    bool found = false;
    std::string rest;
    if (!read_info(c, "AT+COPS?", "+COPS:", found, rest)) return false;
    if (!found) {
        LOG_W("libcellsvc: AT+COPS? gave no +COPS line");
        return false;
    }
    auto f = split_fields(rest);
    st.mode = field_long(f, 0, -1);
    if (f.size() < 3) return st.mode >= 0;  // not registered: the mode alone
    st.oper = field_text(f, 2);
    st.act = field_long(f, 3, -1);
    uint32_t mcc = 0, mnc = 0;
    if (field_long(f, 1, -1) != format || st.oper.empty() ||
        (format == 2 && !split_plmn(st.oper, mcc, mnc))) {
        LOG_W("libcellsvc: +COPS: %s is not the network in format %d", rest.c_str(), format);
        return false;
    }
    if (format == 0) {
        std::string name;
        if (!operator_name_to_utf8(hold.set(), st.oper, name)) {
            LOG_W("libcellsvc: an operator name that is not %s text", hold.set().c_str());
            return false;
        }
        st.oper = name;
    }
    return true;
}

// Access technology of +COPS to the network types of the records: 0 none, 1 GSM,
// 2 WCDMA, 3 LTE.
int32_t net_type_of_act(long act) {
    switch (act) {
        case 0:
        case 1:
        case 3:
        case 8:
            return 1;
        case 2:
        case 4:
        case 5:
        case 6:
            return 2;
        case 7:
        case 9:
        case 10:
        case 13:
            return 3;
        default:
            return 0;
    }
}

bool read_csq(Call& c, long& rssi, long& ber) {
    bool found = false;
    std::string rest;
    if (!read_info(c, "AT+CSQ", "+CSQ:", found, rest)) return false;
    rssi = 99;
    ber = 99;
    if (found) {
        auto f = split_fields(rest);
        rssi = field_long(f, 0, 99);
        ber = field_long(f, 1, 99);
    }
    return true;
}

// Bars from the +CSQ value (99: unknown).
int32_t sig_level(long rssi) {
    if (rssi < 0 || rssi > 31) return 0;
    return rssi >= 25 ? 5 : rssi >= 20 ? 4 : rssi >= 15 ? 3 : rssi >= 10 ? 2 : rssi >= 2 ? 1 : 0;
}

// +KZRAT mode (the hub's mode table) to the preferred network of the records.
int32_t pref_of_kzrat_mode(long mode) {
    switch (mode) {
        case 0:
            return 0;
        case 1:
        case 2:
            return 1;
        case 3:
            return 2;
        case 4:
        case 5:
        case 6:
        case 10:
            return 3;
        default:
            return -1;
    }
}

bool parse_u64(const std::string& s, uint64_t& out) {
    if (s.empty() || s.size() > 20) return false;
    for (char ch : s)
        if (ch < '0' || ch > '9') return false;
    errno = 0;
    unsigned long long v = strtoull(s.c_str(), nullptr, 10);
    if (errno) return false;
    out = v;
    return true;
}

}  // namespace

// ---- service upkeep and the data store ----

bool CMobileClient::ChangeLogLevel(int level, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    if (level < 0 || level > 5) return bad_input(c, ret, "ChangeLogLevel: levels are 0 to 5");
    ret->result = MP_RET_FAILED;
    if (!c.set("cfg", {{"log_level", std::to_string(level)}})) return c.done(false);
    ret->result = MP_RET_OK;
    return c.done(true);
}

bool CMobileClient::ExitProcess(MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    bool ok = c.exit_service();
    ret->result = ok ? MP_RET_OK : MP_RET_FAILED;
    return c.done(ok);
}

bool CMobileClient::ReadData(MP_UserData* data, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(data, 0, sizeof(*data));
    ret->result = MP_RET_FAILED;
    std::map<std::string, std::string> kv;
    if (!c.get("data", {"ram", "flash"}, kv)) return c.done(false);
    if (kv["ram"].empty()) return c.done(true);  // nothing written yet
    copy_text(data->text, kv["ram"]);
    data->permanent = kv["flash"] == kv["ram"];
    ret->result = MP_RET_OK;
    return c.done(true);
}

bool CMobileClient::WriteData(const MP_UserData* data, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    std::string text = field_string(data->text);
    if (!valid_data_text(text))
        return bad_input(c, ret, "WriteData: one word of 1 to 511 characters");
    std::map<std::string, std::string> kv{{"ram", text}};
    if (data->permanent) kv["flash"] = text;
    ret->result = MP_RET_FAILED;
    if (!c.set("data", kv)) return c.done(false);
    ret->result = MP_RET_OK;
    return c.done(true);
}

bool CMobileClient::SaveDataToFlash(MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    return c.done(copy_data(c, "ram", "flash", ret));
}

bool CMobileClient::LoadDataFromFlash(MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    return c.done(copy_data(c, "flash", "ram", ret));
}

bool CMobileClient::ResetDataInFlash(MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    ret->result = MP_RET_FAILED;
    if (!c.set("data", {{"flash", ""}})) return c.done(false);
    ret->result = MP_RET_OK;
    return c.done(true);
}

// ---- status ----

bool CMobileClient::GetCallFailReason(int32_t* reason, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    *reason = 0;
    long data = 0, roam = 0;
    int reg = -1, raw = -1;
    if (!cfg_int(c, 6, 0, data) || !cfg_int(c, 7, 0, roam) || !reg_stat(c, reg, "+CREG", &raw))
        return c.done(false);
    // The router holds the call back while roaming with the roam switch off.
    if (data == 1 && raw == 5 && roam != 1) *reason = 1;
    return c.done(true);
}

bool CMobileClient::GetOperatorName(MP_OperatorName* name, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(name, 0, sizeof(*name));
    CopsState st;
    if (!read_cops(c, 0, st)) return c.done(false);
    copy_text(name->name, st.oper);
    return c.done(true);
}

bool CMobileClient::GetConnState(int32_t* state, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    *state = -1;
    long data = 0;
    bool up = false;
    if (!cfg_int(c, 6, 0, data) || !link_up(c, up)) return c.done(false);
    *state = conn_state(up, data == 1);
    return c.done(true);
}

bool CMobileClient::GetModemConnState(int32_t* state, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    *state = -1;
    bool up = false;
    if (!link_up(c, up)) return c.done(false);
    *state = up ? 4 : 1;
    return c.done(true);
}

bool CMobileClient::GetModemPrefNetType(int32_t* pref, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    *pref = -1;
    bool found = false;
    std::string rest;
    if (!read_info(c, "AT+KZRAT?", "+KZRAT:", found, rest)) return c.done(false);
    if (found) *pref = pref_of_kzrat_mode(field_long(split_fields(rest), 0, -1));
    return c.done(true);
}

bool CMobileClient::GetPrefNetType(int32_t* pref, int timeout, MP_CbParam* cb) {
    return cfg_member(backend(), 8, 3, pref, timeout, cb);
}

bool CMobileClient::GetDataSwitch(int32_t* on, int timeout, MP_CbParam* cb) {
    return cfg_member(backend(), 6, 0, on, timeout, cb);
}

bool CMobileClient::GetRoamSwitch(int32_t* on, int timeout, MP_CbParam* cb) {
    return cfg_member(backend(), 7, 0, on, timeout, cb);
}

bool CMobileClient::GetModemNetSel(MP_NetSel* sel, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(sel, 0, sizeof(*sel));
    sel->mode = -1;  // no answer, never automatic
    CopsState st;
    if (!read_cops(c, 2, st)) return c.done(false);
    sel->mode = st.mode < 0 ? -1 : st.mode == 1 || st.mode == 4 ? 1 : 0;
    split_plmn(st.oper, sel->mcc, sel->mnc);
    return c.done(true);
}

bool CMobileClient::GetNetSelMode(int32_t* mode, int timeout, MP_CbParam* cb) {
    MP_NetSel sel;
    bool ok = GetModemNetSel(&sel, timeout, cb);
    *mode = ok ? sel.mode : -1;
    return ok;
}

bool CMobileClient::GetNetSelStat(int32_t* state, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    *state = -1;
    CopsState st;
    if (!read_cops(c, 2, st)) return c.done(false);
    // 0 no network, 1 automatic on a network, 2 on the network chosen by hand,
    // 3 a manual choice that found no network.
    bool manual = st.mode == 1 || st.mode == 4;
    *state = st.oper.empty() ? (manual ? 3 : 0) : manual ? 2 : 1;
    return c.done(true);
}

bool CMobileClient::GetModemRegStat(MP_RegStat* reg, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    int s = -1;
    bool ok = reg_stat(c, s, "+CGREG");
    reg->reg_stat = s;
    return c.done(ok);
}

bool CMobileClient::GetModemMobileCode(MP_MobileCode* code, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(code, 0, sizeof(*code));
    CopsState st;
    if (!read_cops(c, 2, st)) return c.done(false);
    split_plmn(st.oper, code->mcc, code->mnc);
    return c.done(true);
}

bool CMobileClient::GetMobileCode(MP_MobileCode* code, int timeout, MP_CbParam* cb) {
    // The router keeps no network of its own: the one the module is on.
    return GetModemMobileCode(code, timeout, cb);
}

bool CMobileClient::GetRoamStat(int32_t* roam, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    int s = -1, raw = -1;
    bool ok = reg_stat(c, s, "+CREG", &raw);
    *roam = raw == 5 ? 1 : raw == 1 ? 0 : -1;
    return c.done(ok);
}

bool CMobileClient::GetNetType(int32_t* type, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    *type = -1;
    CopsState st;
    if (!read_cops(c, 2, st)) return c.done(false);
    *type = st.oper.empty() ? 0 : net_type_of_act(st.act);
    return c.done(true);
}

bool CMobileClient::GetModemSigLevel(int32_t* level, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    long rssi = 99, ber = 99;
    bool ok = read_csq(c, rssi, ber);
    *level = int32_t(rssi);
    return c.done(ok);
}

bool CMobileClient::GetSigLevel(int32_t* level, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    long rssi = 99, ber = 99;
    bool ok = read_csq(c, rssi, ber);
    *level = sig_level(rssi);
    return c.done(ok);
}

bool CMobileClient::GetPktStat(MP_PktStat* stat, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(stat, 0, sizeof(*stat));
    bool found = false;
    std::string rest;
    if (!read_info(c, "AT+KZFLOW?", "+KZFLOW:", found, rest) || !found) return c.done(false);
    // "+KZFLOW: <rx>,<tx>,<total>,<duration>"
    auto f = split_fields(rest);
    uint64_t rx = 0, tx = 0;
    if (!parse_u64(field_text(f, 0), rx) || !parse_u64(field_text(f, 1), tx)) return c.done(false);
    stat->rx_bytes = rx;
    stat->tx_bytes = tx;
    return c.done(true);
}

bool CMobileClient::GetBandSelect(MP_BandSel* band, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(band, 0, sizeof(*band));
    AtReply r;
    BandLock lock;
    if (!c.at("AT+KZACT?", r) || r.status != AtStatus::Ok || !parse_band_lock(r.text, lock))
        return c.done(false);
    band->mode = uint8_t(lock.mode);
    mp_band_sel_set_lte_mask(*band, lock.lte_mask);
    return c.done(true);
}

// ---- settings and actions ----

bool CMobileClient::AbortScanNet(MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    return c.done(cancel_job(c, "netscan", ret));
}

bool CMobileClient::SetRoamSwitch(int on, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kRadioTimeoutMs, cb);
    return c.done(apply_roam_switch(c, on, ret));
}

bool CMobileClient::SetDataSwitch(int on, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kRadioTimeoutMs, cb);
    return c.done(apply_data_switch(c, on, ret));
}

bool CMobileClient::SetPrefNetType(int pref, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kRadioTimeoutMs, cb);
    return c.done(apply_pref_net(c, pref, ret));
}

bool CMobileClient::SetModemMode(int mode, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kRadioTimeoutMs, cb);
    static const char* const kLines[] = {"AT+CFUN=1", "AT+CFUN=4", nullptr, "AT+CFUN=0"};
    if (mode == 2) {
        LOG_W("libcellsvc: SetModemMode: no factory test mode");
        ret->result = MP_RET_UNSUPPORTED;
        return c.done(true);
    }
    if (mode < 0 || mode > 3) return bad_input(c, ret, "SetModemMode: modes are 0 to 3");
    return c.done(c.setter(kLines[mode], ret));
}

bool CMobileClient::ConnectBackHaul(MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kRadioTimeoutMs, cb);
    return c.done(data_switch(c, true, ret));
}

bool CMobileClient::DisconnectBackHaul(MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kRadioTimeoutMs, cb);
    return c.done(data_switch(c, false, ret));
}

bool CMobileClient::UpdateBackHaul(MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kRadioTimeoutMs, cb);
    // The connection follows the data switch again.
    long on = 0;
    if (!cfg_int(c, 6, 0, on)) return c.done(false);
    return c.done(data_switch(c, on == 1, ret));
}

bool CMobileClient::SetRatBandAuto(MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kRadioTimeoutMs, cb);
    // Every RAT, no band restriction; the preferred network reads as automatic again.
    if (!c.setter("AT+KZACT=10,,,0", ret)) return c.done(false);
    if (ret->result == MP_RET_OK && !c.set("cfg", {{"item.8", "3"}})) return c.done(false);
    return c.done(true);
}

// ---- profiles ----

namespace {

enum class ProfEdit { Add, Edit };

// Profile lists are 14 KB: on the heap, not on a caller's stack.
std::unique_ptr<PROF_LIST> new_list() {
    auto l = std::make_unique<PROF_LIST>();
    memset(l.get(), 0, sizeof(PROF_LIST));
    return l;
}

// What is left of a call's time-out for a member it calls (never "the default").
int rest_of(const Call& c) {
    return c.left() > 0 ? c.left() : 1;
}

bool change_profile(CMobileClient& self, const std::shared_ptr<Backend>& b, const PROF_STRU* prof,
                    int index, bool apply, ProfEdit what, MP_Ret* ret, int timeout,
                    MP_CbParam* cb) {
    Call c(b, timeout, kRadioTimeoutMs, cb);
    if (!valid_profile(*prof)) return bad_input(c, ret, "profile: a malformed value");
    auto list = new_list();
    if (!load_profiles(c, list.get())) return c.done(false);
    int old_total = list->total_count;
    if (what == ProfEdit::Add) {
        if (list->total_count >= PROF_LIST_MAX) {
            LOG_W("libcellsvc: AddProfile: the list is full");
            ret->result = MP_RET_FAILED;
            return c.done(true);
        }
        index = ++list->total_count;
        if (list->active_index < 1) list->active_index = 1;
    } else if (index < 1 || index > list->total_count) {
        return bad_input(c, ret, "EditProfile: no such profile");
    }
    list->prof[index - 1] = *prof;
    if (!store_profiles(c, *list, old_total)) return c.done(false);
    ret->result = MP_RET_OK;
    if (!apply) return c.done(true);
    return c.done(self.SetCurrProf(index, ret, rest_of(c), nullptr));
}

}  // namespace

bool CMobileClient::AddProfile(const PROF_STRU* prof, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    return change_profile(*this, backend(), prof, 0, true, ProfEdit::Add, ret, timeout, cb);
}

bool CMobileClient::AddProfileWzd(const PROF_STRU* prof, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    return change_profile(*this, backend(), prof, 0, false, ProfEdit::Add, ret, timeout, cb);
}

bool CMobileClient::EditProfile(const PROF_STRU* prof, int index, MP_Ret* ret, int timeout,
                                MP_CbParam* cb) {
    return change_profile(*this, backend(), prof, index, true, ProfEdit::Edit, ret, timeout, cb);
}

bool CMobileClient::EditProfileWzd(const PROF_STRU* prof, int index, MP_Ret* ret, int timeout,
                                   MP_CbParam* cb) {
    return change_profile(*this, backend(), prof, index, false, ProfEdit::Edit, ret, timeout, cb);
}

bool CMobileClient::DelProfile(int index, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kRadioTimeoutMs, cb);
    auto list = new_list();
    if (!load_profiles(c, list.get())) return c.done(false);
    // The ISP's profiles come from the ISP list; only the user's can go.
    if (index <= list->isp_count || index > list->total_count)
        return bad_input(c, ret, "DelProfile: no such user profile");
    int old_total = list->total_count;
    for (int n = index; n < list->total_count; ++n) list->prof[n - 1] = list->prof[n];
    --list->total_count;
    bool was_active = list->active_index == index;
    if (list->active_index > index) --list->active_index;
    if (was_active) list->active_index = list->total_count > 0 ? 1 : 0;
    if (!store_profiles(c, *list, old_total)) return c.done(false);
    ret->result = MP_RET_OK;
    // The module must not keep dialling with the profile that is gone.
    if (was_active && list->total_count > 0)
        return c.done(SetCurrProf(1, ret, rest_of(c), nullptr));
    return c.done(true);
}

bool CMobileClient::ReloadIspFile(MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    ret->result = MP_RET_FAILED;
    auto list_p = new_list(), next_p = new_list();
    PROF_LIST &list = *list_p, &next = *next_p;
    if (!load_profiles(c, &list)) return c.done(false);
    AtReply r;
    if (!c.at("AT+CIMI", r)) return c.done(false);
    auto lines = reply_lines(r.text);
    std::string imsi = r.status == AtStatus::Ok && !lines.empty() ? trim(lines[0]) : "";
    if (imsi.size() < 6) return c.done(true);  // no SIM to pick the ISP by
    std::map<std::string, std::string> kv;
    if (!c.get("prof", {}, kv)) return c.done(false);
    // The ISP list: isp.<n>.plmn (MCC and MNC digits) and the profile fields.
    long isp_total = 0;
    parse_long(kv["isp.count"], isp_total);
    int users = list.total_count - list.isp_count;
    for (long n = 1; n <= isp_total && next.total_count + users < PROF_LIST_MAX; ++n) {
        std::string pre = "isp." + std::to_string(n) + ".";
        const std::string& plmn = kv[pre + "plmn"];
        if (plmn.size() < 5 || imsi.compare(0, plmn.size(), plmn) != 0) continue;
        PROF_STRU& p = next.prof[next.total_count++];
        copy_text(p.pkg_name, kv[pre + "pkg"]);
        copy_text(p.prof_name, kv[pre + "name"]);
        long v = 0;
        p.ip_ver = uint8_t(parse_long(kv[pre + "ip"], v) && v >= 0 && v <= 2 ? v : 0);
        p.apn_type = uint8_t(parse_long(kv[pre + "apn_type"], v) && v == 0 ? 0 : 1);
        copy_text(p.apn_name, kv[pre + "apn"]);
        copy_text(p.user_name, kv[pre + "user"]);
        copy_text(p.password, kv[pre + "pwd"]);
        p.auth_type = uint8_t(parse_long(kv[pre + "auth"], v) && v >= 0 && v <= 2 ? v : 0);
    }
    next.isp_count = next.total_count;
    for (int n = list.isp_count; n < list.total_count; ++n)
        next.prof[next.total_count++] = list.prof[n];
    // A user profile in use stays in use; an ISP one gives way to the first ISP entry.
    if (list.active_index > list.isp_count)
        next.active_index = list.active_index - list.isp_count + next.isp_count;
    else
        next.active_index = next.total_count > 0 ? 1 : 0;
    if (!store_profiles(c, next, list.total_count)) return c.done(false);
    ret->result = MP_RET_OK;
    return c.done(true);
}

// ---- radio information ----

namespace {

bool read_sig_info(Call& c, MP_SigInfo* sig) {
    memset(sig, 0, sizeof(*sig));
    long rssi = 99, ber = 99;
    if (!read_csq(c, rssi, ber)) return false;
    sig->rssi = int32_t(rssi);
    sig->ber = int32_t(ber);
    sig->rssi_dbm = rssi >= 0 && rssi <= 31 ? int32_t(-113 + 2 * rssi) : 0;
    sig->level = sig_level(rssi);
    sig->rsrq = sig->rsrp = 255;
    bool found = false;
    std::string rest;
    if (!read_info(c, "AT+CESQ", "+CESQ:", found, rest)) return false;
    // "+CESQ: <rxlev>,<ber>,<rscp>,<ecno>,<rsrq>,<rsrp>"
    if (found) {
        auto f = split_fields(rest);
        sig->rsrq = int32_t(field_long(f, 4, 255));
        sig->rsrp = int32_t(field_long(f, 5, 255));
    }
    sig->rsrp_dbm = sig->rsrp >= 0 && sig->rsrp <= 97 ? sig->rsrp - 141 : 0;
    return true;
}

void band_info_of(const MP_CellInfo& cell, MP_RfBandInfo* band) {
    memset(band, 0, sizeof(*band));
    band->network_type = cell.cell.network_type;
    band->band = cell.band;
    band->channel = cell.channel;
    band->dl_bandwidth = cell.cell.dl_bandwidth;
    band->ul_bandwidth = cell.cell.ul_bandwidth;
}

}  // namespace

bool CMobileClient::GetRfSigInfo(MP_SigInfo* sig, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    return c.done(read_sig_info(c, sig));
}

bool CMobileClient::GetModemSigInfo(MP_SigInfo* sig, int timeout, MP_CbParam* cb) {
    return GetRfSigInfo(sig, timeout, cb);
}

bool CMobileClient::GetRfBandInfo(MP_RfBandInfo* band, int timeout, MP_CbParam* cb) {
    MP_CellInfo cell;
    bool ok = GetCellInfo(&cell, timeout, cb);
    band_info_of(cell, band);
    return ok;
}

bool CMobileClient::GetModemRfBandInfo(MP_RfBandInfo* band, int timeout, MP_CbParam* cb) {
    return GetRfBandInfo(band, timeout, cb);
}

bool CMobileClient::GetModemCellLocationInfo(MP_CellLocation* loc, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(loc, 0, sizeof(*loc));
    MP_CellInfo cell;
    if (!GetCellInfo(&cell, rest_of(c), nullptr)) return c.done(false);
    copy_text(loc->tac, field_string(cell.cell.tac));
    copy_text(loc->cell_id, field_string(cell.cell.cell_id));
    long pci = 0;
    loc->pci = parse_long(field_string(cell.cell.pci), pci) ? int32_t(pci) : -1;
    loc->network_type = cell.cell.network_type;
    CopsState st;
    if (!read_cops(c, 2, st)) return c.done(false);
    split_plmn(st.oper, loc->mcc, loc->mnc);
    return c.done(true);
}

bool CMobileClient::UpdateRfCAInfo(MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    MP_CellInfo cell;
    MP_CAInfo ca;
    bool ok = GetCellInfo(&cell, rest_of(c), nullptr) && GetLTECPhyCAInfo(&ca, rest_of(c), nullptr);
    ret->result = ok ? MP_RET_OK : MP_RET_FAILED;
    return c.done(ok);
}

bool CMobileClient::GetModemLTECPhyCAInfo(MP_CAInfo* ca, int timeout, MP_CbParam* cb) {
    return GetLTECPhyCAInfo(ca, timeout, cb);
}
