// Registration (+CREG, +CGREG, +CEREG and their URCs), operator and signal.
#include <cctype>

#include "modem.h"
#include "ofono_world.h"

namespace modemsim {
namespace {

struct Domain {
    const char* cmd;       // "+CREG"
    const char* mode_key;  // "creg.mode"
    const char* stat_key;  // "reg.cs"
    const char* area_key;  // "reg.lac" or "reg.tac"
};

const Domain kCs{"+CREG", "creg.mode", "reg.cs", "reg.lac"};
const Domain kPs{"+CGREG", "cgreg.mode", "reg.ps", "reg.lac"};
const Domain kEps{"+CEREG", "cereg.mode", "reg.eps", "reg.tac"};
const Domain kNr{"+C5GREG", "c5greg.mode", "reg.nr", "reg.tac"};

// The report mode of a domain as a channel set it. The radio library's four
// channels share theirs (it sets them on a pool channel and reads the URCs on
// channel 0), the hub's channel has its own: one client's modes never change
// the form another client's URCs take.
std::string mode_key(const Domain& d, int ch) {
    return ch == kHub ? std::string(d.mode_key) + ".hub" : std::string(d.mode_key);
}

// The fields after "<stat>" that mode 2 adds while registered.
std::string location(Modem& m, const Domain& d, int stat) {
    if (stat != 1 && stat != 5) return {};
    StateStore& st = m.state();
    return ",\"" + st.get(d.area_key) + "\",\"" + st.get("reg.ci") + "\"," + st.get("reg.act");
}

Result reg_command(Ctx& c, const Domain& d, long max_mode) {
    StateStore& st = c.m.state();
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info(std::string(d.cmd) + ": (0-" + std::to_string(max_mode) + ")");
            return Result::ok();
        case AtOp::Read: {
            int stat = c.m.reg_status(d.stat_key);
            long mode = st.get_int(mode_key(d, c.ch));
            std::string line =
                std::string(d.cmd) + ": " + std::to_string(mode) + "," + std::to_string(stat);
            if (mode >= 2) line += location(c.m, d, stat);
            c.info(line);
            return Result::ok();
        }
        case AtOp::Exec:
            st.set_int(mode_key(d, c.ch), 0);
            return Result::ok();
        case AtOp::Set: {
            long mode = 0;
            if (!c.int_arg(0, 0, max_mode, mode)) return Result::cme(cme::kInvalidParam);
            st.set_int(mode_key(d, c.ch), mode);
            return Result::ok();
        }
    }
    return Result::error();
}

Result cmd_creg(Ctx& c) {
    return reg_command(c, kCs, 2);
}
Result cmd_cgreg(Ctx& c) {
    return reg_command(c, kPs, 2);
}
Result cmd_cereg(Ctx& c) {
    return reg_command(c, kEps, 5);
}
// NR standalone registration: read and mode only (URCs come by inject).
Result cmd_c5greg(Ctx& c) {
    if (c.cmd.op == AtOp::Read) {
        int stat = static_cast<int>(c.m.state().get_int("reg.nr"));
        if (!c.m.radio_on()) stat = 0;
        long mode = c.m.state().get_int(mode_key(kNr, c.ch));
        std::string line = "+C5GREG: " + std::to_string(mode) + "," + std::to_string(stat);
        if (mode >= 2) line += location(c.m, kNr, stat);
        c.info(line);
        return Result::ok();
    }
    return reg_command(c, kNr, 2);
}

// IMS registration: +CIREG: <n>,<reg_info>,<ext_info> from the state key
// "ims.reg" (ext_info 0).
Result cmd_cireg(Ctx& c) {
    StateStore& st = c.m.state();
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CIREG: (0-2)");
            return Result::ok();
        case AtOp::Read:
            c.info("+CIREG: " + st.get("cireg.mode") + "," +
                   (c.m.radio_on() ? st.get("ims.reg") : std::string("0")) + ",0");
            return Result::ok();
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            long mode = 0;
            if (!c.int_arg(0, 0, 2, mode)) return Result::cme(cme::kInvalidParam);
            st.set_int("cireg.mode", mode);
            return Result::ok();
        }
    }
    return Result::error();
}

// AT+CGAUTO=<n> (0-3): automatic answers to network PDP requests.
Result cmd_cgauto(Ctx& c) {
    long v = 0;
    if (c.cmd.op == AtOp::Read) {
        c.info("+CGAUTO: " + c.m.state().get("cgauto"));
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 0, 3, v)) return Result::cme(cme::kInvalidParam);
    c.m.state().set_int("cgauto", v);
    return Result::ok();
}

// The +COPS=? entries: the serving network (status 2) and "oper.others",
// entries "<stat>,<long>,<short>,<numeric>,<act>" separated by ';'.
// Operator names in the channel's character set; with "HEX" (what the radio
// library asks for, for its SMS and USSD texts) the module's modem keeps them plain.
std::string oper_te(Modem& m, int ch, const std::string& name) {
    return m.state().get(std::string(channel_name(ch)) + ".cscs") == "HEX" ? name
                                                                           : m.to_te(ch, name);
}

std::string network_entries(Modem& m, int ch) {
    StateStore& st = m.state();
    std::string out = "(2,\"" + oper_te(m, ch, st.get("oper.long")) + "\",\"" +
                      oper_te(m, ch, st.get("oper.short")) + "\",\"" + st.get("oper.numeric") +
                      "\"," + st.get("reg.act") + ")";
    std::string others = st.get("oper.others");
    size_t start = 0;
    while (start < others.size()) {
        size_t end = others.find(';', start);
        if (end == std::string::npos) end = others.size();
        std::string e = others.substr(start, end - start);
        std::vector<std::string> f;
        size_t a = 0;
        for (size_t i = 0; i <= e.size(); ++i)
            if (i == e.size() || e[i] == ',') {
                f.push_back(e.substr(a, i - a));
                a = i + 1;
            }
        if (f.size() == 5)
            out += ",(" + f[0] + ",\"" + oper_te(m, ch, f[1]) + "\",\"" + oper_te(m, ch, f[2]) +
                   "\",\"" + f[3] + "\"," + f[4] + ")";
        start = end + 1;
    }
    return out;
}

std::string oper_name(Modem& m, long format) {
    switch (format) {
        case 1:
            return m.state().get("oper.short");
        case 2:
            return m.state().get("oper.numeric");
        default:
            return m.state().get("oper.long");
    }
}

bool registered(Modem& m) {
    int cs = m.reg_status("reg.cs"), eps = m.reg_status("reg.eps");
    return cs == 1 || cs == 5 || eps == 1 || eps == 5;
}

Result cmd_cops(Ctx& c) {
    StateStore& st = c.m.state();
    switch (c.cmd.op) {
        case AtOp::Test:
            if (!c.m.radio_on()) {
                c.info("+COPS: ,,(0-4),(0-2)");
            } else {
                c.info("+COPS: " + network_entries(c.m, c.ch) + ",,(0-4),(0-2)");
            }
            return Result::ok();
        case AtOp::Read: {
            long mode = st.get_int("cops.mode");
            if (registered(c.m)) {
                long fmt = st.get_int("cops.format");
                c.info("+COPS: " + std::to_string(mode) + "," + std::to_string(fmt) + ",\"" +
                       (fmt == 2 ? oper_name(c.m, fmt) : oper_te(c.m, c.ch, oper_name(c.m, fmt))) +
                       "\"," + st.get("reg.act"));
            } else {
                c.info("+COPS: " + std::to_string(mode));
            }
            return Result::ok();
        }
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            long mode = 0, fmt = st.get_int("cops.format");
            if (!c.int_arg(0, 0, 4, mode)) return Result::cme(cme::kInvalidParam);
            if (c.has(1) && !c.int_arg(1, 0, 2, fmt)) return Result::cme(cme::kInvalidParam);
            if (mode == 3) {
                st.set_int("cops.format", fmt);
                return Result::ok();
            }
            if (mode == 1 || mode == 4) {
                if (!c.has(2)) return Result::cme(cme::kInvalidParam);
                if (c.arg(2) != oper_name(c.m, fmt)) {
                    if (mode == 1) return Result::cme(cme::kNoNetwork);
                    mode = 0;  // manual failed: automatic takes over
                } else {
                    mode = 1;
                }
            }
            // automatic selection waits for the radio; a manual one needs it now
            if (!c.m.radio_on() && mode == 1) return Result::cme(cme::kNoNetwork);
            st.set_int("cops.mode", mode);
            st.set_int("cops.format", fmt);
            return Result::ok();
        }
    }
    return Result::error();
}

Result cmd_csq(Ctx& c) {
    if (c.cmd.op == AtOp::Test) {
        c.info("+CSQ: (0-31,99),(0-7,99)");
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Exec) return Result::error();
    if (!c.m.radio_on())
        c.info("+CSQ: 99,99");
    else
        c.info("+CSQ: " + c.m.state().get("signal.rssi") + "," + c.m.state().get("signal.ber"));
    return Result::ok();
}

Result cmd_cesq(Ctx& c) {
    if (c.cmd.op == AtOp::Test) {
        c.info("+CESQ: (0-63,99),(0-7,99),(0-96,255),(0-49,255),(0-34,255),(0-97,255)");
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Exec) return Result::error();
    if (!c.m.radio_on())
        c.info("+CESQ: 99,99,255,255,255,255");
    else
        c.info("+CESQ: " + c.m.state().get("signal.rxlev") + "," +
               c.m.state().get("signal.cesq_ber") + "," + c.m.state().get("signal.rscp") + "," +
               c.m.state().get("signal.ecno") + "," + c.m.state().get("signal.rsrq") + "," +
               c.m.state().get("signal.rsrp"));
    return Result::ok();
}

// The alphabet of a USSD data coding scheme (23.038 5): the general groups and
// 1001 give it in bits 3-2, 0x11 is UCS2 with a language, 1111 has 8-bit data
// in bit 2; every other scheme is the GSM 7-bit default alphabet.
enum class UssdAlphabet { Gsm7, Data8, Ucs2 };
UssdAlphabet ussd_alphabet(long dcs) {
    long group = dcs >> 4;
    if (dcs == 0x11) return UssdAlphabet::Ucs2;
    if ((group >= 4 && group <= 7) || group == 9) {
        long bits = (dcs >> 2) & 3;
        return bits == 1   ? UssdAlphabet::Data8
               : bits == 2 ? UssdAlphabet::Ucs2
                           : UssdAlphabet::Gsm7;
    }
    if (group == 15 && (dcs & 4)) return UssdAlphabet::Data8;
    return UssdAlphabet::Gsm7;
}

// A USSD string in a +CSCS character set (27.007 +CUSD): IRA and GSM as text,
// UCS2 as four hex digits a code unit, HEX as the scheme's codes in hex (with
// the 7-bit scheme a GSM code a byte, as 27.007's example has it; 8-bit data
// its bytes as they stand).
bool ussd_from_te(const std::string& set, const std::string& te, UssdAlphabet alphabet,
                  std::string& utf8) {
    if (set != "HEX" || alphabet == UssdAlphabet::Data8) return text_from_charset(set, te, utf8);
    if (alphabet == UssdAlphabet::Ucs2) return text_from_charset("UCS2", te, utf8);
    std::string codes;
    return text_from_charset("HEX", te, codes) && text_from_charset("GSM", codes, utf8);
}

std::string ussd_to_te(const std::string& set, const std::string& utf8, bool ucs2) {
    if (set != "HEX") return text_in_charset(set, utf8);
    return ucs2 ? text_in_charset("UCS2", utf8) : to_hex(text_in_charset("GSM", utf8));
}

std::string channel_charset(Modem& m, int ch) {
    return m.state().get(std::string(channel_name(ch)) + ".cscs");
}

// The network's services by their code: the answer is the state value named.
// A code it does not know is answered +CUSD: 4 (operation not supported).
struct UssdService {
    const char* code;
    const char* answer_key;
};
const UssdService kUssdServices[] = {
    {"*100#", "ussd.reply"},  // the balance
};

// AT+CUSD=<n>[,"<request>",<dcs>]: n 2 cancels the session; a request (in the
// channel's character set and the scheme given) is answered OK at once and by
// the network later, by its code: "+CUSD: 0,"<text>",15" (or 72, UCS-2, by
// "ussd.dcs") on the URC channels, the text in the set of the channel that
// asked, as it stands then, "ussd.delay_ms" after (an empty text never comes);
// "+CUSD: 4" for a code the network does not know.
Result cmd_cusd(Ctx& c) {
    StateStore& st = c.m.state();
    Modem& m = c.m;
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CUSD: (0-2)");
            return Result::ok();
        case AtOp::Read:
            c.info("+CUSD: " + st.get("cusd.mode"));
            return Result::ok();
        case AtOp::Exec:
            return Result::ok();
        case AtOp::Set:
            break;
    }
    long n = 0, dcs = 15;
    if (!c.int_arg(0, 0, 2, n)) return Result::cme(cme::kInvalidParam);
    if (n == 2) {
        if (m.ussd_timer) m.io().cancel_timer(m.ussd_timer);
        m.ussd_timer = 0;
        return Result::ok();
    }
    st.set_int("cusd.mode", n);
    if (!c.has(1)) return Result::ok();
    std::string request;
    if ((c.has(2) && !c.int_arg(2, 0, 255, dcs)) || c.arg(1).empty() ||
        !ussd_from_te(channel_charset(m, c.ch), c.arg(1), ussd_alphabet(dcs), request))
        return Result::cme(cme::kInvalidParam);
    if (!registered(m)) return Result::cme(cme::kNoNetwork);
    if (m.ussd_timer) m.io().cancel_timer(m.ussd_timer);
    m.ussd_timer = 0;
    m.ussd_request = request;
    const UssdService* service = nullptr;
    for (const auto& s : kUssdServices)
        if (request == s.code) service = &s;
    const std::string reply = service ? st.get(service->answer_key) : std::string();
    if (service && reply.empty()) return Result::ok();
    Modem* mp = &m;
    const int ch = c.ch;
    m.ussd_timer = m.io().add_timer(static_cast<int>(st.get_int("ussd.delay_ms")), [mp, ch, reply] {
        mp->ussd_timer = 0;
        bool ucs2 = mp->state().get_int("ussd.dcs") == 72;  // else 15, GSM 7-bit
        mp->urc(reply.empty() ? "+CUSD: 4"
                              : "+CUSD: 0,\"" + ussd_to_te(channel_charset(*mp, ch), reply, ucs2) +
                                    "\"," + (ucs2 ? "72" : "15"));
        mp->flush_urcs();
    });
    return Result::ok();
}

const CommandRow kRows[] = {
    {"+CREG", cmd_creg},     {"+CGREG", cmd_cgreg}, {"+CEREG", cmd_cereg},   {"+COPS", cmd_cops},
    {"+CSQ", cmd_csq},       {"+CESQ", cmd_cesq},   {"+C5GREG", cmd_c5greg}, {"+CIREG", cmd_cireg},
    {"+CGAUTO", cmd_cgauto}, {"+CUSD", cmd_cusd},
};

// Each URC channel gets the change in the form its own mode asks for.
void settle_domain(Modem& m, const Domain& d, int& last_stat, std::string& last_loc) {
    int stat = m.reg_status(d.stat_key);
    std::string loc = location(m, d, stat);
    bool stat_changed = stat != last_stat;
    bool loc_changed = loc != last_loc;
    if (stat_changed || loc_changed) {
        Modem* mp = &m;
        const Domain* dp = &d;
        m.urc_each([mp, dp, stat, loc, stat_changed](int ch) {
            long mode = mp->state().get_int(mode_key(*dp, ch));
            std::string head = std::string(dp->cmd) + ": " + std::to_string(stat);
            if (mode == 1 && stat_changed) return head;
            if (mode >= 2) return head + loc;
            return std::string();
        });
    }
    last_stat = stat;
    last_loc = loc;
}

}  // namespace

CommandTable network_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

void Modem::init_reported() {
    reported.cs_stat = reg_status(kCs.stat_key);
    reported.ps_stat = reg_status(kPs.stat_key);
    reported.eps_stat = reg_status(kEps.stat_key);
    reported.cs = location(*this, kCs, reported.cs_stat);
    reported.ps = location(*this, kPs, reported.ps_stat);
    reported.eps = location(*this, kEps, reported.eps_stat);
}

void Modem::settle() {
    settle_domain(*this, kCs, reported.cs_stat, reported.cs);
    settle_domain(*this, kPs, reported.ps_stat, reported.ps);
    settle_domain(*this, kEps, reported.eps_stat, reported.eps);
    if (!ps_attached()) {
        for (auto& [cid, ctx] : pdp) {
            if (!ctx.active) continue;
            ctx.active = false;
            ctx.addr4.clear();
            ctx.addr6.clear();
            cgev_urc(*this, "+CGEV: NW PDN DEACT " + std::to_string(cid));
            pdp_report_end(*this, cid);
        }
    }
    // calls end with the radio; an emergency call also survives the SIM
    bool radio = state().get_int("cfun") == 1;
    std::vector<int> lost;
    for (const auto& call : calls)
        if (!radio || (!radio_on() && !call.emergency)) lost.push_back(call.id);
    for (int id : lost) call_release(id, 16, true);
    calls_settle();
    simcard_settle(*this);
    ofono().settle();
    std_settle(*this);
    flush_urcs();
}

}  // namespace modemsim
