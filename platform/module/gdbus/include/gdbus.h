// Stand-in for the platform's D-Bus helper library (libgdbus): a bus
// connection that owns a name, and watches on names and signals, dispatched
// by the GLib context that is the calling thread's default when
// g_dbus_setup_bus is called (g_main_context_push_thread_default), so a
// thread can run its own loop beside the process's default one.
//
// With DEVICE_ROOT set, the system bus is the socket
// <root>/var/run/dbus/system_bus_socket, never the build host's bus.
#pragma once

#include <dbus/dbus.h>
#include <glib.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*GDBusWatchFunction)(DBusConnection* connection, void* user_data);
typedef gboolean (*GDBusSignalFunction)(DBusConnection* connection, DBusMessage* message,
                                        void* user_data);
typedef void (*GDBusDestroyFunction)(void* user_data);

// Connects to the bus and owns name (may be NULL); NULL with error set on failure.
DBusConnection* g_dbus_setup_bus(DBusBusType type, const char* name, DBusError* error);
// function runs (on the connection's context) when the bus drops the connection.
gboolean g_dbus_set_disconnect_function(DBusConnection* connection, GDBusWatchFunction function,
                                        void* user_data, DBusFreeFunction destroy);
// connect runs when name gains an owner (also at once when it has one now),
// disconnect when it loses it. A watch id, 0 on failure.
guint g_dbus_add_service_watch(DBusConnection* connection, const char* name,
                               GDBusWatchFunction connect, GDBusWatchFunction disconnect,
                               void* user_data, GDBusDestroyFunction destroy);
// function runs for every signal from sender's owner matching the given
// path, interface and member (NULL: any); returning FALSE removes the watch.
guint g_dbus_add_signal_watch(DBusConnection* connection, const char* sender, const char* path,
                              const char* interface, const char* member,
                              GDBusSignalFunction function, void* user_data,
                              GDBusDestroyFunction destroy);
gboolean g_dbus_remove_watch(DBusConnection* connection, guint tag);

#ifdef __cplusplus
}
#endif
