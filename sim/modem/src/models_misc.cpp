// Vendor commands of the radio library's misc and data families: the QoS of
// an active bearer, the band information, the GSM band mask, the operator
// capability, NV items written at the "> " prompt and the UE-policy command
// (the IMEI and the engineering report switch are the identity and standard
// models').
#include <string>

#include "modem.h"

namespace modemsim {
namespace {

// AT+CGEQOSRDP=<cid>: "+CGEQOSRDP: <cid>,<QCI>,0,0,0,0" for an active context
// (QCI from `qos.qci`); nothing for an inactive one.
Result cmd_cgeqosrdp(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    long cid = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 1 || !c.int_arg(0, 1, 16, cid))
        return Result::cme(cme::kInvalidParam);
    auto it = c.m.pdp.find(static_cast<int>(cid));
    if (it == c.m.pdp.end()) return Result::cme(cme::kInvalidParam);
    if (it->second.active)
        c.info("+CGEQOSRDP: " + std::to_string(cid) + "," + c.m.state().get("qos.qci") +
               ",0,0,0,0");
    return Result::ok();
}

// AT+SPCLB? reports the current LTE band information (`spclb`); AT+SPCLB=<n>
// sets the report mode (`spclb.mode`).
Result cmd_spclb(Ctx& c) {
    if (c.cmd.op == AtOp::Read) {
        c.info("+SPCLB: " + c.m.state().get("spclb"));
        return Result::ok();
    }
    long v = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 1 || !c.int_arg(0, 0, 255, v))
        return Result::cme(cme::kInvalidParam);
    c.m.state().set_int("spclb.mode", v);
    return Result::ok();
}

// AT+SPOPRCAP=1,1,<n>: the operator capability (`spoprcap`).
Result cmd_spoprcap(Ctx& c) {
    long a = 0, b = 0, v = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 3 || !c.int_arg(0, 1, 1, a) ||
        !c.int_arg(1, 1, 1, b) || !c.int_arg(2, -2147483647L, 2147483647L, v))
        return Result::cme(cme::kInvalidParam);
    c.m.state().set_int("spoprcap", v);
    return Result::ok();
}

// AT+SBAND=1,13,<mask index 0-14>: the GSM band mask (`sband`).
Result cmd_sband(Ctx& c) {
    long a = 0, b = 0, v = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 3 || !c.int_arg(0, 1, 1, a) ||
        !c.int_arg(1, 13, 13, b) || !c.int_arg(2, 0, 14, v))
        return Result::cme(cme::kInvalidParam);
    c.m.state().set_int("sband", v);
    return Result::ok();
}

// AT+SNVM=1,<item>: the "> " prompt, then the item's hex body up to Ctrl-Z,
// kept in `snvm.pdu`.
Result cmd_snvm(Ctx& c) {
    long op = 0, item = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 2 || !c.int_arg(0, 1, 1, op) ||
        !c.int_arg(1, 0, 65535, item))
        return Result::cme(cme::kInvalidParam);
    c.m.begin_entry(c.ch, true, {}, 0);
    c.m.set_entry_snvm(c.ch);
    return Result::prompt();
}

// AT+CSUEPOLISY=<type>,<length>,<hex>,<n>: a UE-policy command; its type and
// length are kept in `csuepolisy`.
Result cmd_csuepolisy(Ctx& c) {
    long type = 0, len = 0, n = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 4 || !c.int_arg(0, 0, 255, type) ||
        !c.int_arg(1, 0, 65535, len) || !c.int_arg(3, 0, 1, n))
        return Result::cme(cme::kInvalidParam);
    c.m.state().set("csuepolisy", std::to_string(type) + "," + std::to_string(len));
    return Result::ok();
}

const CommandRow kRows[] = {
    {"+CGEQOSRDP", cmd_cgeqosrdp}, {"+SPCLB", cmd_spclb}, {"+SPOPRCAP", cmd_spoprcap},
    {"+SBAND", cmd_sband},         {"+SNVM", cmd_snvm},   {"+CSUEPOLISY", cmd_csuepolisy},
};

}  // namespace

CommandTable misc_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

}  // namespace modemsim
