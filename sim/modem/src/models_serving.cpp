// The serving cell as the hub's registration code asks for it: the LTE
// serving-cell report (+KZCCINFO?) and the data-card switch (+SPSWDATA).
#include "modem.h"

namespace modemsim {
namespace {

// AT+KZCCINFO?: a header line, then
// +KZCCINFO: <rat>,"<plmn>","<tac>","<ci>",<earfcn>,<pci>,<rsrp>,<rsrq>,<band>,<bandwidth>
// while registered on LTE; nothing but OK otherwise.
Result cmd_kzccinfo(Ctx& c) {
    if (c.cmd.op != AtOp::Read) return Result::error();
    StateStore& st = c.m.state();
    int eps = c.m.reg_status("reg.eps");
    if (eps != 1 && eps != 5) return Result::ok();
    c.info("LTE service cell:");
    c.info("+KZCCINFO: 4,\"" + st.get("oper.numeric") + "\",\"" + st.get("reg.tac") + "\",\"" +
           st.get("reg.ci") + "\",1300,101,-90,-10," + st.get("reg.band") + ",20");
    return Result::ok();
}

// AT+SPSWDATA: the platform's switch of the data card; counted in "spswdata".
Result cmd_spswdata(Ctx& c) {
    if (c.cmd.op != AtOp::Exec) return Result::error();
    c.m.state().set_int("spswdata", c.m.state().get_int("spswdata") + 1);
    return Result::ok();
}

const CommandRow kRows[] = {
    {"+KZCCINFO", cmd_kzccinfo},
    {"+SPSWDATA", cmd_spswdata},
};

}  // namespace

CommandTable serving_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

}  // namespace modemsim
