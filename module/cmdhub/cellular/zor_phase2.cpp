// The phase-2 start-up sequence (see zor_phase2.h). No step's result is
// looked at: each logs its own failure and the next one runs.
#include "zor_phase2.h"

#include <atomic>

#include "at_api.h"
#include "data_link.h"
#include "device_link.h"
#include "kzset.h"
#include "zor_audio.h"
#include "zor_nwmode_cmds.h"

namespace {

std::atomic<void (*)(const char*)> g_observer{nullptr};

void trace(const char* name) {
    if (auto f = g_observer.load()) f(name);
}

}  // namespace

void zor_phase2_observe(void (*step)(const char* name)) {
    g_observer = step;
}

int zor_at_phase2_init(int port) {
    if (port != 0) return 1;
    const ZorDataLink& data = zor_data_link();
    const ZorDeviceLink& device = zor_device_link();
    trace("gprs_init");
    data.gprs_init(port);
    trace("fota_result_init");
    device.fota_result_init(port);
    trace("sim_hot_switch_init");
    device.sim_hot_switch_init();
    trace("zor_pm_kzlpm_init");
    device.pm_init();
    trace("zor_at_audio_init");
    zor_at_audio_init();
    trace("webserver_init");
    device.webserver_init();
    trace("zor_at_rat_priority_init");
    zor_at_rat_priority_init();
    trace("pdp_retry_init");
    pdp_retry_init(port);
    trace("hostapd_channel_init");
    device.hostapd_channel_init();
    return 1;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK2_PHASE2, ZOR_AT_HOOK, "2", zor_at_phase2_init);
