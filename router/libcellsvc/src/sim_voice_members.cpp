// CMobileClient: the SIM and voice members behind celltool's sim and voice commands,
// as standard commands of the module (+CPIN, +CPINR, +CIMI, +CNUM, ATD, +CHUP, +VTS)
// and its power command for the SIM (+SFUN). README.md holds the mapping.
#include <cstring>

#include "member_call.h"

using namespace cellsvc;

namespace {

// Status for a web page: 0 not inserted or error, 1 not inserted, 2 error, 3 ready,
// 4 PIN locked, 5 PIN verified, 6 PUK locked, 7 locked for ever.
int32_t web_status(const MP_SimStatus& st) {
    if (st.card_status == 0) return 1;
    if (st.card_status != 1) return st.card_status == -1 ? 0 : 2;
    switch (st.pin_status) {
        case 1:
            return 4;
        case 2:
            return 5;
        case 4:
            return 6;
        case 5:
            return 7;
        default:
            return 3;
    }
}

// The module has one SIM slot, slot 0.
bool sim_power(Call& c, int slot, bool on, MP_Ret* ret) {
    if (slot != 0) return bad_input(c, ret, "SIM power: the module has only slot 0");
    return c.done(c.setter(on ? "AT+SFUN=2" : "AT+SFUN=3", ret));
}

// "1234", "+1234", "*100#": what ATD may carry before its ';'.
bool valid_dial_string(const std::string& s) {
    return valid_number(s, 81);
}

bool valid_dtmf(char d) {
    return (d >= '0' && d <= '9') || d == '*' || d == '#' || (d >= 'A' && d <= 'D');
}

}  // namespace

bool CMobileClient::GetSimStatusForWebStatus(int32_t* detail, int timeout, MP_CbParam* cb) {
    MP_SimStatus st{};
    bool ok = GetSimStatus(&st, timeout, cb);
    *detail = ok ? web_status(st) : 0;
    return ok;
}

bool CMobileClient::GetPinStatus(MP_PinStatus* pins, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    pins->puk_times = pins->pin_times = -1;
    AtReply r;
    if (!c.at("AT+CPINR", r)) return c.done(false);
    if (r.status != AtStatus::Ok) return c.done(true);
    // "+CPINR: SIM PIN,<left>,<max>" and "+CPINR: SIM PUK,<left>,<max>"
    for (const auto& l : reply_lines(r.text)) {
        std::string rest;
        if (!info_line({l}, "+CPINR:", rest)) continue;
        auto f = split_fields(rest);
        std::string code = unquote(field_text(f, 0));
        if (code == "SIM PIN") pins->pin_times = int32_t(field_long(f, 1, -1));
        if (code == "SIM PUK") pins->puk_times = int32_t(field_long(f, 1, -1));
    }
    return c.done(true);
}

bool CMobileClient::GetCardType(int32_t* type, int timeout, MP_CbParam* cb) {
    // A card in this module is always a 3GPP (GSM family) card.
    MP_SimStatus st{};
    bool ok = GetSimStatus(&st, timeout, cb);
    *type = ok && st.card_status == 1 ? 0 : -1;
    return ok;
}

bool CMobileClient::GetSimIMSI(MP_SimIMSI* imsi, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(imsi, 0, sizeof(*imsi));
    AtReply r;
    if (!c.at("AT+CIMI", r)) return c.done(false);
    auto lines = reply_lines(r.text);
    if (r.status == AtStatus::Ok && !lines.empty()) {
        std::string v = trim(lines[0]);
        if (v.compare(0, 6, "+CIMI:") == 0) v = trim(v.substr(6));
        bool digits =
            !v.empty() && v.size() <= 15 && v.find_first_not_of("0123456789") == std::string::npos;
        if (digits) {
            copy_text(imsi->imsi, v);
            imsi->valid = 1;
        }
    }
    return c.done(true);
}

bool CMobileClient::GetSimNumber(MP_SimNumber* num, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    memset(num, 0, sizeof(*num));
    bool found = false;
    std::string rest;
    CharsetHold hold(c);
    if (!hold.lock() || !read_info(c, "AT+CNUM", "+CNUM:", found, rest)) return c.done(false);
    // "+CNUM: [<alpha>],"<number>",<type>": the first line is the card's own number,
    // in the port's character set.
    std::string set, n;
    if (found && !port_charset(c, set)) return c.done(false);
    auto f = split_fields(rest);
    if (found && te_to_utf8(set, unquote(field_text(f, 1)), n)) {
        if (field_long(f, 2, 129) == 145 && !n.empty() && n[0] != '+') n = "+" + n;
        if (valid_number(n, sizeof(num->number) - 1)) {
            copy_text(num->number, n);
            num->valid = 1;
        }
    }
    return c.done(true);
}

bool CMobileClient::SetUimPowerDown(int slot, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    return sim_power(c, slot, false, ret);
}

bool CMobileClient::SetUimPowerUp(int slot, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    return sim_power(c, slot, true, ret);
}

bool CMobileClient::StartVoiceCall(const MP_VoiceCall* call, MP_Ret* ret, int timeout,
                                   MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    std::string number = field_string(call->number);
    if (!valid_dial_string(number)) return bad_input(c, ret, "StartVoiceCall: bad number");
    return c.done(c.setter("ATD" + number + ";", ret));
}

bool CMobileClient::EndVoiceCall(MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    return c.done(c.setter("AT+CHUP", ret));
}

bool CMobileClient::StartVoiceDTMF(char digit, MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    if (!valid_dtmf(digit)) return bad_input(c, ret, "StartVoiceDTMF: not a DTMF digit");
    return c.done(c.setter(std::string("AT+VTS=") + digit, ret));
}

bool CMobileClient::EndVoiceDTMF(MP_Ret* ret, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    // A +VTS tone ends by itself after its duration: nothing to send.
    ret->result = MP_RET_OK;
    return c.done(true);
}
