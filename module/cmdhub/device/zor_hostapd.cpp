#include "zor_hostapd.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "at_api.h"
#include "at_numbers.h"
#include "at_rsp.h"
#include "common/device_path.h"
#include "common/log.h"
#include "common/runner.h"
#include "device_startup.h"
#include "modem_reply.h"
#include "property.h"
#include "zor_devcmds.h"
#include "zor_gpio_hook.h"

namespace {

std::mutex g_sleep_mu;  // guards sleep_slot(); taken alone

// Made on first use: a test clock may install its sleep before main().
ZorHostapdSleep& sleep_slot() {
    static ZorHostapdSleep slot;
    return slot;
}

bool pause_s(unsigned seconds) {
    ZorHostapdSleep sleep;
    {
        std::lock_guard<std::mutex> lock(g_sleep_mu);
        sleep = sleep_slot();
    }
    if (sleep) return sleep(seconds);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return true;
}

// True when the hub's own cell report shows the serving LTE cell on band 41.
bool lte_band41_served() {
    ModemReply rsp;
    bool match = rsp.send_at("AT+KZCCINFO?\r\n") == 0 && hostapd_band41_served(rsp.record());
    return match;
}

}  // namespace

void webserver_init() {
    char value[PROP_VALUE_MAX] = {};
    property_get("ro.zor.webserver.enable", value, "0");
    int enable = 0;
    if (!zor_at_str_to_dec(value, &enable)) return;
    if (enable == 1) {
        common::RunResult r = common::run_program({ZOR_THTTPD, "-C", "/etc/thttpd.conf"});
        if (!r.ok()) LOG_E("%s: %s", ZOR_THTTPD, common::run_status_name(r.status));
    }
    printf("status = %d\n", enable);
    fflush(stdout);
}

bool hostapd_band41_served(ATRspRecord* rsp) {
    int cell = -1;
    for (int i = 0; i < rsp->line_count && cell < 0; i++) {
        ATRspLine* line = zor_at_rsp_line_get(rsp, i);
        if (line && line->field_count == 0 && std::strcmp(line->name, ZOR_HOSTAPD_CELL_HEADER) == 0)
            cell = i + 1;
    }
    const char* band = zor_at_rsp_field_get(rsp, cell, ZOR_HOSTAPD_BAND_FIELD);
    const char* act = zor_at_rsp_field_get(rsp, cell, ZOR_HOSTAPD_ACT_FIELD);
    return band && act && std::strcmp(band, "41") == 0 && std::strcmp(act, "4") == 0;
}

std::string hostapd_channel_edit(const std::string& conf, int channel) {
    const std::string key = "channel=";
    const std::string value = key + std::to_string(channel);
    std::string out;
    size_t start = 0;
    while (start < conf.size()) {
        size_t end = conf.find('\n', start);
        if (end == std::string::npos) end = conf.size();
        std::string line = conf.substr(start, end - start);
        size_t at = line.find(key);
        if (at != std::string::npos) line = line.substr(0, at) + value;
        out += line;
        if (end < conf.size()) out += '\n';
        start = end + 1;
    }
    return out;
}

bool hostapd_channel_set(int channel) {
    std::ifstream in(device_path(ZOR_HOSTAPD_CONF), std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string conf = hostapd_channel_edit(ss.str(), channel);
    return zor_file_replace(ZOR_HOSTAPD_CONF, conf.data(), conf.size()) == ZorReplace::Done;
}

void* hostapd_channel_thread(void*) {
    bool watching = true;
    if (!pause_s(ZOR_HOSTAPD_PAUSE_S)) return nullptr;
    while (watching) {
        if (lte_band41_served()) {
            // a failed edit is only logged: the watcher stops all the same
            if (!hostapd_channel_set(12)) LOG_E("%s: channel edit failed", ZOR_HOSTAPD_CONF);
            watching = false;
        }
        if (!pause_s(ZOR_HOSTAPD_PAUSE_S)) break;
    }
    return nullptr;
}

void hostapd_channel_init() {
    if (::access(device_path(ZOR_HOSTAPD_CONF).c_str(), F_OK) != 0) return;
    if (zor_device_thread_start(hostapd_channel_thread, "hostapd_channel_thread") != 0) {
        printf("create error\n");
        fflush(stdout);
    }
}

void hostapd_channel_set_sleep(ZorHostapdSleep sleep) {
    std::lock_guard<std::mutex> lock(g_sleep_mu);
    sleep_slot() = std::move(sleep);
}
