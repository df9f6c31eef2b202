// The input is a marshalled D-Bus message, as the watcher's signal handler
// gets it from the bus.
#include <dbus/dbus.h>

#include <cstdint>

#include "connman_watch.h"
#include "fuzz_root.h"
#include "property.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        kr_fuzz::device_root();
        property_set("persist.zorpublicip.used", "1");
        property_set("connman.cellular.active_cid", "1,2,2,1,internet,end");
        return true;
    }();
    (void)ready;
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* m =
        dbus_message_demarshal(reinterpret_cast<const char*>(data), static_cast<int>(size), &err);
    if (!m) {
        dbus_error_free(&err);
        return 0;
    }
    connman_service_state_changed(nullptr, m, nullptr);
    dbus_message_unref(m);
    return 0;
}
