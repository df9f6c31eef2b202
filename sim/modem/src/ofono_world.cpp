#include "ofono_world.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "modem.h"
#include "ofono_client.h"

namespace modemsim {
namespace {

constexpr int kIfConnman = 15;
constexpr int kIfRadioSettings = 19;
constexpr int kNotifyInterfaces = 1;
constexpr int kNotifyNetreg = 3;
// Completion error codes of the simulated daemon.
constexpr int kErrFailed = 1;
constexpr int kErrInvalid = 2;

const char* const kModeNames[] = OFONO_NETWORK_MODE_NAMES;
// GSM plus LTE has no name in the list above; the daemon still takes it.
constexpr int kModeGsmLte = 19;
const char kModeGsmLteName[] = "LTE/GSM auto";

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p < line.size()) {
        size_t b = line.find_first_not_of(' ', p);
        if (b == std::string::npos) break;
        size_t e = line.find(' ', b);
        if (e == std::string::npos) e = line.size();
        out.push_back(line.substr(b, e - b));
        p = e;
    }
    return out;
}

bool number(const std::string& s, long lo, long hi, long& out) {
    if (s.empty() || s.size() > 18) return false;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); i++)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    long v = std::strtol(s.c_str(), nullptr, 10);
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

bool valid_path(const std::string& p) {
    if (p.size() < 2 || p.size() > 64 || p[0] != '/') return false;
    for (char c : p)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '/') return false;
    return true;
}

// "15,19" into a set; false on anything else.
bool iface_list(const std::string& text, std::set<int>& out) {
    out.clear();
    if (text.empty()) return true;
    size_t p = 0;
    while (p <= text.size()) {
        size_t q = text.find(',', p);
        if (q == std::string::npos) q = text.size();
        long v = 0;
        if (!number(text.substr(p, q - p), 0, 63, v)) return false;
        out.insert(static_cast<int>(v));
        p = q + 1;
    }
    return true;
}

std::string join(const std::set<int>& s) {
    std::string out;
    for (int v : s) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

unsigned long hex_value(const std::string& s) {
    return std::strtoul(s.c_str(), nullptr, 16);
}

std::string ok(const std::string& v = {}) {
    return v.empty() ? "OK" : "OK " + v;
}
std::string err(const std::string& why) {
    return "ERR " + why;
}

}  // namespace

OfonoWorld::OfonoWorld(Modem& m) : m_(m) {}

const char* OfonoWorld::mode_name(int mode) {
    if (mode >= 0 && mode < static_cast<int>(sizeof kModeNames / sizeof kModeNames[0]))
        return kModeNames[mode];
    if (mode == kModeGsmLte) return kModeGsmLteName;
    return nullptr;
}

bool OfonoWorld::valid_mode_name(const std::string& name) {
    for (const char* n : kModeNames)
        if (name == n) return true;
    return name == kModeGsmLteName;
}

void OfonoWorld::boot() {
    std::string path = m_.state().get("ofono.boot_modem");
    if (path.empty() || !valid_path(path) || find_modem(path)) return;
    ModemEntry e;
    e.path = path;
    iface_list(m_.state().get("ofono.boot_ifaces"), e.ifaces);
    modems_.push_back(e);
}

int OfonoWorld::open_client() {
    int id = next_client_++;
    clients_.insert(id);
    return id;
}

void OfonoWorld::close_client(int client) {
    clients_.erase(client);
    modem_watchers_.erase(client);
    for (auto it = handles_.begin(); it != handles_.end();)
        it = it->second.client == client ? handles_.erase(it) : std::next(it);
}

OfonoWorld::ModemEntry* OfonoWorld::find_modem(const std::string& path) {
    for (auto& e : modems_)
        if (e.path == path) return &e;
    return nullptr;
}

OfonoWorld::Handle* OfonoWorld::find_handle(int client, const std::string& id_text) {
    long id = 0;
    if (!number(id_text, 1, 1L << 30, id)) return nullptr;
    auto it = handles_.find(static_cast<int>(id));
    if (it == handles_.end() || it->second.client != client) return nullptr;
    return &it->second;
}

void OfonoWorld::event(int client, const std::string& line) {
    if (clients_.count(client)) m_.io().ofono_event(client, line);
}

std::string OfonoWorld::registration_fields() {
    StateStore& st = m_.state();
    int eps = m_.reg_status("reg.eps");
    bool on_lte = eps == 1 || eps == 5;
    int status = on_lte ? eps : m_.reg_status("reg.cs");
    std::string numeric = st.get("oper.numeric");
    std::string mcc = numeric.substr(0, 3), mnc = numeric.size() > 3 ? numeric.substr(3, 3) : "";
    bool registered = status == 1 || status == 5;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d %ld %lu %lu %s %s", status,
                  registered ? st.get_int("reg.act") : -1L,
                  registered ? hex_value(st.get(on_lte ? "reg.tac" : "reg.lac")) : 0UL,
                  registered ? hex_value(st.get("reg.ci")) : 0UL, mcc.empty() ? "-" : mcc.c_str(),
                  mnc.empty() ? "-" : mnc.c_str());
    return buf;
}

void OfonoWorld::settle() {
    std::string fields = registration_fields();
    if (fields == reported_) return;
    reported_ = fields;
    for (const auto& [id, h] : handles_)
        if (h.watches.count(kNotifyNetreg) && find_modem(h.path))
            event(h.client, "notify " + std::to_string(id) + " 3 " + fields);
}

void OfonoWorld::notify_interfaces(const std::string& path, int iface) {
    for (const auto& [id, h] : handles_)
        if (h.path == path && h.watches.count(kNotifyInterfaces))
            event(h.client, "notify " + std::to_string(id) + " 1 " + std::to_string(iface));
}

void OfonoWorld::modems_changed(const std::string& path, bool added) {
    for (int c : modem_watchers_) event(c, "modems " + path + (added ? " 1" : " 0"));
}

int OfonoWorld::complete(int client, const std::string& op, uint64_t token, int error,
                         const std::string& text) {
    bool withhold = false;
    int delay = 0;
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        if (it->op != op && it->op != "*") continue;
        if (it->error >= 0) error = it->error;
        withhold = it->withhold;
        delay = it->delay_ms;
        if (it->times > 0 && --it->times == 0) rules_.erase(std::next(it).base());
        break;
    }
    if (withhold) return -1;
    std::string line = "done " + std::to_string(token) + " " + std::to_string(error);
    if (error == 0 && !text.empty()) line += " " + text;
    if (delay <= 0) {
        event(client, line);
        return error;
    }
    m_.io().add_timer(delay, [this, client, line] { event(client, line); });
    return error;
}

// One row per call of the client library: its name, the number of words after
// it, and whether its first word is a modem handle.
struct OfonoWorld::Call {
    const char* name;
    size_t args;
    bool on_handle;
    std::string (OfonoWorld::*run)(Req&);
};

const OfonoWorld::Call OfonoWorld::kCalls[] = {
    {"ofono_init", 0, false, &OfonoWorld::call_init},
    {"ofono_get_modems", 0, false, &OfonoWorld::call_get_modems},
    {"ofono_string_list_free", 0, false, &OfonoWorld::call_string_list_free},
    {"ofono_set_modems_changed_callback", 1, false, &OfonoWorld::call_modems_changed_callback},
    {"ofono_modem_init", 1, false, &OfonoWorld::call_modem_init},
    {"ofono_modem_deinit", 1, true, &OfonoWorld::call_modem_deinit},
    {"ofono_has_interface", 2, true, &OfonoWorld::call_has_interface},
    {"ofono_register_notification_callback", 2, true, &OfonoWorld::call_register_notification},
    {"ofono_network_set_mode", 3, true, &OfonoWorld::call_set_mode},
    {"ofono_network_get_mode", 2, true, &OfonoWorld::call_get_mode},
    {"ofono_connman_get_roaming_allowed", 1, true, &OfonoWorld::call_get_roaming},
    {"ofono_connman_set_roaming_allowed", 3, true, &OfonoWorld::call_set_roaming},
    {"ofono_connman_set_init_apn", 3, true, &OfonoWorld::call_set_init_apn},
};

std::string OfonoWorld::request(int client, const std::string& line) {
    Req r;
    r.client = client;
    r.w = words(line);
    if (r.w.empty()) return err("empty request");
    for (const Call& c : kCalls) {
        if (r.w[0] != c.name) continue;
        if (c.on_handle && r.w.size() < 2) return err("bad request");
        if (r.w.size() != c.args + 1) break;
        if (c.on_handle) {
            r.h = find_handle(client, r.w[1]);
            r.modem = r.h ? find_modem(r.h->path) : nullptr;
        }
        return (this->*c.run)(r);
    }
    return r.w.size() < 2 ? err("bad request") : err("unknown request");
}

// Every call is recorded, with the modem's path in place of the handle.
void OfonoWorld::record(const std::string& text) {
    m_.record(kOfonoChannel, text);
}

std::string OfonoWorld::Req::path() const {
    return h ? h->path : std::string("?");
}

bool OfonoWorld::Req::has_if(int n) const {
    return modem && modem->ifaces.count(n) != 0;
}

std::string OfonoWorld::call_init(Req& r) {
    record(r.w[0]);
    return ok(m_.state().get_int("ofono.init") == 1 ? "1" : "0");
}

std::string OfonoWorld::call_get_modems(Req& r) {
    record(r.w[0]);
    std::string out = std::to_string(modems_.size());
    for (const auto& e : modems_) out += " " + e.path;
    return ok(out);
}

std::string OfonoWorld::call_string_list_free(Req& r) {
    record(r.w[0]);
    return ok();
}

std::string OfonoWorld::call_modems_changed_callback(Req& r) {
    const auto& w = r.w;
    record(w[0] + " " + (w[1] == "0" ? "0" : "1"));
    if (w[1] == "0")
        modem_watchers_.erase(r.client);
    else if (clients_.count(r.client))
        modem_watchers_.insert(r.client);
    return ok();
}

std::string OfonoWorld::call_modem_init(Req& r) {
    const auto& w = r.w;
    record(w[0] + " " + w[1]);
    if (!clients_.count(r.client)) return err("no event connection");
    if (!find_modem(w[1])) return err("no such modem");
    int id = next_handle_++;
    handles_[id] = Handle{r.client, w[1], {}};
    return ok(std::to_string(id));
}

std::string OfonoWorld::call_modem_deinit(Req& r) {
    record(r.w[0] + " " + r.path());
    if (!r.h) return err("no such handle");
    long id = 0;
    number(r.w[1], 1, 1L << 30, id);
    handles_.erase(static_cast<int>(id));
    return ok();
}

std::string OfonoWorld::call_has_interface(Req& r) {
    const auto& w = r.w;
    record(w[0] + " " + r.path() + " " + w[2]);
    if (!r.h) return err("no such handle");
    long n = 0;
    if (!number(w[2], 0, 63, n)) return err("bad interface");
    return ok(r.has_if(static_cast<int>(n)) ? "1" : "0");
}

std::string OfonoWorld::call_register_notification(Req& r) {
    const auto& w = r.w;
    record(w[0] + " " + r.path() + " " + w[2]);
    long type = 0;
    if (!r.h) return err("no such handle");
    if (!number(w[2], 0, 31, type)) return err("bad type");
    r.h->watches.insert(static_cast<int>(type));
    // a new watch learns the state as it stands, after this reply
    if (type == kNotifyInterfaces && r.modem && !r.modem->ifaces.empty())
        event(r.client, "notify " + w[1] + " 1 " + std::to_string(*r.modem->ifaces.begin()));
    if (type == kNotifyNetreg && r.modem)
        event(r.client, "notify " + w[1] + " 3 " + registration_fields());
    return ok();
}

std::string OfonoWorld::call_set_mode(Req& r) {
    const auto& w = r.w;
    long mode = 0, token = 0;
    if (!number(w[2], 0, 1L << 30, mode) || !number(w[3], 1, 1L << 60, token))
        return err("bad request");
    record(w[0] + " " + r.path() + " " + w[2]);
    if (!r.h) return err("no such handle");
    StateStore& st = m_.state();
    int error = 0;
    const char* name = mode_name(static_cast<int>(mode));
    if (!r.has_if(kIfRadioSettings))
        error = kErrFailed;
    else if (!name)
        error = kErrInvalid;
    std::string before = st.get("ofono.mode");
    if (!error) st.set("ofono.mode", name);
    // a completion that reports a failure, or none at all, leaves the mode as it was
    if (complete(r.client, "set_mode", static_cast<uint64_t>(token), error, "") != 0)
        st.set("ofono.mode", before);
    return ok();
}

std::string OfonoWorld::call_get_mode(Req& r) {
    long token = 0;
    if (!number(r.w[2], 1, 1L << 60, token)) return err("bad request");
    record(r.w[0] + " " + r.path());
    if (!r.h) return err("no such handle");
    int error = r.has_if(kIfRadioSettings) ? 0 : kErrFailed;
    complete(r.client, "get_mode", static_cast<uint64_t>(token), error,
             m_.state().get("ofono.mode"));
    return ok();
}

std::string OfonoWorld::call_get_roaming(Req& r) {
    record(r.w[0] + " " + r.path());
    if (!r.h) return err("no such handle");
    if (!r.has_if(kIfConnman)) return err("no connection manager");
    return ok(m_.state().get_int("ofono.roaming") == 1 ? "1" : "0");
}

std::string OfonoWorld::call_set_roaming(Req& r) {
    const auto& w = r.w;
    long allowed = 0, token = 0;
    if (!number(w[2], 0, 1, allowed) || !number(w[3], 0, 1L << 60, token))
        return err("bad request");
    record(w[0] + " " + r.path() + " " + w[2]);
    if (!r.h) return err("no such handle");
    int error = kErrFailed;
    if (r.has_if(kIfConnman)) {
        m_.state().set_int("ofono.roaming", allowed);
        error = 0;
    }
    if (token > 0) complete(r.client, "set_roaming", static_cast<uint64_t>(token), error, "");
    return ok();
}

std::string OfonoWorld::call_set_init_apn(Req& r) {
    const auto& w = r.w;
    // The APN text travels as hex: it may hold blanks and commas.
    long token = 0;
    if (!number(w[3], 0, 1L << 60, token) || w[2].size() % 2) return err("bad request");
    std::string text;
    for (size_t i = 0; i + 1 < w[2].size(); i += 2) {
        unsigned v = 0;
        if (std::sscanf(w[2].c_str() + i, "%2x", &v) != 1) return err("bad request");
        text += static_cast<char>(v);
    }
    // The text carries the APN password: only the call is recorded.
    record(w[0] + " " + r.path());
    if (!r.h) return err("no such handle");
    int error = r.has_if(kIfConnman) ? m_.set_init_apn(text) : kErrFailed;
    if (token > 0) complete(r.client, "set_init_apn", static_cast<uint64_t>(token), error, "");
    return ok();
}

std::string OfonoWorld::control(const std::string& args) {
    std::vector<std::string> w = words(args);
    auto reply = [](const std::string& line) { return line + "\n"; };
    if (w.empty()) return reply(err("usage: ofono modem|iface|complete|list ..."));
    if (w[0] == "modem" && w.size() >= 3 && w.size() <= 4 && (w[1] == "add" || w[1] == "remove")) {
        const std::string& path = w[2];
        if (!valid_path(path)) return reply(err("bad path"));
        if (w[1] == "add") {
            ModemEntry e;
            e.path = path;
            if (w.size() == 4 && !iface_list(w[3], e.ifaces)) return reply(err("bad interfaces"));
            if (find_modem(path)) return reply(err("modem exists"));
            modems_.push_back(e);
            modems_changed(path, true);
            return reply(ok());
        }
        if (w.size() != 3) return reply(err("usage: ofono modem remove <path>"));
        for (auto it = modems_.begin(); it != modems_.end(); ++it) {
            if (it->path != path) continue;
            modems_.erase(it);
            modems_changed(path, false);
            return reply(ok());
        }
        return reply(err("no such modem"));
    }
    if (w[0] == "iface" && w.size() == 4 && (w[2] == "up" || w[2] == "down")) {
        ModemEntry* e = find_modem(w[1]);
        long n = 0;
        if (!e) return reply(err("no such modem"));
        if (!number(w[3], 0, 63, n)) return reply(err("bad interface"));
        bool up = w[2] == "up";
        if (up == (e->ifaces.count(static_cast<int>(n)) != 0)) return reply(ok());
        if (up)
            e->ifaces.insert(static_cast<int>(n));
        else
            e->ifaces.erase(static_cast<int>(n));
        notify_interfaces(e->path, static_cast<int>(n));
        return reply(ok());
    }
    if (w[0] == "complete" && w.size() == 2 && w[1] == "clear") {
        rules_.clear();
        return reply(ok());
    }
    if (w[0] == "complete" && w.size() >= 2) {
        CompletionRule r;
        r.op = w[1];
        r.error = -1;
        if (r.op != "set_mode" && r.op != "get_mode" && r.op != "set_roaming" &&
            r.op != "set_init_apn" && r.op != "*")
            return reply(err("unknown operation"));
        for (size_t i = 2; i < w.size(); i++) {
            long v = 0;
            const std::string& o = w[i];
            if (o == "withhold") {
                r.withhold = true;
            } else if (o.rfind("delay=", 0) == 0 && number(o.substr(6), 0, 3600000, v)) {
                r.delay_ms = static_cast<int>(v);
            } else if (o.rfind("error=", 0) == 0 && number(o.substr(6), 0, 65535, v)) {
                r.error = static_cast<int>(v);
            } else if (o.rfind("times=", 0) == 0 && number(o.substr(6), 1, 1000000, v)) {
                r.times = static_cast<int>(v);
            } else {
                return reply(err("bad option " + o));
            }
        }
        r.id = next_rule_++;
        rules_.push_back(r);
        return reply(ok(std::to_string(r.id)));
    }
    if (w[0] == "list" && w.size() == 1) {
        std::string out = "OK\n";
        for (const auto& e : modems_) out += "modem " + e.path + " " + join(e.ifaces) + "\n";
        for (const auto& [id, h] : handles_)
            out += "handle " + std::to_string(id) + " " + h.path + " " + join(h.watches) + "\n";
        for (const auto& r : rules_) {
            out += "complete " + std::to_string(r.id) + " " + r.op;
            if (r.delay_ms) out += " delay=" + std::to_string(r.delay_ms);
            if (r.error >= 0) out += " error=" + std::to_string(r.error);
            if (r.withhold) out += " withhold";
            if (r.times >= 0) out += " times=" + std::to_string(r.times);
            out += "\n";
        }
        out += "watchers " + std::to_string(modem_watchers_.size()) + "\n";
        return out + ".\n";
    }
    return reply(
        err("usage: ofono modem add <path> [<if>,...] | modem remove <path> | "
            "iface <path> up|down <n> | complete <op> [options] | complete clear | list"));
}

}  // namespace modemsim
