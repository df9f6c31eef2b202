// Records of the mobile-service client library. The caller owns every record.
//
// The layouts are part of the device interface (celltool and mobilectl read fields at
// fixed byte offsets), so each one is checked below. None of them holds a pointer,
// so the same layout holds on the 32-bit targets and on a 64-bit build host.
#pragma once

#include <cstddef>
#include <cstdint>

// Called once a member has its answer (or gave up); every caller passes none.
struct MP_CbParam {
    void (*fn)(void* user, bool ok);
    void* user;
};

// Result record of a setter: result word 0 is success.
struct MP_Ret {
    int32_t result;
};

// Card state: -2 invalid, -1 init, 0 absent, 1 present, 2 error.
// PIN state: -1 invalid, 0 unknown, 1 enabled not verified, 2 enabled and verified,
// 3 disabled, 4 blocked (PUK needed), 5 permanently blocked.
struct MP_SimStatus {
    int32_t card_status;
    int32_t pin_status;
};

struct MP_PinStatus {
    int32_t puk_times;
    int32_t pin_times;
};

struct MP_SimICCID {
    uint8_t valid;
    char iccid[31];
};

struct MP_SimIMSI {
    uint8_t valid;
    char imsi[31];
};

struct MP_SimNumber {
    uint8_t valid;
    char number[63];
};

struct MP_SimLock {
    uint8_t enable;  // 1 lock (PIN required), 0 unlock
    char pin[9];
};

struct MP_ChangePin {
    char old_pin[9];
    char new_pin[9];
};

struct MP_SimPuk {
    char puk[9];
    char new_pin[9];
};

struct MP_SoftVersion {
    char version[64];
};

struct MP_SmsOutbox {
    int32_t index;  // -1: a new message
    char number[32];
    char reserved[32];  // left 0
    int32_t send_time;
    char content[2048];
};

struct MP_SmsSendResp {
    int32_t result;  // 0 success
    int32_t msg_id;
};

struct MP_UssdMsg {
    char text[160];
};

struct MP_MtUssdStrType {
    char text[512];
};

// The reply buffer of smsHandler.
#define MP_SMS_REPLY_MAX 20480

struct MP_VoiceCall {
    char number[82];
};

struct MP_SendAtcmd {
    char cmd[256];
};

struct MP_GetResult {
    char text[4096];
};

// IPv4 texts of 16 bytes, IPv6 texts of 40 bytes. The IPv6 gateway is ours: it sits
// between the prefix and the name servers so that both the named fields and their
// offsets hold.
struct MP_RtParam {
    char ipv4_addr[16];
    char ipv4_mask[16];
    char ipv4_gateway[16];
    char ipv4_dns1[16];
    char ipv4_dns2[16];
    int32_t ipv4_mtu;
    char ipv6_addr[40];
    char ipv6_prefix[40];
    char ipv6_gateway[40];
    char ipv6_dns1[40];
    char ipv6_dns2[40];
    int32_t ipv6_mtu;
};

struct MP_PktStat {
    uint64_t tx_bytes;
    uint64_t rx_bytes;
};

struct MP_RegStat {
    int32_t
        reg_stat;  // -1 invalid, 0 not registered, 1 registered, 2 searching, 3 denied, 4 unknown
};

// Profile of a data connection.
struct PROF_STRU {
    char pkg_name[32];
    char prof_name[168];
    uint8_t ip_ver;    // 0 IPv4, 1 IPv6, 2 both
    uint8_t apn_type;  // 0 static, 1 dynamic
    char apn_name[32];
    char user_name[64];
    char password[64];
    uint8_t auth_type;  // 0 none, 1 PAP, 2 CHAP
};

#define PROF_LIST_MAX 40

struct PROF_LIST {
    PROF_STRU prof[PROF_LIST_MAX];
    int32_t isp_count;
    int32_t total_count;
    int32_t active_index;
};

struct MP_StatAll {
    int32_t data_switch;  // 1 on
    int32_t roam_switch;
    int32_t conn_state;  // -1 invalid, 0 disabled, 1 disconnected, 2 connecting, 3 disconnecting, 4
                         // connected
    int32_t pref_net;  // -1 invalid, 0 2G, 1 3G, 2 4G only, 3 auto 4G preferred, 4 5G only, 5 auto
                       // 5G preferred
    int32_t net_sel_mode;  // 0 automatic, 1 manual
    int32_t reg_state;     // as MP_RegStat
    PROF_LIST prof_list;
};

// One configuration change: a valid byte at the start of its word, then the value.
struct MP_CfgAll {
    int32_t reserved0;
    uint8_t data_switch_valid;
    uint8_t pad1[3];
    int32_t data_switch;
    uint8_t roam_switch_valid;
    uint8_t pad3[3];
    int32_t roam_switch;
    int32_t reserved[92];
    uint8_t pref_net_valid;
    uint8_t pad97[3];
    int32_t pref_net;
};

struct MP_NetSel {
    int32_t mode;  // 0 automatic, 1 manual, -1 no answer
    uint32_t mcc;
    uint32_t mnc;
    int32_t reserved[8];
};

struct MP_MobileCode {
    uint32_t mcc;
    uint32_t mnc;
};

struct MP_NetEntry {
    char name[32];
    uint32_t mcc;
    uint32_t mnc;
    int32_t status;  // 0 unknown, 1 available, 2 current, 3 forbidden
    int32_t act;     // access technology as +COPS gives it
    char reserved[12];
};

#define MP_NET_ENTRY_MAX 40

// Scan states of the network and band scans.
#define MP_SCAN_STARTED 0
#define MP_SCAN_RUNNING 3
#define MP_SCAN_DONE 4
#define MP_SCAN_FAILED 5

struct MP_NetInfo {
    int32_t result;  // 0: a scan was started (or its result is here)
    int32_t reserved[3];
    int32_t scan_state;
    uint16_t count;
    uint16_t pad;
    MP_NetEntry entry[MP_NET_ENTRY_MAX];
};

struct MP_BandInfo {
    int32_t scan_state;  // leading result word: 0 started, 3 scanning, 4 done, 5 failed
    int32_t reserved[3];
    uint64_t searched_mask;  // LTE band n is bit n - 1
    uint64_t pref_mask;
    int32_t mcc;
    int32_t mnc;
    char operator_name[32];
};

// LTE band n is bit n - 1 of the 64-bit mask (low word first).
struct MP_BandSel {
    uint32_t lte_mask_l;
    uint32_t lte_mask_h;
    uint32_t nr_mask_l;
    uint32_t nr_mask_h;
    uint32_t nr_mask_h2;
    uint8_t mode;
    uint8_t pad[3];
};

struct ServingCellInfo_STRU {
    int32_t network_type;
    int32_t conn_status;
    int32_t band;
    char cell_id[16];
    char pci[16];
    char tac[16];
    int32_t ul_bandwidth;
    int32_t dl_bandwidth;
    int32_t ul_freq;
    int32_t dl_freq;
    int32_t signal_strength;
    int32_t tx_power_pucch;
    int32_t ul_mcs;
    int32_t dl_mcs;
    int32_t arfcn;
    int32_t rsrp;
    int32_t rsrq;
    int32_t snr;
    int32_t rssi;
    int32_t cqi;
    int32_t ri;
    int32_t reserved[22];
};

struct MP_CellInfo {
    int32_t cell_id;
    int32_t lac;
    int32_t channel;
    int32_t band;
    int32_t lte_band;
    ServingCellInfo_STRU cell;
};

struct MP_CAInfo {
    int32_t pcell_valid;
    int32_t pcell_band;
    int32_t pcell_channel;
    int32_t scell_valid;
    int32_t scell_band;
    int32_t scell_channel;
    ServingCellInfo_STRU cell[2];
};

// The data store of ReadData and WriteData: one text, kept in the service and, on
// request, in its flash copy.
#define MP_USER_DATA_MAX 512
struct MP_UserData {
    int32_t permanent;  // WriteData: 1 also writes the flash copy
    char text[MP_USER_DATA_MAX];
};

struct MP_OperatorName {
    char name[32];
};

// Signal of the serving cell: the module's +CSQ and +CESQ values as it gives them
// (99 and 255 unknown), the same in dBm (0 unknown) and a level of 0 to 5.
struct MP_SigInfo {
    int32_t rssi;
    int32_t ber;
    int32_t rsrq;
    int32_t rsrp;
    int32_t rssi_dbm;
    int32_t rsrp_dbm;
    int32_t level;
    int32_t reserved[5];
};

// The serving cell's band as network type (as ServingCellInfo_STRU), band, channel
// and bandwidths.
struct MP_RfBandInfo {
    int32_t network_type;
    int32_t band;
    int32_t channel;
    int32_t dl_bandwidth;
    int32_t ul_bandwidth;
    int32_t reserved[3];
};

struct MP_CellLocation {
    uint32_t mcc;
    uint32_t mnc;
    char tac[16];  // hex texts as the module gives them
    char cell_id[16];
    int32_t pci;
    int32_t network_type;
};

inline uint64_t mp_band_sel_lte_mask(const MP_BandSel& s) {
    return (uint64_t(s.lte_mask_h) << 32) | s.lte_mask_l;
}
inline void mp_band_sel_set_lte_mask(MP_BandSel& s, uint64_t mask) {
    s.lte_mask_l = uint32_t(mask);
    s.lte_mask_h = uint32_t(mask >> 32);
}

// Sizes and offsets the device interface fixes. No record holds a pointer, so the
// checks hold on every target; the 32-bit targets are the ones that matter.
#define MP_LAYOUT(type, size) static_assert(sizeof(type) == (size), #type " size")
#define MP_OFFSET(type, field, off) \
    static_assert(offsetof(type, field) == (off), #type "." #field " offset")

MP_LAYOUT(MP_SmsOutbox, 2120);
MP_OFFSET(MP_SmsOutbox, number, 4);
MP_OFFSET(MP_SmsOutbox, send_time, 68);
MP_OFFSET(MP_SmsOutbox, content, 72);
MP_LAYOUT(PROF_STRU, 363);
MP_OFFSET(PROF_STRU, prof_name, 32);
MP_OFFSET(PROF_STRU, ip_ver, 200);
MP_OFFSET(PROF_STRU, apn_type, 201);
MP_OFFSET(PROF_STRU, apn_name, 202);
MP_OFFSET(PROF_STRU, user_name, 234);
MP_OFFSET(PROF_STRU, password, 298);
MP_OFFSET(PROF_STRU, auth_type, 362);
MP_OFFSET(PROF_LIST, isp_count, 40 * 363);
MP_OFFSET(PROF_LIST, total_count, 40 * 363 + 4);
MP_OFFSET(PROF_LIST, active_index, 40 * 363 + 8);
MP_OFFSET(MP_StatAll, roam_switch, 4);
MP_OFFSET(MP_StatAll, conn_state, 8);
MP_OFFSET(MP_StatAll, pref_net, 12);
MP_OFFSET(MP_StatAll, net_sel_mode, 16);
MP_OFFSET(MP_StatAll, reg_state, 20);
MP_OFFSET(MP_StatAll, prof_list, 24);
MP_OFFSET(MP_RtParam, ipv4_mask, 16);
MP_OFFSET(MP_RtParam, ipv4_gateway, 32);
MP_OFFSET(MP_RtParam, ipv4_dns1, 48);
MP_OFFSET(MP_RtParam, ipv4_dns2, 64);
MP_OFFSET(MP_RtParam, ipv6_addr, 84);
MP_OFFSET(MP_RtParam, ipv6_prefix, 124);
MP_OFFSET(MP_RtParam, ipv6_dns1, 204);
MP_OFFSET(MP_RtParam, ipv6_dns2, 244);
MP_LAYOUT(MP_PktStat, 16);
MP_OFFSET(MP_PktStat, rx_bytes, 8);
MP_LAYOUT(MP_CfgAll, 396);
MP_OFFSET(MP_CfgAll, data_switch_valid, 4);
MP_OFFSET(MP_CfgAll, data_switch, 8);
MP_OFFSET(MP_CfgAll, roam_switch_valid, 12);
MP_OFFSET(MP_CfgAll, roam_switch, 16);
MP_OFFSET(MP_CfgAll, pref_net_valid, 388);
MP_OFFSET(MP_CfgAll, pref_net, 392);
MP_LAYOUT(MP_NetSel, 44);
MP_OFFSET(MP_NetSel, mcc, 4);
MP_OFFSET(MP_NetSel, mnc, 8);
MP_LAYOUT(MP_NetEntry, 60);
MP_OFFSET(MP_NetEntry, mcc, 32);
MP_OFFSET(MP_NetEntry, mnc, 36);
MP_OFFSET(MP_NetEntry, status, 40);
MP_LAYOUT(MP_NetInfo, 2424);
MP_OFFSET(MP_NetInfo, scan_state, 16);
MP_OFFSET(MP_NetInfo, count, 20);
MP_OFFSET(MP_NetInfo, entry, 24);
MP_LAYOUT(MP_BandInfo, 72);
MP_OFFSET(MP_BandInfo, searched_mask, 16);
MP_OFFSET(MP_BandInfo, pref_mask, 24);
MP_OFFSET(MP_BandInfo, mcc, 32);
MP_OFFSET(MP_BandInfo, mnc, 36);
MP_OFFSET(MP_BandInfo, operator_name, 40);
MP_LAYOUT(MP_BandSel, 24);
MP_OFFSET(MP_BandSel, mode, 20);
MP_LAYOUT(ServingCellInfo_STRU, 208);
MP_OFFSET(ServingCellInfo_STRU, cell_id, 12);
MP_OFFSET(MP_CAInfo, pcell_band, 4);
MP_OFFSET(MP_CAInfo, pcell_channel, 8);
MP_OFFSET(MP_CAInfo, scell_valid, 12);
MP_OFFSET(MP_CAInfo, scell_band, 16);
MP_OFFSET(MP_CAInfo, scell_channel, 20);
MP_OFFSET(MP_CAInfo, cell, 24);
MP_OFFSET(MP_CellInfo, cell, 20);
MP_OFFSET(MP_SimStatus, pin_status, 4);
MP_OFFSET(MP_PinStatus, pin_times, 4);
MP_OFFSET(MP_SimIMSI, imsi, 1);
MP_OFFSET(MP_SimNumber, number, 1);
MP_OFFSET(MP_SimICCID, iccid, 1);
MP_OFFSET(MP_SimLock, pin, 1);
MP_LAYOUT(MP_SimLock, 10);
MP_OFFSET(MP_ChangePin, new_pin, 9);
MP_OFFSET(MP_SimPuk, new_pin, 9);
MP_LAYOUT(MP_SendAtcmd, 256);
MP_LAYOUT(MP_UssdMsg, 160);
MP_LAYOUT(MP_MtUssdStrType, 512);
MP_LAYOUT(MP_SoftVersion, 64);
MP_OFFSET(MP_SmsSendResp, msg_id, 4);

MP_LAYOUT(MP_UserData, 516);
MP_OFFSET(MP_UserData, text, 4);
MP_LAYOUT(MP_OperatorName, 32);
MP_LAYOUT(MP_SigInfo, 48);
MP_OFFSET(MP_SigInfo, rsrp, 12);
MP_OFFSET(MP_SigInfo, level, 24);
MP_LAYOUT(MP_RfBandInfo, 32);
MP_OFFSET(MP_RfBandInfo, channel, 8);
MP_LAYOUT(MP_CellLocation, 48);
MP_OFFSET(MP_CellLocation, tac, 8);
MP_OFFSET(MP_CellLocation, cell_id, 24);
MP_OFFSET(MP_CellLocation, pci, 40);

#undef MP_LAYOUT
#undef MP_OFFSET
