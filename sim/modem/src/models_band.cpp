// The band model: which WCDMA and LTE bands the modem has, as the platform's
// band commands report them.
#include <set>
#include <sstream>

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

// AT+SPFDDBAND=0,<band>: "+SPFDDBAND: 0,<band>,<1 when the modem has it>".
Result cmd_spfddband(Ctx& c) {
    long op = 0, band = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 2 || !c.int_arg(0, 0, 0, op) || !c.int_arg(1, 1, 32, band))
        return Result::cme(cme::kInvalidParam);
    int has = bands(c, "band.wcdma").count(static_cast<int>(band)) ? 1 : 0;
    c.info("+SPFDDBAND: 0," + std::to_string(band) + "," + std::to_string(has));
    return Result::ok();
}

// AT+SPLBAND=0: five 16-bit bitmaps of bands 1-80 (bit band - 1), in the
// order bitmap 3, 2, 1, 0, 4.
Result cmd_splband(Ctx& c) {
    long op = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 1 || !c.int_arg(0, 0, 0, op))
        return Result::cme(cme::kInvalidParam);
    unsigned bitmap[5] = {};
    for (int b : bands(c, "band.lte"))
        if (b >= 1 && b <= 80) bitmap[(b - 1) / 16] |= 1u << ((b - 1) % 16);
    std::ostringstream line;
    line << "+SPLBAND: " << bitmap[3] << "," << bitmap[2] << "," << bitmap[1] << "," << bitmap[0]
         << "," << bitmap[4];
    c.info(line.str());
    return Result::ok();
}

const CommandRow kRows[] = {
    {"+SPFDDBAND", cmd_spfddband},
    {"+SPLBAND", cmd_splband},
};

}  // namespace

CommandTable band_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

}  // namespace modemsim
