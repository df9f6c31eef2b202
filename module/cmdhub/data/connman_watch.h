// The connman watcher: a D-Bus thread of its own that tells the host when
// connman reports the cellular service disconnected (under IP pass-through).
#pragma once

#include <dbus/dbus.h>
#include <glib.h>

// connman's state text as a state number (connman_ctl.h), 0 for any other.
int connman_state_from_text(const char* text);
// The signal handler: "State" with a string variant from a cellular service
// path; State "disconnect" runs the report. TRUE always (the watch stays).
gboolean connman_service_state_changed(DBusConnection* conn, DBusMessage* msg, void* data);
// "+KZRNDIS: 0,<cid>" to the host port when pass-through is on and no
// +KZRNDIS dial or hang-up runs.
void cmctl_report_disconnect();
// Start-up hook of phase "1": starts zor_at_dbus_thread detached; 1, or 0.
int zor_dbus_thread_start(int port);
// The thread body: ends when the bus drops the connection, or at once
// without a bus.
void zor_at_dbus_thread();
// Tests: 1 while the watcher's loop runs.
int zor_dbus_watcher_running();
