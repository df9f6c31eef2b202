#include "state_store.h"

#include <cstdlib>

#include "modem.h"
#include "ofono_world.h"

namespace modemsim {
namespace {

enum Kind {
    kText,
    kNumber,
    kFlag,
    kDigits,
    kHex,
    kLock,
    kChannels,
    kOfonoMode,
    kCharset,
    kBands,
    kHexData
};

struct Default {
    const char* key;
    const char* value;
    Kind kind;
    long lo = 0, hi = 0;  // kNumber: the range
};

bool all_of(const std::string& v, bool (*ok)(char)) {
    if (v.empty()) return false;
    for (char c : v)
        if (!ok(c)) return false;
    return true;
}

bool valid(const Default& d, const std::string& v) {
    switch (d.kind) {
        case kText:  // UTF-8, up to 64 bytes, no control character or double quote
            return v.size() <= 64 && well_formed_utf8(v) &&
                   all_of(v.empty() ? std::string(" ") : v, [](char c) {
                       auto u = static_cast<unsigned char>(c);
                       return u >= 0x20 && u != 0x7f && u != '"';
                   });
        case kNumber: {
            if (v.empty() || v.size() > 11) return false;  // a sign and ten digits
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            return *end == '\0' && n >= d.lo && n <= d.hi;
        }
        case kFlag:
            return v == "0" || v == "1";
        case kDigits:
            return v.size() <= 20 &&
                   all_of(v, [](char c) { return (c >= '0' && c <= '9') || c == '+'; });
        case kHex:
            return v.size() <= 8 && all_of(v, [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
                              (c >= 'a' && c <= 'f');
                   });
        case kHexData:  // card data: an even count of hex digits, or none
            return v.size() <= 512 && v.size() % 2 == 0 && (v.empty() || all_of(v, [](char c) {
                                                                return (c >= '0' && c <= '9') ||
                                                                       (c >= 'A' && c <= 'F') ||
                                                                       (c >= 'a' && c <= 'f');
                                                            }));
        case kOfonoMode:
            return OfonoWorld::valid_mode_name(v);
        case kBands:  // band numbers separated by ",", or none
            return v.size() <= 64 && (v.empty() || all_of(v, [](char c) {
                                          return (c >= '0' && c <= '9') || c == ',';
                                      }));
        case kCharset:
            return v == "IRA" || v == "GSM" || v == "UCS2" || v == "HEX";
        case kLock:
            return v == "READY" || v == "SIM PIN" || v == "SIM PUK" || v == "BLOCKED";
        case kChannels: {
            static const char* const kNames[] = {"lte0", "lte1", "lte2", "lte3", "hub"};
            size_t p = 0;
            while (p <= v.size()) {
                size_t q = v.find(',', p);
                if (q == std::string::npos) q = v.size();
                std::string name = v.substr(p, q - p);
                bool known = false;
                for (const char* n : kNames) known = known || name == n;
                if (!known && !(v.empty() && name.empty())) return false;
                p = q + 1;
            }
            return true;
        }
    }
    return false;
}

const Default kDefaults[] = {
    {"id.manufacturer", "Kestrel", kText},
    {"id.model", "KR-LTE1", kText},
    {"id.revision", "KR-LTE1_V1.0.0", kText},
    {"id.version_lines",
     "HW Version: KR-LTE1_HW_V1.0;Platform Version: KR-LTE1_MODEM_W24.48.1;"
     "BASE Version: KR-LTE1_BASE_V1.0.0;Build Time: 2026/11/30 10:00:00",
     kText},
    {"id.imei", "860000000000017", kDigits},
    {"id.svn", "3", kNumber, 0, 99},
    // the bands the modem has (AT+SPFDDBAND, AT+SPLBAND)
    {"band.wcdma", "1,3,5,8", kBands},
    {"band.lte", "1,3,5,7,8,20,28,38,40,41", kBands},
    {"kzratprio", "3,2", kText},
    {"roam.status", "0", kNumber, 0, 1},
    {"id.imsi", "001010123456789", kDigits},
    {"id.iccid", "89860000000000000017", kDigits},
    {"workmode", "6,10", kText},
    {"sptestmode.result", "1", kNumber, 0, 255},
    {"cemode", "2", kNumber, 0, 3},
    {"sautoatt", "0", kFlag},
    {"cfun", "1", kNumber, 0, 4},
    {"sim.present", "1", kFlag},
    {"sim.lock", "READY", kLock},
    {"sim.pin", "1234", kDigits},
    {"sim.puk", "12345678", kDigits},
    {"sim.pin_left", "3", kNumber, 0, 3},
    {"sim.puk_left", "10", kNumber, 0, 10},
    {"sim.pin_enabled", "1", kFlag},
    {"sim.pin2", "5678", kDigits},
    {"sim.puk2", "87654321", kDigits},
    {"sim.pin2_left", "3", kNumber, 0, 3},
    {"sim.puk2_left", "10", kNumber, 0, 10},
    {"sim.busy_reads", "0", kNumber, 0, 1000},
    {"sim.usim", "1", kFlag},
    {"reg.cs", "1", kNumber, 0, 8},
    {"reg.ps", "1", kNumber, 0, 8},
    {"reg.eps", "1", kNumber, 0, 8},
    {"reg.lac", "1A2B", kHex},
    {"reg.tac", "1A2B", kHex},
    {"reg.ci", "0C0FFEE1", kHex},
    {"reg.act", "7", kNumber, 0, 16},
    {"reg.band", "3", kNumber, 0, 255},
    // the LTE serving cell of the cell report and the primary carrier
    {"cell.earfcn", "1300", kNumber, 0, 262143},
    {"cell.pci", "101", kNumber, 0, 503},
    {"cell.rsrp", "-90", kNumber, -140, -44},
    {"cell.rsrq", "-10", kNumber, -20, -3},
    // the rest of the cell report (AT+KZCCINFO?), the carrier aggregation
    // report (AT+KZCAINFO?) and the network cell scan (AT+SPNCELLSCAN)
    {"cell.lte_neighbors", "", kText},
    {"cell.umts_neighbors", "", kText},
    {"ca.scc", "3100,202,7,20,-95,-12,-65,10,1,0,1", kText},
    {"scan.results", "7,00101,1300,101,-90;7,00102,1850,202,-101", kText},
    {"scan.total", "", kText},
    {"scan.tail", "", kText},
    {"scan.delay_ms", "20", kNumber, 0, 60000},
    {"spswdata", "0", kNumber, 0, 1000000},
    // registration report modes: the radio library's channels', then the hub's
    {"creg.mode", "0", kNumber, 0, 2},
    {"cgreg.mode", "0", kNumber, 0, 2},
    {"cereg.mode", "0", kNumber, 0, 5},
    {"creg.mode.hub", "0", kNumber, 0, 2},
    {"cgreg.mode.hub", "0", kNumber, 0, 2},
    {"cereg.mode.hub", "0", kNumber, 0, 5},
    {"cgerep.mode", "0", kNumber, 0, 2},
    {"cgerep.mode.hub", "0", kNumber, 0, 2},
    {"cops.mode", "0", kNumber, 0, 4},
    {"cops.format", "0", kNumber, 0, 2},
    {"oper.long", "Kestrel Net", kText},
    {"oper.short", "Kestrel", kText},
    {"oper.numeric", "00101", kDigits},
    {"signal.rssi", "20", kNumber, 0, 99},
    {"signal.ber", "99", kNumber, 0, 99},
    {"signal.rsrq", "20", kNumber, 0, 255},
    {"signal.rsrp", "50", kNumber, 0, 255},
    {"signal.rxlev", "99", kNumber, 0, 255},
    {"signal.cesq_ber", "99", kNumber, 0, 255},
    {"signal.rscp", "255", kNumber, 0, 255},
    {"signal.ecno", "255", kNumber, 0, 255},
    {"reg.nr", "0", kNumber, 0, 5},
    {"c5greg.mode", "0", kNumber, 0, 2},
    {"c5greg.mode.hub", "0", kNumber, 0, 2},
    {"cireg.mode", "0", kNumber, 0, 2},
    {"ims.reg", "0", kFlag},
    {"cgauto", "0", kNumber, 0, 3},
    {"oper.others", "", kText},
    {"cgpiaf", "0", kFlag},
    {"cgpiaf.hub", "0", kFlag},
    {"cgcontrdp.quoted", "0", kFlag},
    {"cgcontrdp.ipv6_first", "0", kFlag},
    {"cgcontrdp.short", "0", kFlag},
    {"sms.capacity", "20", kNumber, 0, 255},
    {"sms.memories", "SM,SM,SM", kText},
    {"sms.smsc", "+10000000000", kDigits},
    {"sms.ready", "1", kNumber, 0, 1},
    {"cnmi.mt", "1", kNumber, 0, 3},
    // call report settings: the radio library's channels', then the hub's
    {"clip", "0", kFlag},
    {"ccwa", "0", kFlag},
    {"crc", "0", kFlag},
    {"clip.hub", "0", kFlag},
    {"ccwa.hub", "0", kFlag},
    {"crc.hub", "0", kFlag},
    {"dsci", "1", kFlag},
    {"call.type", "0", kNumber, 0, 3},
    {"call.alert_ms", "50", kNumber, -1, 3600000},
    {"call.connect_ms", "2000", kNumber, -1, 3600000},
    {"call.ring_ms", "3000", kNumber, 0, 3600000},
    {"call.media", "", kText},
    {"cavims", "1", kFlag},
    {"cen.mode", "0", kFlag},
    {"cen.mcc", "001", kDigits},
    {"cen.numbers", "", kText},
    {"initapn.error", "0", kNumber, 0, 65535},
    {"initapn.reattach_ms", "200", kNumber, 0, 3600000},
    // the radio library's vendor data commands
    {"spactfb.cause", "0", kNumber, 0, 65535},
    {"xcapip", "", kText},
    {"spvoolte", "1", kFlag},
    {"speutran", "1", kFlag},
    {"clsspdt", "0", kFlag},
    {"spreportrau", "0", kFlag},
    {"reattach.count", "0", kNumber, 0, 1000000},
    {"datacard", "0,1", kText},
    {"vowifi.pcscf", "", kText},
    {"imsreg.addr4", "10.0.0.12", kText},
    {"imsreg.addr6", "2001:db8:0:b::2", kText},
    {"pcscf.ims", "10.0.0.99", kText},
    {"urc.channels", "lte0,hub", kChannels},
    // USSD: result presentation, the network's answer to a request and its delay
    {"cusd.mode", "0", kFlag},
    {"ussd.reply", "Balance: 10.00 EUR", kText},
    {"ussd.delay_ms", "100", kNumber, 0, 3600000},
    {"ussd.dcs", "15", kNumber, 0, 255},
    // supplementary services: CLIR setting and provisioning, call waiting per
    // class, the barring password, COLP and COLR
    {"clir", "0", kNumber, 0, 2},
    {"clir.m", "4", kNumber, 0, 4},
    {"ccwa.classes", "0", kNumber, 0, 255},
    {"cb.password", "0000", kDigits},
    {"colp", "0", kFlag},
    {"colp.m", "1", kNumber, 0, 2},
    {"colr", "1", kNumber, 0, 2},
    // the vendor SMS switches
    {"sms.full", "0", kFlag},
    {"ims.smsc", "", kText},
    {"casims", "0", kFlag},
    {"sppws", "", kText},
    // settings the maker's commands leave in the modem
    {"fdy.flag", "0", kFlag},
    {"fdy.time", "0", kNumber, 0, 65535},
    {"callbreak.gprsfirst", "0", kFlag},
    {"pdpretry.act", "default", kText},
    {"pdpretry.deact", "default", kText},
    {"bwlimit", "1", kFlag},
    // supplementary services, locks and log switches (models_dial.cpp)
    {"clir", "0", kNumber, 0, 2},
    {"cssn", "0,0", kText},
    {"ceus", "0", kFlag},
    {"ssam", "0", kNumber, 0, 255},
    {"cscon.mode", "0", kNumber, 0, 3},
    {"cscon.state", "1", kFlag},
    {"ceer", "0,0,No cause information", kText},
    {"celllock", "0", kText},
    {"plmnlock", "0", kText},
    {"commlockfrq", "0", kText},
    {"cplog.level", "3", kNumber, 0, 3},
    {"cplog.arm", "0", kFlag},
    {"call.last", "", kText},
    {"kzmtuen", "0", kFlag},
    // the telephony daemon: ofono_init answers, the mode by name, data roaming,
    // and the modem present at start with its interfaces
    {"ofono.init", "1", kFlag},
    {"ofono.mode", "LTE/WCDMA auto", kOfonoMode},
    {"ofono.roaming", "0", kFlag},
    {"ofono.boot_modem", "/kestrel_0", kText},
    {"ofono.boot_ifaces", "15,19", kText},
    // standard settings that outside clients set and read
    {"sim.msisdn", "+10000000017", kDigits},
    {"cmut", "0", kFlag},
    {"vgr", "5", kNumber, 1, 8},
    {"ssam", "128", kNumber, 0, 255},
    {"kzsdmut", "0", kFlag},
    {"cmod", "0", kNumber, 0, 0},
    {"fclass", "0", kNumber, 0, 0},
    {"vtd", "0", kNumber, 0, 255},
    {"csta", "129", kNumber, 129, 145},
    {"kzvts", "", kText},
    {"ws46", "25", kNumber, 12, 31},
    {"csms", "0", kFlag},
    {"csmp", "17,167,0,0", kText},
    {"cnmi.mode", "2", kNumber, 0, 3},
    {"cnmi.bm", "0", kNumber, 0, 2},
    {"cnmi.ds", "0", kNumber, 0, 2},
    {"cnmi.bfr", "0", kFlag},
    {"cbc.bcs", "2", kNumber, 0, 3},
    {"cbc.bcl", "0", kNumber, 0, 100},
    {"cced.reports", "0", kFlag},
    {"dumpen", "0", kNumber, 0, 4},
    {"cclk.offset", "0", kNumber, -2000000000L, 2000000000L},
    {"cclk.tz", "0", kNumber, -96, 96},
    // the card's files, dual RF selection and the LTE bandwidth (models_simcard.cpp)
    {"crsm.data", "98684000000000000071", kHex},
    // the card's files, applications and SIM lock (models_simfile.cpp)
    {"card.ust", "0A", kHexData},
    {"card.sst", "30", kHexData},
    {"card.proactive", "", kHexData},
    {"snvm.pdu", "", kHexData},
    {"pdp.cend", "104,36", kText},
    {"qos.qci", "9", kNumber, 1, 255},
    {"spclb", "3,1650,1", kText},
    {"spclb.mode", "0", kNumber, 0, 255},
    {"spoprcap", "0", kNumber, -2147483647, 2147483647},
    {"sband", "0", kNumber, 0, 14},
    {"cced", "", kText},
    {"band.wcdma.select", "0", kFlag},
    {"csuepolisy", "", kText},
    {"card.apdu_data", "", kHexData},
    {"card.select_response", "6203820178", kHexData},
    {"card.atr", "3B9F96801FC78031E073FE211B63F100E8830090", kHexData},
    {"card.channels", "", kText},
    {"card.aka_status", "0", kNumber, 0, 3},
    {"card.isim", "0", kFlag},
    {"card.isim_session", "1", kNumber, 0, 19},
    {"ims.enabled", "0", kFlag},
    {"sim.fd_enabled", "0", kFlag},
    {"simlock.locked", "0", kFlag},
    {"simlock.oplock_key", "", kText},
    {"simlock.spsmpn", "5,0,1", kText},
    {"simlock.dump", "0,1,0,0,0,0,0,0", kText},
    {"simlock.whitelist", "2,1,001,01,2", kText},
    {"simlock.wl_password", "90817263", kDigits},
    {"stk.profile", "FFFFFFFF7F", kHexData},
    {"dualrf.a", "0", kFlag},
    {"dualrf.b", "1", kFlag},
    {"signal.bandwidth", "50", kNumber, 0, 255},
};

// Settings each AT channel has of its own, as "<channel>.<name>"; ATZ and AT&F
// bring them back to these values.
const Default kChannelDefaults[] = {
    {"echo", "0", kFlag},
    {"cmee", "1", kNumber, 0, 2},
    {"cmgf", "0", kFlag},
    {"csdh", "0", kFlag},  // +CSDH: text-mode headers with their length
    {"cscs", "IRA", kCharset},
    {"verbose", "1", kFlag},  // V
    {"quiet", "0", kFlag},    // Q
    {"x", "4", kNumber, 0, 4},
    {"amp_c", "1", kFlag},
    {"amp_d", "2", kNumber, 0, 2},
    {"s0", "0", kNumber, 0, 255},
    {"s3", "13", kNumber, 0, 127},
    {"s4", "10", kNumber, 0, 127},
    {"s5", "8", kNumber, 0, 127},
    {"s7", "60", kNumber, 1, 255},
    {"cmer_mode", "0", kNumber, 0, 3},
    {"cmer_ind", "0", kNumber, 0, 2},
};
const char* const kChannelKeyNames[] = {"lte0", "lte1", "lte2", "lte3", "hub"};

const Default* find_default(const std::string& key) {
    for (const auto& d : kDefaults)
        if (key == d.key) return &d;
    size_t dot = key.find('.');
    if (dot == std::string::npos) return nullptr;
    bool channel = false;
    for (const char* n : kChannelKeyNames) channel = channel || key.compare(0, dot, n) == 0;
    if (!channel) return nullptr;
    for (const auto& d : kChannelDefaults)
        if (key.compare(dot + 1, std::string::npos, d.key) == 0) return &d;
    return nullptr;
}

}  // namespace

StateStore::StateStore() {
    for (const auto& d : kDefaults) values_[d.key] = d.value;
    for (const char* ch : kChannelKeyNames) reset_channel(ch);
}

void StateStore::reset_channel(const std::string& channel) {
    for (const auto& d : kChannelDefaults) values_[channel + "." + d.key] = d.value;
}

bool StateStore::valid_value(const std::string& key, const std::string& value) const {
    const Default* d = find_default(key);
    return d && valid(*d, value);
}

bool StateStore::set(const std::string& key, const std::string& value) {
    auto it = values_.find(key);
    if (it == values_.end() || !valid_value(key, value)) return false;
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
