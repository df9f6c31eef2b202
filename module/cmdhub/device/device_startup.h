// Device start-up work of the phase-2 sequence.
#pragma once

// Reports a finished firmware update to the host 5 s later: the one whose
// marker is there now, at start-up; takes away what the downloads of an
// earlier run left.
void fota_result_init(int port);
// Applies persist.zor.sim.hot to the SIM driver.
void sim_hot_switch_init();
// Wake and low-power modes, wake lines and their listener.
void zor_pm_kzlpm_init();
// Starts the web server when ro.zor.webserver.enable is 1.
void webserver_init();
// Starts the Wi-Fi channel watcher when /etc/productinfo/hostapd.conf exists.
void hostapd_channel_init();
