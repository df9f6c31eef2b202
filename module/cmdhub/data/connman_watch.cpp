#include "connman_watch.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "at_api.h"
#include "at_cmd_order.h"
#include "at_cmd_table.h"
#include "at_port.h"
#include "common/log.h"
#include "connman_ctl.h"
#include "gdbus.h"
#include "kzrndis.h"
#include "property.h"
#include "vlan_lan.h"

namespace {

// The bus connection of the watcher; guards g_conn only (a leaf lock).
std::mutex g_conn_mutex;
DBusConnection* g_conn = nullptr;
std::atomic<int> g_running{0};

// Only the cellular services' signals speak of the host's link: a gadget or
// another service going down must not be reported as it.
const char kCellularPath[] = "/net/connman/service/cellular_";

void zor_dbus_disconnect_cb(DBusConnection*, void* loop) {
    LOG_I("D-Bus disconnect\n");
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

void connman_connect(DBusConnection*, void*) {
    LOG_I("connman_connect: net.connman is on the bus");
}

void connman_disconnect(DBusConnection*, void*) {
    LOG_I("connman_disconnect: net.connman left the bus");
}

}  // namespace

int connman_state_from_text(const char* text) {
    static const char* const names[] = {"idle",   "association", "configuration", "ready",
                                        "online", "disconnect",  "failure"};
    for (int i = 0; text && i < 7; ++i)
        if (std::strcmp(text, names[i]) == 0) return i + 1;
    return 0;
}

void cmctl_report_disconnect() {
    char v[PROP_VALUE_MAX];
    property_get("connman.cellular.active_cid", v, "0");
    if (!std::strchr(v, ',')) return;
    int cid = std::atoi(v);
    if (!vlan_pass_through() || kzrndis_get_busy()) return;
    if (zor_at_customer_is("BRAVEL") && apn_map_requested_cid > 1 && cid == apn_map_target_cid) {
        cid = apn_map_requested_cid;
        apn_map_requested_cid = 0;
    }
    char line[32];
    int n = std::snprintf(line, sizeof line, "\r\n+KZRNDIS: 0,%d\r\n", cid);
    zor_at_port_write(0, line, n);
}

gboolean connman_service_state_changed(DBusConnection*, DBusMessage* msg, void*) {
    const char* path = dbus_message_get_path(msg);
    if (!path || std::strncmp(path, kCellularPath, sizeof kCellularPath - 1) != 0) return TRUE;
    DBusMessageIter it, var;
    const char* key = nullptr;
    const char* state = nullptr;
    if (!dbus_message_iter_init(msg, &it) ||
        dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING)
        return TRUE;
    dbus_message_iter_get_basic(&it, &key);
    if (!key || std::strcmp(key, "State") != 0 || !dbus_message_iter_next(&it) ||
        dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
        return TRUE;
    dbus_message_iter_recurse(&it, &var);
    if (dbus_message_iter_get_arg_type(&var) != DBUS_TYPE_STRING) return TRUE;
    dbus_message_iter_get_basic(&var, &state);
    if (connman_state_from_text(state) == CMCTL_STATE_DISCONNECT) cmctl_report_disconnect();
    return TRUE;
}

void zor_at_dbus_thread() {
    // Its own context: the default one is the oFono worker's.
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    DBusConnection* conn = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_conn_mutex);
        if (g_conn) conn = dbus_connection_ref(g_conn);
    }
    if (!conn) {
        DBusError err;
        dbus_error_init(&err);
        conn = g_dbus_setup_bus(DBUS_BUS_SYSTEM, "net.cmdhub", &err);
        if (!conn) {
            if (dbus_error_is_set(&err)) {
                LOG_E("dbus_error_is_set error: %s\n", err.message);
                dbus_error_free(&err);
            } else {
                LOG_E("dbus_error_is_set error:Can't register with system bus");
            }
            g_main_context_pop_thread_default(ctx);
            g_main_context_unref(ctx);
            return;
        }
        std::lock_guard<std::mutex> lk(g_conn_mutex);
        g_conn = conn;
    }
    GMainLoop* loop = g_main_loop_new(ctx, FALSE);
    g_dbus_set_disconnect_function(conn, zor_dbus_disconnect_cb, loop, nullptr);
    guint service = g_dbus_add_service_watch(conn, "net.connman", connman_connect,
                                             connman_disconnect, nullptr, nullptr);
    guint signal = g_dbus_add_signal_watch(conn, "net.connman", nullptr, nullptr, "PropertyChanged",
                                           connman_service_state_changed, nullptr, nullptr);
    if (service && signal) {
        g_running = 1;
        g_main_loop_run(loop);
        g_running = 0;
    } else {
        LOG_E("zor_at_dbus_thread: cannot watch connman");
        g_dbus_remove_watch(conn, service);
        g_dbus_remove_watch(conn, signal);
    }
    g_main_loop_unref(loop);
    {
        std::lock_guard<std::mutex> lk(g_conn_mutex);
        g_conn = nullptr;
    }
    dbus_connection_unref(conn);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
}

int zor_dbus_thread_start(int) {
    try {
        std::thread(zor_at_dbus_thread).detach();
    } catch (const std::system_error&) {
        LOG_E("zor dbus thread start failed...");
        return 0;
    }
    return 1;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK1_DBUS, ZOR_AT_HOOK, "1", zor_dbus_thread_start);

int zor_dbus_watcher_running() {
    return g_running.load();
}
