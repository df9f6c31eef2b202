// SIM and PIN: +CPIN with the PIN and PUK counters, +CPINR, the PIN lock of the
// card (+CLCK="SC") and its change (+CPWD="SC").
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

Result cmd_cpin(Ctx& c) {
    StateStore& st = c.m.state();
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op == AtOp::Exec) return Result::error();
    if (st.get_int("sim.present") != 1) return Result::cme(cme::kSimNotInserted);
    const std::string lock = st.get("sim.lock");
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
    return Result::ok();
}

const CommandRow kRows[] = {
    {"+CPIN", cmd_cpin},
    {"+CPINR", cmd_cpinr},
};

}  // namespace

CommandTable sim_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

}  // namespace modemsim
