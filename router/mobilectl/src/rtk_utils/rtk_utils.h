// Queries of the router's Wi-Fi driver about one interface: wireless-extension
// requests on a plain socket, iwconfig and the driver's mib_11n file. Each
// answers true when it got an answer, false (output cleared) otherwise.
#pragma once

#include <linux/wireless.h>

#include <cstdint>

#include "lte_coex_utils/lte_coex_utils.h"

// The 2.4 GHz access point.
#define WIFI0_AP_BACKHAUL "wlan1"
// The range buffer the queries hand to the driver, larger than any iw_range.
#define RTK_RANGE_BUF_SIZE 1136

// The channels the interface offers (at most 32).
bool rtk_get_channel_list(const char* ifname, SKIPLIST_OBJ* list);
// The channel number of a frequency the driver reports.
uint8_t rtk_freq_to_channel(const struct iw_freq* freq);
// iwconfig shows an access point for the interface.
bool rtk_get_isup(const char* ifname, int* isup);
// The interface's BSSID is not all zeros.
bool rtk_get_bss_isup(const char* ifname, int* isup);
bool rtk_get_current_channel(const char* ifname, uint8_t* channel);
// Secondary 40 MHz channel: 1 above, -1 below, 0 none.
bool rtk_get_chext(const char* ifname, int* offset);
