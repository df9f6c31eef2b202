// The VLAN data sessions' answers to the network: +CGREG lost marks the
// sessions that are up and tears them down, +CGREG home re-dials the marked
// ones, ^CEND (end of a context) tears one down or tells the host. Each entry
// point returns at once; the work runs on detached tasks, one at a time in the
// order they were asked for (a re-dial waits for a tear-down asked before it).
// A request while a task of its kind waits for its turn is that task's; one
// while it works asks for another pass behind it.
#pragma once

#include <cstdint>
#include <functional>

struct ATUrcParams;

// Registration lost: marks every VLAN session that is up for a re-dial and
// counts the loss.
void vlan_pdn_mark_restart();
// The losses counted so far: a dial that sees the count change while it works
// was lost meanwhile.
uint64_t vlan_pdn_losses();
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
