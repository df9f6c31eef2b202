#include "mc_mobile/mc_ubus.h"

#include <cjson/cJSON.h>
#include <libubox/blobmsg_json.h>
#include <libubox/ulog.h>
#include <signal.h>

#include <cstdlib>

#include "common/log.h"
#include "mc_coex/mc_coex.h"
#include "mc_dial/mc_dial.h"
#include "mc_dial/mc_peer_link.h"
#include "mc_mobile/mc_log.h"
#include "mc_mobile/mc_registry.h"
#include "mc_mobile/mc_text.h"
#include "mc_mobile/net_mode.h"

_DIAL_CTX* g_dial_ctx = nullptr;
_NET_MODE_CTX* g_net_mode_ctx = nullptr;
struct uloop_timeout mc_poll_timer;
int mc_poll_period_ms = 5000;
namespace {
int send_reply_on_bus(struct ubus_context* ctx, struct ubus_request_data* req,
                      struct blob_attr* msg) {
    return ctx && req ? ubus_send_reply(ctx, req, msg) : UBUS_STATUS_CONNECTION_FAILED;
}
int send_event_on_bus(struct ubus_context* ctx, const char* id, struct blob_attr* msg) {
    return ctx ? ubus_send_event(ctx, id, msg) : UBUS_STATUS_CONNECTION_FAILED;
}
int lookup_on_bus(struct ubus_context* ctx, const char* path, uint32_t* id) {
    return ctx ? ubus_lookup_id(ctx, path, id) : UBUS_STATUS_CONNECTION_FAILED;
}
void keep_reply_json(struct ubus_request* req, int, struct blob_attr* msg) {
    auto* out = static_cast<std::string*>(req->priv);
    char* json = msg ? blobmsg_format_json(msg, true) : nullptr;
    if (out && json) *out = json;
    free(json);
}
int invoke_on_bus(struct ubus_context* ctx, uint32_t id, const char* method, struct blob_attr* msg,
                  int timeout_ms, std::string* reply) {
    if (!ctx) return UBUS_STATUS_CONNECTION_FAILED;
    return ubus_invoke(ctx, id, method, msg, keep_reply_json, reply, timeout_ms);
}
}  // namespace

int (*mc_lookup_id)(struct ubus_context*, const char*, uint32_t*) = lookup_on_bus;
int (*mc_invoke)(struct ubus_context*, uint32_t, const char*, struct blob_attr*, int,
                 std::string*) = invoke_on_bus;
int (*mc_send_reply)(struct ubus_context*, struct ubus_request_data*,
                     struct blob_attr*) = send_reply_on_bus;
int (*mc_send_event)(struct ubus_context*, const char*, struct blob_attr*) = send_event_on_bus;

int getParamValue_ByName(struct blob_attr* msg, const char* name, char* out, size_t size) {
    if (!msg || !name || !out || size == 0) return -1;
    char* json = blobmsg_format_json(msg, true);
    if (!json) return -1;
    cJSON* root = cJSON_Parse(json);
    free(json);
    if (!root) return -1;
    int rc = -1;
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(root, name);
    if (cJSON_IsString(member) && member->valuestring) {
        strcpy_s(out, size, member->valuestring);
        rc = 0;
    }
    cJSON_Delete(root);
    return rc;
}

namespace {

// Arguments of the methods: at most 63 characters.
constexpr size_t kArgSize = 64;

int mobile_control_reload(struct ubus_context* ctx, struct ubus_object* obj,
                          struct ubus_request_data* req, const char* method,
                          struct blob_attr* msg) {
    (void)ctx, (void)obj, (void)req, (void)method;
    char section[kArgSize] = {0};
    if (getParamValue_ByName(msg, "config", section, sizeof section) != 0) {
        MC_CONSOLE("get Config Section Name from json failed\n");
        return UBUS_STATUS_OK;
    }
    handle_config_change(section);
    MC_CONSOLE("mobile_control_reload done\n");
    return UBUS_STATUS_OK;
}

int mobile_control_get(struct ubus_context* ctx, struct ubus_object* obj,
                       struct ubus_request_data* req, const char* method, struct blob_attr* msg) {
    char type[kArgSize] = {0};
    if (getParamValue_ByName(msg, "get_type", type, sizeof type) != 0) {
        MC_CONSOLE("get %s from json failed\n", "get_type");
        return UBUS_STATUS_OK;
    }
    handle_ubus_get_function_dispach(type, ctx, obj, req, method, msg);
    MC_CONSOLE("mobile_control handle ubus get %s done\n", type);
    return UBUS_STATUS_OK;
}

int mobile_control_set(struct ubus_context* ctx, struct ubus_object* obj,
                       struct ubus_request_data* req, const char* method, struct blob_attr* msg) {
    char type[kArgSize] = {0};
    if (getParamValue_ByName(msg, "set_type", type, sizeof type) != 0) {
        MC_CONSOLE("get %s from json failed\n", "set_type");
        return UBUS_STATUS_OK;
    }
    handle_ubus_set_function_dispach(type, ctx, obj, req, method, msg);
    MC_CONSOLE("mobile_control handle ubus set %s done\n", type);
    return UBUS_STATUS_OK;
}

int mobile_control_log(struct ubus_context* ctx, struct ubus_object* obj,
                       struct ubus_request_data* req, const char* method, struct blob_attr* msg) {
    (void)ctx, (void)obj, (void)req, (void)method, (void)msg;
    int old = mc_printf_on;
    MC_CONSOLE("mobile_control mc_printf_on: %d->%d\n", old, !old);
    mc_printf_on = !old;
    MC_CONSOLE("mobile_control mc_printf_on: %d->%d\n", old, mc_printf_on);
    return UBUS_STATUS_OK;
}

const struct ubus_method mobile_control_methods[] = {
    UBUS_METHOD_NOARG("reload", mobile_control_reload),
    UBUS_METHOD_NOARG("get", mobile_control_get),
    UBUS_METHOD_NOARG("set", mobile_control_set),
    UBUS_METHOD_NOARG("log", mobile_control_log),
};

struct ubus_object_type mobile_control_obj_type =
    UBUS_OBJECT_TYPE("mobileControl", mobile_control_methods);

// Results and records are not used: the calls keep the service's view fresh.
void mobile_control_handle_timeout(struct uloop_timeout* t) {
    if (mobile_clnt) {
        MP_SimStatus sim;
        mobile_clnt->GetSimStatus(&sim, -1, nullptr);
        MP_CAInfo ca;
        mobile_clnt->GetLTECPhyCAInfo(&ca, -1, nullptr);
    }
    uloop_timeout_set(t, mc_poll_period_ms);
}

}  // namespace

struct ubus_object mobile_control_obj =
    mc_object("mobileControl", &mobile_control_obj_type, mobile_control_methods);

void mc_poll_start() {
    mc_poll_timer.cb = mobile_control_handle_timeout;
    mobile_control_handle_timeout(&mc_poll_timer);
}

void mc_poll_stop() {
    uloop_timeout_cancel(&mc_poll_timer);
}

void mobile_ctl_ubus_main_loop() {
    struct ubus_context* ctx = ubus_connect(nullptr);
    if (!ctx) {
        MC_CONSOLE("Failed to connect to ubus");
        return;
    }
    uloop_init();
    ubus_add_uloop(ctx);

    int ret = ubus_add_object(ctx, &mobile_control_obj);
    bool added = ret == 0;
    if (!added) {
        MC_CONSOLE("Failed to add object: %s", ubus_strerror(ret));
    } else {
        net_mode_start(g_net_mode_ctx, ctx);
        coex_init(ctx);
        dial_start(g_dial_ctx, ctx);
        mc_poll_start();
        if (run_server() != 0) LOG_W("mobilectl: peer link TCP server not running");
        if (run_server_udp() != 0) LOG_W("mobilectl: peer link UDP server not running");
        LOG_I("mobilectl: serving");
        uloop_run();
    }

    // Shutdown, in this order.
    net_mode_free(g_net_mode_ctx);
    g_net_mode_ctx = nullptr;
    LOG_D("mobilectl: shutdown: LED context freed");
    dial_free(g_dial_ctx);
    g_dial_ctx = nullptr;
    LOG_D("mobilectl: shutdown: dial context freed");
    mc_poll_stop();
    LOG_D("mobilectl: shutdown: poll timer cancelled");
    if (added) ubus_remove_object(ctx, &mobile_control_obj);
    LOG_D("mobilectl: shutdown: mobileControl removed");
    coex_deinit(ctx);
    LOG_D("mobilectl: shutdown: coexistence stopped");
    peer_link_stop();
    ubus_free(ctx);
    LOG_D("mobilectl: shutdown: ubus connection freed");
    uloop_done();
    MC_CONSOLE("===== uloop_done === over");
}

int mobilectl_main() {
    // A peer or the broker that goes away must not end the daemon in a write.
    signal(SIGPIPE, SIG_IGN);
    ulog_open(ULOG_SYSLOG, LOG_USER, nullptr);
    ulog_threshold(g_mc_log_level);
    init_mobile_config();
    g_dial_ctx = dial_alloc();
    if (!g_dial_ctx) MC_CONSOLE("dial_alloc failed.");
    g_net_mode_ctx = net_mode_alloc();
    if (!g_net_mode_ctx) MC_CONSOLE("net_mode_alloc failed.");
    mobile_ctl_ubus_main_loop();
    ulog_close();
    return 0;
}
