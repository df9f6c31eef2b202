// The device rows' part of the cellular rows' work (shared/device_link.h),
// installed when the program loads.
#include "device_link.h"

#include "device_startup.h"
#include "zor_pm.h"

namespace {

const ZorDeviceLink kLink = {
    fota_result_init,
    sim_hot_switch_init,
    zor_pm_kzlpm_init,
    webserver_init,
    hostapd_channel_init,
    zor_pm_wake_lock,
    [] { zor_pm_wake_gpio_idle(); },
    zor_pm_listener_apply,
    zor_at_urc_ring_process,
    zor_pm_join_held,
    zor_pm_ring_repeat,
};

[[maybe_unused]] const bool installed = zor_device_link_install(&kLink);

}  // namespace
