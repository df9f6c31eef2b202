// The band model: which WCDMA and LTE bands the modem has, as the platform's
// band commands report and set them, the RAT priority, the roaming status
// and the operator-name list.
#include <set>
#include <sstream>
#include <vector>

#include "modem.h"

namespace modemsim {
namespace {

std::set<int> bands(Ctx& c, const char* key) {
    std::set<int> out;
    std::stringstream in(c.m.state().get(key));
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty() && item.size() < 4) out.insert(std::stoi(item));
    return out;
}

void store_bands(Ctx& c, const char* key, const std::set<int>& set) {
    std::string v;
    for (int b : set) v += (v.empty() ? "" : ",") + std::to_string(b);
    c.m.state().set(key, v);
}

// AT+SPFDDBAND=0,<band>: "+SPFDDBAND: 0,<band>,<1 when the modem has it>";
// AT+SPFDDBAND=1,<band>,<0|1> takes it out or puts it in; AT+SPFDDBAND=1,0,<0|1>
// switches the selection.
Result cmd_spfddband(Ctx& c) {
    long op = 0, band = 0, on = 0;
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 0, 1, op) ||
        !c.int_arg(1, op == 1 ? 0 : 1, 32, band))
        return Result::cme(cme::kInvalidParam);
    // band 0: the selection switch itself, kept in band.wcdma.select
    if (band == 0) {
        long sel = 0;
        if (c.argc() != 3 || !c.int_arg(2, 0, 1, sel)) return Result::cme(cme::kInvalidParam);
        c.m.state().set_int("band.wcdma.select", sel);
        return Result::ok();
    }
    std::set<int> have = bands(c, "band.wcdma");
    if (op == 1) {
        if (c.argc() != 3 || !c.int_arg(2, 0, 1, on)) return Result::cme(cme::kInvalidParam);
        if (on)
            have.insert(static_cast<int>(band));
        else
            have.erase(static_cast<int>(band));
        store_bands(c, "band.wcdma", have);
        return Result::ok();
    }
    if (c.argc() != 2) return Result::cme(cme::kInvalidParam);
    c.info("+SPFDDBAND: 0," + std::to_string(band) + "," +
           std::to_string(have.count(static_cast<int>(band)) ? 1 : 0));
    return Result::ok();
}

// AT+SPLBAND=0: five 16-bit bitmaps of bands 1-80 (bit band - 1), in the
// order bitmap 3, 2, 1, 0, 4; AT+SPLBAND=1,<the five, in that order> sets them.
Result cmd_splband(Ctx& c) {
    long op = 0;
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 0, 1, op)) return Result::cme(cme::kInvalidParam);
    static const int kBitmapOfField[5] = {3, 2, 1, 0, 4};
    if (op == 1) {
        if (c.argc() != 6) return Result::cme(cme::kInvalidParam);
        std::set<int> set;
        for (size_t f = 0; f < 5; f++) {
            long v = 0;
            if (!c.int_arg(f + 1, 0, 65535, v)) return Result::cme(cme::kInvalidParam);
            for (int bit = 0; bit < 16; bit++)
                if (v & (1L << bit)) set.insert(kBitmapOfField[f] * 16 + bit + 1);
        }
        store_bands(c, "band.lte", set);
        return Result::ok();
    }
    if (c.argc() != 1) return Result::cme(cme::kInvalidParam);
    unsigned bitmap[5] = {};
    for (int b : bands(c, "band.lte"))
        if (b >= 1 && b <= 80) bitmap[(b - 1) / 16] |= 1u << ((b - 1) % 16);
    std::ostringstream line;
    line << "+SPLBAND: " << bitmap[3] << "," << bitmap[2] << "," << bitmap[1] << "," << bitmap[0]
         << "," << bitmap[4];
    c.info(line.str());
    return Result::ok();
}

// AT+KZRATPRIO=<first>,<second>: the RAT priority as bit numbers (0 GSM, 2
// WCDMA, 3 LTE), two different ones.
Result cmd_kzratprio(Ctx& c) {
    long a = 0, b = 0;
    if (c.cmd.op == AtOp::Read) {
        c.info("+KZRATPRIO: " + c.m.state().get("kzratprio"));
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Set || c.argc() != 2 || !c.int_arg(0, 0, 7, a) ||
        !c.int_arg(1, 0, 7, b) || a == b)
        return Result::cme(cme::kInvalidParam);
    c.m.state().set("kzratprio", std::to_string(a) + "," + std::to_string(b));
    return Result::ok();
}

// AT+KZROAMST?: whether the modem is registered roaming.
Result cmd_kzroamst(Ctx& c) {
    if (c.cmd.op != AtOp::Read) return Result::error();
    c.info("+KZROAMST: " + c.m.state().get("roam.status"));
    return Result::ok();
}

// AT+COPNEX: the operator names as "+COPN: "<numeric>","<long name>"" URCs
// on the asking channel (the serving network, then those of oper.others),
// then OK.
Result cmd_copnex(Ctx& c) {
    if (c.cmd.op != AtOp::Exec) return Result::error();
    const StateStore& st = c.m.state();
    c.m.urc_to(c.ch, "+COPN: \"" + st.get("oper.numeric") + "\",\"" + st.get("oper.long") + "\"");
    std::stringstream others(st.get("oper.others"));
    std::string entry;
    while (std::getline(others, entry, ';')) {
        // <stat>,<long>,<short>,<numeric>,<act>
        std::vector<std::string> f;
        std::stringstream fields(entry);
        std::string item;
        while (std::getline(fields, item, ',')) f.push_back(item);
        if (f.size() >= 4) c.m.urc_to(c.ch, "+COPN: \"" + f[3] + "\",\"" + f[1] + "\"");
    }
    return Result::ok();
}

const CommandRow kRows[] = {
    {"+SPFDDBAND", cmd_spfddband}, {"+SPLBAND", cmd_splband}, {"+KZRATPRIO", cmd_kzratprio},
    {"+KZROAMST", cmd_kzroamst},   {"+COPNEX", cmd_copnex},
};

}  // namespace

CommandTable band_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

}  // namespace modemsim
