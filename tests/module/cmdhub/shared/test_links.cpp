// The links through which the cellular rows start the data and device rows'
// work: with the row libraries linked as the hub links them, each entry is the
// owning folder's function, not the do-nothing stand-in of a link never
// installed (a link file dropped from the build would leave the rows silent).
#include <gtest/gtest.h>

#include "auto_apn.h"
#include "data_link.h"
#include "device_link.h"
#include "device_startup.h"
#include "pdp_store.h"
#include "zor_pm.h"

namespace {

TEST(RowLinks, TheDataAndDeviceRowsInstallTheirsWhenTheProgramLoads) {
    const ZorDataLink& data = zor_data_link();
    EXPECT_EQ(data.gprs_init, &gprs_init);
    EXPECT_EQ(data.apn_refused, &zor_auto_apn_refused);
    EXPECT_EQ(data.sim_changed, &pdp_store_sim_changed);
    const ZorDeviceLink& device = zor_device_link();
    EXPECT_EQ(device.fota_result_init, &fota_result_init);
    EXPECT_EQ(device.sim_hot_switch_init, &sim_hot_switch_init);
    EXPECT_EQ(device.pm_init, &zor_pm_kzlpm_init);
    EXPECT_EQ(device.webserver_init, &webserver_init);
    EXPECT_EQ(device.hostapd_channel_init, &hostapd_channel_init);
    EXPECT_EQ(device.pm_wake_lock, &zor_pm_wake_lock);
    EXPECT_EQ(device.pm_listener_apply, &zor_pm_listener_apply);
    EXPECT_EQ(device.pm_ring, &zor_at_urc_ring_process);
    EXPECT_EQ(device.pm_join_held, &zor_pm_join_held);
    EXPECT_EQ(device.pm_ring_repeat, &zor_pm_ring_repeat);
}

// An empty install puts the stand-ins back: every entry callable.
TEST(RowLinks, AnEmptyInstallLeavesEntriesThatDoNothing) {
    const ZorDeviceLink* installed = &zor_device_link();
    ASSERT_TRUE(zor_device_link_install(nullptr));
    EXPECT_EQ(zor_device_link().pm_ring("RING\r\n", nullptr, 0), 0);
    EXPECT_FALSE(zor_device_link().pm_join_held("\r\nOK\r\n", nullptr));
    zor_device_link().pm_ring_repeat();
    ASSERT_TRUE(zor_device_link_install(installed));
    EXPECT_EQ(zor_device_link().pm_join_held, &zor_pm_join_held);
}

}  // namespace
