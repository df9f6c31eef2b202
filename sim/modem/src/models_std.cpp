// The standard settings and reports that outside AT clients (gammu, ModemManager,
// terminal programs, scripts) probe: V.250 basics, the 27.007 character set,
// indicators and status commands, and the 27.005 service settings. Each set form
// that sets something keeps it in the state store.
#include <cstdio>
#include <ctime>

#include "common/lock_code.h"
#include "modem.h"

namespace modemsim {
namespace {

std::string chan_key(const Ctx& c, const char* what) {
    return std::string(channel_name(c.ch)) + "." + what;
}

// ---- V.250 ----

// A basic command whose digit sets a per-channel value in [lo, hi] (no digit: 0).
Result basic_setting(Ctx& c, const char* key, long lo, long hi) {
    long v = 0;
    if (c.argc() && !c.int_arg(0, lo, hi, v)) return Result::error();
    if (!c.argc() && lo > 0) return Result::error();
    c.m.state().set_int(chan_key(c, key), v);
    return Result::ok();
}

Result cmd_v(Ctx& c) {
    return basic_setting(c, "verbose", 0, 1);
}
Result cmd_q(Ctx& c) {
    return basic_setting(c, "quiet", 0, 1);
}
Result cmd_x(Ctx& c) {
    return basic_setting(c, "x", 0, 4);
}
Result cmd_amp_c(Ctx& c) {
    return basic_setting(c, "amp_c", 0, 1);
}
Result cmd_amp_d(Ctx& c) {
    return basic_setting(c, "amp_d", 0, 2);
}

// Z and &F: the channel's settings back to their start values (profile 0 only).
Result cmd_reset(Ctx& c) {
    long profile = 0;
    if (c.argc() && !c.int_arg(0, 0, 0, profile)) return Result::error();
    c.m.state().reset_channel(channel_name(c.ch));
    c.m.cind_reported[c.ch].clear();
    return Result::ok();
}

// S registers: ATSn? reads three digits, ATSn=<v> sets.
Result cmd_sreg(Ctx& c) {
    std::string key = "s" + c.cmd.name.substr(1);
    if (c.cmd.op == AtOp::Read) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%03ld", c.m.state().get_int(chan_key(c, key.c_str())));
        c.info(buf);
        return Result::ok();
    }
    if (!c.has(0) || !c.m.state().set(chan_key(c, key.c_str()), c.arg(0))) return Result::error();
    return Result::ok();
}

Result cmd_gcap(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op != AtOp::Exec) return Result::error();
    c.info("+GCAP: +CGSM,+CLTE");
    return Result::ok();
}

// ---- 27.007 ----

Result cmd_cscs(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CSCS: (\"IRA\",\"GSM\",\"UCS2\",\"HEX\")");
            return Result::ok();
        case AtOp::Read:
            c.info("+CSCS: \"" + c.m.state().get(chan_key(c, "cscs")) + "\"");
            return Result::ok();
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set:
            if (c.argc() != 1 || c.arg(0).empty()) return Result::cme(cme::kInvalidParam);
            if (!c.m.state().set(chan_key(c, "cscs"), c.arg(0)))
                return Result::cme(cme::kNotSupported);
            return Result::ok();
    }
    return Result::error();
}

// A global flag or number with a read line, a test line and a set form of one value.
struct Setting {
    const char* name;  // "+CMUT"
    const char* key;   // state key
    const char* test;  // test form's ranges
    long lo, hi;       // accepted values
    long max;          // values up to this are defined but not supported (CME 4)
};

Result setting(Ctx& c, const Setting& s) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info(std::string(s.name) + ": " + s.test);
            return Result::ok();
        case AtOp::Read:
            c.info(std::string(s.name) + ": " + c.m.state().get(s.key));
            return Result::ok();
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            long v = 0;
            if (c.argc() != 1 || !c.int_arg(0, 0, 999, v) || v > s.max)
                return Result::cme(cme::kInvalidParam);
            if (v < s.lo || v > s.hi || !c.m.state().set(s.key, std::to_string(v)))
                return Result::cme(cme::kNotSupported);
            return Result::ok();
        }
    }
    return Result::error();
}

Result cmd_cmut(Ctx& c) {
    return setting(c, {"+CMUT", "cmut", "(0,1)", 0, 1, 1});
}
// The vendor's audio settings: the speaker level (+VGR, 1-8), the I2S mode
// (+SSAM, 64 or 128 as the hub sends them) and the second microphone mute.
Result cmd_vgr(Ctx& c) {
    return setting(c, {"+VGR", "vgr", "(1-8)", 1, 8, 8});
}
Result cmd_ssam(Ctx& c) {
    return setting(c, {"+SSAM", "ssam", "(0-255)", 0, 255, 255});
}
Result cmd_kzsdmut(Ctx& c) {
    return setting(c, {"+KZSDMUT", "kzsdmut", "(0,1)", 0, 1, 1});
}
// Single mode only: the alternating modes 1-3 are not supported.
Result cmd_cmod(Ctx& c) {
    return setting(c, {"+CMOD", "cmod", "(0)", 0, 0, 3});
}

// The service class (V.250 +FCLASS): data only; 8 (voice) is known and refused.
Result cmd_fclass(Ctx& c) {
    return setting(c, {"+FCLASS", "fclass", "(0)", 0, 0, 8});
}

// DTMF tone duration in 1/10 s (0: the network's default).
Result cmd_vtd(Ctx& c) {
    return setting(c, {"+VTD", "vtd", "(0-255)", 0, 255, 255});
}

// +WS46: 12 GSM, 22 UTRAN, 25 all three, 28 E-UTRAN, 29 GSM and UTRAN,
// 30 GSM and E-UTRAN, 31 UTRAN and E-UTRAN.
Result cmd_ws46(Ctx& c) {
    static const long kModes[] = {12, 22, 25, 28, 29, 30, 31};
    if (c.cmd.op == AtOp::Set) {
        long v = 0;
        if (c.argc() != 1 || !c.int_arg(0, 0, 999, v)) return Result::cme(cme::kInvalidParam);
        bool known = false;
        for (long m : kModes) known = known || v == m;
        if (!known) return Result::cme(cme::kNotSupported);
        c.m.state().set_int("ws46", v);
        return Result::ok();
    }
    return setting(c, {"+WS46", "ws46", "(12,22,25,28,29,30,31)", 0, 0, 0});
}

Result cmd_clac(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op != AtOp::Exec) return Result::error();
    for (const auto& name : c.m.command_names()) c.info("AT" + name);
    return Result::ok();
}

// The +CIND indicators in their order (std_indicators gives their values).
struct Indicator {
    const char* name;
    const char* range;
};
const Indicator kIndicators[] = {{"battchg", "(0-5)"}, {"signal", "(0-5)"}, {"service", "(0,1)"},
                                 {"call", "(0,1)"},    {"roam", "(0,1)"},   {"smsfull", "(0,1)"},
                                 {"message", "(0,1)"}};
constexpr size_t kIndicatorCount = sizeof kIndicators / sizeof kIndicators[0];

Result cmd_cind(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test: {
            std::string line;
            for (const auto& ind : kIndicators)
                line += std::string(line.empty() ? "" : ",") + "(\"" + ind.name + "\"," +
                        ind.range + ")";
            c.info("+CIND: " + line);
            return Result::ok();
        }
        case AtOp::Read: {
            std::string line;
            for (int v : std_indicators(c.m)) line += (line.empty() ? "" : ",") + std::to_string(v);
            c.info("+CIND: " + line);
            return Result::ok();
        }
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set:
            // none of the indicators can be set from outside
            return Result::cme(cme::kNotSupported);
    }
    return Result::error();
}

// +CMER=[<mode>[,<keyp>[,<disp>[,<ind>[,<bfr>]]]]]: mode 0 (no +CIEV) or 3 (+CIEV
// on this channel), ind 0-2; there are no keypad or display events.
Result cmd_cmer(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CMER: (0,3),(0),(0),(0-2),(0)");
            return Result::ok();
        case AtOp::Read:
            c.info("+CMER: " + c.m.state().get(chan_key(c, "cmer_mode")) + ",0,0," +
                   c.m.state().get(chan_key(c, "cmer_ind")) + ",0");
            return Result::ok();
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            long mode = c.m.state().get_int(chan_key(c, "cmer_mode"));
            long ind = c.m.state().get_int(chan_key(c, "cmer_ind"));
            long zero = 0;
            if (c.argc() > 5) return Result::cme(cme::kInvalidParam);
            if (c.has(0) && (!c.int_arg(0, 0, 3, mode) || (mode != 0 && mode != 3)))
                return Result::cme(cme::kNotSupported);
            for (size_t i : {size_t(1), size_t(2), size_t(4)})
                if (c.has(i) && !c.int_arg(i, 0, 0, zero)) return Result::cme(cme::kNotSupported);
            if (c.has(3) && !c.int_arg(3, 0, 2, ind)) return Result::cme(cme::kInvalidParam);
            c.m.state().set_int(chan_key(c, "cmer_mode"), mode);
            c.m.state().set_int(chan_key(c, "cmer_ind"), ind);
            // what stands now is taken as reported: +CIEV follows changes
            c.m.cind_reported[c.ch].clear();
            if (mode == 3 && ind > 0) c.m.cind_reported[c.ch] = std_indicators(c.m);
            return Result::ok();
        }
    }
    return Result::error();
}

Result cmd_cpas(Ctx& c) {
    if (c.cmd.op == AtOp::Test) {
        c.info("+CPAS: (0-5)");
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Exec) return Result::error();
    int pas = c.m.state().get_int("cfun") == 0 ? 5 : 0;  // 5: asleep
    for (const auto& call : c.m.calls) {
        if (call.stat == 4 && pas != 4) pas = 3;  // ringing
        if (call.stat != 4 && call.stat != 5) pas = 4;
    }
    c.info("+CPAS: " + std::to_string(pas));
    return Result::ok();
}

Result cmd_cnum(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op != AtOp::Exec) return Result::error();
    Result r;
    if (c.m.sim_error(r)) return r;
    std::string number = c.m.state().get("sim.msisdn");
    if (!number.empty())
        c.info("+CNUM: \"\",\"" + c.m.to_te(c.ch, number) + "\"," +
               (number[0] == '+' ? "145" : "129"));
    return Result::ok();
}

const char* const kLockFacilities =
    "(\"SC\",\"AO\",\"OI\",\"OX\",\"AI\",\"IR\",\"AB\",\"AG\",\"AC\",\"FD\",\"PN\")";

bool is_barring(const std::string& fac) {
    static const char* const kBarring[] = {"AO", "OI", "OX", "AI", "IR", "AB", "AG", "AC"};
    for (const char* b : kBarring)
        if (fac == b) return true;
    return false;
}

// A SIM PIN given to +CLCK or +CPWD: a wrong one costs a try.
Result check_pin(Modem& m, const std::string& pin) {
    StateStore& st = m.state();
    if (pin == st.get("sim.pin")) {
        st.set_int("sim.pin_left", 3);
        return Result::ok();
    }
    long left = st.get_int("sim.pin_left") - 1;
    st.set_int("sim.pin_left", left > 0 ? left : 0);
    if (left <= 0) st.set("sim.lock", "SIM PUK");
    return Result::cme(cme::kWrongPassword);
}

// +CLCK=<fac>,<mode>[,<passwd>[,<class>]]: the SIM PIN lock ("SC") is kept; the
// other facilities can only be queried (nothing is locked or barred).
Result cmd_clck(Ctx& c) {
    if (c.cmd.op == AtOp::Test) {
        c.info(std::string("+CLCK: ") + kLockFacilities);
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Set) return Result::error();
    long mode = 0;
    if (c.argc() < 2 || c.argc() > 4 || !c.int_arg(1, 0, 2, mode))
        return Result::cme(cme::kInvalidParam);
    std::string fac = c.arg(0);
    bool perso = fac == "PN" || fac == "PU" || fac == "PP" || fac == "PC" || fac == "PS";
    if (fac != "SC" && fac != "FD" && !perso && !is_barring(fac))
        return Result::cme(cme::kInvalidParam);
    Result r;
    if (c.m.sim_error(r)) return r;
    StateStore& st = c.m.state();
    if (mode == 2) {
        std::string line = "+CLCK: " + (fac == "SC"   ? st.get("sim.pin_enabled")
                                        : fac == "FD" ? st.get("sim.fd_enabled")
                                        : perso       ? st.get("simlock.locked")
                                                      : std::string("0"));
        c.info(is_barring(fac) ? line + ",7" : line);
        return Result::ok();
    }
    if (fac == "FD") {
        // PIN2 guards fixed dialling; the change is reported again as a URC
        if (!c.has(2)) return Result::cme(cme::kInvalidParam);
        if (c.arg(2) != st.get("sim.pin2")) {
            long left = st.get_int("sim.pin2_left") - 1;
            st.set_int("sim.pin2_left", left > 0 ? left : 0);
            return Result::cme(cme::kWrongPassword);
        }
        st.set_int("sim.pin2_left", 3);
        st.set_int("sim.fd_enabled", mode);
        c.m.urc("+CLCK: FD," + std::to_string(mode));
        return Result::ok();
    }
    if (perso) {
        // the operator lock: the keyed code of the IMEI
        std::string code =
            common::operator_lock_code(st.get("id.imei"), st.get("simlock.oplock_key"));
        if (code.empty() || c.arg(2) != code) return Result::cme(cme::kWrongPassword);
        st.set_int("simlock.locked", mode);
        return Result::ok();
    }
    if (fac != "SC") return Result::cme(cme::kNotSupported);
    if (!c.has(2)) return Result::cme(cme::kInvalidParam);
    r = check_pin(c.m, c.arg(2));
    if (r.kind == Result::Ok) c.m.state().set_int("sim.pin_enabled", mode);
    return r;
}

// +CPOL: the preferred operators on the SIM, numeric format (2) only.
Result cmd_cpol(Ctx& c) {
    if (c.cmd.op == AtOp::Test) {
        c.info("+CPOL: (1-8),(2)");
        return Result::ok();
    }
    if (c.cmd.op == AtOp::Exec) return Result::error();
    Result r;
    if (c.m.sim_error(r)) return r;
    if (c.cmd.op == AtOp::Read) {
        for (const auto& [index, oper] : c.m.cpol)
            c.info("+CPOL: " + std::to_string(index) + ",2,\"" + oper + "\"");
        return Result::ok();
    }
    long index = 0, format = 2, act = 0;
    if (c.argc() > 7 || (c.has(0) && !c.int_arg(0, 1, 8, index)) ||
        (c.has(1) && !c.int_arg(1, 0, 2, format)))
        return Result::cme(cme::kInvalidParam);
    // the access technologies of the entry (GSM, compact, UTRAN, E-UTRAN) are 0 or 1
    for (size_t i = 3; i < c.argc(); i++)
        if (c.has(i) && !c.int_arg(i, 0, 1, act)) return Result::cme(cme::kInvalidParam);
    if (format != 2) return Result::cme(cme::kNotSupported);
    if (!c.has(2)) {
        if (index) c.m.cpol.erase(static_cast<int>(index));  // the index alone deletes
        return Result::ok();
    }
    const std::string& oper = c.arg(2);
    bool numeric = oper.size() == 5 || oper.size() == 6;
    for (char ch : oper) numeric = numeric && ch >= '0' && ch <= '9';
    if (!numeric) return Result::cme(cme::kInvalidParam);
    if (!index) {
        // no index: the first free place
        for (index = 1; index <= 8 && c.m.cpol.count(static_cast<int>(index)); index++) {
        }
        if (index > 8) return Result::cme(cme::kMemoryFull);
    }
    c.m.cpol[static_cast<int>(index)] = oper;
    return Result::ok();
}

Result cmd_cbc(Ctx& c) {
    if (c.cmd.op == AtOp::Test) {
        c.info("+CBC: (0-3),(0-100)");
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Exec) return Result::error();
    c.info("+CBC: " + c.m.state().get("cbc.bcs") + "," + c.m.state().get("cbc.bcl"));
    return Result::ok();
}

// +CCED=<mode>,8: the periodic cell reports the module stops while it sleeps
// (1 starts them, 2 stops them); only the report kind 8 is known.
Result cmd_cced(Ctx& c) {
    long mode = 0, kind = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 2 || !c.int_arg(0, 1, 2, mode) ||
        !c.int_arg(1, 8, 8, kind))
        return Result::cme(cme::kInvalidParam);
    c.m.state().set("cced.reports", mode == 1 ? "1" : "0");
    c.m.state().set("cced", std::to_string(mode) + "," + std::to_string(kind));
    return Result::ok();
}

// +DUMPEN=<3|4>: the modem side of the system-dump switch; the hub keeps 0-2.
Result cmd_dumpen(Ctx& c) {
    long mode = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 1 || !c.int_arg(0, 3, 4, mode))
        return Result::cme(cme::kInvalidParam);
    c.m.state().set("dumpen", std::to_string(mode));
    return Result::ok();
}

// "yy/MM/dd,hh:mm:ss±zz" (zone in quarter hours) to seconds since the epoch.
bool parse_cclk(const std::string& text, long long& utc, long& tz) {
    int yy, mo, dd, hh, mi, ss, zz = 0, used = 0;
    char sign = '+';
    if (std::sscanf(text.c_str(), "%2d/%2d/%2d,%2d:%2d:%2d%n", &yy, &mo, &dd, &hh, &mi, &ss,
                    &used) != 6 ||
        used != 17)
        return false;
    if (text.size() != 17) {
        if (text.size() != 20 || (text[17] != '+' && text[17] != '-') ||
            std::sscanf(text.c_str() + 18, "%2d", &zz) != 1 || zz > 96)
            return false;
        sign = text[17];
    }
    if (mo < 1 || mo > 12 || dd < 1 || dd > 31 || hh > 23 || mi > 59 || ss > 59) return false;
    std::tm tm{};
    tm.tm_year = 100 + yy;
    tm.tm_mon = mo - 1;
    tm.tm_mday = dd;
    tm.tm_hour = hh;
    tm.tm_min = mi;
    tm.tm_sec = ss;
    tz = sign == '-' ? -zz : zz;
    utc = static_cast<long long>(timegm(&tm)) - tz * 15LL * 60;
    return true;
}

// +CCLK: the modem's clock, kept as an offset from the host's; the read
// form has no zone (the hub keeps it).
Result cmd_cclk(Ctx& c) {
    StateStore& st = c.m.state();
    switch (c.cmd.op) {
        case AtOp::Test:
            return Result::ok();
        case AtOp::Read: {
            long tz = st.get_int("cclk.tz");
            std::time_t t = std::time(nullptr) + st.get_int("cclk.offset") + tz * 15 * 60;
            std::tm tm{};
            gmtime_r(&t, &tm);
            // the module's modem keeps the local time without its zone
            char buf[96];
            std::snprintf(buf, sizeof buf, "+CCLK: \"%02d/%02d/%02d,%02d:%02d:%02d\"",
                          tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec);
            c.info(buf);
            return Result::ok();
        }
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            long long utc = 0;
            long tz = 0;
            if (c.argc() != 1 || !c.cmd.args[0].quoted || !parse_cclk(c.arg(0), utc, tz))
                return Result::cme(cme::kInvalidParam);
            if (!st.set("cclk.offset", std::to_string(utc - std::time(nullptr))))
                return Result::cme(cme::kInvalidParam);
            st.set_int("cclk.tz", tz);
            return Result::ok();
        }
    }
    return Result::error();
}

// ---- 27.005 ----

// +CSMS=<service>: phase 2 (0) or 2+ (1); every message type is supported.
Result cmd_csms(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CSMS: (0,1)");
            return Result::ok();
        case AtOp::Read:
            c.info("+CSMS: " + c.m.state().get("csms") + ",1,1,1");
            return Result::ok();
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            long v = 0;
            if (c.argc() != 1 || !c.int_arg(0, 0, 1, v)) return Result::cms(cms::kNotSupported);
            c.m.state().set_int("csms", v);
            c.info("+CSMS: 1,1,1");
            return Result::ok();
        }
    }
    return Result::error();
}

// +CSMP=[<fo>[,<vp>[,<pid>[,<dcs>]]]]: text mode parameters, kept as given.
Result cmd_csmp(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            return Result::ok();
        case AtOp::Read:
            c.info("+CSMP: " + c.m.state().get("csmp"));
            return Result::ok();
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            std::string old = c.m.state().get("csmp"), out;
            if (c.argc() > 4) return Result::cms(cms::kInvalidTextParam);
            size_t p = 0;
            for (size_t i = 0; i < 4; i++) {
                size_t q = old.find(',', p);
                std::string field = old.substr(p, q == std::string::npos ? q : q - p);
                p = q == std::string::npos ? old.size() : q + 1;
                long v = 0;
                if (c.has(i)) {
                    if (!c.int_arg(i, 0, 255, v)) return Result::cms(cms::kInvalidTextParam);
                    field = std::to_string(v);
                }
                out += (i ? "," : "") + field;
            }
            c.m.state().set("csmp", out);
            return Result::ok();
        }
    }
    return Result::error();
}

const CommandRow kRows[] = {
    {"V", cmd_v},
    {"Q", cmd_q},
    {"X", cmd_x},
    {"&C", cmd_amp_c},
    {"&D", cmd_amp_d},
    {"Z", cmd_reset},
    {"&F", cmd_reset},
    {"S0", cmd_sreg},
    {"S3", cmd_sreg},
    {"S4", cmd_sreg},
    {"S5", cmd_sreg},
    {"S7", cmd_sreg},
    {"+GCAP", cmd_gcap},
    {"+CSCS", cmd_cscs},
    {"+CMUT", cmd_cmut},
    {"+CMOD", cmd_cmod},
    {"+FCLASS", cmd_fclass},
    {"+VTD", cmd_vtd},
    {"+WS46", cmd_ws46},
    {"+CLAC", cmd_clac},
    {"+CIND", cmd_cind},
    {"+CMER", cmd_cmer},
    {"+CPAS", cmd_cpas},
    {"+CNUM", cmd_cnum},
    {"+CLCK", cmd_clck},
    {"+CPOL", cmd_cpol},
    {"+CBC", cmd_cbc},
    {"+CCLK", cmd_cclk},
    {"+CSMS", cmd_csms},
    {"+CSMP", cmd_csmp},
    {"+VGR", cmd_vgr},
    {"+SSAM", cmd_ssam},
    {"+KZSDMUT", cmd_kzsdmut},
    {"+CCED", cmd_cced},
    {"+DUMPEN", cmd_dumpen},
};

}  // namespace

CommandTable std_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

std::vector<int> std_indicators(Modem& m) {
    StateStore& st = m.state();
    long rssi = st.get_int("signal.rssi");
    int signal = rssi == 99 ? 0 : static_cast<int>((rssi * 5 + 15) / 31);
    int cs = m.reg_status("reg.cs"), eps = m.reg_status("reg.eps");
    bool service = cs == 1 || cs == 5 || eps == 1 || eps == 5;
    bool roam = cs == 5 || eps == 5;
    bool call = false, unread = false;
    for (const auto& cl : m.calls) call = call || cl.stat <= 1;
    for (const auto& kv : m.sms) unread = unread || kv.second.stat == 0;
    bool full = static_cast<long>(m.sms.size()) >= st.get_int("sms.capacity", 20);
    std::vector<int> v = {
        static_cast<int>(st.get_int("cbc.bcl") / 20), signal, service, call, roam, full, unread};
    static_assert(kIndicatorCount == 7, "one value per indicator");
    return v;
}

void std_settle(Modem& m) {
    std::vector<int> now;
    for (int ch = 0; ch < kAtChannelCount; ch++) {
        std::vector<int>& last = m.cind_reported[ch];
        if (last.empty()) continue;
        if (now.empty()) now = std_indicators(m);
        for (size_t i = 0; i < now.size() && i < last.size(); i++)
            if (now[i] != last[i])
                m.urc_to(ch, "+CIEV: " + std::to_string(i + 1) + "," + std::to_string(now[i]));
        last = now;
    }
}

}  // namespace modemsim
