// The hub's link to the telephony daemon: the worker that finds the oFono
// modem and runs the GLib main loop on which every completion arrives, the
// blocking network-mode get and set, the pending mode applied when the
// radio-settings interface comes up, and the roaming and mode properties.
#pragma once

#include <atomic>

#include "ofono_client.h"
#include "ofono_modem.h"

// Mode numbers outside oFono's list.
constexpr int ZOR_NWMODE_UNKNOWN = 17;  // a name not in the list
constexpr int ZOR_NWMODE_NONE = 18;     // nothing pending

extern std::atomic<int> nwmode_pending;
extern std::atomic<unsigned char> ofono_radio_settings_ready;

// Phase-1 start-up hook: starts the worker (port 0 only). 1, or 0 when the
// thread could not be created.
int zor_at_ofono_init(int port);

int ofono_nwmode_from_name(const char* name);
// Stores and applies a mode (pending while no radio settings). 1 success.
int ofono_nwmode_set(int mode);
// Blocking, up to 5 s each; never on the worker thread. 1 success.
int zor_at_ofono_set_nwmode(int mode);
int zor_at_ofono_get_nwmode(int* out);
// The mode oFono reports, else the pending one. Always 1.
int ofono_nwmode_current_get(int* out);

int zor_at_ofono_nwmode_get(int* out);
int zor_at_ofono_nwmode_save(int mode);
int zor_at_ofono_dataroam_get(int* out);
int zor_at_ofono_dataroam_set(int allow);
int zor_at_ofono_kzroamcfg_get(int* out);
int zor_at_ofono_kzroamcfg_set(int allow);

// SETTING/IMSCtrl of /home/root/lib/ofono/zor_setting: 1 when missing or not a
// number. The setter stores 0 or 1, and writes the file only on a change; 0.
int zor_ims_ctrl_get();
int zor_ims_ctrl_set(int flag);

// For tests: the grace time before a replaced handle is closed.
void zor_ofono_set_retire_delay_ms(unsigned ms);
// For tests: how long the blocking get and set wait (0 puts the 5 s back).
void zor_ofono_set_wait_ms(int ms);
