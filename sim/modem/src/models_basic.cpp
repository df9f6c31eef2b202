// Identity, V.250 basics, error format and functionality.
#include <cstdio>

#include "common/text.h"
#include "modem.h"

namespace modemsim {
namespace {

std::string chan_key(const Ctx& c, const char* what) {
    return std::string(channel_name(c.ch)) + "." + what;
}

Result id_line(Ctx& c, const char* key) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op != AtOp::Exec) return Result::error();
    c.info(c.m.state().get(key));
    return Result::ok();
}

Result cmd_cgmi(Ctx& c) {
    return id_line(c, "id.manufacturer");
}
Result cmd_cgmm(Ctx& c) {
    return id_line(c, "id.model");
}
// The module's multi-line form: the revision (the line the router reads), then
// the lines of id.version_lines (the radio library's baseband version skips the
// first two lines).
Result cmd_cgmr(Ctx& c) {
    Result r = id_line(c, "id.revision");
    if (c.cmd.op != AtOp::Exec) return r;
    const std::string more = c.m.state().get("id.version_lines");
    for (size_t p = 0; p < more.size();) {
        size_t q = more.find(';', p);
        if (q == std::string::npos) q = more.size();
        if (q > p) c.info(more.substr(p, q - p));
        p = q + 1;
    }
    return r;
}

Result cmd_cgsn(Ctx& c) {
    if (c.cmd.op == AtOp::Test) {
        // +GSN (V.250) has no serial number types
        if (c.cmd.name == "+CGSN") c.info("+CGSN: (0,1)");
        return Result::ok();
    }
    if (c.cmd.op == AtOp::Set) {
        long snt = 0;
        if (!c.int_arg(0, 0, 3, snt)) return Result::cme(cme::kInvalidParam);
        if (snt == 1) {
            c.info("+CGSN: \"" + c.m.state().get("id.imei") + "\"");
            return Result::ok();
        }
        if (snt != 0) return Result::cme(cme::kNotSupported);
    } else if (c.cmd.op != AtOp::Exec) {
        return Result::error();
    }
    c.info(c.m.state().get("id.imei"));
    return Result::ok();
}

// ATI and ATI0 identify the modem; there are no other information pages.
Result cmd_i(Ctx& c) {
    long page = 0;
    if (c.argc() && !c.int_arg(0, 0, 0, page)) return Result::error();
    c.info(c.m.state().get("id.manufacturer"));
    c.info(c.m.state().get("id.model"));
    c.info("Revision: " + c.m.state().get("id.revision"));
    return Result::ok();
}

// The IMEI as the modem writes it: "0" and the 15 digits, each pair of
// characters swapped (d1 0 d3 d2 ... d15 d14). The IMEI, or "" when the text
// is not one.
std::string imei_from_octets(const std::string& s) {
    if (s.size() != 16) return "";
    std::string plain(16, '0');
    for (size_t i = 0; i < 16; i += 2) {
        plain[i] = s[i + 1];
        plain[i + 1] = s[i];
    }
    if (plain[0] != '0') return "";
    for (size_t i = 1; i < 16; i++)
        if (plain[i] < '0' || plain[i] > '9') return "";
    return plain.substr(1);
}

// The platform's identity item access: AT+SGMR=0,0,2 reads the software
// version number, AT+SGMR=0,1,2,"<0-99>" writes it, AT+SGMR=0,1,1,"<octets>"
// writes the IMEI.
Result cmd_sgmr(Ctx& c) {
    long a = 0, b = 0, what = 0;
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 0, 0, a) || !c.int_arg(1, 0, 1, b))
        return Result::cme(cme::kNotSupported);
    if (b == 1 && c.argc() == 4 && c.int_arg(2, 2, 2, what)) {
        long sv = 0;
        if (!c.cmd.args[3].quoted || !common::decimal_in(c.arg(3), 0, 99, sv))
            return Result::cme(cme::kInvalidParam);
        c.m.state().set_int("id.svn", sv);
        return Result::ok();
    }
    if (b == 1) {
        std::string imei = imei_from_octets(c.arg(3));
        if (c.argc() != 4 || !c.int_arg(2, 1, 1, what) || imei.empty() ||
            !c.m.state().set("id.imei", imei))
            return Result::cme(cme::kNotSupported);
        return Result::ok();
    }
    if (c.argc() != 3 || !c.int_arg(2, 2, 2, what)) return Result::cme(cme::kNotSupported);
    char svn[8];
    std::snprintf(svn, sizeof svn, "%02ld", c.m.state().get_int("id.svn"));
    c.info(std::string("+SGMR: ") + svn);
    return Result::ok();
}

// AT+SPIMEI? reads the IMEI, AT+SPIMEI=0,"<15 digits>" writes it.
Result cmd_spimei(Ctx& c) {
    if (c.cmd.op == AtOp::Read) {
        c.info("+SPIMEI: " + c.m.state().get("id.imei"));
        return Result::ok();
    }
    long slot = 0;
    const std::string imei = c.argc() == 2 ? c.arg(1) : std::string();
    bool digits = imei.size() == 15 && imei.find_first_not_of("0123456789") == std::string::npos;
    if (c.cmd.op != AtOp::Set || c.argc() != 2 || !c.int_arg(0, 0, 0, slot) ||
        !c.cmd.args[1].quoted || !digits)
        return Result::cme(cme::kInvalidParam);
    c.m.state().set("id.imei", imei);
    return Result::ok();
}

Result cmd_cimi(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op != AtOp::Exec) return Result::error();
    Result r;
    if (c.m.sim_error(r)) return r;
    c.info(c.m.state().get("id.imsi"));
    return Result::ok();
}

// AT+CCID / AT+ICCID report the card number.
Result cmd_ccid(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op != AtOp::Exec && c.cmd.op != AtOp::Read) return Result::error();
    if (c.m.state().get_int("sim.present") != 1) return Result::cme(cme::kSimNotInserted);
    c.info(c.cmd.name + ": " + c.m.state().get("id.iccid"));
    return Result::ok();
}

// E (echo) for the channel.
Result cmd_e(Ctx& c) {
    long v = 0;
    if (c.argc() && !c.int_arg(0, 0, 1, v)) return Result::error();
    c.m.state().set_int(chan_key(c, "echo"), v);
    return Result::ok();
}

Result cmd_cmee(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CMEE: (0-2)");
            return Result::ok();
        case AtOp::Read:
            c.info("+CMEE: " + c.m.state().get(chan_key(c, "cmee")));
            return Result::ok();
        case AtOp::Exec:
            c.m.state().set_int(chan_key(c, "cmee"), 0);
            return Result::ok();
        case AtOp::Set: {
            long v = 0;
            if (!c.int_arg(0, 0, 2, v)) return Result::error();
            c.m.state().set_int(chan_key(c, "cmee"), v);
            return Result::ok();
        }
    }
    return Result::error();
}

Result cmd_cfun(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CFUN: (0,1,4),(0,1)");
            return Result::ok();
        case AtOp::Read:
            c.info("+CFUN: " + c.m.state().get("cfun"));
            return Result::ok();
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            long fun = 0, rst = 0;
            if (!c.int_arg(0, 0, 127, fun)) return Result::cme(cme::kInvalidParam);
            if (c.has(1) && !c.int_arg(1, 0, 1, rst)) return Result::cme(cme::kInvalidParam);
            if (fun != 0 && fun != 1 && fun != 4) return Result::cme(cme::kNotSupported);
            c.m.state().set_int("cfun", fun);
            return Result::ok();
        }
    }
    return Result::error();
}

// The platform's power command: 2 power on, 3 power off, 4 radio on, 5 radio off.
Result cmd_sfun(Ctx& c) {
    if (c.cmd.op == AtOp::Test) {
        c.info("+SFUN: (2-5)");
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Set) return Result::error();
    long v = 0;
    if (!c.int_arg(0, 2, 5, v)) return Result::cme(cme::kInvalidParam);
    static const int kFun[] = {1, 0, 1, 4};
    c.m.state().set_int("cfun", kFun[v - 2]);
    return Result::ok();
}

// Multiplexer start-up of the channel handshake: the channels are already separate.
Result cmd_cmux(Ctx& c) {
    if (c.cmd.op == AtOp::Test) {
        c.info("+CMUX: (0),(0),(1-5),(10-1540),(1-255),(0-100),(2-255),(1-255),(1-7)");
        return Result::ok();
    }
    if (c.cmd.op == AtOp::Read) {
        c.info("+CMUX: 0,0,5,1540,10,3,30,10,2");
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Set) return Result::error();
    // the ranges of the test form; fields left out take their defaults
    static const long kRange[][2] = {{0, 0},   {0, 0},   {1, 5},   {10, 1540}, {1, 255},
                                     {0, 100}, {2, 255}, {1, 255}, {1, 7}};
    long v = 0;
    if (!c.has(0) || c.argc() > 9) return Result::cme(cme::kInvalidParam);
    for (size_t i = 0; i < c.argc(); i++)
        if (c.has(i) && !c.int_arg(i, kRange[i][0], kRange[i][1], v))
            return Result::cme(cme::kInvalidParam);
    return Result::ok();
}

// Work mode of the modem: AT+SPTESTMODEM=<mode>,<mode of the other card> at
// power on; AT+SPTESTMODE=<mode>,<other> changes it and reports the outcome
// afterwards as +SPTESTMODE: <sptestmode.result>.
bool work_mode_set(Ctx& c) {
    long a = 0, b = 0;
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 0, 255, a) || !c.int_arg(1, 0, 255, b)) return false;
    c.m.state().set("workmode", std::to_string(a) + "," + std::to_string(b));
    return true;
}

Result cmd_sptestmodem(Ctx& c) {
    if (c.cmd.op == AtOp::Read) {
        c.info("+SPTESTMODEM: " + c.m.state().get("workmode"));
        return Result::ok();
    }
    return work_mode_set(c) ? Result::ok() : Result::cme(cme::kInvalidParam);
}

Result cmd_sptestmode(Ctx& c) {
    if (!work_mode_set(c)) return Result::cme(cme::kInvalidParam);
    c.m.urc("+SPTESTMODE: " + c.m.state().get("sptestmode.result"));
    return Result::ok();
}

// A setting kept in a state key, with its read form.
Result kept_setting(Ctx& c, const char* name, const char* key, long max) {
    if (c.cmd.op == AtOp::Read) {
        c.info(std::string(name) + ": " + c.m.state().get(key));
        return Result::ok();
    }
    if (c.cmd.op == AtOp::Test) {
        c.info(std::string(name) + ": (0-" + std::to_string(max) + ")");
        return Result::ok();
    }
    long v = 0;
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 0, max, v)) return Result::cme(cme::kInvalidParam);
    c.m.state().set_int(key, v);
    return Result::ok();
}

Result cmd_cemode(Ctx& c) {
    return kept_setting(c, "+CEMODE", "cemode", 3);
}
Result cmd_sautoatt(Ctx& c) {
    return kept_setting(c, "+SAUTOATT", "sautoatt", 1);
}

const CommandRow kRows[] = {
    {"+CGMI", cmd_cgmi},
    {"+GMI", cmd_cgmi},
    {"+CGMM", cmd_cgmm},
    {"+GMM", cmd_cgmm},
    {"+CGMR", cmd_cgmr},
    {"+GMR", cmd_cgmr},
    {"+CGSN", cmd_cgsn},
    {"+GSN", cmd_cgsn},
    {"I", cmd_i},
    {"+CIMI", cmd_cimi},
    {"+CCID", cmd_ccid},
    {"+ICCID", cmd_ccid},
    {"E", cmd_e},
    {"+CMEE", cmd_cmee},
    {"+CFUN", cmd_cfun},
    {"+SFUN", cmd_sfun},
    {"+CMUX", cmd_cmux},
    {"+SGMR", cmd_sgmr},
    {"+SPIMEI", cmd_spimei},
    {"+SPTESTMODEM", cmd_sptestmodem},
    {"+SPTESTMODE", cmd_sptestmode},
    {"+CEMODE", cmd_cemode},
    {"+SAUTOATT", cmd_sautoatt},
};

}  // namespace

CommandTable basic_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

}  // namespace modemsim
