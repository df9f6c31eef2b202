// Supplementary-service and lock commands the hub sends at start-up and in
// front of dialling (+CLIR, +CSSN, +CSCON, +CEER, the cell and PLMN locks,
// +SPCOMMLOCKFRQ, +SSAM, +CEUS), and the vendor log switches (+SPLOGLEVEL and
// the CP log list). Refusals beyond the ranges below are left to rules.
#include <string>

#include "modem.h"

namespace modemsim {
namespace {

// Every argument an unquoted decimal number in [lo, hi] (empty ones allowed).
bool numbers(Ctx& c, size_t from, long lo, long hi) {
    for (size_t i = from; i < c.argc(); i++) {
        long v = 0;
        if (c.has(i) && !c.int_arg(i, lo, hi, v)) return false;
    }
    return true;
}

// The arguments joined with ",", quotes left out (state texts hold none).
std::string joined(Ctx& c) {
    std::string s;
    for (size_t i = 0; i < c.argc(); i++) s += (i ? "," : "") + c.arg(i);
    return s;
}

// A switch kept in a state key: set one number in [lo, hi], read "<name>: <v><tail>".
Result number_switch(Ctx& c, const char* name, const char* key, long lo, long hi, const char* test,
                     const char* tail = "") {
    long v = 0;
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info(std::string(name) + ": " + test);
            return Result::ok();
        case AtOp::Read:
            c.info(std::string(name) + ": " + c.m.state().get(key) + tail);
            return Result::ok();
        case AtOp::Set:
            if (c.argc() != 1 || !c.int_arg(0, lo, hi, v)) return Result::cme(cme::kInvalidParam);
            c.m.state().set_int(key, v);
            return Result::ok();
        case AtOp::Exec:
            break;
    }
    return Result::error();
}

Result cmd_clir(Ctx& c) {
    return number_switch(c, "+CLIR", "clir", 0, 2, "(0-2)", ",4");
}
Result cmd_ceus(Ctx& c) {
    return number_switch(c, "+CEUS", "ceus", 0, 1, "(0,1)");
}
Result cmd_ssam(Ctx& c) {
    return number_switch(c, "+SSAM", "ssam", 0, 255, "(0-255)");
}

// +CSSN=<n>[,<m>]
Result cmd_cssn(Ctx& c) {
    long n = 0, m = 0;
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CSSN: (0,1),(0,1)");
            return Result::ok();
        case AtOp::Read:
            c.info("+CSSN: " + c.m.state().get("cssn"));
            return Result::ok();
        case AtOp::Set:
            if (c.argc() < 1 || c.argc() > 2 || !c.int_arg(0, 0, 1, n) ||
                (c.has(1) && !c.int_arg(1, 0, 1, m)))
                return Result::cme(cme::kInvalidParam);
            c.m.state().set("cssn", std::to_string(n) + "," + std::to_string(m));
            return Result::ok();
        case AtOp::Exec:
            break;
    }
    return Result::error();
}

// +CSCON: signalling connection reports; read "+CSCON: <n>,<cscon.state>".
Result cmd_cscon(Ctx& c) {
    if (c.cmd.op == AtOp::Read) {
        c.info("+CSCON: " + c.m.state().get("cscon.mode") + "," +
               (c.m.radio_on() ? c.m.state().get("cscon.state") : std::string("0")));
        return Result::ok();
    }
    return number_switch(c, "+CSCON", "cscon.mode", 0, 3, "(0-3)");
}

// +CEER: the last call's end, "<report>,<cause>,<text>" from `ceer`.
Result cmd_ceer(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op != AtOp::Exec) return Result::error();
    c.info("+CEER: " + c.m.state().get("ceer"));
    return Result::ok();
}

// A lock kept as its parameters: mode 0 or 1 first, numbers (and, for the
// PLMN lock, quoted PLMNs) after it; read "<name>: <kept>".
Result lock(Ctx& c, const char* name, const char* key, bool plmns) {
    long mode = 0;
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info(std::string(name) + ": (0,1)");
            return Result::ok();
        case AtOp::Read:
            c.info(std::string(name) + ": " + c.m.state().get(key));
            return Result::ok();
        case AtOp::Set:
            if (!c.int_arg(0, 0, 1, mode) || c.argc() > 8) return Result::cme(cme::kInvalidParam);
            for (size_t i = 1; i < c.argc(); i++) {
                long v = 0;
                bool plmn = plmns && c.cmd.args[i].quoted && c.arg(i).size() >= 5 &&
                            c.arg(i).size() <= 6 &&
                            c.arg(i).find_first_not_of("0123456789") == std::string::npos;
                if (c.has(i) && !plmn && !c.int_arg(i, 0, 16777215, v))
                    return Result::cme(cme::kInvalidParam);
            }
            c.m.state().set(key, joined(c));
            return Result::ok();
        case AtOp::Exec:
            break;
    }
    return Result::error();
}

Result cmd_kzcelllock(Ctx& c) {
    return lock(c, "+KZCELLLOCK", "celllock", false);
}
Result cmd_kzplmnlock(Ctx& c) {
    return lock(c, "+KZPLMNLOCK", "plmnlock", true);
}

// +SPCOMMLOCKFRQ=1,<act>,1[,0],<earfcn>[,<pci>]: the start-up cell or frequency lock.
Result cmd_spcommlockfrq(Ctx& c) {
    if (c.cmd.op == AtOp::Read) {
        c.info("+SPCOMMLOCKFRQ: " + c.m.state().get("commlockfrq"));
        return Result::ok();
    }
    long v = 0;
    if (c.cmd.op != AtOp::Set || c.argc() < 4 || c.argc() > 6 || !c.int_arg(0, 0, 1, v) ||
        !numbers(c, 1, 0, 16777215))
        return Result::cme(cme::kInvalidParam);
    c.m.state().set("commlockfrq", joined(c));
    return Result::ok();
}

// +SPLOGLEVEL=<module>,<level 0-3>,"<mask>","<mask>": the level is kept.
Result cmd_sploglevel(Ctx& c) {
    long module = 0, level = 0;
    if (c.cmd.op == AtOp::Read) {
        c.info("+SPLOGLEVEL: " + c.m.state().get("cplog.level"));
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Set || c.argc() != 4 || !c.int_arg(0, 0, 9, module) ||
        !c.int_arg(1, 0, 3, level))
        return Result::cme(cme::kInvalidParam);
    c.m.state().set_int("cplog.level", level);
    return Result::ok();
}

// The rest of the CP log list: numbers only; +ARMLOG is kept as `cplog.arm`.
Result cmd_cplog(Ctx& c) {
    if (c.cmd.op != AtOp::Set || c.argc() < 1 || !numbers(c, 0, 0, 99999999))
        return Result::cme(cme::kInvalidParam);
    if (c.cmd.name == "+ARMLOG") c.m.state().set("cplog.arm", c.arg(0) == "0" ? "0" : "1");
    return Result::ok();
}

const CommandRow kRows[] = {
    {"+CLIR", cmd_clir},
    {"+CSSN", cmd_cssn},
    {"+CEUS", cmd_ceus},
    {"+SSAM", cmd_ssam},
    {"+CSCON", cmd_cscon},
    {"+CEER", cmd_ceer},
    {"+KZCELLLOCK", cmd_kzcelllock},
    {"+KZPLMNLOCK", cmd_kzplmnlock},
    {"+SPCOMMLOCKFRQ", cmd_spcommlockfrq},
    {"+SPLOGLEVEL", cmd_sploglevel},
    {"+ARMLOG", cmd_cplog},
    {"+SPDSPOP", cmd_cplog},
    {"+SPPCMDUMP", cmd_cplog},
    {"+SPDSP", cmd_cplog},
    {"+SPCAPLOG", cmd_cplog},
    {"+SPCAPLEN", cmd_cplog},
};

}  // namespace

CommandTable dial_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

}  // namespace modemsim
