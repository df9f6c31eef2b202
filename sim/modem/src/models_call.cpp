// Voice calls: ATD, ATA, ATH, +CHLD, +CLCC, +CLCCS and the URCs that follow
// every change (^DSCI, RING or +CRING, +CLIP, +CCWA, NO CARRIER).
#include <algorithm>
#include <cctype>
#include <cstring>

#include "modem.h"

namespace modemsim {
namespace {

constexpr int kMaxCalls = 7;
constexpr int kCauseNormal = 16;

enum Stat { kActive = 0, kHeld = 1, kDialling = 2, kAlerting = 3, kIncoming = 4, kWaiting = 5 };

bool valid_number(const std::string& n) {
    if (n.empty() || n.size() > 40) return false;
    for (char c : n)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '*' || c == '#'))
            return false;
    return true;
}

int toa_of(const std::string& n) {
    return !n.empty() && n[0] == '+' ? 145 : 129;
}

// Only one call may be incoming or waiting at a time; actives are held together.
bool any_in(Modem& m, int stat) {
    return std::any_of(m.calls.begin(), m.calls.end(),
                       [&](const Call& c) { return c.stat == stat; });
}

void set_stat(Modem& m, Call& c, int stat) {
    if (c.stat == stat) return;
    c.stat = stat;
    m.call_report(c);
}

// The dial string without V.250's modifiers T, P, W, ',', '@' and '!', which a
// 3GPP modem accepts and ignores (27.007 6.2); the module's emergency form
// <number>@[<category>],# keeps its suffix as typed.
std::string without_modifiers(const std::string& s) {
    size_t end = s.size();
    size_t at = s.find('@');
    if (at != std::string::npos) {
        size_t p = at + 1;
        while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) p++;
        if (s.compare(p, 2, ",#") == 0) end = at;
    }
    std::string out;
    for (size_t i = 0; i < end; i++)
        if (!std::strchr("TtPpWw,@!", s[i])) out += s[i];
    return out + s.substr(end);
}

// D*99[*[<called address>][*[<L2P>][*[<cid>]]]]#: the packet domain's dial-up.
bool packet_dial(const std::string& s) {
    return s.size() >= 4 && s.compare(0, 3, "*99") == 0 && (s[3] == '*' || s[3] == '#') &&
           s.back() == '#';
}

Result cmd_d(Ctx& c) {
    AtCommand dial = c.cmd;
    dial.raw = without_modifiers(c.cmd.raw);
    while (!dial.raw.empty() && dial.raw.back() == ' ') dial.raw.pop_back();
    // the module has no PPP server: a dial-up connection never comes up
    if (packet_dial(dial.raw)) return Result::final_text("NO CARRIER");
    Ctx dc{c.m, c.ch, dial, c.lines};
    Result sim;
    if (ss_dial_string(dc, sim)) return sim;   // the network's service strings
    if (sim_dial_string(dc, sim)) return sim;  // the SIM's unblock and change strings
    std::string s = dial.raw;
    if (!s.empty() && s[0] == '=') s.erase(0, 1);  // ATD=<dial string>
    while (!s.empty() && s.back() == ' ') s.pop_back();
    // ATDL: the last number dialled, again
    if (s == "L" || s == "l") {
        if (c.m.state().get("call.last").empty()) return Result::error();
        s = c.m.state().get("call.last") + ";";
    }
    // the module's emergency form ATD<n>@[<cat>],# is a voice call without ';'
    if (s.size() > 2 && s.back() == '#' && s[s.size() - 2] == ',' &&
        s.find('@') != std::string::npos)
        s += ';';
    if (s.empty() || s.back() != ';') return Result::final_text("NO CARRIER");  // data calls
    s.pop_back();
    std::string number;
    for (char ch : s) {
        if (ch == 'I' || ch == 'i' || ch == 'G' || ch == 'g') continue;  // CLIR, CUG
        if (ch == '@' || ch == ',') break;  // emergency category suffix
        number += ch;
    }
    if (!valid_number(number)) return Result::error();
    // an emergency call needs only the radio: no SIM, no registration
    bool emergency = s.find('@') != std::string::npos || number == "112" || number == "911";
    bool service =
        c.m.radio_on() && (c.m.reg_status("reg.cs") == 1 || c.m.reg_status("reg.cs") == 5 ||
                           c.m.reg_status("reg.eps") == 1 || c.m.reg_status("reg.eps") == 5);
    if (!service && !(emergency && c.m.state().get_int("cfun") == 1))
        return Result::final_text("NO CARRIER");
    if (c.m.calls.size() >= kMaxCalls || any_in(c.m, kDialling) || any_in(c.m, kAlerting))
        return Result::cme(cme::kNotAllowed);
    for (auto& call : c.m.calls)
        if (call.stat == kActive) set_stat(c.m, call, kHeld);
    Call call;
    call.id = c.m.new_call_id();
    call.dir = 0;
    call.stat = kDialling;
    call.number = number;
    call.toa = toa_of(number);
    call.type = static_cast<int>(c.m.state().get_int("call.type"));
    call.emergency = emergency;
    c.m.state().set("call.last", number);
    c.m.calls.push_back(call);
    c.m.call_report(call);
    int id = call.id;
    Modem* m = &c.m;
    long alert = m->state().get_int("call.alert_ms", 50);
    if (alert >= 0) {
        c.m.find_call(id)->timer = m->io().add_timer(static_cast<int>(alert), [m, id] {
            Call* cl = m->find_call(id);
            if (!cl || cl->stat != kDialling) return;
            cl->timer = 0;
            set_stat(*m, *cl, kAlerting);
            long connect = m->state().get_int("call.connect_ms", 2000);
            if (connect >= 0)
                cl->timer = m->io().add_timer(static_cast<int>(connect), [m, id] {
                    if (Call* x = m->find_call(id)) {
                        x->timer = 0;
                        m->remote_answer(id);
                    }
                });
            m->flush_urcs();
        });
    }
    return Result::ok();
}

Result cmd_a(Ctx& c) {
    for (auto& call : c.m.calls) {
        if (call.stat == kIncoming) {
            if (call.timer) c.m.io().cancel_timer(call.timer);
            call.timer = 0;
            set_stat(c.m, call, kActive);
            return Result::ok();
        }
    }
    return Result::final_text("NO CARRIER");
}

Result cmd_h(Ctx& c) {
    long v = 0;
    if (c.argc() && !c.int_arg(0, 0, 0, v)) return Result::error();
    std::vector<int> ids;
    for (const auto& call : c.m.calls) ids.push_back(call.id);
    for (int id : ids) c.m.call_release(id, kCauseNormal, false);
    return Result::ok();
}

Result cmd_chup(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    return cmd_h(c);
}

void release_where(Modem& m, int stat) {
    std::vector<int> ids;
    for (const auto& call : m.calls)
        if (call.stat == stat) ids.push_back(call.id);
    for (int id : ids) m.call_release(id, kCauseNormal, false);
}

// Releases every call whose status is not `keep` (incoming and waiting alike).
void release_all_but(Modem& m, int keep) {
    std::vector<int> ids;
    for (const auto& call : m.calls)
        if (keep < 0 || (call.stat != kIncoming && call.stat != kWaiting)) ids.push_back(call.id);
    for (int id : ids) m.call_release(id, kCauseNormal, false);
}

// Brings the waiting call, else the held calls, to active.
void accept_other(Modem& m) {
    for (auto& call : m.calls) {
        if (call.stat == kWaiting || call.stat == kIncoming) {
            set_stat(m, call, kActive);
            return;
        }
    }
    for (auto& call : m.calls)
        if (call.stat == kHeld) set_stat(m, call, kActive);
}

Result cmd_chld(Ctx& c) {
    Modem& m = c.m;
    if (c.cmd.op == AtOp::Test) {
        c.info("+CHLD: (0,1,1x,2,2x,3,4,6,7x,8)");
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Set) return Result::error();
    std::string a = c.arg(0);
    if (a.empty() || a.size() > 2 || !std::all_of(a.begin(), a.end(), ::isdigit))
        return Result::cme(cme::kInvalidParam);
    int op = a[0] - '0';
    int x = a.size() == 2 ? a[1] - '0' : -1;
    if (x == 0) return Result::cme(cme::kInvalidParam);
    switch (op) {
        case 0:
            if (x >= 0) return Result::cme(cme::kInvalidParam);
            if (any_in(m, kWaiting) || any_in(m, kIncoming)) {
                release_where(m, kWaiting);
                release_where(m, kIncoming);  // user busy
            } else {
                release_where(m, kHeld);
            }
            return Result::ok();
        case 1:
            if (x > 0) {
                if (!m.find_call(x)) return Result::cme(cme::kNotAllowed);
                m.call_release(x, kCauseNormal, false);
                return Result::ok();
            }
            release_where(m, kActive);
            accept_other(m);
            return Result::ok();
        case 2:
            if (x > 0) {
                Call* keep = m.find_call(x);
                if (!keep || (keep->stat != kActive && keep->stat != kHeld))
                    return Result::cme(cme::kNotAllowed);
                for (auto& call : m.calls)
                    if (call.id != x && call.stat == kActive) set_stat(m, call, kHeld);
                set_stat(m, *keep, kActive);
                keep->mpty = false;
                return Result::ok();
            }
            {
                bool had_waiting = any_in(m, kWaiting) || any_in(m, kIncoming);
                std::vector<int> to_active;
                for (auto& call : m.calls)
                    if (call.stat == kHeld) to_active.push_back(call.id);
                for (auto& call : m.calls)
                    if (call.stat == kActive) set_stat(m, call, kHeld);
                if (had_waiting) {
                    for (auto& call : m.calls)
                        if (call.stat == kWaiting || call.stat == kIncoming) {
                            set_stat(m, call, kActive);
                            break;
                        }
                } else {
                    for (int id : to_active)
                        if (Call* cl = m.find_call(id)) set_stat(m, *cl, kActive);
                }
            }
            return Result::ok();
        case 3: {
            int n = 0;
            for (const auto& call : m.calls) n += call.stat == kActive || call.stat == kHeld;
            if (n < 2) return Result::cme(cme::kNotAllowed);
            for (auto& call : m.calls) {
                if (call.stat != kActive && call.stat != kHeld) continue;
                call.mpty = true;
                call.stat = -1;  // forces the report
                set_stat(m, call, kActive);
            }
            return Result::ok();
        }
        case 6:
            // the platform's release of every call
            if (x >= 0) return Result::cme(cme::kInvalidParam);
            release_all_but(m, -1);
            return Result::ok();
        case 8:
            // the platform's release of every call but the incoming or waiting one
            if (x >= 0) return Result::cme(cme::kInvalidParam);
            release_all_but(m, kIncoming);
            return Result::ok();
        case 7:
            // the platform's release of one call by its id
            if (x < 0) return Result::cme(cme::kInvalidParam);
            if (!m.find_call(x)) return Result::cme(cme::kNotAllowed);
            m.call_release(x, kCauseNormal, false);
            return Result::ok();
        default:
            return Result::cme(cme::kNotSupported);
    }
}

Result cmd_clcc(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op != AtOp::Exec) return Result::error();
    for (const auto& call : c.m.calls)
        c.info("+CLCC: " + std::to_string(call.id) + "," + std::to_string(call.dir) + "," +
               std::to_string(call.stat) + ",0," + (call.mpty ? "1" : "0") + ",\"" + call.number +
               "\"," + std::to_string(call.toa));
    return Result::ok();
}

// +CLCCS call states of TS 27.007.
int ccstatus(const Call& c) {
    switch (c.stat) {
        case kActive:
            return 6;
        case kHeld:
            return 13;
        case kDialling:
            return 2;
        case kAlerting:
            return 4;
        case kIncoming:
            return 5;
        case kWaiting:
            return 12;
        default:
            return 1;
    }
}

Result cmd_clccs(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op != AtOp::Exec && c.cmd.op != AtOp::Set) return Result::error();
    for (const auto& call : c.m.calls)
        c.info("+CLCCS: " + std::to_string(call.id) + "," + std::to_string(call.dir) +
               ",0,0,\"\",0," + std::to_string(ccstatus(call)) + "," + (call.mpty ? "1" : "0") +
               ",2," + std::to_string(call.toa) + ",\"" + call.number + "\"");
    return Result::ok();
}

Result flag_setting(Ctx& c, const char* name, const char* key, long max) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info(std::string(name) + ": (0-" + std::to_string(max) + ")");
            return Result::ok();
        case AtOp::Read:
            c.info(std::string(name) + ": " + c.m.state().get(key) +
                   (c.cmd.name == "+CLIP" ? ",1" : ""));
            return Result::ok();
        case AtOp::Exec:
            return Result::ok();
        case AtOp::Set: {
            long v = 0;
            if (!c.int_arg(0, 0, max, v)) return Result::cme(cme::kInvalidParam);
            c.m.state().set_int(key, v);
            return Result::ok();
        }
    }
    return Result::error();
}

Result cmd_clip(Ctx& c) {
    return flag_setting(c, "+CLIP", call_report_key("clip", c.ch).c_str(), 1);
}
Result cmd_crc(Ctx& c) {
    return flag_setting(c, "+CRC", call_report_key("crc", c.ch).c_str(), 1);
}
Result cmd_dsci(Ctx& c) {
    return flag_setting(c, "^DSCI", "dsci", 1);
}

Result cmd_vts(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op != AtOp::Set || c.arg(0).empty()) return Result::cme(cme::kInvalidParam);
    if (!any_in(c.m, kActive)) return Result::cme(cme::kNotAllowed);
    return Result::ok();
}

bool dtmf_tone(const std::string& t) {
    if (t.size() != 1) return false;
    char ch = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
    return std::isdigit(static_cast<unsigned char>(ch)) || ch == '#' || ch == '*' ||
           (ch >= 'A' && ch <= 'D');
}

// +KZVTS=<tone>,<vta>[,<duration 1-10>]: the maker's DTMF command; the tone
// quoted or not. The last tone is kept in `kzvts`.
Result cmd_kzvts(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    long vta = 0, duration = 0;
    if (c.cmd.op != AtOp::Set || c.argc() < 2 || c.argc() > 3 || !dtmf_tone(c.arg(0)) ||
        !c.int_arg(1, 0, 1, vta) || (c.argc() == 3 && !c.int_arg(2, 1, 10, duration)))
        return Result::cme(cme::kInvalidParam);
    if (!any_in(c.m, kActive)) return Result::cme(cme::kNotAllowed);
    c.m.state().set("kzvts", c.arg(0));
    return Result::ok();
}

// +CSTA: the type of address of dialled numbers, 129 or 145, kept in `csta`.
Result cmd_csta(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CSTA: (129,145)");
            return Result::ok();
        case AtOp::Read:
            c.info("+CSTA: " + c.m.state().get("csta"));
            return Result::ok();
        case AtOp::Set: {
            long v = 0;
            if (c.argc() != 1 || !c.int_arg(0, 0, 255, v) || (v != 129 && v != 145))
                return Result::cme(cme::kInvalidParam);
            c.m.state().set_int("csta", v);
            return Result::ok();
        }
        default:
            return Result::error();
    }
}

// AT+SDTMF=1,"<tone>",0 starts a tone towards the network, AT+SDTMF=0 stops it.
Result cmd_sdtmf(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    long on = 0;
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 0, 1, on)) return Result::cme(cme::kInvalidParam);
    if (on == 1 && !dtmf_tone(c.arg(1))) return Result::cme(cme::kInvalidParam);
    return Result::ok();
}

// AT+EVTS=<1|0>,<tone>: the local tone of a DTMF key, down or up.
Result cmd_evts(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    long on = 0;
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 0, 1, on) || !dtmf_tone(c.arg(1)))
        return Result::cme(cme::kInvalidParam);
    return Result::ok();
}

Result cmd_cavims(Ctx& c) {
    return flag_setting(c, "+CAVIMS", "cavims", 1);
}

// AT+CEN=<0-1> switches the +CEN1/+CEN2 reports; AT+CEN? gives the country code
// and the network's emergency numbers ("<cat>,<number>" entries of cen.numbers).
Result cmd_cen(Ctx& c) {
    if (c.cmd.op == AtOp::Test) {
        c.info("+CEN: (0,1)");
        return Result::ok();
    }
    if (c.cmd.op == AtOp::Set) {
        long v = 0;
        if (!c.int_arg(0, 0, 1, v)) return Result::cme(cme::kInvalidParam);
        c.m.state().set_int("cen.mode", v);
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Read) return Result::error();
    c.info("+CEN1: " + c.m.state().get("cen.mode") + "," + c.m.state().get("cen.mcc"));
    std::string list = c.m.state().get("cen.numbers");
    size_t p = 0;
    while (!list.empty() && p <= list.size()) {
        size_t q = list.find(';', p);
        if (q == std::string::npos) q = list.size();
        if (q > p) c.info("+CEN2: " + list.substr(p, q - p));
        p = q + 1;
    }
    return Result::ok();
}

// AT+CCMMD=<id>,<1-4>,"<media>": a media change of an IMS call (up, down,
// accept, refuse); the call must exist.
Result cmd_ccmmd(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    long id = 0, mode = 0;
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 1, kMaxCalls, id) || !c.int_arg(1, 1, 4, mode) ||
        c.arg(2).rfind("m=", 0) != 0)
        return Result::cme(cme::kInvalidParam);
    if (!c.m.find_call(static_cast<int>(id))) return Result::cme(cme::kNotAllowed);
    c.m.state().set("call.media", c.arg(2));
    return Result::ok();
}

// AT+SCSFB=<id>,1 and AT+CSSSFB=<id>,1: accept the fall-back of a call (or a
// supplementary service) to the circuit-switched domain.
Result cmd_fallback(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    long id = 0, accept = 0;
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 0, 255, id) || !c.int_arg(1, 0, 1, accept))
        return Result::cme(cme::kInvalidParam);
    return Result::ok();
}

const CommandRow kRows[] = {
    {"D", cmd_d},
    {"A", cmd_a},
    {"H", cmd_h},
    {"+CHUP", cmd_chup},
    {"+CHLD", cmd_chld},
    {"+CLCC", cmd_clcc},
    {"+CLCCS", cmd_clccs},
    {"+CLIP", cmd_clip},
    {"+CRC", cmd_crc},
    {"^DSCI", cmd_dsci},
    {"+VTS", cmd_vts},
    {"+KZVTS", cmd_kzvts},
    {"+CSTA", cmd_csta},
    {"+SDTMF", cmd_sdtmf},
    {"+EVTS", cmd_evts},
    {"+CAVIMS", cmd_cavims},
    {"+CEN", cmd_cen},
    {"+CCMMD", cmd_ccmmd},
    {"+SCSFB", cmd_fallback},
    {"+CSSSFB", cmd_fallback},
};

}  // namespace

CommandTable call_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

Call* Modem::find_call(int id) {
    for (auto& c : calls)
        if (c.id == id) return &c;
    return nullptr;
}

int Modem::new_call_id() const {
    for (int id = 1; id <= kMaxCalls; id++) {
        bool used =
            std::any_of(calls.begin(), calls.end(), [&](const Call& c) { return c.id == id; });
        if (!used) return id;
    }
    return -1;
}

// ^DSCI: id,dir,stat,type,mpty,number,toa[,bs_type,cause]; type 0 is voice. The
// number goes unquoted, as the modem sends it.
void Modem::call_report(const Call& c, int cause) {
    if (state().get_int("dsci") != 1) return;
    std::string line = "^DSCI: " + std::to_string(c.id) + "," + std::to_string(c.dir) + "," +
                       std::to_string(cause >= 0 ? 6 : c.stat) + "," + std::to_string(c.type) +
                       "," + (c.mpty ? "1" : "0") + "," + c.number + "," + std::to_string(c.toa);
    if (cause >= 0) line += ",0," + std::to_string(cause);
    urc(line);
}

void Modem::call_release(int id, int cause, bool remote) {
    auto it = std::find_if(calls.begin(), calls.end(), [&](const Call& c) { return c.id == id; });
    if (it == calls.end()) return;
    Call c = *it;
    if (c.timer) io().cancel_timer(c.timer);
    calls.erase(it);
    call_report(c, cause);
    urc("^CEND: " + std::to_string(c.id) + ",0,104," + std::to_string(cause));
    if (remote) urc("NO CARRIER");
    // a lone member of a conference is an ordinary call again
    int members = 0;
    for (const auto& x : calls) members += x.mpty;
    if (members == 1)
        for (auto& x : calls) x.mpty = false;
}

// A waiting call that is left alone alerts as an incoming call, as the
// network presents it once the call in progress has ended (27.007 +CLCC 5,
// then 4): RING and +CLIP again, and ATA answers it. A call being accepted
// (+CHLD=1) is active by now, and calls lost with the radio are all gone.
void Modem::calls_settle() {
    if (calls.size() != 1 || calls[0].stat != kWaiting || !radio_on()) return;
    set_stat(*this, calls[0], kIncoming);
    ring(calls[0].id);
}

void Modem::remote_answer(int id) {
    Call* c = find_call(id);
    if (!c || c->dir != 0 || (c->stat != kDialling && c->stat != kAlerting)) return;
    if (c->timer) io().cancel_timer(c->timer);
    c->timer = 0;
    set_stat(*this, *c, kActive);
    flush_urcs();
}

int Modem::incoming_call(const std::string& number) {
    if (!radio_on() || !valid_number(number) || calls.size() >= kMaxCalls ||
        any_in(*this, kIncoming) || any_in(*this, kWaiting))
        return -1;
    bool busy = !calls.empty();
    Call c;
    c.id = new_call_id();
    c.dir = 1;
    c.stat = busy ? kWaiting : kIncoming;
    c.number = number;
    c.toa = toa_of(number);
    c.type = static_cast<int>(state().get_int("call.type"));
    calls.push_back(c);
    call_report(c);
    if (busy) {
        const std::string waiting = "+CCWA: \"" + number + "\"," + std::to_string(c.toa) + ",1";
        urc_each([this, waiting](int ch) {
            return state().get_int(call_report_key("ccwa", ch)) == 1 ? waiting : std::string();
        });
    } else {
        ring(c.id);
    }
    flush_urcs();
    return c.id;
}

void Modem::ring(int id) {
    Call* c = find_call(id);
    if (!c || c->stat != kIncoming) return;
    // each channel in the form its client set
    urc_each([this](int ch) {
        return state().get_int(call_report_key("crc", ch)) == 1 ? "+CRING: VOICE" : "RING";
    });
    const std::string clip = "+CLIP: \"" + c->number + "\"," + std::to_string(c->toa);
    urc_each([this, clip](int ch) {
        return state().get_int(call_report_key("clip", ch)) == 1 ? clip : std::string();
    });
    long every = state().get_int("call.ring_ms");
    if (every > 0)
        c->timer = io().add_timer(static_cast<int>(every), [this, id] {
            if (Call* x = find_call(id)) x->timer = 0;
            ring(id);
            flush_urcs();
        });
}

}  // namespace modemsim
