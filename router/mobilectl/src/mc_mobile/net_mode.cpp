#include "mc_mobile/net_mode.h"

#include <libubox/blobmsg.h>

#include <cstdio>
#include <new>
#include <string>

#include "mc_dial/dial_files.h"
#include "mc_dial/mc_uci.h"
#include "mc_mobile/mc_ubus.h"

namespace {

constexpr int kLedsTimeoutMs = 1000;

// The last state sent: 0 none yet, 1 Ethernet (shown as "4g"), 4 4G, 5 5G.
int net_mode = 0;
struct ubus_context* _ubus = nullptr;
int64_t leds_id = -1;

// 2 mobile, 1 other, -1 when /tmp/access_mode is missing.
int check_access_mode() {
    std::string line;
    if (!dial_read_line("/tmp/access_mode", line)) return -1;
    return !line.empty() && line[0] == 'm' ? 2 : 1;
}

// 2 while the backup runs on the mobile link, 1 otherwise.
int check_backup_state() {
    return dial_read_number("/tmp/backup_state", 0) == 2 ? 2 : 1;
}

// 5 for a 5G type ("8...", "9..."), 4 for any other, -1 when it cannot be read.
int check_mobile_net_mode() {
    char type[32] = {0};
    if (mc_uci_get("mobile_status.net_status.net_type", type, sizeof type) != 0) return -1;
    return type[0] == '8' || type[0] == '9' ? 5 : 4;
}

void net_mode_timer_cb(struct uloop_timeout* t) {
    _NET_MODE_CTX* ctx = reinterpret_cast<_NET_MODE_CTX*>(reinterpret_cast<char*>(t) -
                                                          offsetof(_NET_MODE_CTX, timer));
    uint32_t id = 0;
    if (leds_id == -1 && mc_lookup_id(_ubus, "leds", &id) == 0) leds_id = id;
    if (leds_id != -1) {
        int access = check_access_mode();
        if (access == -1) {
            printf("### error 1\n");
            fflush(stdout);
        } else if (access == 1 && check_backup_state() != 2) {
            if (net_mode != 1) send2leds("4g");
            net_mode = 1;
        } else {
            int type = check_mobile_net_mode();
            if (type == -1) {
                printf("### error 2\n");
                fflush(stdout);
            } else {
                if (type == 4 && net_mode != 4) send2leds("4g");
                if (type == 5 && net_mode != 5) send2leds("5g");
                net_mode = type;
            }
        }
    }
    uloop_timeout_set(t, ctx->period_ms);
}

}  // namespace

void send2leds(const char* state) {
    if (leds_id == -1) return;
    blob_buf b{};
    blob_buf_init(&b, 0);
    blobmsg_add_string(&b, "state", state);
    blobmsg_add_u8(&b, "delay_on", 0);
    blobmsg_add_u8(&b, "delay_off", 0);
    std::string reply;
    mc_invoke(_ubus, static_cast<uint32_t>(leds_id), "conn", b.head, kLedsTimeoutMs, &reply);
    blob_buf_free(&b);
}

_NET_MODE_CTX* net_mode_alloc() {
    _NET_MODE_CTX* ctx = new (std::nothrow) _NET_MODE_CTX();
    if (!ctx) {
        printf("net type calloc failed.\n");
        return nullptr;
    }
    ctx->period_ms = 5000;
    ctx->timer.cb = net_mode_timer_cb;
    net_mode = 0;
    leds_id = -1;
    return ctx;
}

int net_mode_start(_NET_MODE_CTX* ctx, struct ubus_context* ubus) {
    if (!ctx || !ubus) return -1;
    _ubus = ubus;
    uloop_timeout_set(&ctx->timer, ctx->period_ms);
    return 0;
}

void net_mode_free(_NET_MODE_CTX* ctx) {
    if (!ctx) return;
    uloop_timeout_cancel(&ctx->timer);
    _ubus = nullptr;
    delete ctx;
}
