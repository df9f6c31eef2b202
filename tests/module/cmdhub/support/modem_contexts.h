// A context as the modem simulator holds it, from its "pdp list" (a line a
// context: cid, type, active 0/1, APN, ...): what a test holds the hub's
// answers and stores against.
#pragma once

#include <sstream>
#include <string>

#include "modemsim/control.h"

namespace kr_test {

struct ModemContext {
    bool defined = false;
    std::string type;
    bool active = false;
    std::string apn;
};

inline ModemContext modem_context(modemsim::Control& ctl, int cid) {
    for (const std::string& line : ctl.command("pdp list").lines) {
        std::istringstream in(line);
        int id = 0, up = 0;
        ModemContext c;
        if (in >> id >> c.type >> up && id == cid) {
            in >> c.apn;
            c.defined = true;
            c.active = up == 1;
            return c;
        }
    }
    return {};
}

}  // namespace kr_test
