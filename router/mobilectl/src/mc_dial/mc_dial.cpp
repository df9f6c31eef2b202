// Dial supervision: every dial interval the mobile data connection is checked
// against what the mobile service reports and the router's mobile scripts are run
// to bring it up, down or back in line. "mc.dial" starts, stops and tunes it.
#include "mc_dial/mc_dial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <libubox/blobmsg.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/device_path.h"
#include "libcellsvc/mobile_client.h"
#include "mc_dial/dial_ctx.h"
#include "mc_dial/dial_files.h"
#include "mc_dial/mc_backup.h"
#include "mc_dial/mc_uci.h"
#include "mc_mobile/mc_exec.h"
#include "mc_mobile/mc_log.h"
#include "mc_mobile/mc_reply.h"
#include "mc_mobile/mc_text.h"
#include "mc_mobile/mc_ubus.h"

namespace {

constexpr const char kProfileDir[] = "/etc/profile.d";
constexpr const char kDefaultIfname[] = "wwan0";
// Items 79 and 78 of the mobile service: above 1,999,999 the step waits.
constexpr int kItemHold1 = 79;
constexpr int kItemHold2 = 78;
constexpr long kItemHoldDivisor = 1000000;
constexpr int kRsCountdownStart = 65535;
constexpr int kRsCountdownDue = 60000;

int g_rs_countdown = kRsCountdownStart;

bool starts_with(const char* s, const char* prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// The interface name uci gives, when it is one; "none..." counts as missing.
bool uci_ifname(char* out, size_t size) {
    char v[64] = {0};
    if (mc_uci_get("mobile.interface.name", v, sizeof v, kProfileDir) != 0) return false;
    if (starts_with(v, "none") || !mc_valid_ifname(v) || strlen(v) >= size) return false;
    strcpy_s(out, size, v);
    return true;
}

// The option read anew, with no default (the IPv4 check and the route test).
bool current_ifname(char* out, size_t size) {
    bool ok = uci_ifname(out, size);
    mc_log(MC_LOG_DEBUG, "mobile ifname: %s\n", ok ? out : "none");
    return ok;
}

std::string proc_ipv6_file(const char* ifname, const char* name) {
    return std::string("/proc/sys/net/ipv6/conf/") + ifname + "/" + name;
}

// A kernel file takes one value a write; no shell.
void write_proc(const char* ifname, const char* name, const char* value) {
    dial_write_kernel_file(std::string("/proc/sys/net/ipv6/conf/") + ifname + "/" + name, value);
}

struct SlaacAddr {
    in6_addr addr{};
    int prefix_len = 0;
    char text[INET6_ADDRSTRLEN] = {0};
};

// "<address> <prefix length>"; 0, -1 when missing, -2 when it does not parse.
int read_slaac(const char* ifname, SlaacAddr& out) {
    std::string line;
    if (!dial_read_line(proc_ipv6_file(ifname, "slaac_addr"), line)) {
        mc_log(MC_LOG_NOTICE, "Can not open SLAAC file of %s\n", ifname);
        return -1;
    }
    char addr[64] = {0};
    char len[8] = {0};
    char extra = 0;
    char* end = nullptr;
    long n = -1;
    if (sscanf(line.c_str(), "%63s %7s %c", addr, len, &extra) == 2) n = strtol(len, &end, 10);
    if (n < 0 || n > 128 || !end || *end != '\0' || inet_pton(AF_INET6, addr, &out.addr) != 1) {
        mc_log(MC_LOG_NOTICE, "SLAAC address not valid!\n");
        return -2;
    }
    out.prefix_len = static_cast<int>(n);
    inet_ntop(AF_INET6, &out.addr, out.text, sizeof out.text);
    return 0;
}

// One IPv6 address in the default-gateway file; false when missing or invalid.
bool read_default_gateway(const char* ifname, char* out, size_t size) {
    std::string line;
    if (!dial_read_line(proc_ipv6_file(ifname, "default_gateway"), line)) return false;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    in6_addr a{};
    if (inet_pton(AF_INET6, line.c_str(), &a) != 1) return false;
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &a, text, sizeof text);
    strcpy_s(out, size, text);
    return true;
}

bool global_ipv6(const in6_addr& a) {
    return !IN6_IS_ADDR_UNSPECIFIED(&a) && !IN6_IS_ADDR_LOOPBACK(&a) &&
           !IN6_IS_ADDR_MULTICAST(&a) && !IN6_IS_ADDR_LINKLOCAL(&a) && !IN6_IS_ADDR_V4MAPPED(&a) &&
           !IN6_IS_ADDR_V4COMPAT(&a);
}

// The interface carries this address as one of its global addresses.
bool dial_check_ipv6_addr(const char* ifname, const in6_addr& want) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6 || strcmp(i->ifa_name, ifname) != 0)
            continue;
        const in6_addr& have = reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr;
        if (!global_ipv6(have)) continue;
        for (int b = 0; b < 16; ++b) {
            if (have.s6_addr[b] != want.s6_addr[b]) {
                mc_log(MC_LOG_ERR, "ipv6 addr error, %d (%x != %x)\n", b, have.s6_addr[b],
                       want.s6_addr[b]);
                break;
            }
            if (b == 15) found = true;
        }
    }
    freeifaddrs(list);
    return found;
}

// The IPv4 address of the interface uci names; false when it cannot be read.
bool interface_ipv4(char* out, size_t size) {
    char ifname[16] = {0};
    if (!current_ifname(ifname, sizeof ifname)) {
        mc_log(MC_LOG_ERR, "get mobile ifname failed.\n");
        return false;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        mc_log(MC_LOG_ERR, "sockfd = %d\n", fd);
        return false;
    }
    ifreq ifr{};
    strcpy_s(ifr.ifr_name, sizeof ifr.ifr_name, ifname);
    ifr.ifr_addr.sa_family = AF_INET;
    int rc = ioctl(fd, SIOCGIFADDR, &ifr);
    close(fd);
    if (rc != 0) {
        mc_log(MC_LOG_ERR, "get if addr failed, rc = %d\n", rc);
        return false;
    }
    const in_addr a = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr)->sin_addr;
    return inet_ntop(AF_INET, &a, out, static_cast<socklen_t>(size)) != nullptr;
}

void _update_mobile_work_state() {
    mc_log(MC_LOG_DEBUG, "_update_mobile_work_state\n");
    if (dial_role() != 1 || dial_read_number("/tmp/is_binded", 0) <= 0) return;
    if (hybrid_mesh_enabled() && hybrid_state() != 0) return;
    mc_log(MC_LOG_NOTICE, "mobile_not_work\n");
    system_exec_cmd("mobile_not_work");
}

// Items 79 and 78 above 1,999,999 hold the step (the service's own business).
bool dial_held() {
    CCfgHelper cfg(2, kItemHold1, kItemHold2);
    if (cfg.GetConfig() != 0) return false;
    for (int item : {kItemHold1, kItemHold2})
        if (strtoll(cfg[item].GetStrVal(), nullptr, 10) / kItemHoldDivisor > 1) return true;
    return false;
}

void dial_step(_DIAL_CTX* ctx) {
    _update_mobile_work_state();
    if (dial_held()) return;
    if (!dial_ready(ctx)) {
        system_exec_cmd("mobile_disconnect");
        return;
    }
    system_exec_cmd("mobile_connect");
    MP_RtParam rt{};
    if (!GetRtParam(&rt)) {
        system_exec_cmd("mobile_up");
        return;
    }
    bool v4 = false, v6 = false;
    if (_get_dial_config(&v4, &v6) != 0) {
        mc_log(MC_LOG_ERR, "get pdp error!\n");
        return;
    }
    if (v4) {
        char have[16] = {0};
        if (!interface_ipv4(have, sizeof have)) {
            system_exec_cmd("mobile_up wanb");
        } else if (memcmp(have, rt.ipv4_addr, sizeof have) != 0) {
            rt.ipv4_addr[sizeof rt.ipv4_addr - 1] = '\0';
            mc_log(MC_LOG_NOTICE, "wwan0 ip changed: %s -> %s\n", have, rt.ipv4_addr);
            system_exec_cmd("mobile_up wanb");
        }
    }
    if (v6) {
        SlaacAddr slaac;
        if (read_slaac(ctx->ifname, slaac) != 0) {
            mc_log(MC_LOG_ERR, "dail_get_slaac_addr error.\n");
            system_exec_cmd("mobile_up wanbv6");
        } else if (!dial_check_ipv6_addr(ctx->ifname, slaac.addr)) {
            mc_log(MC_LOG_ERR, "dial_check_ipv6_addr error.\n");
            system_exec_cmd("mobile_up wanbv6");
        }
        g_rs_countdown -= ctx->dial_interval / 1000;
        if (g_rs_countdown < kRsCountdownDue) {
            std::string out;
            system_exec_output({"routekit", "mobilev6_connected"}, out);
            if (!out.empty() && out[0] == 't') {
                write_proc(ctx->ifname, "sendrs", "1");
                g_rs_countdown = kRsCountdownStart;
            }
        }
    }
}

_DIAL_CTX* ctx_of(struct ubus_object* obj) {
    return obj ? reinterpret_cast<_DIAL_CTX*>(reinterpret_cast<char*>(obj) -
                                              offsetof(_DIAL_CTX, obj))
               : nullptr;
}

// A fixed text field of a record, never read past its end.
template <size_t N>
std::string field(const char (&f)[N]) {
    return std::string(f, strnlen(f, N));
}

bool flag(struct blob_attr* a) {
    return a && blobmsg_get_bool(a);
}

int dial_method_start(struct ubus_context*, struct ubus_object* obj, struct ubus_request_data*,
                      const char*, struct blob_attr*) {
    dial_timer_arm(ctx_of(obj));
    return UBUS_STATUS_OK;
}

int dial_method_stop(struct ubus_context*, struct ubus_object* obj, struct ubus_request_data*,
                     const char*, struct blob_attr*) {
    dial_timer_cancel(ctx_of(obj));
    return UBUS_STATUS_OK;
}

int dial_method_debug(struct ubus_context* ubus, struct ubus_object* obj,
                      struct ubus_request_data* req, const char*, struct blob_attr*) {
    _DIAL_CTX* ctx = ctx_of(obj);
    McReply r;
    r.boolean("enable", ctx->enabled);
    r.boolean("backup", ctx->backup);
    r.boolean("debug", ctx->debug);
    r.i32("dial_interval", ctx->dial_interval);
    r.i32("backup_interval", ctx->backup_interval);
    r.i32("rebackup_interval", ctx->rebackup_interval);
    r.i32("loglevel", g_mc_dial_log_level);
    r.str("ip_v4", field(ctx->ip_v4).c_str());
    r.str("mask_v4", field(ctx->mask_v4).c_str());
    r.str("gw_v4", field(ctx->gw_v4).c_str());
    r.str("dns_pri_v4", field(ctx->dns_pri_v4).c_str());
    r.str("dns_sec_v4", field(ctx->dns_sec_v4).c_str());
    r.send(ubus, req);
    return UBUS_STATUS_OK;
}

enum { RT_IPV4, RT_IPV6, __RT_MAX };
const blobmsg_policy rt_param_policy[__RT_MAX] = {
    {"ipv4", BLOBMSG_TYPE_BOOL},
    {"ipv6", BLOBMSG_TYPE_BOOL},
};

// accept_ra 2, autoconf off and on with a solicitation each, then IPv6 off and on.
void restart_ipv6(const char* ifname) {
    write_proc(ifname, "accept_ra", "2");
    write_proc(ifname, "autoconf", "0");
    write_proc(ifname, "sendrs", "1");
    write_proc(ifname, "autoconf", "1");
    write_proc(ifname, "sendrs", "1");
    write_proc(ifname, "disable_ipv6", "1");
    write_proc(ifname, "disable_ipv6", "0");
}

int dial_method_get_rt_param(struct ubus_context* ubus, struct ubus_object* obj,
                             struct ubus_request_data* req, const char*, struct blob_attr* msg) {
    _DIAL_CTX* ctx = ctx_of(obj);
    struct blob_attr* tb[__RT_MAX];
    if (!mc_parse_args(rt_param_policy, msg, tb)) return UBUS_STATUS_INVALID_ARGUMENT;
    bool v4 = flag(tb[RT_IPV4]), v6 = flag(tb[RT_IPV6]);
    if (!v4 && !v6) return UBUS_STATUS_OK;
    McReply r;
    MP_RtParam rt{};
    // Not ready: no addresses, so that callers never see stale ones.
    if (!dial_ready(ctx) || !GetRtParam(&rt)) {
        r.i32("error", 1);
        r.send(ubus, req);
        return UBUS_STATUS_OK;
    }
    r.i32("error", 0);
    if (v4) {
        r.str("IPADDRV4", field(rt.ipv4_addr).c_str());
        r.str("MASKV4", field(rt.ipv4_mask).c_str());
        r.str("GATEWAYV4", field(rt.ipv4_gateway).c_str());
        r.str("PRIDNSV4", field(rt.ipv4_dns1).c_str());
        r.str("SECDNSV4", field(rt.ipv4_dns2).c_str());
        r.i32("MTUV4", rt.ipv4_mtu);
        r.send(ubus, req);
    }
    if (v6) {
        SlaacAddr slaac;
        if (read_slaac(ctx->ifname, slaac) != 0) {
            restart_ipv6(ctx->ifname);
        } else {
            r.str("IPADDRV6", slaac.text);
            r.str("PREFIXV6", std::to_string(slaac.prefix_len).c_str());
            char gw[INET6_ADDRSTRLEN];
            if (read_default_gateway(ctx->ifname, gw, sizeof gw)) {
                r.str("GATEWAYV6", gw);
            } else {
                write_proc(ctx->ifname, "disable_ipv6", "1");
                write_proc(ctx->ifname, "disable_ipv6", "0");
            }
            char sit[40];
            if (dial_sit_prefix(slaac.text, slaac.prefix_len, sit, sizeof sit))
                r.str("SITPREFIXV6", sit);
        }
        r.str("PRIDNSV6", field(rt.ipv6_dns1).c_str());
        r.str("SECDNSV6", field(rt.ipv6_dns2).c_str());
        r.i32("MTUV6", rt.ipv6_mtu);
        r.send(ubus, req);
    }
    return UBUS_STATUS_OK;
}

enum {
    SET_DIAL_INTERVAL,
    SET_BACKUP_INTERVAL,
    SET_REBACKUP_INTERVAL,
    SET_ENABLE,
    SET_BACKUP,
    SET_DEBUG,
    SET_LOGLEVEL,
    __SET_MAX
};
const blobmsg_policy set_policy[__SET_MAX] = {
    {"dial_interval", BLOBMSG_TYPE_INT32},
    {"backup_interval", BLOBMSG_TYPE_INT32},
    {"rebackup_interval", BLOBMSG_TYPE_INT32},
    {"enable", BLOBMSG_TYPE_BOOL},
    {"backup", BLOBMSG_TYPE_BOOL},
    {"debug", BLOBMSG_TYPE_BOOL},
    {"loglevel", BLOBMSG_TYPE_INT32},
};

// A build host may take shorter intervals (MC_DIAL_FLOOR_MS, 10 to 1000: the floor
// of both timers' intervals, and no floor for the re-backup wait), so that its
// tests need not wait a second a cycle.
void take_floor_override(int32_t (&floors)[3]) {
    if (!common::on_build_host()) return;
    const char* v = getenv("MC_DIAL_FLOOR_MS");
    if (!v || !*v) return;
    char* end = nullptr;
    long ms = strtol(v, &end, 10);
    if (*end != '\0' || ms < 10 || ms > DIAL_MIN_INTERVAL_MS) return;
    floors[0] = floors[1] = static_cast<int32_t>(ms);
    floors[2] = 0;
}

int dial_method_set(struct ubus_context*, struct ubus_object* obj, struct ubus_request_data*,
                    const char*, struct blob_attr* msg) {
    _DIAL_CTX* ctx = ctx_of(obj);
    struct blob_attr* tb[__SET_MAX];
    if (!mc_parse_args(set_policy, msg, tb)) return UBUS_STATUS_INVALID_ARGUMENT;
    // An interval below its floor (a timer of 0 or less fires at once, and again at
    // once; a short one floods the module) is refused, and the call changes nothing.
    int32_t floors[] = {DIAL_MIN_INTERVAL_MS, DIAL_MIN_BACKUP_INTERVAL_MS,
                        DIAL_MIN_REBACKUP_INTERVAL_S};
    take_floor_override(floors);
    for (int i : {SET_DIAL_INTERVAL, SET_BACKUP_INTERVAL, SET_REBACKUP_INTERVAL}) {
        if (tb[i] && static_cast<int32_t>(blobmsg_get_u32(tb[i])) < floors[i]) {
            mc_log(MC_LOG_ERR, "mc.dial set: %s must be at least %d\n", set_policy[i].name,
                   floors[i]);
            return UBUS_STATUS_INVALID_ARGUMENT;
        }
    }
    // Intervals take effect when each timer is next armed.
    if (tb[SET_DIAL_INTERVAL])
        ctx->dial_interval = static_cast<int32_t>(blobmsg_get_u32(tb[SET_DIAL_INTERVAL]));
    if (tb[SET_BACKUP_INTERVAL])
        ctx->backup_interval = static_cast<int32_t>(blobmsg_get_u32(tb[SET_BACKUP_INTERVAL]));
    if (tb[SET_REBACKUP_INTERVAL])
        ctx->rebackup_interval = static_cast<int32_t>(blobmsg_get_u32(tb[SET_REBACKUP_INTERVAL]));
    if (tb[SET_ENABLE]) ctx->enabled = blobmsg_get_bool(tb[SET_ENABLE]) ? 1 : 0;
    if (tb[SET_BACKUP]) {
        if (blobmsg_get_bool(tb[SET_BACKUP]))
            dial_backup_sw_on(ctx);
        else
            dial_backup_sw_off(ctx);
    }
    if (tb[SET_DEBUG]) ctx->debug = blobmsg_get_bool(tb[SET_DEBUG]) ? 1 : 0;
    if (tb[SET_LOGLEVEL])
        g_mc_dial_log_level = static_cast<int32_t>(blobmsg_get_u32(tb[SET_LOGLEVEL]));
    return UBUS_STATUS_OK;
}

enum { GET_DIAL_READY, GET_BACKUP_READY, __GET_MAX };
const blobmsg_policy get_policy[__GET_MAX] = {
    {"dial_ready_status", BLOBMSG_TYPE_BOOL},
    {"backup_ready_status", BLOBMSG_TYPE_BOOL},
};

int dial_method_get(struct ubus_context* ubus, struct ubus_object* obj,
                    struct ubus_request_data* req, const char*, struct blob_attr* msg) {
    _DIAL_CTX* ctx = ctx_of(obj);
    struct blob_attr* tb[__GET_MAX];
    if (!mc_parse_args(get_policy, msg, tb)) return UBUS_STATUS_INVALID_ARGUMENT;
    McReply r;
    if (flag(tb[GET_DIAL_READY])) r.i32("dial_ready", dial_backup_ready(ctx) ? 1 : 0);
    if (flag(tb[GET_BACKUP_READY]))
        r.i32("backup_ready",
              dial_backup_supported() && dial_backup_switch_requested() && dial_backup_ready(ctx)
                  ? 1
                  : 0);
    r.send(ubus, req);
    return UBUS_STATUS_OK;
}

enum { PEERBOOK_EVENT_TYPE, __PEERBOOK_MAX };
const blobmsg_policy peerbook_policy[__PEERBOOK_MAX] = {
    {"event_type", BLOBMSG_TYPE_STRING},
};

int dial_method_peerbook_event(struct ubus_context* ubus, struct ubus_object* obj,
                               struct ubus_request_data* req, const char*, struct blob_attr* msg) {
    _DIAL_CTX* ctx = ctx_of(obj);
    struct blob_attr* tb[__PEERBOOK_MAX];
    if (!mc_parse_args(peerbook_policy, msg, tb)) return UBUS_STATUS_INVALID_ARGUMENT;
    hybrid_state_reset(ctx);
    McReply r;
    r.str("event_type", tb[PEERBOOK_EVENT_TYPE] ? blobmsg_get_string(tb[PEERBOOK_EVENT_TYPE]) : "");
    r.i32("error", 0);
    r.send(ubus, req);
    return UBUS_STATUS_OK;
}

const struct ubus_method dial_methods[] = {
    UBUS_METHOD_NOARG("start", dial_method_start),
    UBUS_METHOD_NOARG("stop", dial_method_stop),
    UBUS_METHOD_NOARG("debug", dial_method_debug),
    UBUS_METHOD("get_rt_param", dial_method_get_rt_param, rt_param_policy),
    UBUS_METHOD("set", dial_method_set, set_policy),
    UBUS_METHOD("get", dial_method_get, get_policy),
    UBUS_METHOD("peerbook_event", dial_method_peerbook_event, peerbook_policy),
};

struct ubus_object_type dial_obj_type = UBUS_OBJECT_TYPE("mc_dial", dial_methods);

int ubus_add_dial_obj(_DIAL_CTX* ctx, struct ubus_context* ubus) {
    int ret = ubus_add_object(ubus, &ctx->obj);
    if (ret != 0) {
        mc_log(MC_LOG_ERR, "Failed to add object: %s\n", ubus_strerror(ret));
        return -1;
    }
    ctx->ubus = ubus;
    return 0;
}

}  // namespace

void dial_timer_arm(_DIAL_CTX* ctx) {
    if (!ctx) return;
    ctx->enabled = 1;
    uloop_timeout_set(&ctx->dial_timer, ctx->dial_interval);
}

void dial_timer_cancel(_DIAL_CTX* ctx) {
    if (!ctx) return;
    ctx->enabled = 0;
    uloop_timeout_cancel(&ctx->dial_timer);
}

int dial_role() {
    char v[32] = {0};
    if (mc_uci_get("sysmode.sysmode.mode", v, sizeof v) != 0) return 0;
    if (starts_with(v, "ap")) return 2;
    if (starts_with(v, "router")) return 3;
    return 1;
}

int dial_access_mode() {
    char v[32] = {0};
    if (mc_uci_get("sysmode.sysmode.mode", v, sizeof v) != 0) return 0;
    if (starts_with(v, "ap")) return 2;
    char access[32] = {0};
    if (mc_uci_get("accessmode.accessmode.mode", access, sizeof access) != 0 || access[0] != 'm')
        return 1;
    char support[32] = {0};
    if (mc_uci_get("profile.mobile_5g.support", support, sizeof support, kProfileDir) == 0 &&
        support[0] == 'y')
        return 4;
    return 3;
}

bool dial_ready(_DIAL_CTX* ctx) {
    MP_SimStatus sim{};
    static MP_StatAll all;  // 14 KB: kept off the loop's stack
    memset(&all, 0, sizeof all);
    bool ready = GetSimStatus(&sim) && GetAllStatus(&all) && sim.card_status == 1 &&
                 all.data_switch == 1 && all.reg_state == 1 && all.conn_state == 4;
    if (ctx && (ready ? 1 : 0) != ctx->last_ready) {
        blob_buf b{};
        blob_buf_init(&b, 0);
        blobmsg_add_u8(&b, "ready", ready ? 1 : 0);
        mc_send_event(ctx->ubus, "mc.dial.status", b.head);
        blob_buf_free(&b);
        ctx->last_ready = ready ? 1 : 0;
    }
    return ready;
}

int _get_dial_config(bool* ipv4, bool* ipv6) {
    PROF_STRU prof{};
    if (GetCurrProf(&prof) != 0) {
        mc_log(MC_LOG_DEBUG, "fail to get curr prof\n");
        return -1;
    }
    if (prof.ip_ver > 2) return -1;
    *ipv4 = prof.ip_ver == 0 || prof.ip_ver == 2;
    *ipv6 = prof.ip_ver == 1 || prof.ip_ver == 2;
    mc_log(MC_LOG_DEBUG, "ipv4_enabled: %d ipv6_enabled: %d\n", *ipv4, *ipv6);
    return 0;
}

bool dial_backup_ready(_DIAL_CTX* ctx) {
    if (!dial_ready(ctx)) {
        mc_log(MC_LOG_DEBUG, "dial_ready false\n");
        return false;
    }
    MP_RtParam rt{};
    if (!GetRtParam(&rt)) {
        mc_log(MC_LOG_DEBUG, "GetRtParam false\n");
        return false;
    }
    bool v4 = false, v6 = false;
    if (_get_dial_config(&v4, &v6) != 0) {
        mc_log(MC_LOG_DEBUG, "_get_dial_config false\n");
        return false;
    }
    return true;
}

void dial_cb(struct uloop_timeout* t) {
    _DIAL_CTX* ctx =
        reinterpret_cast<_DIAL_CTX*>(reinterpret_cast<char*>(t) - offsetof(_DIAL_CTX, dial_timer));
    mc_log(MC_LOG_DEBUG, "dial_timer activated at %lu\n",
           static_cast<unsigned long>(mc_uptime_seconds()));
    dial_step(ctx);
    uloop_timeout_set(t, ctx->dial_interval);
}

bool dial_sit_prefix(const char* addr, int prefix_len, char* out, size_t size) {
    in6_addr a{};
    if (!addr || !out || prefix_len < 8 || prefix_len > 64 || prefix_len % 8 != 0 ||
        inet_pton(AF_INET6, addr, &a) != 1)
        return false;
    std::string text;
    char hex[3];
    for (int i = 0; i < prefix_len / 8; ++i) {
        snprintf(hex, sizeof hex, "%02x", a.s6_addr[i]);
        text += hex;
        if (i % 2 == 1) text += ':';
    }
    if (text.size() >= size) return false;
    strcpy_s(out, size, text.c_str());
    return true;
}

int dial_rs_countdown() {
    return g_rs_countdown;
}

void dial_rs_countdown_reset() {
    g_rs_countdown = kRsCountdownStart;
}

_DIAL_CTX* dial_alloc() {
    _DIAL_CTX* ctx = new (std::nothrow) _DIAL_CTX();
    if (!ctx) {
        mc_log(MC_LOG_ERR, "dial calloc failed.\n");
        return nullptr;
    }
    ctx->obj = mc_object("mc.dial", &dial_obj_type, dial_methods);
    ctx->dial_interval = DIAL_DEFAULT_INTERVAL_MS;
    ctx->backup_interval = DIAL_DEFAULT_BACKUP_INTERVAL_MS;
    ctx->rebackup_interval = DIAL_DEFAULT_REBACKUP_INTERVAL_S;
    if (!uci_ifname(ctx->ifname, sizeof ctx->ifname))
        strcpy_s(ctx->ifname, sizeof ctx->ifname, kDefaultIfname);
    ctx->dial_timer.cb = dial_cb;
    ctx->backup_timer.cb = dial_backup_timer_cb;
    ctx->backup_hb_timer.cb = dial_backup_heartbeat_cb;
    return ctx;
}

int dial_start(_DIAL_CTX* ctx, struct ubus_context* ubus) {
    if (!ctx || !ubus) return -1;
    if (ubus_add_dial_obj(ctx, ubus) != 0) return -1;
    int mode = dial_access_mode();
    mc_log(MC_LOG_NOTICE, "mode=%d\n", mode);
    if (mode == 3 || mode == 4) dial_timer_arm(ctx);
    dial_backup_sw_off(ctx);
    if (dial_backup_supported()) {
        mc_log(MC_LOG_NOTICE, "dial backup supported\n");
        dial_set_backup_state(0);
        hybrid_state_set(0);
        if (dial_backup_switch_requested() || hybrid_mesh_enabled()) {
            mc_log(MC_LOG_NOTICE, "dial backup on\n");
            dial_backup_sw_on(ctx);
        }
    }
    return 0;
}

void dial_free(_DIAL_CTX* ctx) {
    // main goes on when the allocation failed: nothing to free then.
    if (!ctx) return;
    hybrid_state_reset(ctx);
    uloop_timeout_cancel(&ctx->dial_timer);
    uloop_timeout_cancel(&ctx->backup_timer);
    uloop_timeout_cancel(&ctx->backup_hb_timer);
    if (ctx->ubus) ubus_remove_object(ctx->ubus, &ctx->obj);
    delete ctx;
}
