// WAN backup switch and the stand-alone backup procedure; with the hybrid mesh
// enabled the backup timers run its steps and heartbeats instead (mc_hybrid).
#include "mc_dial/mc_backup.h"

#include <cjson/cJSON.h>
#include <libubox/blobmsg.h>
#include <libubus.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/device_path.h"
#include "common/text.h"
#include "mc_dial/dial_ctx.h"
#include "mc_dial/dial_files.h"
#include "mc_dial/mc_dial.h"
#include "mc_dial/mc_hybrid.h"
#include "mc_dial/mc_uci.h"
#include "mc_mobile/mc_exec.h"
#include "mc_mobile/mc_log.h"
#include "mc_mobile/mc_ubus.h"

namespace {

constexpr const char kBackupState[] = "/tmp/backup_state";
constexpr const char kEwanConnected[] = "/tmp/ewan_connected";
constexpr const char kLteMode[] = "/proc/fc/ctrl/is_lteMode";
constexpr int kStatusTimeoutMs = 500;

uint32_t g_last_return = 0;  // uptime of the last return to Ethernet
bool g_tunnel_up = true;     // last answer of the tunnel's interface; online at first

bool starts_with(const char* s, const char* prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

_DIAL_CTX* ctx_of_timer(struct uloop_timeout* t, size_t offset) {
    return reinterpret_cast<_DIAL_CTX*>(reinterpret_cast<char*>(t) - offset);
}

// "state" of the tunnel's interface; the last answer when it cannot be asked.
bool tunnel_up() {
    struct ubus_context* conn = ubus_connect(device_path(UBUS_UNIX_SOCKET).c_str());
    uint32_t id = 0;
    std::string reply;
    // A failed lookup or call counts as online.
    bool up = true;
    if (mc_lookup_id(conn, "network.interface.internet", &id) == 0) {
        blob_buf b{};
        blob_buf_init(&b, 0);
        if (mc_invoke(conn, id, "status", b.head, kStatusTimeoutMs, &reply) == 0) {
            cJSON* root = cJSON_Parse(reply.c_str());
            const cJSON* state = cJSON_GetObjectItemCaseSensitive(root, "state");
            if (cJSON_IsString(state) && state->valuestring)
                g_tunnel_up = strcmp(state->valuestring, "disconnected") != 0;
            cJSON_Delete(root);
            up = g_tunnel_up;
        }
        blob_buf_free(&b);
    }
    if (conn) ubus_free(conn);
    return up;
}

void set_ewan_connected(int v) {
    mc_log(MC_LOG_DEBUG, "dial_set_ewan_connect_state: %d\n", v);
    dial_write_file(kEwanConnected, std::to_string(v) + "\n");
}

// Commands that name the interface get it as an argument of its own.
void interface_up_down(const _DIAL_CTX* ctx, const char* how) {
    system_exec_args({"ifconfig", ctx->ifname, how});
}

void switch_to_mobile(_DIAL_CTX* ctx) {
    system_exec_cmd("mobile_backup ewan_disconnect");
    dial_write_kernel_file("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
    dial_write_kernel_file("/proc/sys/net/ipv6/conf/all/disable_ipv6", "0");
    system_exec_cmd("mobile_backup mobile_enable_connectable");
    interface_up_down(ctx, "up");
    dial_timer_arm(ctx);
    system_exec_cmd("mobile_connect");
    system_exec_cmd("mobile_backup ewan_disable_dftroute");
    system_exec_cmd("mobile_backup ewan_disable_dns");
    system_exec_cmd("mobile_backup ewan_disable_lanv6");
    system_exec_cmd("mobile_backup ewan_connect");
    set_ewan_connected(0);
    system_exec_cmd("ip route flush cache");
}

void return_to_ethernet(_DIAL_CTX* ctx) {
    system_exec_cmd("mobile_backup ewan_recovered");
    system_exec_cmd("mobile_backup ewan_enable_dftroute");
    system_exec_cmd("mobile_backup ewan_enable_dns");
    system_exec_cmd("mobile_backup ewan_enable_lanv6");
    system_exec_cmd("mobile_backup update_dftroute");
    system_exec_cmd("mobile_backup update_dns");
    dial_timer_cancel(ctx);
    system_exec_cmd("mobile_backup mobile_disable_connectable");
    system_exec_cmd("mobile_disconnect");
    interface_up_down(ctx, "down");
    std::string conf = std::string("/proc/sys/net/ipv6/conf/") + ctx->ifname + "/";
    dial_write_kernel_file(conf + "accept_ra", "0");
    dial_write_kernel_file(conf + "slaac_addr", "\n");
    system_exec_args({"routekit", "flush_v6_default_route", ctx->ifname});
    system_exec_cmd("mobile_backup ewan_lanv6_up");
    system_exec_cmd("ip route flush cache");
    system_exec_cmd("ubus call statlink switch_reset");
}

// The init scripts by their device path, never as a shell line (which would
// find the build host's /etc/init.d).
void fast_path(bool on) {
    system_exec_args({"/etc/init.d/shortcut-fe", on ? "start" : "stop"});
    dial_write_kernel_file(kLteMode, on ? "1" : "0");
}

void restart_qos() {
    system_exec_args({"/etc/init.d/qos", "restart"});
}

}  // namespace

bool mobile_backup_prints_true(const char* sub) {
    std::string out;
    system_exec_output({"mobile_backup", sub}, out);
    return !out.empty() && out[0] == 't';
}

void dial_set_backup_state(int state) {
    mc_log(MC_LOG_INFO, "dial_set_backup_state: %d\n", state);
    dial_write_file(kBackupState, std::to_string(state) + "\n");
}

int dial_get_backup_state() {
    long v = dial_read_number(kBackupState, 0);
    int state = v < 0 || v > 2 ? 0 : static_cast<int>(v);
    mc_log(MC_LOG_INFO, "dial_get_backup_state: %d\n", state);
    return state;
}

bool dial_backup_switch_requested() {
    std::string line;
    return dial_read_line("/tmp/backup_switch", line) && starts_with(line.c_str(), "on");
}

bool dial_wan_online() {
    long v = dial_read_number("/tmp/is_online", 0);
    if (!(v & 1)) return false;
    char type[32] = {0};
    if (mc_uci_get("network.wan.wan_type", type, sizeof type) == 0 &&
        (starts_with(type, "l2tp") || starts_with(type, "pptp")))
        return tunnel_up();
    return true;
}

bool dial_mobile_default_route() {
    char ifname[16] = {0};
    char v[64] = {0};
    if (mc_uci_get("mobile.interface.name", v, sizeof v, "/etc/profile.d") != 0 ||
        starts_with(v, "none") || !mc_valid_ifname(v))
        return false;
    common::copy_cut(ifname, sizeof ifname, v);  // a valid name fits
    mc_log(MC_LOG_DEBUG, "mobile ifname: %s\n", ifname);
    std::string path = device_path("/proc/net/route");
    FILE* f = fopen(path.c_str(), "re");
    if (!f) {
        mc_log(MC_LOG_NOTICE, "Failed to open %s\n", path.c_str());
        return false;
    }
    char line[256];
    bool route = false;
    bool header = true;
    while (fgets(line, sizeof line, f)) {
        if (header) {
            header = false;
            continue;
        }
        char name[32];
        unsigned long dest = 1, gw = 0;
        if (sscanf(line, "%31s %lx %lx", name, &dest, &gw) != 3) continue;
        if (strcmp(name, ifname) != 0 || dest != 0) continue;
        route = gw != 0;
        break;
    }
    fclose(f);
    return route;
}

bool dial_backup_supported() {
    int mode = dial_access_mode(), role = dial_role();
    bool is_ewan = mode == 1, is_fap = (role & 2) != 0;
    mc_log(MC_LOG_NOTICE, "mode=%d role=%d is_ewan=%d is_fap=%d\n", mode, role, is_ewan, is_fap);
    if (is_ewan && is_fap) return true;
    return hybrid_mode() == 2 && is_ewan && hybrid_mesh_enabled();
}

void dial_backup_sw_on(_DIAL_CTX* ctx) {
    if (!ctx) return;
    mc_log(MC_LOG_NOTICE, "dial_backup_sw_on\n");
    dial_set_backup_state(1);
    hybrid_state_set(1);
    ctx->hybrid_enable_stamp = ctx->hybrid_step_stamp = mc_uptime_seconds();
    uloop_timeout_set(&ctx->backup_timer, ctx->backup_interval);
    uloop_timeout_set(&ctx->backup_hb_timer, ctx->backup_interval);
    ctx->backup = 1;
}

void dial_backup_sw_off(_DIAL_CTX* ctx) {
    if (!ctx) return;
    mc_log(MC_LOG_NOTICE, "dial_backup_sw_off\n");
    MC_CONSOLE("dial_backup_sw_off\n");
    uloop_timeout_cancel(&ctx->backup_timer);
    if (dial_backup_supported() && (dial_role() & 2)) return_to_ethernet(ctx);
    dial_set_backup_state(0);
    hybrid_state_set(0);
    ctx->backup = 0;
}

void dial_backup_sw_boost(_DIAL_CTX* ctx) {
    if (!ctx) return;
    uloop_timeout_cancel(&ctx->backup_timer);
    uloop_timeout_set(&ctx->backup_timer, 0);
}

void dial_backup_sw_delay(_DIAL_CTX* ctx) {
    if (!ctx) return;
    uloop_timeout_cancel(&ctx->backup_timer);
    uloop_timeout_set(&ctx->backup_timer, ctx->backup_interval);
}

void backup_process(_DIAL_CTX* ctx) {
    bool online = dial_wan_online();
    int state = dial_get_backup_state();
    mc_log(MC_LOG_INFO, "backup_process online: %d backup_state: %d\n", online, state);
    uint32_t now = mc_uptime_seconds();
    switch (state) {
        case 1:
            if (online || now - g_last_return < static_cast<uint32_t>(ctx->rebackup_interval))
                return;
            if (!dial_backup_ready(ctx)) {
                mc_log(MC_LOG_INFO, "mobile backup is not ready.\n");
                return;
            }
            mc_log(MC_LOG_NOTICE, "backup to mobile\n");
            switch_to_mobile(ctx);
            dial_set_backup_state(2);
            fast_path(true);
            restart_qos();
            return;
        case 2:
            if (!dial_mobile_default_route()) {
                return_to_ethernet(ctx);
                dial_set_backup_state(1);
                fast_path(false);
                restart_qos();
                // No switch back before the re-backup interval, as after a recovery.
                g_last_return = now;
                return;
            }
            if (mobile_backup_prints_true("ewan_is_reconnected")) {
                mc_log(MC_LOG_INFO, "backup_ewan_reconnected\n");
                system_exec_cmd("ubus call statlink backup");
            }
            if (dial_read_number(kEwanConnected, 0) == 1) {
                mc_log(MC_LOG_NOTICE, "backup_ewan_recovered\n");
                return_to_ethernet(ctx);
                system_exec_cmd("mobile_backup check_v6plus &");
                dial_set_backup_state(1);
                fast_path(false);
                restart_qos();
                g_last_return = now;
            }
            return;
        default:
            mc_log(MC_LOG_INFO, "backup should not enter disabled state.\n");
            return;
    }
}

void dial_backup_timer_cb(struct uloop_timeout* t) {
    _DIAL_CTX* ctx = ctx_of_timer(t, offsetof(_DIAL_CTX, backup_timer));
    mc_log(MC_LOG_DEBUG, "backup_timer activated at %lu\n",
           static_cast<unsigned long>(mc_uptime_seconds()));
    if (hybrid_mesh_enabled())
        hybrid_backup_process(ctx);
    else
        backup_process(ctx);
    uloop_timeout_set(t, ctx->backup_interval);
}

void dial_backup_heartbeat_cb(struct uloop_timeout* t) {
    _DIAL_CTX* ctx = ctx_of_timer(t, offsetof(_DIAL_CTX, backup_hb_timer));
    mc_log(MC_LOG_DEBUG, "backup_heartbeat_timer activated at %lu\n",
           static_cast<unsigned long>(mc_uptime_seconds()));
    if (hybrid_mesh_enabled()) hybrid_heartbeat_process(ctx);
    uloop_timeout_set(t, ctx->backup_interval + 1);
}

void dial_backup_set_last_return(uint32_t seconds) {
    g_last_return = seconds;
}
