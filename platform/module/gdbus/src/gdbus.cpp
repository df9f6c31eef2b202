#include "gdbus.h"

#include <glib-unix.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/log.h"

namespace {

struct Watch {
    guint id = 0;
    bool signal = false;
    std::string name;  // the watched name, or the signal's sender
    std::string path, interface, member;
    std::string rule;  // the match rule added for it
    GDBusWatchFunction connect = nullptr, disconnect = nullptr;
    GDBusSignalFunction function = nullptr;
    void* user_data = nullptr;
    GDBusDestroyFunction destroy = nullptr;
};

struct ConnState {
    GMainContext* context = nullptr;  // ref held
    GDBusWatchFunction on_disconnect = nullptr;
    void* disconnect_data = nullptr;
    DBusFreeFunction disconnect_destroy = nullptr;
    std::map<std::string, std::string> owners;  // watched name -> unique owner
    std::vector<Watch> watches;
};

// Guards g_conns; never held while a callback runs.
std::mutex g_mutex;
std::map<DBusConnection*, ConnState> g_conns;
guint g_next_id = 1;

const char kDbus[] = "org.freedesktop.DBus";

std::string owner_now(DBusConnection* c, const std::string& name) {
    DBusMessage* m =
        dbus_message_new_method_call(kDbus, "/org/freedesktop/DBus", kDbus, "GetNameOwner");
    const char* n = name.c_str();
    dbus_message_append_args(m, DBUS_TYPE_STRING, &n, DBUS_TYPE_INVALID);
    DBusMessage* r = dbus_connection_send_with_reply_and_block(c, m, 2000, nullptr);
    dbus_message_unref(m);
    std::string owner;
    const char* o = nullptr;
    if (r && dbus_message_get_args(r, nullptr, DBUS_TYPE_STRING, &o, DBUS_TYPE_INVALID) && o)
        owner = o;
    if (r) dbus_message_unref(r);
    return owner;
}

bool matches(const std::string& want, const char* got) {
    return want.empty() || (got && want == got);
}

void dispatch_all(DBusConnection* c) {
    while (dbus_connection_dispatch(c) == DBUS_DISPATCH_DATA_REMAINS) {
    }
}

gboolean idle_dispatch(gpointer data) {
    dispatch_all(static_cast<DBusConnection*>(data));
    return G_SOURCE_REMOVE;
}

// Messages queued during a blocking call are handed out on the context.
void schedule_dispatch(DBusConnection* c, GMainContext* ctx) {
    GSource* s = g_idle_source_new();
    dbus_connection_ref(c);
    g_source_set_callback(s, idle_dispatch, c, [](gpointer d) {
        dbus_connection_unref(static_cast<DBusConnection*>(d));
    });
    g_source_attach(s, ctx);
    g_source_unref(s);
}

gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto* c = static_cast<DBusConnection*>(data);
    dbus_connection_read_write(c, 0);
    dispatch_all(c);
    return dbus_connection_get_is_connected(c) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

DBusHandlerResult filter(DBusConnection* c, DBusMessage* msg, void*) {
    std::vector<std::function<bool()>> calls;  // run after the lock
    std::vector<guint> drop_if_false;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        auto it = g_conns.find(c);
        if (it == g_conns.end()) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        ConnState& st = it->second;
        if (dbus_message_is_signal(msg, DBUS_INTERFACE_LOCAL, "Disconnected")) {
            if (st.on_disconnect) {
                auto fn = st.on_disconnect;
                void* d = st.disconnect_data;
                calls.push_back([fn, c, d] {
                    fn(c, d);
                    return true;
                });
            }
        } else if (dbus_message_is_signal(msg, kDbus, "NameOwnerChanged")) {
            const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
            if (dbus_message_get_args(msg, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                                      &old_owner, DBUS_TYPE_STRING, &new_owner,
                                      DBUS_TYPE_INVALID) &&
                st.owners.count(name)) {
                st.owners[name] = new_owner;
                for (const Watch& w : st.watches) {
                    if (w.signal || w.name != name) continue;
                    GDBusWatchFunction fn =
                        new_owner[0] ? w.connect : (old_owner[0] ? w.disconnect : nullptr);
                    void* d = w.user_data;
                    if (fn)
                        calls.push_back([fn, c, d] {
                            fn(c, d);
                            return true;
                        });
                }
            }
        }
        if (dbus_message_get_type(msg) == DBUS_MESSAGE_TYPE_SIGNAL) {
            for (const Watch& w : st.watches) {
                if (!w.signal || !matches(w.path, dbus_message_get_path(msg)) ||
                    !matches(w.interface, dbus_message_get_interface(msg)) ||
                    !matches(w.member, dbus_message_get_member(msg)))
                    continue;
                const char* sender = dbus_message_get_sender(msg);
                if (!w.name.empty()) {
                    auto o = st.owners.find(w.name);
                    if (o == st.owners.end() || o->second.empty() || !sender || o->second != sender)
                        continue;
                }
                auto fn = w.function;
                void* d = w.user_data;
                dbus_message_ref(msg);
                calls.push_back([fn, c, msg, d] {
                    bool keep = fn(c, msg, d);
                    dbus_message_unref(msg);
                    return keep;
                });
                drop_if_false.push_back(w.id);
            }
        }
    }
    size_t signal_base = calls.size() - drop_if_false.size();
    for (size_t i = 0; i < calls.size(); ++i) {
        bool keep = calls[i]();
        if (!keep && i >= signal_base) g_dbus_remove_watch(c, drop_if_false[i - signal_base]);
    }
    if (dbus_message_is_signal(msg, DBUS_INTERFACE_LOCAL, "Disconnected")) {
        // The connection is done with: its watches and context go.
        std::lock_guard<std::mutex> lk(g_mutex);
        auto it = g_conns.find(c);
        if (it != g_conns.end()) {
            g_main_context_unref(it->second.context);
            g_conns.erase(it);
        }
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

std::string bus_address(DBusBusType type) {
    if (type != DBUS_BUS_SYSTEM) return "";
    // The build host's bus is never used under a device root.
    return "unix:path=" + device_path("/var/run/dbus/system_bus_socket");
}

guint add_watch(DBusConnection* c, Watch w) {
    dbus_connection_ref(c);
    GMainContext* ctx = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        auto it = g_conns.find(c);
        if (it == g_conns.end()) {
            dbus_connection_unref(c);
            return 0;
        }
        ctx = it->second.context;
    }
    DBusError err;
    dbus_error_init(&err);
    // Owner changes of the name, for both kinds of watch.
    std::string owner_rule;
    if (!w.name.empty()) {
        owner_rule =
            "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
            "member='NameOwnerChanged',arg0='" +
            w.name + "'";
        dbus_bus_add_match(c, owner_rule.c_str(), &err);
    }
    if (w.signal && !dbus_error_is_set(&err)) {
        w.rule = "type='signal'";
        if (!w.name.empty()) w.rule += ",sender='" + w.name + "'";
        if (!w.path.empty()) w.rule += ",path='" + w.path + "'";
        if (!w.interface.empty()) w.rule += ",interface='" + w.interface + "'";
        if (!w.member.empty()) w.rule += ",member='" + w.member + "'";
        dbus_bus_add_match(c, w.rule.c_str(), &err);
    }
    if (dbus_error_is_set(&err)) {
        LOG_E("g_dbus watch: %s", err.message);
        dbus_error_free(&err);
        dbus_connection_unref(c);
        return 0;
    }
    const std::string owner = w.name.empty() ? "" : owner_now(c, w.name);
    guint id = 0;
    bool owned_now = false;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        auto it = g_conns.find(c);
        if (it != g_conns.end()) {
            id = w.id = g_next_id++;
            if (!w.name.empty()) it->second.owners[w.name] = owner;
            owned_now = !w.signal && !owner.empty() && w.connect;
            it->second.watches.push_back(w);
        }
    }
    if (owned_now) w.connect(c, w.user_data);
    schedule_dispatch(c, ctx);
    dbus_connection_unref(c);
    return id;
}

}  // namespace

extern "C" {

DBusConnection* g_dbus_setup_bus(DBusBusType type, const char* name, DBusError* error) {
    const std::string address = bus_address(type);
    if (address.empty()) {
        dbus_set_error(error, DBUS_ERROR_NOT_SUPPORTED, "only the system bus");
        return nullptr;
    }
    DBusConnection* c = dbus_connection_open(address.c_str(), error);
    if (!c) return nullptr;
    if (!dbus_bus_register(c, error)) {
        dbus_connection_unref(c);
        return nullptr;
    }
    if (name) {
        int r = dbus_bus_request_name(c, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, error);
        if (r != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            if (!dbus_error_is_set(error))
                dbus_set_error(error, DBUS_ERROR_FAILED, "the name %s is taken", name);
            dbus_connection_unref(c);
            return nullptr;
        }
    }
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    GMainContext* ctx = g_main_context_ref_thread_default();
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        ConnState st;
        st.context = ctx;
        g_conns[c] = st;
    }
    dbus_connection_add_filter(c, filter, nullptr, nullptr);
    int fd = -1;
    if (dbus_connection_get_unix_fd(c, &fd)) {
        GSource* s =
            g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
        dbus_connection_ref(c);
        g_source_set_callback(
            s, reinterpret_cast<GSourceFunc>(reinterpret_cast<void*>(on_readable)), c,
            [](gpointer d) { dbus_connection_unref(static_cast<DBusConnection*>(d)); });
        g_source_attach(s, ctx);
        g_source_unref(s);
    }
    schedule_dispatch(c, ctx);
    return c;
}

gboolean g_dbus_set_disconnect_function(DBusConnection* connection, GDBusWatchFunction function,
                                        void* user_data, DBusFreeFunction destroy) {
    std::lock_guard<std::mutex> lk(g_mutex);
    auto it = g_conns.find(connection);
    if (it == g_conns.end()) return FALSE;
    it->second.on_disconnect = function;
    it->second.disconnect_data = user_data;
    it->second.disconnect_destroy = destroy;
    return TRUE;
}

guint g_dbus_add_service_watch(DBusConnection* connection, const char* name,
                               GDBusWatchFunction connect, GDBusWatchFunction disconnect,
                               void* user_data, GDBusDestroyFunction destroy) {
    if (!connection || !name || !name[0]) return 0;
    Watch w;
    w.name = name;
    w.connect = connect;
    w.disconnect = disconnect;
    w.user_data = user_data;
    w.destroy = destroy;
    return add_watch(connection, w);
}

guint g_dbus_add_signal_watch(DBusConnection* connection, const char* sender, const char* path,
                              const char* interface, const char* member,
                              GDBusSignalFunction function, void* user_data,
                              GDBusDestroyFunction destroy) {
    if (!connection || !function) return 0;
    Watch w;
    w.signal = true;
    w.name = sender ? sender : "";
    w.path = path ? path : "";
    w.interface = interface ? interface : "";
    w.member = member ? member : "";
    w.function = function;
    w.user_data = user_data;
    w.destroy = destroy;
    return add_watch(connection, w);
}

gboolean g_dbus_remove_watch(DBusConnection* connection, guint tag) {
    Watch gone;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        auto it = g_conns.find(connection);
        if (it == g_conns.end() || tag == 0) return FALSE;
        auto& ws = it->second.watches;
        auto w = ws.begin();
        while (w != ws.end() && w->id != tag) ++w;
        if (w == ws.end()) return FALSE;
        gone = *w;
        ws.erase(w);
    }
    if (!gone.rule.empty() && dbus_connection_get_is_connected(connection))
        dbus_bus_remove_match(connection, gone.rule.c_str(), nullptr);
    if (gone.destroy) gone.destroy(gone.user_data);
    return TRUE;
}

}  // extern "C"
