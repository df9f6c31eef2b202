// Two start-up steps of phase 2: the module's web server, when the build
// enables it, and the Wi-Fi channel watcher, which moves the access point to
// channel 12 once the modem serves on LTE band 41.
#pragma once

#include <functional>
#include <string>

constexpr const char* ZOR_HOSTAPD_CONF = "/etc/productinfo/hostapd.conf";
constexpr const char* ZOR_THTTPD = "/usr/sbin/thttpd";
// The pause before each cell query of the watcher.
constexpr unsigned ZOR_HOSTAPD_PAUSE_S = 180;
// Where the serving LTE cell's access technology and band are in the parsed
// reply of the hub's own AT+KZCCINFO?: fields of the line after the
// "LTE service cell:" header (which has no fields and parses by that name).
constexpr const char* ZOR_HOSTAPD_CELL_HEADER = "LTE SERVICE CELL";
constexpr int ZOR_HOSTAPD_ACT_FIELD = 0;
constexpr int ZOR_HOSTAPD_BAND_FIELD = 8;

struct ATRspRecord;

void webserver_init();
void hostapd_channel_init();
void* hostapd_channel_thread(void* unused);

// True when a parsed cell report shows the serving LTE cell on band 41.
bool hostapd_band41_served(ATRspRecord* rsp);

// Every line's first "channel=" and the rest of that line become
// "channel=<channel>" (lines without one are kept as they are).
std::string hostapd_channel_edit(const std::string& conf, int channel);
// The edit on the device's file, written whole; false when it cannot be read
// or written.
bool hostapd_channel_set(int channel);

// Tests: the watcher's pause (seconds). The watcher ends when it returns
// false. An empty function restores the real sleep.
using ZorHostapdSleep = std::function<bool(unsigned seconds)>;
void hostapd_channel_set_sleep(ZorHostapdSleep sleep);
