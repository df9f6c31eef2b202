// The "mobileControl" object, the status poll and the daemon's main loop.
#pragma once

#include <libubus.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct _DIAL_CTX;
struct _NET_MODE_CTX;

extern struct ubus_object mobile_control_obj;

// An object of the daemon with its type's name and methods.
template <size_t N>
struct ubus_object mc_object(const char* name, struct ubus_object_type* type,
                             const struct ubus_method (&methods)[N]) {
    struct ubus_object o;
    o.name = name;
    o.type = type;
    o.methods = methods;
    o.n_methods = N;
    return o;
}

// The dial and LED contexts, allocated once in main.
extern _DIAL_CTX* g_dial_ctx;
extern _NET_MODE_CTX* g_net_mode_ctx;

// Copies the string member `name` of the message (taken as a JSON object) into
// `out`, at most size - 1 bytes: 0. -1 when an argument is absent, the message
// cannot be read as JSON, or the member is missing or not a string.
int getParamValue_ByName(struct blob_attr* msg, const char* name, char* out, size_t size);

// Every reply of a get or set handler goes through this; ubus_send_reply unless a
// test listens in.
extern int (*mc_send_reply)(struct ubus_context* ctx, struct ubus_request_data* req,
                            struct blob_attr* msg);
// Every event the daemon sends goes through this; ubus_send_event unless a test
// listens in. Nothing is sent without a connection.
extern int (*mc_send_event)(struct ubus_context* ctx, const char* id, struct blob_attr* msg);
// Objects of other services the daemon calls (the LED service, the WAN interface)
// are looked up and invoked through these, which tests replace; the reply comes
// back as JSON text. Both answer an error without a connection.
extern int (*mc_lookup_id)(struct ubus_context* ctx, const char* path, uint32_t* id);
extern int (*mc_invoke)(struct ubus_context* ctx, uint32_t id, const char* method,
                        struct blob_attr* msg, int timeout_ms, std::string* reply);

// Status poll: every period, a SIM status and a carrier-aggregation query to the
// mobile service, which keep its view of the module fresh.
extern struct uloop_timeout mc_poll_timer;
extern int mc_poll_period_ms;  // 5000; tests shorten it
// Runs the poll once now; it re-arms itself.
void mc_poll_start();
void mc_poll_stop();

// Connects to ubus, serves until SIGINT or SIGTERM, shuts down in order.
void mobile_ctl_ubus_main_loop();

// The whole daemon: what main() runs. Returns the exit status (0).
int mobilectl_main();
