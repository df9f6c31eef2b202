// What the cellular rows ask of the device rows: their steps of the phase-2
// start-up sequence and the power management around a voice call and RING.
// The device rows install the record when the program loads
// (device/device_link.cpp); until then every entry does nothing.
#pragma once

#include <string>

#include "at_port.h"

struct ATUrcParams;

struct ZorDeviceLink {
    // Phase-2 steps, in the order the sequence runs them (zor_phase2.h).
    void (*fota_result_init)(int port);
    void (*sim_hot_switch_init)();
    void (*pm_init)();  // wake and low-power modes, wake lines and their listener
    void (*webserver_init)();
    void (*hostapd_channel_init)();
    // The PM wake lock taken (true) or released with its wake-up or sleep steps.
    void (*pm_wake_lock)(bool take);
    // Wake mode 2: the wake line back to its idle level.
    void (*pm_wake_line_idle)();
    // The host-wake listener started or ended as the settings ask.
    void (*pm_listener_apply)();
    // A ring of the modem's that the host gets (RING or +CRING, line end
    // included): the ring-indicator pulse, or in wake mode 2 the wake cycle,
    // which holds the text and sends it itself (1); 0: the caller sends it now.
    int (*pm_ring)(const char* urc, ATUrcParams* params, int port);
    // Text that belongs behind the held ring (its +CLIP, or the answer's OK as
    // a final result, `final_since` the host's mark its event began with,
    // which goes only if the host has had no command in flight since), framed
    // as the host gets it: joined to the held texts while the wake cycle still
    // holds them (true); false: the caller sends it.
    bool (*pm_join_held)(const std::string& framed, const ZorAtHostMark* final_since);
    // The hub's own repeated RING driven through the wake line with the held texts.
    void (*pm_ring_repeat)();
};

// Installs the record (kept, not copied); true.
bool zor_device_link_install(const ZorDeviceLink* link);
const ZorDeviceLink& zor_device_link();
