#include "mc_dial/mc_hybrid.h"

#include <arpa/inet.h>
#include <json-c/json.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/device_path.h"
#include "libcellsvc/mobile_client.h"
#include "mc_dial/dial_ctx.h"
#include "mc_dial/dial_files.h"
#include "mc_dial/mc_backup.h"
#include "mc_dial/mc_dial.h"
#include "mc_dial/mc_peer_link.h"
#include "mc_dial/mc_uci.h"
#include "mc_mobile/mc_exec.h"
#include "mc_mobile/mc_log.h"

namespace {

constexpr const char kStateFile[] = "/tmp/hybrid_backup_state";
constexpr const char kMsgFile[] = "/tmp/socket6_msg";
constexpr const char kHeartbeatFile[] = "/tmp/socket6_heartbeat";
constexpr const char kDnsFile[] = "/tmp/hybrid_dns";
constexpr const char kLanIpFile[] = "/tmp/hybrid_lan_ip";
constexpr const char kSyncTar[] = "/tmp/sync.tar";
constexpr const char kHybridMac[] = "/proc/hyfi_filter/hybrid_mac";
constexpr const char kBlockListFile[] = "/tmp/channel_block_list_2_4G";
constexpr const char kPeerbookFile[] = "/tmp/peerbook_re_info";
constexpr const char kNoMac[] = "00:00:00:00:00:00";
constexpr uint32_t kTimeoutS = 31;
constexpr uint32_t kFapDownWaitS = 4;
// A message line holds 64 bytes with its end: {"msg":"channel_block_list=<list>"}, "\n", NUL.
constexpr size_t kMaxBlockList = 64 - (sizeof "{\"msg\":\"channel_block_list=\"}" - 1) - 2;
static_assert(kMaxBlockList == 33, "room for the list in a message line");

const char* const kStateNames[] = {"hybrid_disable", "hybrid_enable", "hybrid_mobile_check",
                                   "active_re_done", "app_tre_sync",  "aviliable_recover",
                                   "app_fap_sync"};

uint32_t g_fap_down_stamp = 0;

bool exists(const char* device_file) {
    return access(device_path(device_file).c_str(), F_OK) == 0;
}

void remove_file(const std::string& device_file) {
    unlink(device_path(device_file).c_str());
}

// The transferred files' completion markers.
void clear_marker(const char* device_file) {
    remove_file(std::string(device_file) + ".complete");
}

// The first word of a file, at most `max` characters; false when it is missing.
bool first_word(const char* device_file, size_t max, std::string& word) {
    std::string text;
    if (!dial_read_text(device_file, 4096, text)) return false;
    std::istringstream in(text);
    word.clear();
    in >> word;
    if (word.size() > max) word.resize(max);
    return true;
}

void renew_latency(_DIAL_CTX* ctx) {
    ctx->hybrid_step_stamp = mc_uptime_seconds();
}

void enter_state(_DIAL_CTX* ctx, int state) {
    dial_set_hybrid_state(state);
    uint32_t now = mc_uptime_seconds();
    if (state == HYBRID_ENABLE) ctx->hybrid_enable_stamp = now;
    ctx->hybrid_step_stamp = now;
}

int send_word(_DIAL_CTX* ctx, const char* word) {
    return hybrid_peer.send_msg(ctx, word);
}

int push(_DIAL_CTX* ctx, const char* file) {
    return hybrid_peer.file_push(ctx, file, file);
}

char* deviceid() {
    return mc_uci_get_package_option("hybrid_mesh_settings", nullptr, "deviceid");
}

void write_hybrid_mac(const std::string& mac) {
    dial_write_kernel_file(kHybridMac, mac);
}

// Router command sequences, fixed lines.
void fap_hand_over() {
    system_exec_cmd("route del -net 0.0.0.0");
    system_exec_cmd("mobile_backup ewan_disconnect");
    system_exec_cmd("mobile_backup ewan_disable_dftroute");
    system_exec_cmd("mobile_backup ewan_disable_dns");
    system_exec_cmd("mobile_backup ewan_disable_lanv6");
    system_exec_cmd("mobile_backup ewan_connect");
    system_exec_cmd("duoctl clean_2_4G_channel_block_list");
    dial_write_file("/tmp/ewan_connected", "0\n");
    system_exec_cmd("ip route flush cache");
}

void fap_return() {
    system_exec_cmd("route del -net 0.0.0.0");
    system_exec_cmd("mobile_backup ewan_recovered");
    system_exec_cmd("mobile_backup ewan_enable_dftroute");
    system_exec_cmd("mobile_backup ewan_enable_dns");
    system_exec_cmd("mobile_backup ewan_enable_lanv6");
    system_exec_cmd("mobile_backup update_dftroute");
    system_exec_cmd("duoctl update_dns");
    system_exec_cmd("ip route flush cache");
}

void tre_take_over(_DIAL_CTX* ctx) {
    system_exec_cmd("mobile_backup mobile_enable_connectable");
    system_exec_args({"ifconfig", ctx->ifname, "up"});
    dial_timer_arm(ctx);
    system_exec_cmd("mobile_connect");
    system_exec_cmd("ip route flush cache");
}

void tre_release(_DIAL_CTX* ctx) {
    dial_timer_cancel(ctx);
    system_exec_cmd("mobile_backup mobile_disable_connectable");
    system_exec_cmd("mobile_disconnect");
    system_exec_cmd("ip route flush cache");
}

// "ubus call peerbook get_re_info" into its file, then the member of this
// mesh's device id.
int peerbook_member(const char* member, bool empty_first, std::string& value) {
    if (empty_first) dial_write_file(kPeerbookFile, "");
    std::string out;
    system_exec_output({"ubus", "call", "peerbook", "get_re_info"}, out);
    dial_write_file(kPeerbookFile, out);
    char* id = deviceid();
    if (!id || !*id) {
        free(id);
        mc_log(MC_LOG_ERR, "=== get hybrid_dev_id fail\n");
        return -1;
    }
    std::string dev_id = id;
    free(id);
    std::string text;
    dial_read_text(kPeerbookFile, 1 << 20, text);
    return peerbook_lookup(text, dev_id, member, value);
}

}  // namespace

int peerbook_lookup(const std::string& text, const std::string& dev_id, const char* member,
                    std::string& value) {
    json_tokener* tok = json_tokener_new();
    json_object* root =
        tok ? json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size())) : nullptr;
    if (tok) json_tokener_free(tok);
    if (!root) {
        mc_log(MC_LOG_ERR, "=== get json from /tmp/peerbook_re_info fail\n");
        return -1;
    }
    int rc = -1;
    json_object *re = nullptr, *field = nullptr;
    if (!json_object_is_type(root, json_type_object) ||
        !json_object_object_get_ex(root, dev_id.c_str(), &re) ||
        !json_object_is_type(re, json_type_object)) {
        mc_log(MC_LOG_ERR, "=== get re_info from /tmp/peerbook_re_info fail, dev_id:%s\n",
               dev_id.c_str());
    } else if (!json_object_object_get_ex(re, member, &field)) {
        mc_log(MC_LOG_ERR, "=== get %s field from /tmp/peerbook_re_info fail, dev_id:%s\n", member,
               dev_id.c_str());
    } else if (!json_object_is_type(field, json_type_string)) {
        mc_log(MC_LOG_ERR, "=== get %s string from /tmp/peerbook_re_info fail, dev_id:%s\n", member,
               dev_id.c_str());
    } else {
        value = json_object_get_string(field);
        rc = 0;
    }
    json_object_put(root);
    return rc;
}

bool check_TargetRE_enable() {
    std::string ident;
    if (!first_word("/tmp/fwident-device-id", 47, ident)) {
        mc_log(MC_LOG_ERR, "open /tmp/fwident-device-id error\n");
        return false;
    }
    char* devid = deviceid();
    bool match = devid && *devid && ident.find(devid) != std::string::npos;
    free(devid);
    return match;
}

int hybrid_check_mode() {
    switch (dial_role()) {
        case 3:
            return 3;
        case 1:
            return check_TargetRE_enable() ? 2 : 1;
        default:
            return 0;
    }
}

bool hybrid_is_fap() {
    return hybrid_check_mode() == 3;
}

bool hybridmesh_support() {
    char* enable = mc_uci_get_package_option("hybrid_mesh_settings", "info", "enable");
    bool on = enable && strstr(enable, "true") != nullptr;
    free(enable);
    return on;
}

bool hybrid_mesh_enabled() {
    return hybridmesh_support();
}

int hybrid_mode() {
    return hybrid_check_mode();
}

int hybrid_state() {
    return dial_get_hybrid_state();
}

void hybrid_state_set(int state) {
    dial_set_hybrid_state(state);
}

const char* dial_hybrid_state_to_str(int state) {
    if (state < 0 || state > HYBRID_APP_FAP_SYNC) {
        mc_log(MC_LOG_ERR, "=== ERROR STATE :%d\n", state);
        return "unknow";
    }
    return kStateNames[state];
}

int dial_hybrid_str_to_state(const char* text) {
    for (int s = 0; s <= HYBRID_APP_FAP_SYNC; ++s)
        if (text && strncmp(text, kStateNames[s], strlen(kStateNames[s])) == 0) return s;
    mc_log(MC_LOG_ERR, "=== ERROR STATE STR:%s\n", text ? text : "");
    return HYBRID_DISABLE;
}

void dial_set_hybrid_state(int state) {
    const char* name = dial_hybrid_state_to_str(state);
    mc_log(MC_LOG_INFO, "dial_set_hybrid_backup_state: %s\n", name);
    MC_CONSOLE("dial_set_hybrid_backup_state: %s\n", name);
    dial_write_file(kStateFile, std::string(name) + "\n");
}

int dial_get_hybrid_state() {
    std::string word;
    if (!first_word(kStateFile, 127, word)) return HYBRID_DISABLE;
    return dial_hybrid_str_to_state(word.c_str());
}

int getMsg(std::string& msg) {
    if (!first_word(kMsgFile, 127, msg)) {
        msg = "null";
        return -1;
    }
    mc_log(MC_LOG_DEBUG, "get message: %s\n", msg.c_str());
    return 0;
}

void hybrid_consume_msg() {
    remove_file(kMsgFile);
}

bool hybrid_valid_ipv4(const std::string& text) {
    in_addr a;
    return text.size() <= 15 && inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool hybrid_valid_mac(const std::string& text) {
    if (text.size() != 17) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool sep = i % 3 == 2;
        if (sep ? text[i] != ':' : !isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

bool hybrid_valid_channel_list(const std::string& text) {
    if (text == "0") return true;
    if (text.empty() || text.size() > kMaxBlockList) return false;
    size_t digits = 0;
    for (char c : text) {
        if (c == ',') {
            if (digits == 0) return false;
            digits = 0;
        } else if (isdigit(static_cast<unsigned char>(c)) && digits < 3) {
            ++digits;
        } else {
            return false;
        }
    }
    return digits > 0;
}

int get_tre_ip_from_peerbook(std::string& ip) {
    std::string v;
    if (peerbook_member("ip", true, v) != 0) return -1;
    if (!hybrid_valid_ipv4(v)) {
        char* id = deviceid();
        mc_log(MC_LOG_ERR,
               "=== get ip string from /tmp/peerbook_re_info fail, dev_id:%s, not a valid ip\n",
               id ? id : "");
        free(id);
        return -1;
    }
    ip = v;
    return 0;
}

int get_tre_mac_from_peerbook(std::string& mac) {
    std::string v;
    if (peerbook_member("mac", false, v) != 0) return -1;
    // The directory's MAC reaches the filter file: only the plain form.
    if (!hybrid_valid_mac(v)) {
        mc_log(MC_LOG_ERR, "=== peerbook mac is not a valid mac\n");
        return -1;
    }
    mac = v;
    return 0;
}

int get_tre_mac(std::string& mac) {
    if (get_tre_mac_from_peerbook(mac) == 0) return 0;
    mc_log(MC_LOG_ERR, "[error] get_tre_mac_from_peerbook fail, using lagecy way\n");
    char* id = deviceid();
    char* hyphen = id && *id ? mc_uci_get_package_option("bind_device_list", id, "mac") : nullptr;
    free(id);
    std::string v = hyphen ? hyphen : "";
    free(hyphen);
    for (char& c : v)
        c = c == '-' ? ':' : static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (!hybrid_valid_mac(v)) return -1;
    mac = v;
    return 0;
}

int fap_get_lan_ip(std::string& ip) {
    if (get_tre_ip_from_peerbook(ip) == 0) return 0;
    mc_log(MC_LOG_ERR, "[error] get_tre_ip_from_peerbook fail, using lagecy way\n");
    std::string v;
    if (!first_word(kLanIpFile, 127, v)) {
        mc_log(MC_LOG_ERR, "=== /tmp/tre_ip read faild\n");
        return -1;
    }
    if (!hybrid_valid_ipv4(v)) {
        mc_log(MC_LOG_ERR, "=== fap_get_lan_ip fial, not a valid ip\n");
        return -1;
    }
    ip = v;
    return 0;
}

int tre_get_lan_ip(std::string& ip) {
    std::string v;
    if (!first_word(kLanIpFile, 127, v) || !hybrid_valid_ipv4(v)) return -1;
    ip = v;
    return 0;
}

int get_2_4G_channel_block_list(std::string& list) {
    if (!first_word(kBlockListFile, 127, list)) {
        mc_log(MC_LOG_ERR, "===  %s read faild\n", kBlockListFile);
        return -1;
    }
    return 0;
}

bool hybrid_latency_timer_timeout(_DIAL_CTX* ctx) {
    if (mc_uptime_seconds() - ctx->hybrid_step_stamp < kTimeoutS) return false;
    mc_log(MC_LOG_INFO, "=== latency timer timeout\n");
    return true;
}

bool hybrid_peer_heartbeat_timer_timeout(_DIAL_CTX* ctx) {
    if (mc_uptime_seconds() - ctx->heartbeat_stamp < kTimeoutS) return false;
    mc_log(MC_LOG_INFO, "=== peer heartbeat timer timeout\n");
    return true;
}

void hybrid_peer_heartbeat_timer_reset(_DIAL_CTX* ctx) {
    ctx->heartbeat_stamp = mc_uptime_seconds();
}

void hybrid_set_fap_down_stamp(uint32_t seconds) {
    g_fap_down_stamp = seconds;
}

namespace {

bool rt_param_status_init(_DIAL_CTX* ctx) {
    if (dial_backup_ready(ctx) && GetRtParam(&ctx->rt_param)) return true;
    mc_log(MC_LOG_ERR, "=== dial_get_rtparam fail\n");
    return false;
}

// The LAN address "duoctl get_lan_ip" prints; "" when it prints none.
std::string printed_lan_ip() {
    std::string out, word;
    system_exec_output({"duoctl", "get_lan_ip"}, out);
    std::istringstream(out) >> word;
    return hybrid_valid_ipv4(word) ? word : "";
}

bool hybrid_lan_ip_init(_DIAL_CTX* ctx) {
    std::string ip = printed_lan_ip();
    mc_log(MC_LOG_DEBUG, "lan ip: %s\n", ip.empty() ? "error" : ip.c_str());
    if (ip.empty()) return false;
    snprintf(ctx->lan_addr, sizeof ctx->lan_addr, "%s", ip.c_str());
    mc_log(MC_LOG_INFO, "=== lan ip init: %s\n", ctx->lan_addr);
    return true;
}

}  // namespace

int route_info_init(_DIAL_CTX* ctx) {
    if (!rt_param_status_init(ctx) || !hybrid_lan_ip_init(ctx)) {
        mc_log(MC_LOG_ERR, "=== route info init error\n");
        return -1;
    }
    return 0;
}

bool route_info_changed(_DIAL_CTX* ctx) {
    if (!dial_backup_ready(ctx)) {
        mc_log(MC_LOG_NOTICE, "=== mobile dial is not ready\n");
        return true;
    }
    std::string ip = printed_lan_ip();
    if (ip != ctx->lan_addr) {
        mc_log(MC_LOG_NOTICE, "=== lan ip changed: %s -> %s\n", ctx->lan_addr, ip.c_str());
        mc_log(MC_LOG_NOTICE, "=== LAN IP changed\n");
        return true;
    }
    MP_RtParam fresh{};
    // A read that fails counts as unchanged.
    if (GetRtParam(&fresh) && memcmp(&fresh, &ctx->rt_param, sizeof fresh) != 0) {
        mc_log(MC_LOG_NOTICE, "=== mobile dial DNS changed\n");
        return true;
    }
    return false;
}

void hybrid_fap_switch(_DIAL_CTX* ctx, int s) {
    bool online = dial_wan_online();
    mc_log(MC_LOG_DEBUG, "backup_process online: %d backup_state: %d\n", online, s);
    mc_log(MC_LOG_INFO, "FAP SWITCH state=%s\n", dial_hybrid_state_to_str(s));
    std::string msg;
    uint32_t now = mc_uptime_seconds();
    switch (s) {
        case HYBRID_DISABLE:
            mc_log(MC_LOG_DEBUG, "backup should not enter disabled state.\n");
            return;
        case HYBRID_ENABLE:
            if (online) return;
            if (now - ctx->hybrid_enable_stamp < static_cast<uint32_t>(ctx->rebackup_interval))
                return;
            if (send_word(ctx, "ewan_offline") == 0) enter_state(ctx, HYBRID_MOBILE_CHECK);
            return;
        case HYBRID_MOBILE_CHECK:
            getMsg(msg);
            if (msg != "mobile_backup_check") {
                if (online) {
                    mc_log(MC_LOG_NOTICE, "=== ewan online, reset hybrid mesh status\n");
                    hybrid_state_reset(ctx);
                }
                return;
            }
            fap_hand_over();
            if (send_word(ctx, "fap_backup_down") != 0) return;
            hybrid_consume_msg();
            clear_marker(kDnsFile);
            clear_marker(kLanIpFile);
            enter_state(ctx, HYBRID_ACTIVE_RE_DONE);
            return;
        case HYBRID_ACTIVE_RE_DONE: {
            getMsg(msg);
            if (msg != "mobile_backup") return;
            std::string mac, ip;
            if (get_tre_mac(mac) != 0 || fap_get_lan_ip(ip) != 0) {
                mc_log(MC_LOG_NOTICE, "=== tre lan ip not ready, reset hybrid mesh status\n");
                hybrid_state_reset(ctx);
                return;
            }
            system_exec_args({"duoctl", "fap_load_tre_network_config", ip});
            write_hybrid_mac(mac);
            if (send_word(ctx, "net_info_sync") != 0) return;
            hybrid_consume_msg();
            clear_marker(kSyncTar);
            remove_file(kSyncTar);
            system_exec_cmd("duoctl mobile_app_service_down");
            enter_state(ctx, HYBRID_APP_TRE_SYNC);
            return;
        }
        case HYBRID_APP_TRE_SYNC:
            getMsg(msg);
            if (msg != "sync_app_tre") return;
            if (!exists(kSyncTar)) system_exec_cmd("duoctl mobile_app_data_pack sync.tar");
            if (!exists(kSyncTar) || push(ctx, kSyncTar) != 0 ||
                send_word(ctx, "tre_sync_over") != 0)
                return;
            clear_marker(kDnsFile);
            clear_marker(kLanIpFile);
            hybrid_consume_msg();
            system_exec_cmd("duoctl notify_hybrid_backup_on &");
            enter_state(ctx, HYBRID_AVILIABLE_RECOVER);
            return;
        case HYBRID_AVILIABLE_RECOVER:
            getMsg(msg);
            if (mobile_backup_prints_true("ewan_is_reconnected")) {
                mc_log(MC_LOG_DEBUG, "fap_backup_ewan_reconnected\n");
                system_exec_cmd("ubus call statlink backup");
                if (dial_read_number("/tmp/ewan_connected", 0) == 1) {
                    system_exec_cmd("duoctl dns_sync");
                    fap_return();
                    system_exec_cmd("duoctl collect_lan_ip");
                    if (push(ctx, kDnsFile) == 0 && push(ctx, kLanIpFile) == 0 &&
                        send_word(ctx, "ewan_recovered") == 0) {
                        clear_marker(kSyncTar);
                        remove_file(kSyncTar);
                        system_exec_cmd("duoctl link_resolv_conf");
                        enter_state(ctx, HYBRID_APP_FAP_SYNC);
                    }
                    mc_log(MC_LOG_NOTICE, "fap_backup_ewan_recovered\n");
                }
            }
            if (msg.compare(0, 19, "channel_block_list=") == 0) {
                std::string list = msg.substr(19);
                mc_log(MC_LOG_INFO, "get_2_4G_channel_block_list %s\n", list.c_str());
                if (hybrid_valid_channel_list(list)) {
                    dial_write_file("/tmp/test_channel_block_list", list);
                    system_exec_args({"duoctl", "apply_2_4G_channel_block_list", list});
                } else {
                    mc_log(MC_LOG_ERR, "=== channel block list is not a list, not applied\n");
                }
                hybrid_consume_msg();
            }
            return;
        case HYBRID_APP_FAP_SYNC:
            getMsg(msg);
            if (msg == "mobile_off") {
                std::string mac;
                get_tre_mac(mac);
                if (send_word(ctx, "sync_app_fap") == 0) {
                    write_hybrid_mac(kNoMac);
                    remove_file(kSyncTar);
                    remove_file(std::string(kSyncTar) + ".complete");
                    hybrid_consume_msg();
                }
            } else if (msg == "fap_sync_over") {
                system_exec_cmd("duoctl mobile_app_data_unpack sync.tar");
                system_exec_cmd("duoctl mobile_app_service_up");
                hybrid_consume_msg();
                system_exec_cmd("duoctl notify_hybrid_backup_off &");
                enter_state(ctx, HYBRID_ENABLE);
            }
            return;
        default:
            mc_log(MC_LOG_ERR, "STATE_ERROR=%d\n", s);
            return;
    }
}

void hybrid_tre_switch(_DIAL_CTX* ctx, int s) {
    std::string msg;
    uint32_t now = mc_uptime_seconds();
    mc_log(MC_LOG_INFO, "TRE SWITCH state=%s\n", dial_hybrid_state_to_str(s));
    switch (s) {
        case HYBRID_DISABLE:
            mc_log(MC_LOG_INFO, "backup should not enter disabled state.\n");
            return;
        case HYBRID_ENABLE:
            getMsg(msg);
            if (msg != "ewan_offline") return;
            hybrid_consume_msg();
            enter_state(ctx, HYBRID_MOBILE_CHECK);
            return;
        case HYBRID_MOBILE_CHECK:
            if (!dial_backup_ready(ctx)) {
                mc_log(MC_LOG_INFO, "mobile backup is not ready\n");
                return;
            }
            if (send_word(ctx, "mobile_backup_check") != 0) return;
            clear_marker(kDnsFile);
            clear_marker(kLanIpFile);
            enter_state(ctx, HYBRID_ACTIVE_RE_DONE);
            return;
        case HYBRID_ACTIVE_RE_DONE:
            getMsg(msg);
            if (msg == "fap_backup_down") {
                hybrid_consume_msg();
                tre_take_over(ctx);
                g_fap_down_stamp = now;
            } else if (msg == "null" && now - g_fap_down_stamp >= kFapDownWaitS) {
                system_exec_cmd("duoctl get_lte_dns");
                system_exec_cmd("duoctl collect_lan_ip");
                // The pushes answer the FAP's lines meanwhile: a word that came
                // with them (its "fap_backup_down") is handled first, or the
                // FAP's answer to "mobile_backup" would take its slot.
                std::string arrived;
                if (push(ctx, kDnsFile) == 0 && push(ctx, kLanIpFile) == 0 &&
                    getMsg(arrived) != 0 && send_word(ctx, "mobile_backup") == 0) {
                    g_fap_down_stamp = now;
                    clear_marker(kSyncTar);
                    remove_file(kSyncTar);
                }
            } else if (msg == "net_info_sync" && now - g_fap_down_stamp >= kFapDownWaitS) {
                std::string mac, ip;
                if (get_tre_mac(mac) != 0 || tre_get_lan_ip(ip) != 0) {
                    mc_log(MC_LOG_ERR, "=== tre mac or lan ip not ready\n");
                    return;
                }
                system_exec_args({"route", "del", "default", "gw", ip});
                system_exec_args({"duoctl", "tre_add_dns", ip});
                write_hybrid_mac(mac);
                if (route_info_init(ctx) != 0) return;
                if (send_word(ctx, "sync_app_tre") != 0) return;
                enter_state(ctx, HYBRID_APP_TRE_SYNC);
                hybrid_consume_msg();
            }
            return;
        case HYBRID_APP_TRE_SYNC:
            getMsg(msg);
            if (msg != "tre_sync_over") return;
            system_exec_cmd("duoctl mobile_app_data_unpack sync.tar");
            system_exec_cmd("duoctl mobile_app_service_up");
            hybrid_consume_msg();
            clear_marker(kDnsFile);
            clear_marker(kLanIpFile);
            enter_state(ctx, HYBRID_AVILIABLE_RECOVER);
            return;
        case HYBRID_AVILIABLE_RECOVER: {
            getMsg(msg);
            std::string ip;
            bool have_ip = tre_get_lan_ip(ip) == 0;
            // A pass that handled the FAP's word ends with it: the block-list send
            // would take the FAP's one message slot, the route watch would reset
            // the state just written.
            if (msg == "ewan_recovered") {
                std::string mac;
                get_tre_mac(mac);
                tre_release(ctx);
                system_exec_cmd("duoctl tre_reload_network_config");
                if (have_ip) system_exec_args({"duoctl", "fap_load_tre_network_config", ip});
                if (send_word(ctx, "mobile_off") == 0) {
                    hybrid_consume_msg();
                    system_exec_cmd("duoctl del_dns");
                    write_hybrid_mac(kNoMac);
                    system_exec_cmd("duoctl mobile_app_service_down");
                    enter_state(ctx, HYBRID_APP_FAP_SYNC);
                }
                return;
            }
            if (msg == "ewan_offline") {
                tre_release(ctx);
                system_exec_cmd("duoctl mobile_app_service_down");
                enter_state(ctx, HYBRID_MOBILE_CHECK);
                return;
            }
            std::string list;
            if (exists(kBlockListFile) && get_2_4G_channel_block_list(list) == 0) {
                mc_log(MC_LOG_INFO, "get_2_4G_channel_block_list %s\n", list.c_str());
                if (!hybrid_valid_channel_list(list)) {
                    mc_log(MC_LOG_ERR, "=== channel block list is not a list, not sent\n");
                } else if (send_word(ctx, ("channel_block_list=" + list).c_str()) == 0) {
                    remove_file(kBlockListFile);
                }
            }
            if (route_info_changed(ctx)) {
                hybrid_state_reset(ctx);
                mc_log(MC_LOG_NOTICE, "=== route info changed, recover right now\n");
            }
            return;
        }
        case HYBRID_APP_FAP_SYNC:
            getMsg(msg);
            if (msg != "sync_app_fap") return;
            if (!exists(kSyncTar)) system_exec_cmd("duoctl mobile_app_data_pack sync.tar");
            if (exists(kSyncTar) && push(ctx, kSyncTar) == 0 &&
                send_word(ctx, "fap_sync_over") == 0) {
                hybrid_consume_msg();
                remove_file(kSyncTar);
                enter_state(ctx, HYBRID_ENABLE);
            }
            return;
        default:
            return;
    }
}

void hybrid_backup_process(_DIAL_CTX* ctx) {
    int s = dial_get_hybrid_state();
    switch (hybrid_check_mode()) {
        case 3:
            hybrid_fap_switch(ctx, s);
            mc_log(MC_LOG_DEBUG, "hybrid_fap_switch running...\n");
            return;
        case 2:
            hybrid_tre_switch(ctx, s);
            mc_log(MC_LOG_DEBUG, "hybrid_TRE_switch running...\n");
            return;
        default:
            mc_log(MC_LOG_NOTICE, "is not support state change\n");
            return;
    }
}

namespace {

void side_heartbeat(_DIAL_CTX* ctx, bool fap) {
    int s = dial_get_hybrid_state();
    std::string word;
    int peer = first_word(kHeartbeatFile, 127, word) ? dial_hybrid_str_to_state(word.c_str())
                                                     : HYBRID_DISABLE;
    bool peer_gone = hybrid_peer_heartbeat_timer_timeout(ctx);
    mc_log(MC_LOG_DEBUG,
           fap ? "FAP HEARTBEAT, self:%s, peer:%s\n" : "TRE HEARTBEAT, self:%s, peer:%s\n",
           dial_hybrid_state_to_str(s), dial_hybrid_state_to_str(peer));
    hybrid_peer.send_heartbeat(ctx, dial_hybrid_state_to_str(s));
    bool steady = s == HYBRID_DISABLE || s == HYBRID_ENABLE || s == HYBRID_AVILIABLE_RECOVER;
    if (!peer_gone && steady && s == peer) {
        renew_latency(ctx);
        return;
    }
    if (peer_gone || hybrid_latency_timer_timeout(ctx)) {
        if (fap)
            hybrid_fap_state_reset(ctx, s);
        else
            hybrid_tre_state_reset(ctx, s);
    }
}

// Back in hybrid_enable after a reset from a running exchange.
void reset_to_enable(_DIAL_CTX* ctx) {
    enter_state(ctx, HYBRID_ENABLE);
    hybrid_consume_msg();
}

}  // namespace

void hybrid_fap_heartbeat(_DIAL_CTX* ctx) {
    side_heartbeat(ctx, true);
}

void hybrid_tre_heartbeat(_DIAL_CTX* ctx) {
    side_heartbeat(ctx, false);
}

void hybrid_heartbeat_process(_DIAL_CTX* ctx) {
    switch (hybrid_check_mode()) {
        case 3:
            hybrid_fap_heartbeat(ctx);
            return;
        case 2:
            hybrid_tre_heartbeat(ctx);
            return;
        default:
            return;
    }
}

void hybrid_fap_state_reset(_DIAL_CTX* ctx, int s) {
    if (s < HYBRID_MOBILE_CHECK || s > HYBRID_APP_FAP_SYNC) return;
    mc_log(MC_LOG_NOTICE, "FAP HEARTBEAT state recover\n");
    if (s >= HYBRID_ACTIVE_RE_DONE) fap_return();
    if (s >= HYBRID_AVILIABLE_RECOVER) {
        system_exec_cmd("duoctl mobile_app_service_up");
        system_exec_cmd("duoctl dns_sync");
        system_exec_cmd("duoctl notify_hybrid_backup_off &");
    }
    reset_to_enable(ctx);
    system_exec_cmd("duoctl link_resolv_conf");
}

void hybrid_tre_state_reset(_DIAL_CTX* ctx, int s) {
    if (s < HYBRID_MOBILE_CHECK || s > HYBRID_APP_FAP_SYNC) return;
    mc_log(MC_LOG_NOTICE, "TRE HEARTBEAT state recover\n");
    tre_release(ctx);
    if (s >= HYBRID_AVILIABLE_RECOVER) system_exec_cmd("duoctl mobile_app_service_down");
    reset_to_enable(ctx);
}

void hybrid_state_reset(_DIAL_CTX* ctx) {
    if (!ctx) return;
    int s = dial_get_hybrid_state();
    mc_log(MC_LOG_NOTICE, "[hybrid] dial free, recover hybrid mesh status from %s\n",
           dial_hybrid_state_to_str(s));
    if (s == HYBRID_DISABLE) return;
    if (hybrid_is_fap())
        hybrid_fap_state_reset(ctx, s);
    else
        hybrid_tre_state_reset(ctx, s);
}
