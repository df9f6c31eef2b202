// SIM and PIN: +CPIN with the PIN and PUK counters, +CPINR, the vendor
// counters (+XX), PIN2 (+ECPIN2), +CPWD, the unblock and change strings of ATD
// (**04*, **05*, **052*), the card type (+EUICC?) and +RESET.
#include "modem.h"

namespace modemsim {
namespace {

constexpr long kPinTries = 3;
constexpr long kPukTries = 10;

bool valid_code(const std::string& s, size_t min, size_t max) {
    if (s.size() < min || s.size() > max) return false;
    for (char ch : s)
        if (ch < '0' || ch > '9') return false;
    return true;
}

constexpr int kSimBusy = 14;

// A code checked against its state key; a wrong one costs a try.
Result check_code(StateStore& st, const std::string& given, const char* key, const char* left_key,
                  long tries) {
    if (given == st.get(key)) {
        st.set_int(left_key, tries);
        return Result::ok();
    }
    long left = st.get_int(left_key) - 1;
    st.set_int(left_key, left > 0 ? left : 0);
    return Result::cme(cme::kWrongPassword);
}

// Changes a code: the old one checked, the new one 4 to 8 digits.
Result change_code(StateStore& st, const std::string& old_code, const std::string& new_code,
                   const char* key, const char* left_key) {
    if (!valid_code(new_code, 4, 8)) return Result::cme(cme::kInvalidParam);
    Result r = check_code(st, old_code, key, left_key, kPinTries);
    if (r.kind == Result::Ok) st.set(key, new_code);
    return r;
}

Result cmd_cpin(Ctx& c) {
    StateStore& st = c.m.state();
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op == AtOp::Exec) return Result::error();
    if (st.get_int("sim.present") != 1) return Result::cme(cme::kSimNotInserted);
    const std::string lock = st.get("sim.lock");
    if (c.cmd.op == AtOp::Read && st.get_int("sim.busy_reads") > 0) {
        st.set_int("sim.busy_reads", st.get_int("sim.busy_reads") - 1);
        return Result::cme(kSimBusy);
    }
    if (c.cmd.op == AtOp::Read) {
        if (lock == "READY" || lock == "SIM PIN" || lock == "SIM PUK") {
            c.info("+CPIN: " + lock);
            return Result::ok();
        }
        return Result::cme(cme::kSimFailure);
    }
    if (!c.has(0)) return Result::cme(cme::kInvalidParam);
    if (lock == "SIM PIN") {
        if (c.has(1)) return Result::cme(cme::kNotAllowed);
        if (c.arg(0) == st.get("sim.pin")) {
            st.set_int("sim.pin_left", kPinTries);
            st.set("sim.lock", "READY");
            return Result::ok();
        }
        long left = st.get_int("sim.pin_left") - 1;
        st.set_int("sim.pin_left", left > 0 ? left : 0);
        if (left <= 0) st.set("sim.lock", "SIM PUK");
        return Result::cme(cme::kWrongPassword);
    }
    if (lock == "SIM PUK") {
        if (!c.has(1) || !valid_code(c.arg(1), 4, 8)) return Result::cme(cme::kInvalidParam);
        if (c.arg(0) == st.get("sim.puk")) {
            st.set("sim.pin", c.arg(1));
            st.set_int("sim.pin_left", kPinTries);
            st.set_int("sim.puk_left", kPukTries);
            st.set("sim.lock", "READY");
            return Result::ok();
        }
        long left = st.get_int("sim.puk_left") - 1;
        st.set_int("sim.puk_left", left > 0 ? left : 0);
        if (left <= 0) st.set("sim.lock", "BLOCKED");
        return Result::cme(cme::kWrongPassword);
    }
    if (lock == "READY") return Result::cme(cme::kNotAllowed);
    return Result::cme(cme::kSimFailure);
}

Result cmd_cpinr(Ctx& c) {
    StateStore& st = c.m.state();
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op == AtOp::Read) return Result::error();
    if (st.get_int("sim.present") != 1) return Result::cme(cme::kSimNotInserted);
    std::string sel = c.has(0) ? c.arg(0) : "*";
    auto want = [&](const char* code) { return sel == "*" || sel == code || sel == "SIM*"; };
    if (want("SIM PIN"))
        c.info("+CPINR: SIM PIN," + st.get("sim.pin_left") + "," + std::to_string(kPinTries));
    if (want("SIM PUK"))
        c.info("+CPINR: SIM PUK," + st.get("sim.puk_left") + "," + std::to_string(kPukTries));
    if (want("SIM PIN2"))
        c.info("+CPINR: SIM PIN2," + st.get("sim.pin2_left") + "," + std::to_string(kPinTries));
    if (want("SIM PUK2"))
        c.info("+CPINR: SIM PUK2," + st.get("sim.puk2_left") + "," + std::to_string(kPukTries));
    return Result::ok();
}

// AT+XX=<n>: the tries left of 0 PIN, 1 PIN2, 2 PUK, 3 PUK2.
Result cmd_xx(Ctx& c) {
    static const char* const kKeys[] = {"sim.pin_left", "sim.pin2_left", "sim.puk_left",
                                        "sim.puk2_left"};
    long n = 0;
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 0, 3, n)) return Result::cme(cme::kInvalidParam);
    if (c.m.state().get_int("sim.present") != 1) return Result::cme(cme::kSimNotInserted);
    c.info("+XX: " + c.m.state().get(kKeys[n]));
    return Result::ok();
}

Result cmd_ecpin2(Ctx& c) {
    StateStore& st = c.m.state();
    if (c.cmd.op != AtOp::Set || !c.has(0)) return Result::cme(cme::kInvalidParam);
    if (st.get_int("sim.present") != 1) return Result::cme(cme::kSimNotInserted);
    return check_code(st, c.arg(0), "sim.pin2", "sim.pin2_left", kPinTries);
}

// AT+CPWD="SC"|"P2"|<barring facility>,"<old>","<new>".
Result cmd_cpwd(Ctx& c) {
    StateStore& st = c.m.state();
    if (c.cmd.op == AtOp::Test) {
        c.info(
            "+CPWD: (\"SC\",8),(\"P2\",8),(\"AO\",4),(\"OI\",4),(\"OX\",4),(\"AI\",4),(\"IR\",4),"
            "(\"AB\",4),(\"AG\",4),(\"AC\",4)");
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Set || c.argc() != 3) return Result::cme(cme::kInvalidParam);
    Result r;
    if (c.m.sim_error(r)) return r;
    if (c.arg(0) == "SC") {
        // the SIM PIN can only be changed while the card's PIN lock is on (+CLCK="SC")
        if (!valid_code(c.arg(2), 4, 8)) return Result::cme(cme::kInvalidParam);
        if (st.get_int("sim.pin_enabled") != 1) return Result::cme(cme::kNotAllowed);
        return change_code(st, c.arg(1), c.arg(2), "sim.pin", "sim.pin_left");
    }
    if (c.arg(0) == "P2") return change_code(st, c.arg(1), c.arg(2), "sim.pin2", "sim.pin2_left");
    return ss_barring_password(c);
}

// AT+EUICC?: the third value is 1 for a USIM, 0 for a SIM.
Result cmd_euicc(Ctx& c) {
    if (c.cmd.op != AtOp::Read) return Result::error();
    if (c.m.state().get_int("sim.present") != 1) return Result::cme(cme::kSimNotInserted);
    c.info("+EUICC: 0,0," + c.m.state().get("sim.usim"));
    return Result::ok();
}

Result cmd_reset(Ctx& c) {
    long v = 0;
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 1, 1, v)) return Result::cme(cme::kInvalidParam);
    return Result::ok();
}

const CommandRow kRows[] = {
    {"+CPIN", cmd_cpin}, {"+CPINR", cmd_cpinr}, {"+XX", cmd_xx},       {"+ECPIN2", cmd_ecpin2},
    {"+CPWD", cmd_cpwd}, {"+EUICC", cmd_euicc}, {"+RESET", cmd_reset},
};

}  // namespace

bool sim_dial_string(Ctx& c, Result& r) {
    StateStore& st = c.m.state();
    std::string s = c.cmd.raw;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (s.rfind("**0", 0) != 0 || s.back() != '#') return false;
    std::vector<std::string> f;
    size_t start = 2;
    for (size_t i = 2; i <= s.size() - 1; ++i)
        if (i == s.size() - 1 || s[i] == '*') {
            f.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    // f: service code, old code or PUK, new code, new code again
    if (f.size() != 4 || f[2] != f[3]) {
        r = Result::cme(cme::kInvalidParam);
        return true;
    }
    if (st.get_int("sim.present") != 1) {
        r = Result::cme(cme::kSimNotInserted);
        return true;
    }
    if (f[0] == "04") {
        r = change_code(st, f[1], f[2], "sim.pin", "sim.pin_left");
    } else if (f[0] == "05") {
        if (!valid_code(f[2], 4, 8)) {
            r = Result::cme(cme::kInvalidParam);
            return true;
        }
        r = check_code(st, f[1], "sim.puk", "sim.puk_left", kPukTries);
        if (r.kind == Result::Ok) {
            st.set("sim.pin", f[2]);
            st.set_int("sim.pin_left", kPinTries);
            st.set("sim.lock", "READY");
        } else if (st.get_int("sim.puk_left") == 0) {
            st.set("sim.lock", "BLOCKED");
        }
    } else if (f[0] == "052") {
        r = check_code(st, f[1], "sim.puk2", "sim.puk2_left", kPukTries);
        if (r.kind == Result::Ok) {
            st.set("sim.pin2", f[2]);
            st.set_int("sim.pin2_left", kPinTries);
        }
    } else {
        return false;
    }
    return true;
}

CommandTable sim_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

}  // namespace modemsim
