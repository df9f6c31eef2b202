// The VLAN data sessions' answers to the network: +CGREG lost marks the
// sessions that are up and tears them down, +CGREG home re-dials the marked
// ones, ^CEND (end of a context) tears one down or tells the host. Each entry
// point returns at once; the work runs on detached tasks, one at a time in the
// order they were asked for (a re-dial waits for a tear-down asked before it).
// A request while a task of its kind waits for its turn is that task's; one
// while it works asks for another pass behind it.
#pragma once

#include <functional>

struct ATUrcParams;

// Registration lost: marks every VLAN session that is up for a re-dial and
// counts the loss (a dial under way gets it too).
void vlan_pdn_mark_restart();

// A dial's watch on its context, from before its AT+CGDATA to its end: what
// ends the context meanwhile is kept for the dial to act on when it ends
// (its bring-up would clear a mark set meanwhile, and a task queued then
// would look at the context before the dial is done with it).
constexpr int VLAN_DIAL_LOST = 1;    // registration lost: tear down and mark
constexpr int VLAN_DIAL_ENDED = 2;   // ^CEND: tear down and mark
constexpr int VLAN_DIAL_REPORT = 4;  // ^CEND under pass-through: the host is told
void vlan_dial_watch_begin(int slot);
// What came since the begin or the last take (VLAN_DIAL_* bits), forgotten
// then; with `end` the watch stops.
int vlan_dial_watch_take(int slot, bool end);
// Starts the tear-down of the marked, active VLAN sessions: 1 when it was
// started or already runs, 0 outside VLAN mode, with nothing active, or when
// the task cannot be started.
int zor_at_cfun_vlan_deal();
// Starts the re-dial of the marked sessions: 1 when it was started or already
// runs, or pass-through is on; 0 when the task cannot be started.
int zor_at_cgreg_rec_rndis_deal();
// ^CEND: <cid>,<x>,<end status>,<y>[,...]. 1, or 0 for a cid without a record.
int zor_at_urc_cend_process(const char* urc, ATUrcParams* params, int port);
// "+KZRNDIS: 0,<cid>" into the port's URC buffer for every active record of cid.
void vlan_pdn_report_down(int cid, int port);

// Test seams: called with the function's name on every entry point call;
// waits until no task runs (false on time-out).
void zor_data_events_observe(std::function<void(const char* call)> observer);
bool zor_data_events_wait_idle(int timeout_ms);
