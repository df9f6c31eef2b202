// The telephony daemon (oFono) as the oFono client stand-in sees it: modems and
// their interfaces, the network mode by name, data roaming and the registration
// record, which follows the modem's registration model. No I/O of its own: the
// simulator passes request lines in and delivers event lines through
// ModemIo::ofono_event. The line protocol is in sim/modem/README.md.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace modemsim {

class Modem;

class OfonoWorld {
public:
    explicit OfonoWorld(Modem& m);

    // Creates the modem named by the state value "ofono.boot_modem", if any.
    void boot();

    // A client's event connection: returns its id (1 and up).
    int open_client();
    // Forgets a client's handles, watches and pending completions.
    void close_client(int client);

    // One request line of a client (0: a request connection not bound to any
    // events); returns the reply line without its line end.
    std::string request(int client, const std::string& line);

    // The "ofono ..." control commands; returns the whole reply as run_control does.
    std::string control(const std::string& args);

    // Sends a registration notification when the record changed.
    void settle();

    // The registration record as it stands (status, technology, area, cell, mcc, mnc).
    std::string registration_fields();

    static const char* mode_name(int mode);  // nullptr for a number oFono has no name for
    static bool valid_mode_name(const std::string& name);

private:
    struct ModemEntry {
        std::string path;
        std::set<int> ifaces;
    };
    struct Handle {
        int client = 0;
        std::string path;
        std::set<int> watches;  // notification types
    };
    struct CompletionRule {
        int id = 0;
        std::string op;  // set_mode, get_mode, set_roaming, or * for all
        int delay_ms = 0;
        int error = 0;
        bool withhold = false;
        int times = -1;
    };

    // One request as its row sees it: the words, and for a call on a modem
    // handle the handle and its modem (either may be null).
    struct Req {
        int client = 0;
        std::vector<std::string> w;
        Handle* h = nullptr;
        ModemEntry* modem = nullptr;
        std::string path() const;  // the handle's modem path, "?" without one
        bool has_if(int n) const;
    };
    struct Call;
    static const Call kCalls[];

    std::string call_init(Req& r);
    std::string call_get_modems(Req& r);
    std::string call_string_list_free(Req& r);
    std::string call_modems_changed_callback(Req& r);
    std::string call_modem_init(Req& r);
    std::string call_modem_deinit(Req& r);
    std::string call_has_interface(Req& r);
    std::string call_register_notification(Req& r);
    std::string call_set_mode(Req& r);
    std::string call_get_mode(Req& r);
    std::string call_get_roaming(Req& r);
    std::string call_set_roaming(Req& r);
    std::string call_set_init_apn(Req& r);
    void record(const std::string& text);

    ModemEntry* find_modem(const std::string& path);
    Handle* find_handle(int client, const std::string& id_text);
    void event(int client, const std::string& line);
    // Sends "done <token> <error>[ <text>]" as the completion rules say.
    // The error reported (the last matching rule's), or -1 when withheld.
    int complete(int client, const std::string& op, uint64_t token, int error,
                 const std::string& text);
    void notify_interfaces(const std::string& path, int iface);
    void modems_changed(const std::string& path, bool added);

    Modem& m_;
    std::vector<ModemEntry> modems_;
    std::map<int, Handle> handles_;
    int next_handle_ = 1;
    std::set<int> clients_;
    int next_client_ = 1;
    std::set<int> modem_watchers_;
    std::vector<CompletionRule> rules_;
    int next_rule_ = 1;
    std::string reported_;  // registration fields last notified
};

}  // namespace modemsim
