// The data connections' answers to packet-switched registration coming and
// going: +CGREG lost marks the VLAN sessions and tears them down, +CGREG
// home re-dials the marked ones. Each returns at once (any work runs on a
// detached task).
#pragma once

#include <functional>

// Marks every VLAN session that is up for a re-dial.
void vlan_pdn_mark_restart();
// Starts the tear-down of the active VLAN sessions; 1 when it runs.
int zor_at_cfun_vlan_deal();
// Starts the re-dial of the marked sessions; 1 when it runs or is not needed.
int zor_at_cgreg_rec_rndis_deal();

// Test seam: called with the function's name on every call above.
void zor_data_events_observe(std::function<void(const char* call)> observer);
