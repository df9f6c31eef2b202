// A fake net.connman on the device root's system bus: it owns the name and,
// on command (method calls on net.connman.Sim at /sim, as dbus-send gives
// them), emits PropertyChanged from a service path or drops and retakes its
// name. The connmanctl double calls Emit for its disconnect.
//
//   dbus-send --bus=unix:path=<root>/var/run/dbus/system_bus_socket
//     --dest=net.connman --type=method_call /sim net.connman.Sim.Emit
//     string:/net/connman/service/cellular_x_context1 string:State string:s string:disconnect
//
// Emit(path, key, kind, value): kind "s" a string variant, "y" a byte variant
// (value in decimal), "bare" the value as a plain string (a wrong shape).
// Cycle(): releases net.connman and takes it again.
#include <dbus/dbus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/device_path.h"
#include "common/log.h"

namespace {

void emit(DBusConnection* c, const char* path, const char* key, const char* kind,
          const char* value) {
    DBusMessage* m = dbus_message_new_signal(path, "net.connman.Service", "PropertyChanged");
    if (!m) return;
    DBusMessageIter it, var;
    dbus_message_iter_init_append(m, &it);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &key);
    if (std::strcmp(kind, "y") == 0) {
        unsigned char b = static_cast<unsigned char>(std::atoi(value));
        dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "y", &var);
        dbus_message_iter_append_basic(&var, DBUS_TYPE_BYTE, &b);
        dbus_message_iter_close_container(&it, &var);
    } else if (std::strcmp(kind, "bare") == 0) {
        dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &value);
    } else {
        dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "s", &var);
        dbus_message_iter_append_basic(&var, DBUS_TYPE_STRING, &value);
        dbus_message_iter_close_container(&it, &var);
    }
    dbus_connection_send(c, m, nullptr);
    dbus_message_unref(m);
    LOG_I("emit %s %s %s %s", path, key, kind, value);
}

bool own(DBusConnection* c) {
    return dbus_bus_request_name(c, "net.connman", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) ==
           DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
}

DBusHandlerResult handle(DBusConnection* c, DBusMessage* m, void*) {
    if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL ||
        std::strcmp(dbus_message_get_interface(m) ? dbus_message_get_interface(m) : "",
                    "net.connman.Sim") != 0)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    DBusMessage* reply = nullptr;
    if (dbus_message_is_method_call(m, "net.connman.Sim", "Emit")) {
        const char *path = nullptr, *key = nullptr, *kind = nullptr, *value = nullptr;
        if (dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &path, DBUS_TYPE_STRING, &key,
                                  DBUS_TYPE_STRING, &kind, DBUS_TYPE_STRING, &value,
                                  DBUS_TYPE_INVALID) &&
            dbus_validate_path(path, nullptr)) {
            emit(c, path, key, kind, value);
            reply = dbus_message_new_method_return(m);
        } else {
            reply = dbus_message_new_error(m, DBUS_ERROR_INVALID_ARGS, "Emit(path,key,kind,value)");
        }
    } else if (dbus_message_is_method_call(m, "net.connman.Sim", "Cycle")) {
        reply = dbus_message_new_method_return(m);
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
        reply = nullptr;
        dbus_bus_release_name(c, "net.connman", nullptr);
        LOG_I("net.connman released");
        LOG_I("net.connman %s", own(c) ? "taken again" : "not taken again");
    } else {
        reply = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "Emit or Cycle");
    }
    if (reply) {
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
    }
    return DBUS_HANDLER_RESULT_HANDLED;
}

}  // namespace

int main() {
    common::log_init("connman-bus");
    // Only a device root's bus: never the build host's.
    if (common::device_root().empty()) {
        std::fprintf(stderr, "connman-bus: DEVICE_ROOT is not set\n");
        return 2;
    }
    const std::string addr = "unix:path=" + device_path("/var/run/dbus/system_bus_socket");
    DBusError err;
    dbus_error_init(&err);
    DBusConnection* c = dbus_connection_open_private(addr.c_str(), &err);
    if (!c || !dbus_bus_register(c, &err) || !own(c)) {
        std::fprintf(stderr, "connman-bus: %s\n",
                     dbus_error_is_set(&err) ? err.message : "no name");
        return 1;
    }
    dbus_connection_add_filter(c, handle, nullptr, nullptr);
    LOG_I("net.connman on %s", addr.c_str());
    std::printf("ready\n");
    std::fflush(stdout);
    while (dbus_connection_read_write_dispatch(c, -1)) {
    }
    dbus_connection_close(c);
    dbus_connection_unref(c);
    return 0;
}
