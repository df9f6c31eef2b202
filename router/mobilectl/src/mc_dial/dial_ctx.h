// The dial context: dial supervision, the "mc.dial" object, and the timers and
// stamps of the WAN backup and the hybrid mesh.
#pragma once

#include <libubox/uloop.h>
#include <libubus.h>

#include <cstdint>

#include "libcellsvc/mp_records.h"

struct _DIAL_CTX {
    struct ubus_context* ubus;  // set once "mc.dial" is added
    struct ubus_object obj;     // "mc.dial"
    uint8_t enabled;            // the dial timer is armed
    int32_t dial_interval;      // ms
    char ifname[16];            // mobile interface, read at allocation
    uint8_t backup;             // WAN backup switched on
    uint8_t debug;              // only reported
    uint8_t last_ready;         // last dial readiness
    char ip_v4[16];
    char mask_v4[16];
    char gw_v4[16];
    char dns_pri_v4[16];
    char dns_sec_v4[16];
    MP_RtParam rt_param;        // runtime-parameter snapshot (hybrid mesh)
    char lan_addr[20];          // LAN address snapshot (hybrid mesh)
    int32_t backup_interval;    // ms
    int32_t rebackup_interval;  // s
    uint32_t hybrid_step_stamp;
    uint32_t heartbeat_stamp;
    uint32_t hybrid_enable_stamp;
    struct uloop_timeout dial_timer;
    struct uloop_timeout backup_timer;
    struct uloop_timeout backup_hb_timer;
};

#define DIAL_DEFAULT_INTERVAL_MS 5000
#define DIAL_DEFAULT_BACKUP_INTERVAL_MS 5000
#define DIAL_DEFAULT_REBACKUP_INTERVAL_S 10
// The shortest intervals "mc.dial" set takes: a fifth of each default. Every dial
// step is a dozen AT commands, so a shorter period would flood the module.
#define DIAL_MIN_INTERVAL_MS (DIAL_DEFAULT_INTERVAL_MS / 5)
#define DIAL_MIN_BACKUP_INTERVAL_MS (DIAL_DEFAULT_BACKUP_INTERVAL_MS / 5)
#define DIAL_MIN_REBACKUP_INTERVAL_S (DIAL_DEFAULT_REBACKUP_INTERVAL_S / 5)
