// Supplementary services: call forwarding (+CCFC and the vendor's +CCFCU),
// call waiting per class (+CCWA), CLIR, COLP, COLR, the barring password and
// the service strings dialled with ATD.
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "modem.h"

namespace modemsim {
namespace {

// Basic service classes (27.007): voice, data, fax, SMS, and the data bearers.
const int kClassBits[] = {1, 2, 4, 8, 16, 32, 64, 128};
const char* const kBarring[] = {"AO", "OI", "OX", "AI", "IR", "AB", "AG", "AC"};

bool number_ok(const std::string& n) {
    if (n.empty() || n.size() > 20) return false;
    for (size_t i = 0; i < n.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(n[i])) && !(i == 0 && n[i] == '+'))
            return false;
    return true;
}

// The reasons a setting applies to: 4 all, 5 all conditional.
std::vector<int> reasons_of(int reason) {
    if (reason == 4) return {0, 1, 2, 3};
    if (reason == 5) return {1, 2, 3};
    return {reason};
}

// Changes forwarding for each class bit in cls; "" or a CME code text.
Result forward_set(Modem& m, int reason, int mode, const std::string& number, int toa, int cls,
                   int time) {
    if (mode == 3 && !number_ok(number)) return Result::cme(cme::kInvalidParam);
    if (!number.empty() && !number_ok(number)) return Result::cme(cme::kInvalidParam);
    for (int r : reasons_of(reason))
        for (int bit : kClassBits) {
            if (!(cls & bit)) continue;
            auto key = std::make_pair(r, bit);
            Modem::Forward& f = m.forwards[key];
            switch (mode) {
                case 0:
                    f.active = false;
                    break;
                case 1:
                case 3:
                    if (!number.empty()) {
                        f.number = number;
                        f.toa = toa;
                    }
                    if (f.number.empty()) {
                        m.forwards.erase(key);
                        return Result::cme(cme::kNotAllowed);
                    }
                    if (time) f.time = time;
                    f.active = true;
                    break;
                default:  // 4: erasure
                    m.forwards.erase(key);
                    break;
            }
        }
    return Result::ok();
}

// The query lines: the active entries of the classes asked, or status 0.
void forward_query(Ctx& c, const char* name, bool vendor, int reason, int cls) {
    int base = reason == 4 ? 0 : reason == 5 ? 1 : reason;
    bool any = false;
    for (int bit : kClassBits) {
        if (!(cls & bit)) continue;
        auto it = c.m.forwards.find({base, bit});
        if (it == c.m.forwards.end() || !it->second.active) continue;
        const Modem::Forward& f = it->second;
        std::string line = std::string(name) + ": 1," + std::to_string(bit) + "," +
                           (vendor ? "2," + std::to_string(f.toa) + ",\"" + f.number + "\""
                                   : "\"" + f.number + "\"," + std::to_string(f.toa));
        if (base == 2) line += ",\"\",," + std::to_string(f.time ? f.time : 20);
        c.info(line);
        any = true;
    }
    if (!any) c.info(std::string(name) + ": 0," + std::to_string(cls));
}

bool arg_number(Ctx& c, size_t i, long lo, long hi, long def, long& out) {
    out = def;
    return !c.has(i) || c.int_arg(i, lo, hi, out);
}

// AT+CCFC=<reason>,<mode>[,"<number>"[,<type>[,<class>[,<subaddr>[,<satype>[,<time>]]]]]]
Result cmd_ccfc(Ctx& c) {
    if (c.cmd.op == AtOp::Test) {
        c.info("+CCFC: (0-5)");
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Set) return Result::error();
    Result r;
    if (c.m.sim_error(r)) return r;
    long reason = 0, mode = 0, toa = 0, cls = 0, time = 0;
    if (!c.int_arg(0, 0, 5, reason) || !c.int_arg(1, 0, 4, mode) ||
        !arg_number(c, 3, 0, 255, 129, toa) || !arg_number(c, 4, 0, 255, 7, cls) ||
        !arg_number(c, 7, 0, 30, 0, time))
        return Result::cme(cme::kInvalidParam);
    if (cls == 0) cls = 7;
    if (mode == 2) {
        forward_query(c, "+CCFC", false, static_cast<int>(reason), static_cast<int>(cls));
        return Result::ok();
    }
    return forward_set(c.m, static_cast<int>(reason), static_cast<int>(mode), c.arg(2),
                       static_cast<int>(toa), static_cast<int>(cls), static_cast<int>(time));
}

// AT+CCFCU=<reason>,<mode>,<service
// type>,<toa>,"<number>",<class>[,"<ruleset>","<subaddr>",<satype>,<time>]
Result cmd_ccfcu(Ctx& c) {
    if (c.cmd.op == AtOp::Test) {
        c.info("+CCFCU: (0-5)");
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Set) return Result::error();
    Result r;
    if (c.m.sim_error(r)) return r;
    long reason = 0, mode = 0, type = 0, toa = 0, cls = 0, time = 0;
    if (!c.int_arg(0, 0, 5, reason) || !c.int_arg(1, 0, 4, mode) || !c.int_arg(2, 1, 2, type) ||
        !arg_number(c, 3, 0, 255, 129, toa) || !arg_number(c, 5, 0, 255, 7, cls) ||
        !arg_number(c, 9, 0, 30, 0, time) || c.argc() > 10)
        return Result::cme(cme::kInvalidParam);
    if (cls == 0) cls = 7;
    if (mode == 2) {
        forward_query(c, "+CCFCU", true, static_cast<int>(reason), static_cast<int>(cls));
        return Result::ok();
    }
    return forward_set(c.m, static_cast<int>(reason), static_cast<int>(mode), c.arg(4),
                       static_cast<int>(toa), static_cast<int>(cls), static_cast<int>(time));
}

// AT+CCWA=<n>[,<mode>[,<class>]]: n the channel's URC presentation
// (call_report_key "ccwa"); mode 0 and
// 1 switch the classes off and on ("ccwa.classes"), 2 queries them.
Result cmd_ccwa(Ctx& c) {
    StateStore& st = c.m.state();
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CCWA: (0-1)");
            return Result::ok();
        case AtOp::Read:
            c.info("+CCWA: " + st.get(call_report_key("ccwa", c.ch)));
            return Result::ok();
        case AtOp::Exec:
            return Result::ok();
        case AtOp::Set:
            break;
    }
    long n = 0, mode = -1, cls = 7;
    if (!c.int_arg(0, 0, 1, n) || !arg_number(c, 1, 0, 2, -1, mode) ||
        !arg_number(c, 2, 1, 255, 7, cls))
        return Result::cme(cme::kInvalidParam);
    st.set_int(call_report_key("ccwa", c.ch), n);
    if (mode < 0) return Result::ok();
    long on = st.get_int("ccwa.classes");
    if (mode == 2) {
        bool any = false;
        for (int bit : kClassBits)
            if ((cls & bit) && (on & bit)) {
                c.info("+CCWA: 1," + std::to_string(bit));
                any = true;
            }
        if (!any) c.info("+CCWA: 0," + std::to_string(cls));
        return Result::ok();
    }
    st.set_int("ccwa.classes", mode == 1 ? (on | cls) : (on & ~cls));
    return Result::ok();
}

// AT+CLIR=<0-2>; the read form adds the network's provisioning ("clir.m").
Result cmd_clir(Ctx& c) {
    StateStore& st = c.m.state();
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CLIR: (0-2)");
            return Result::ok();
        case AtOp::Read:
            c.info("+CLIR: " + st.get("clir") + "," + st.get("clir.m"));
            return Result::ok();
        case AtOp::Set: {
            long v = 0;
            if (!c.int_arg(0, 0, 2, v) || c.argc() != 1) return Result::cme(cme::kInvalidParam);
            st.set_int("clir", v);
            return Result::ok();
        }
        case AtOp::Exec:
            break;
    }
    return Result::error();
}

// AT+COLP=<0-1>; read "+COLP: <n>,<colp.m>".
Result cmd_colp(Ctx& c) {
    StateStore& st = c.m.state();
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+COLP: (0,1)");
            return Result::ok();
        case AtOp::Read:
            c.info("+COLP: " + st.get("colp") + "," + st.get("colp.m"));
            return Result::ok();
        case AtOp::Set: {
            long v = 0;
            if (!c.int_arg(0, 0, 1, v) || c.argc() != 1) return Result::cme(cme::kInvalidParam);
            st.set_int("colp", v);
            return Result::ok();
        }
        case AtOp::Exec:
            break;
    }
    return Result::error();
}

// AT+COLR?: "+COLR: 0,<colr>" (the network's provisioning of COLR).
Result cmd_colr(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op != AtOp::Read) return Result::error();
    c.info("+COLR: 0," + c.m.state().get("colr"));
    return Result::ok();
}

bool barring_facility(const std::string& f) {
    for (const char* b : kBarring)
        if (f == b) return true;
    return false;
}

bool four_digits(const std::string& s) {
    return s.size() == 4 && number_ok(s) && s[0] != '+';
}

Result change_barring(Modem& m, const std::string& old_pw, const std::string& new_pw) {
    if (!four_digits(new_pw)) return Result::cme(cme::kInvalidParam);
    if (old_pw != m.state().get("cb.password")) return Result::cme(cme::kWrongPassword);
    m.state().set("cb.password", new_pw);
    return Result::ok();
}

const CommandRow kRows[] = {
    {"+CCFC", cmd_ccfc}, {"+CCFCU", cmd_ccfcu}, {"+CCWA", cmd_ccwa},
    {"+CLIR", cmd_clir}, {"+COLP", cmd_colp},   {"+COLR", cmd_colr},
};

}  // namespace

Result ss_barring_password(Ctx& c) {
    if (!barring_facility(c.arg(0))) return Result::cme(cme::kNotSupported);
    return change_barring(c.m, c.arg(1), c.arg(2));
}

// [*#]{1,2}<code>[*<a>[*<b>[*<c>[*<d>]]]]#, without the call's ';'.
bool ss_dial_string(Ctx& c, Result& r) {
    std::string s = c.cmd.raw;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (s.size() < 3 || s.back() != '#' || (s[0] != '*' && s[0] != '#')) return false;
    size_t p = 0;
    std::string prefix;
    while (p < s.size() && p < 2 && (s[p] == '*' || s[p] == '#')) prefix += s[p++];
    std::vector<std::string> f(1);
    for (size_t i = p; i + 1 < s.size(); ++i) {
        if (s[i] == '*') {
            f.emplace_back();
        } else if (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '+') {
            f.back() += s[i];
        } else {
            return false;
        }
    }
    const std::string& code = f[0];
    // the SIM's own codes (PIN and PUK changes) go to its model
    if (code.empty() || code == "04" || code == "042" || code == "05" || code == "052")
        return false;
    auto field = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
    static const char* const kForwards[] = {"21", "67", "61", "62", "002", "004"};
    static const char* const kBarCodes[] = {"33", "331", "332", "35", "351", "330", "333", "353"};
    r = Result::ok();
    if (code == "03") {  // **03*<barring code>*<old>*<new>*<new>#
        r = field(3) != field(4) ? Result::cme(cme::kInvalidParam)
                                 : change_barring(c.m, field(2), field(3));
        return true;
    }
    for (const char* b : kBarCodes)
        if (code == b) {
            if (field(1) != c.m.state().get("cb.password")) r = Result::cme(cme::kWrongPassword);
            return true;
        }
    for (int reason = 0; reason < 6; ++reason) {
        if (code != kForwards[reason]) continue;
        int mode = prefix == "**"   ? 3
                   : prefix == "*"  ? 1
                   : prefix == "#"  ? 0
                   : prefix == "##" ? 4
                                    : 2;
        if (mode == 2) return true;
        int time = field(3).empty() ? 0 : std::atoi(field(3).c_str());
        r = forward_set(c.m, reason, mode, field(1), field(1)[0] == '+' ? 145 : 129, 7, time);
        return true;
    }
    if (code == "43") {
        long on = c.m.state().get_int("ccwa.classes");
        if (prefix == "*") c.m.state().set_int("ccwa.classes", on | 1);
        if (prefix == "#") c.m.state().set_int("ccwa.classes", on & ~1L);
        return true;
    }
    // any other code goes to the network as it stands (USSD and the like)
    return true;
}

CommandTable ss_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

}  // namespace modemsim
