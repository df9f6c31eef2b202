// connmanctl double: the commands the hub runs, answered from a state file of
// connman's own settings and from the modem simulator for the radio side.
// Every call is appended to <root>/var/log/argv.log. See ../README.md.
#include <arpa/inet.h>
#include <dbus/dbus.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/device_path.h"
#include "common/log.h"
#include "modemsim/control.h"
#include "property.h"

namespace {

const char* const kStatePath = "/var/lib/connman/sim.state";

// Defaults of every key of the state file; knobs start with "knob.".
const std::map<std::string, std::string> kDefaults = {
    {"tech.cellular", "1"},
    {"tech.gadget", "0"},
    {"tether.gadget", "0"},
    {"dnsproxy", "1"},
    {"online", "1"},
    {"last_connect", "none"},
    {"knob.fail_connect", "0"},
    {"knob.hide_service", "0"},
    {"knob.silent_dnsproxy", "0"},
    {"knob.connect_delay_ms", "0"},
    {"knob.disconnect_delay_ms", "0"},
    {"knob.long_lines", "0"},
    {"knob.name_pad", "0"},
    {"knob.service_id", ""},
};

std::string root_dir() {
    std::string r = common::device_root();
    if (!r.empty()) return r;
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : ".";
}

void make_dirs(const std::string& path) {
    for (size_t p = 1; p < path.size(); p++)
        if (path[p] == '/') mkdir(path.substr(0, p).c_str(), 0755);
}

class State {
public:
    explicit State(std::string path) : path_(std::move(path)) {
        make_dirs(path_);
        fd_ = open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
        values_ = kDefaults;
        std::ifstream in(path_);
        for (std::string l; std::getline(in, l);) {
            size_t eq = l.find('=');
            if (eq != std::string::npos) values_[l.substr(0, eq)] = l.substr(eq + 1);
        }
    }
    ~State() {
        if (dirty_) {
            std::string tmp = path_ + ".tmp";
            std::ofstream out(tmp, std::ios::trunc);
            for (const auto& kv : values_) out << kv.first << '=' << kv.second << '\n';
            out.close();
            std::rename(tmp.c_str(), path_.c_str());
        }
        if (fd_ >= 0) close(fd_);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    bool known(const std::string& k) const { return kDefaults.count(k) != 0; }
    std::string get(const std::string& k) const {
        auto it = values_.find(k);
        return it == values_.end() ? std::string() : it->second;
    }
    int num(const std::string& k) const { return std::atoi(get(k).c_str()); }
    void set(const std::string& k, const std::string& v) {
        values_[k] = v;
        dirty_ = true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool dirty_ = false;
    std::map<std::string, std::string> values_;
};

void record_argv(const std::string& root, int argc, char** argv) {
    std::string line = "connmanctl";
    for (int i = 1; i < argc; i++) line += std::string(" ") + argv[i];
    make_dirs(root + "/var/log/x");
    if (FILE* f = std::fopen((root + "/var/log/argv.log").c_str(), "ae")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

void sleep_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// connman shows IPv6 addresses in the colon form; the modem may give 16 dotted octets.
std::string colon_form(const std::string& a) {
    unsigned char b[16];
    int n = 0;
    size_t p = 0;
    while (n < 16 && p <= a.size()) {
        size_t q = a.find('.', p);
        std::string part = a.substr(p, q == std::string::npos ? std::string::npos : q - p);
        int v = std::atoi(part.c_str());
        if (part.empty() || v < 0 || v > 255) return a;
        b[n++] = static_cast<unsigned char>(v);
        if (q == std::string::npos) break;
        p = q + 1;
    }
    char out[INET6_ADDRSTRLEN];
    if (n != 16 || !inet_ntop(AF_INET6, b, out, sizeof out)) return a;
    return out;
}

struct Context {
    int cid = 0;
    bool active = false;
    std::string addr4, addr6;
};

// The radio world as the simulator sees it.
class Radio {
public:
    explicit Radio(const std::string& root) : ctl_(root) {}
    bool sim_ready() {
        return ctl_.state("sim.present") == "1" && ctl_.state("sim.lock") == "READY";
    }
    std::string imsi() { return ctl_.state("id.imsi"); }
    bool context(int cid, Context& out) {
        modemsim::Reply r = ctl_.command("pdp list");
        if (!r.ok) return false;
        for (const auto& l : r.lines) {
            std::istringstream in(l);
            int c = 0;
            std::string type, active, apn, a4, a6;
            if (!(in >> c >> type >> active >> apn >> a4 >> a6) || c != cid) continue;
            out.cid = c;
            out.active = active == "1";
            out.addr4 = a4 == "-" ? "" : a4;
            out.addr6 = a6 == "-" ? "" : colon_form(a6);
            return true;
        }
        return false;
    }
    // connman's offline mode has the modem's radio off, as the platform's
    // connman has oFono put it in flight mode (+CFUN=4) and back on; a modem
    // that is powered down (+CFUN=0) stays as it is.
    void set_online(bool on) {
        const std::string fun = ctl_.state("cfun");
        if (on && fun == "4") ctl_.set_state("cfun", "1");
        if (!on && fun == "1") ctl_.set_state("cfun", "4");
    }
    std::string set_active(int cid, bool on) {
        modemsim::Reply r = ctl_.command(std::string(on ? "pdp activate " : "pdp deactivate ") +
                                         std::to_string(cid));
        return r.ok ? std::string() : (r.value.empty() ? "no simulator" : r.value);
    }

private:
    modemsim::Control ctl_;
};

// The context connman's plug-in would activate: the leading number of the
// published "cid,type,auth,cred,apn,end" text (1 when unset).
int published_cid() {
    char v[PROP_VALUE_MAX];
    property_get("connman.cellular.active_cid", v, "1");
    int cid = std::atoi(v);
    return cid >= 1 && cid <= 16 ? cid : 1;
}

std::string service_id(State& st, Radio& radio) {
    if (!st.get("knob.service_id").empty()) return st.get("knob.service_id");
    return "cellular_" + radio.imsi() + "_context1";
}

bool service_present(State& st, Radio& radio) {
    return st.num("knob.hide_service") == 0 && st.num("tech.cellular") == 1 &&
           st.num("online") == 1 && radio.sim_ready();
}

std::string service_state(State& st, Radio& radio, Context& ctx) {
    bool known = radio.context(published_cid(), ctx);
    if (known && ctx.active) return "online";
    if (st.get("last_connect") == "failed") return "failure";
    return "idle";
}

int cmd_services(State& st, Radio& radio, const std::string& id) {
    bool present = service_present(st, radio);
    std::string sid = service_id(st, radio);
    if (id.empty()) {
        for (int i = 0; i < st.num("knob.long_lines"); i++)
            std::printf("    %s\n", std::string(300, 'L').c_str());
        if (st.num("tech.gadget") == 1) std::printf("*AO %-24s gadget_usb0\n", "Gadget");
        if (present) {
            std::string name = "Kestrel Net" + std::string(st.num("knob.name_pad"), ' ');
            std::printf("*AR %-24s %s\n", name.c_str(), sid.c_str());
        }
        return 0;
    }
    if (!present || id != sid) {
        std::printf("Error: service %s not found\n", id.c_str());
        return 1;
    }
    Context ctx;
    std::string state = service_state(st, radio, ctx);
    std::printf("/net/connman/service/%s\n", sid.c_str());
    std::printf("  Type = cellular\n  State = %s\n", state.c_str());
    std::printf("  Name = Kestrel Net\n  Favorite = True\n  AutoConnect = False\n");
    for (int i = 0; i < st.num("knob.long_lines"); i++)
        std::printf("  Extra = %s\n", std::string(300, 'L').c_str());
    if (ctx.active && !ctx.addr4.empty())
        std::printf("  IPv4 = [ Method=fixed, Address=%s, Netmask=255.255.255.0 ]\n",
                    ctx.addr4.c_str());
    else
        std::printf("  IPv4 = [  ]\n");
    if (ctx.active && !ctx.addr6.empty())
        std::printf("  IPv6 = [ Method=fixed, Address=%s, PrefixLength=64 ]\n", ctx.addr6.c_str());
    else
        std::printf("  IPv6 = [  ]\n");
    if (ctx.active) {
        std::string list;
        if (!ctx.addr4.empty()) list += "10.0.0.250, 10.0.0.251";
        if (!ctx.addr6.empty())
            list += std::string(list.empty() ? "" : ", ") + "2001:db8::53, 2001:db8::54";
        std::printf("  Nameservers = [ %s ]\n", list.c_str());
    } else {
        std::printf("  Nameservers = [  ]\n");
    }
    return 0;
}

// connman says so on the bus: the fake net.connman (connman-bus) of the root's
// private system bus, when one runs, sends State "disconnect" for the service.
void announce_disconnect(const std::string& id) {
    const std::string sock = device_path("/var/run/dbus/system_bus_socket");
    if (common::device_root().empty() || access(sock.c_str(), F_OK) != 0) return;
    DBusConnection* c = dbus_connection_open_private(("unix:path=" + sock).c_str(), nullptr);
    if (!c) return;
    if (dbus_bus_register(c, nullptr)) {
        const std::string path = "/net/connman/service/" + id;
        const char *p = path.c_str(), *key = "State", *kind = "s", *value = "disconnect";
        DBusMessage* m =
            dbus_message_new_method_call("net.connman", "/sim", "net.connman.Sim", "Emit");
        dbus_message_append_args(m, DBUS_TYPE_STRING, &p, DBUS_TYPE_STRING, &key, DBUS_TYPE_STRING,
                                 &kind, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID);
        DBusMessage* r = dbus_connection_send_with_reply_and_block(c, m, 1000, nullptr);
        if (r) dbus_message_unref(r);
        dbus_message_unref(m);
    }
    dbus_connection_close(c);
    dbus_connection_unref(c);
}

int cmd_connect(State& st, Radio& radio, const std::string& id, bool on) {
    sleep_ms(st.num(on ? "knob.connect_delay_ms" : "knob.disconnect_delay_ms"));
    if (!service_present(st, radio) || id != service_id(st, radio)) {
        std::printf("Error %s: Method \"%s\" failed: no such service\n", id.c_str(),
                    on ? "Connect" : "Disconnect");
        return 1;
    }
    int cid = published_cid();
    Context ctx;
    bool known = radio.context(cid, ctx);
    if (!on) {
        if (!known || !ctx.active) {
            std::printf("Not connected\n");
            return 1;
        }
        radio.set_active(cid, false);
        LOG_I("disconnect %s: context %d down", id.c_str(), cid);
        announce_disconnect(id);
        std::printf("Disconnected %s\n", id.c_str());
        return 0;
    }
    if (known && ctx.active) {
        std::printf("Already connected\n");
        return 1;
    }
    char user[PROP_VALUE_MAX], pass[PROP_VALUE_MAX];
    property_get("connman.cellular.username", user, "");
    property_get("connman.cellular.password", pass, "");
    // the password is read as the plug-in would and never printed or logged
    LOG_I("connect %s: context %d, credentials %s", id.c_str(), cid,
          user[0] && pass[0] ? "given" : "none");
    std::string why =
        st.num("knob.fail_connect") ? "failed by the test" : radio.set_active(cid, true);
    if (!why.empty()) {
        st.set("last_connect", "failed");
        LOG_W("connect %s: %s", id.c_str(), why.c_str());
        std::printf("Error %s: Input/output error\n", id.c_str());
        return 1;
    }
    st.set("last_connect", "ok");
    std::printf("Connected %s\n", id.c_str());
    return 0;
}

int cmd_context_state(State& st, Radio& radio) {
    (void)st;
    Context ctx;
    int cid = published_cid();
    bool known = radio.context(cid, ctx);
    std::printf("/ril_0/context%d\n  Active: %d\n", cid, known && ctx.active ? 1 : 0);
    return 0;
}

int usage() {
    std::printf("Error: unknown command\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    common::log_init("connmanctl");
    std::string root = root_dir();
    std::vector<std::string> a(argv + 1, argv + argc);
    State st(device_path(kStatePath));
    // Test hooks, not recorded: --sim-set KEY VALUE, --sim-get KEY.
    if (a.size() == 3 && a[0] == "--sim-set") {
        if (!st.known(a[1])) return usage();
        st.set(a[1], a[2]);
        return 0;
    }
    if (a.size() == 2 && a[0] == "--sim-get") {
        if (!st.known(a[1])) return usage();
        std::printf("%s\n", st.get(a[1]).c_str());
        return 0;
    }
    record_argv(root, argc, argv);
    prop_mem_init(0);
    Radio radio(root);
    if (a.empty()) return usage();
    const std::string& cmd = a[0];
    if (cmd == "services" && a.size() <= 2)
        return cmd_services(st, radio, a.size() == 2 ? a[1] : "");
    if ((cmd == "connect" || cmd == "disconnect") && a.size() == 2)
        return cmd_connect(st, radio, a[1], cmd == "connect");
    if (cmd == "context_state" && a.size() == 1) return cmd_context_state(st, radio);
    if ((cmd == "enable" || cmd == "disable") && a.size() == 2 &&
        (a[1] == "cellular" || a[1] == "gadget")) {
        st.set("tech." + a[1], cmd == "enable" ? "1" : "0");
        std::printf("%s %s\n", cmd == "enable" ? "Enabled" : "Disabled", a[1].c_str());
        return 0;
    }
    if (cmd == "tether" && a.size() == 3 && a[1] == "gadget" && (a[2] == "on" || a[2] == "off")) {
        st.set("tether.gadget", a[2] == "on" ? "1" : "0");
        std::printf("%s tethering for gadget\n", a[2] == "on" ? "Enabled" : "Disabled");
        return 0;
    }
    if (cmd == "setdnsproxy" && a.size() == 2 && (a[1] == "on" || a[1] == "off")) {
        int silent = st.num("knob.silent_dnsproxy");
        if (silent > 0) {
            st.set("knob.silent_dnsproxy", std::to_string(silent - 1));
            return 1;
        }
        st.set("dnsproxy", a[1] == "on" ? "1" : "0");
        std::printf("DNS proxy %s\n", a[1] == "on" ? "enabled" : "disabled");
        return 0;
    }
    if (cmd == "setonline" && a.size() == 2 && (a[1] == "0" || a[1] == "1")) {
        st.set("online", a[1]);
        radio.set_online(a[1] == "1");
        std::printf("Online %s\n", a[1].c_str());
        return 0;
    }
    if (cmd == "technologies" && a.size() == 1) {
        std::printf("cellular Powered = %s\ngadget Powered = %s Tethering = %s\n",
                    st.num("tech.cellular") ? "True" : "False",
                    st.num("tech.gadget") ? "True" : "False",
                    st.num("tether.gadget") ? "True" : "False");
        return 0;
    }
    return usage();
}
