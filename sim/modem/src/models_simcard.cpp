// The card in the slot as the module's modem reports it: +ECIND when a card
// is removed, inserted or swapped, SIM access (+CRSM) that needs the file's
// path, and the vendor reads the hub asks for (+SPDUALRFSEL, +KZBANDWIDTH).
#include <string>

#include "modem.h"

namespace modemsim {
namespace {

// The path a file id needs on this card: 3F00 for the master file's own
// files, the USIM or GSM application for the rest.
std::string path_for(long file_id, bool usim) {
    long high = (file_id >> 8) & 0xff;
    if (high == 0x2F) return "3F00";
    return usim ? "3F007FFF" : "3F007F20";
}

// AT+CRSM=<command>,<fileid>,<p1>,<p2>,<p3>[,<data>[,<pathid>]]: status 0,0
// until the path is given, then 144,0 (148,4 for a wrong path).
Result cmd_crsm(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op != AtOp::Set) return Result::error();
    static const long kCommands[] = {176, 178, 192, 214, 220, 242};
    long command = 0, file_id = 0, p = 0;
    bool known = false;
    if (c.int_arg(0, 0, 255, command))
        for (long k : kCommands) known = known || k == command;
    if (!known || !c.int_arg(1, 0, 65535, file_id) || c.argc() < 5 || c.argc() > 7)
        return Result::cme(cme::kInvalidParam);
    for (size_t i = 2; i < 5; ++i)
        if (!c.int_arg(i, 0, 255, p)) return Result::cme(cme::kInvalidParam);
    Result r;
    if (c.m.sim_error(r)) return r;
    if (!c.has(6)) {
        c.info("+CRSM: 0,0");
        return Result::ok();
    }
    if (c.arg(6) != path_for(file_id, c.m.state().get_int("sim.usim") == 1)) {
        c.info("+CRSM: 148,4");
        return Result::ok();
    }
    std::string line;
    long p1 = 0, p2 = 0, p3 = 0;
    c.int_arg(2, 0, 255, p1);
    c.int_arg(3, 0, 255, p2);
    c.int_arg(4, 0, 255, p3);
    if (card_file_answer(c.m, command, file_id, p1, p2, p3, line))
        c.info("+CRSM: " + line);
    else if (command == 214 || command == 220)
        c.info("+CRSM: 144,0");
    else
        c.info("+CRSM: 144,0," + c.m.state().get("crsm.data"));
    return Result::ok();
}

// AT+SPDUALRFSEL=[<a>],[<b>]: an empty value is kept as it was.
Result cmd_spdualrfsel(Ctx& c) {
    StateStore& st = c.m.state();
    if (c.cmd.op == AtOp::Read) {
        c.info("+SPDUALRFSEL: " + st.get("dualrf.a") + "," + st.get("dualrf.b"));
        return Result::ok();
    }
    if (c.cmd.op == AtOp::Test) {
        c.info("+SPDUALRFSEL: (0,1),(0,1)");
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Set || c.argc() > 2) return Result::cme(cme::kInvalidParam);
    long a = 0, b = 0;
    if ((c.has(0) && !c.int_arg(0, 0, 1, a)) || (c.has(1) && !c.int_arg(1, 0, 1, b)))
        return Result::cme(cme::kInvalidParam);
    if (c.has(0)) st.set_int("dualrf.a", a);
    if (c.has(1)) st.set_int("dualrf.b", b);
    return Result::ok();
}

Result cmd_kzbandwidth(Ctx& c) {
    if (c.cmd.op != AtOp::Read) return Result::error();
    c.info("+KZBANDWIDTH: " + c.m.state().get("signal.bandwidth"));
    return Result::ok();
}

const CommandRow kRows[] = {
    {"+CRSM", cmd_crsm},
    {"+SPDUALRFSEL", cmd_spdualrfsel},
    {"+KZBANDWIDTH", cmd_kzbandwidth},
};

}  // namespace

CommandTable simcard_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

void simcard_settle(Modem& m) {
    StateStore& st = m.state();
    bool present = st.get_int("sim.present") == 1;
    std::string iccid = st.get("id.iccid");
    Modem::SimReported& last = m.sim_reported;
    if (!last.known) {
        last = {true, present, iccid};
        return;
    }
    if (present == last.present && (!present || iccid == last.iccid)) return;
    if (last.present) m.urc("+ECIND: 3,1,34");
    if (present) {
        m.urc("+ECIND: 3,100");
        m.urc("+ECIND: 3,0,0," + st.get("sim.usim"));
    }
    last = {true, present, iccid};
}

}  // namespace modemsim
