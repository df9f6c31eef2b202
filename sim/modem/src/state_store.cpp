#include "state_store.h"

#include <cstdlib>

namespace modemsim {
namespace {

struct Default {
    const char* key;
    const char* value;
};

// Every key the control socket may set; README.md lists what each means.
const Default kDefaults[] = {
    {"id.manufacturer", "Kestrel"},
    {"id.model", "KR-LTE1"},
    {"id.revision", "KR-LTE1_V1.0.0"},
    {"id.imei", "860000000000017"},
    {"id.imsi", "001010123456789"},
    {"id.iccid", "89860000000000000017"},
    {"cfun", "1"},
    {"sim.present", "1"},
    {"sim.lock", "READY"},  // READY, SIM PIN, SIM PUK, BLOCKED
    {"sim.pin", "1234"},
    {"sim.puk", "12345678"},
    {"sim.pin_left", "3"},
    {"sim.puk_left", "10"},
    {"reg.cs", "1"},
    {"reg.ps", "1"},
    {"reg.eps", "1"},
    {"reg.lac", "1A2B"},
    {"reg.tac", "1A2B"},
    {"reg.ci", "0C0FFEE1"},
    {"reg.act", "7"},
    {"creg.mode", "0"},
    {"cgreg.mode", "0"},
    {"cereg.mode", "0"},
    {"cgerep.mode", "0"},
    {"cops.mode", "0"},
    {"cops.format", "0"},
    {"oper.long", "Kestrel Net"},
    {"oper.short", "Kestrel"},
    {"oper.numeric", "00101"},
    {"signal.rssi", "20"},
    {"signal.ber", "99"},
    {"signal.rsrq", "20"},
    {"signal.rsrp", "50"},
    {"cgpiaf", "0"},
    {"sms.capacity", "20"},
    {"sms.smsc", "+10000000000"},
    {"cnmi.mt", "1"},
    {"clip", "0"},
    {"ccwa", "0"},
    {"crc", "0"},
    {"dsci", "1"},
    {"call.alert_ms", "50"},
    {"call.connect_ms", "200"},
    {"call.ring_ms", "0"},
    {"urc.channels", "lte0,hub"},
    // per channel: echo, error format and SMS format
    {"lte0.echo", "0"}, {"lte1.echo", "0"}, {"lte2.echo", "0"}, {"lte3.echo", "0"}, {"hub.echo", "0"},
    {"lte0.cmee", "1"}, {"lte1.cmee", "1"}, {"lte2.cmee", "1"}, {"lte3.cmee", "1"}, {"hub.cmee", "1"},
    {"lte0.cmgf", "0"}, {"lte1.cmgf", "0"}, {"lte2.cmgf", "0"}, {"lte3.cmgf", "0"}, {"hub.cmgf", "0"},
};

}  // namespace

StateStore::StateStore() {
    for (const auto& d : kDefaults) values_[d.key] = d.value;
}

bool StateStore::set(const std::string& key, const std::string& value) {
    auto it = values_.find(key);
    if (it == values_.end()) return false;
    it->second = value;
    return true;
}

std::string StateStore::get(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
}

long StateStore::get_int(const std::string& key, long fallback) const {
    auto it = values_.find(key);
    if (it == values_.end() || it->second.empty()) return fallback;
    char* end = nullptr;
    long v = std::strtol(it->second.c_str(), &end, 10);
    return (end && *end == '\0') ? v : fallback;
}

}  // namespace modemsim
