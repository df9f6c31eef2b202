// Hybrid-mesh backup: a main router (FAP) uses the mobile link of a satellite
// (TRE) while its own Ethernet WAN is down. The role, the states and their file,
// the two sides' steps, the heartbeats with their time-outs and the resets.
#pragma once

#include <cstdint>
#include <string>

struct _DIAL_CTX;

// 3 FAP (role 3), 2 TRE (role 1 and check_TargetRE_enable), 1 other role-1
// routers, 0 roles 0 and 2.
int hybrid_check_mode();
bool hybrid_is_fap();
// The first word of /tmp/fwident-device-id holds the "deviceid" option of the
// first hybrid_mesh_settings section.
bool check_TargetRE_enable();
// hybrid_mesh_settings.info.enable contains "true".
bool hybridmesh_support();

// States 0 "hybrid_disable" to 6 "app_fap_sync".
enum {
    HYBRID_DISABLE,
    HYBRID_ENABLE,
    HYBRID_MOBILE_CHECK,
    HYBRID_ACTIVE_RE_DONE,
    HYBRID_APP_TRE_SYNC,
    HYBRID_AVILIABLE_RECOVER,
    HYBRID_APP_FAP_SYNC,
};
// "unknow" outside 0 to 6.
const char* dial_hybrid_state_to_str(int state);
// 0 for a text that names no state.
int dial_hybrid_str_to_state(const char* text);
// /tmp/hybrid_backup_state: the state's name; a missing file is state 0.
void dial_set_hybrid_state(int state);
int dial_get_hybrid_state();

// The last peer message (/tmp/socket6_msg), "null" and -1 when none waits.
int getMsg(std::string& msg);
void hybrid_consume_msg();

// Peer values that reach commands and files.
bool hybrid_valid_ipv4(const std::string& text);
bool hybrid_valid_mac(const std::string& text);
// Channel numbers joined by ",", or the single "0".
bool hybrid_valid_channel_list(const std::string& text);

// The string member of the device's object in the peer directory's JSON text: 0 or -1.
int peerbook_lookup(const std::string& text, const std::string& dev_id, const char* member,
                    std::string& value);
// The peer directory (ubus peerbook get_re_info) and the lagecy files; 0 or -1.
int get_tre_ip_from_peerbook(std::string& ip);
int get_tre_mac_from_peerbook(std::string& mac);
int get_tre_mac(std::string& mac);
int fap_get_lan_ip(std::string& ip);
int tre_get_lan_ip(std::string& ip);
int get_2_4G_channel_block_list(std::string& list);

// 31 s since the latency stamp / the last peer heartbeat.
bool hybrid_latency_timer_timeout(_DIAL_CTX* ctx);
bool hybrid_peer_heartbeat_timer_timeout(_DIAL_CTX* ctx);
void hybrid_peer_heartbeat_timer_reset(_DIAL_CTX* ctx);

// The TRE's route snapshot: 0 when taken; changed when the dial is no longer
// ready, the LAN address or the runtime parameters differ.
int route_info_init(_DIAL_CTX* ctx);
bool route_info_changed(_DIAL_CTX* ctx);

// One pass of this router's side (backup timer) and its heartbeat (backup
// heartbeat timer).
void hybrid_backup_process(_DIAL_CTX* ctx);
void hybrid_fap_switch(_DIAL_CTX* ctx, int state);
void hybrid_tre_switch(_DIAL_CTX* ctx, int state);
void hybrid_heartbeat_process(_DIAL_CTX* ctx);
void hybrid_fap_heartbeat(_DIAL_CTX* ctx);
void hybrid_tre_heartbeat(_DIAL_CTX* ctx);
void hybrid_fap_state_reset(_DIAL_CTX* ctx, int state);
void hybrid_tre_state_reset(_DIAL_CTX* ctx, int state);
// The "fap_backup_down" stamp of the TRE (tests).
void hybrid_set_fap_down_stamp(uint32_t seconds);
