#include "data_events.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "at_cmd_order.h"
#include "at_cmd_table.h"
#include "at_port.h"
#include "common/log.h"
#include "connman_ctl.h"
#include "libat_transport.h"
#include "vlan_dial.h"
#include "vlan_lan.h"
#include "vlan_pdn.h"

namespace {

std::mutex g_observer_mutex;  // guards g_observer; a leaf lock
std::function<void(const char*)> g_observer;

void note(const char* call) {
    std::function<void(const char*)> o;
    {
        std::lock_guard<std::mutex> lk(g_observer_mutex);
        o = g_observer;
    }
    if (o) o(call);
}

// Losses of registration so far: a re-dial pass that sees the count change
// under it knows registration went meanwhile.
std::atomic<uint64_t> g_losses{0};

// The dials' watches (vlan_dial_watch_begin), a slot each. Guards g_watch; a
// leaf lock.
std::mutex g_watch_mutex;
struct DialWatch {
    bool on = false;
    int seen = 0;
};
DialWatch g_watch[VLAN_PDN_SLOTS];

// Hands `what` to the slot's dial when one is under way; false when none is.
bool dial_watch_note(int slot, int what) {
    if (slot < 0 || slot >= VLAN_PDN_SLOTS) return false;
    std::lock_guard<std::mutex> lk(g_watch_mutex);
    if (!g_watch[slot].on) return false;
    g_watch[slot].seen |= what;
    return true;
}

// The task markers and the order of the tasks. Guards everything below; taken
// before vlan_data_mutex (the dial's) and never while a task works. A marker
// is set from a task's start until it begins its work: a loss or a return of
// registration during the work asks for one more pass behind it, since the
// running one may have passed the slots it changed.
std::mutex g_task_mutex;
std::condition_variable g_task_cv;
bool g_teardown_running = false;
bool g_redial_running = false;
uint64_t g_redial_since = 0;  // g_losses when registration last came back
uint64_t g_next_ticket = 0;   // handed out when a task is started
uint64_t g_now_serving = 0;   // the ticket whose task may work now

bool each_active_marked(int slot, vlan_pdn_record* r) {
    return vlan_pdn_get(slot, r) && r->in_use && (r->ipv4_up || r->ipv6_up) && r->restart;
}

void Zor_at_cfun_vlan_task() {
    for (int s = 0; s < VLAN_PDN_SLOTS; ++s) {
        vlan_pdn_record r;
        if (!each_active_marked(s, &r)) continue;
        if (zor_set_vlan_down_with_cid(r.cid) != 0)
            LOG_E("[Zor_at_cfun_vlan_task] cid %d: hang-up failed", r.cid);
    }
}

// The host's text entry is open: no line of the hub reaches the modem until
// the host ends it, and nothing bounds how long that takes. (A socket
// client's entry the modem link waits for, bounded by the socket's silence.)
bool host_entry_open() {
    return libat_entry_owner() == LIBAT_CLIENT_HOST || zor_at_sms_entry_get(0, 0, 0, 0) != 0;
}

bool start_redial(uint64_t since);

// Deferred call (one slot, whatever the returns meanwhile): the session runs
// it once the host's text entry is over, and it dials for the registration
// as it stands then.
void redial_after_host_entry(intptr_t /*unused*/, int /*port*/) {
    uint64_t since;
    {
        std::lock_guard<std::mutex> lk(g_task_mutex);
        since = g_redial_since;
    }
    if (g_losses.load() != since) return;  // lost since its last return: the next return dials
    LOG_I("[Zor_urc_cgreg_up_rec_rndis_task] the host's text entry ended: re-dialling");
    if (!zor_mpdn_enabled() || vlan_pass_through()) return;
    if (!start_redial(since)) LOG_E("%s:create pthread fail!", "zor_at_cgreg_rec_rndis_deal");
}

// since: g_losses when registration came back. A loss after it ends the pass
// (the marks stay for the next return); a dial that meets the host's text
// entry waits for its end, the marks kept.
void Zor_urc_cgreg_up_rec_rndis_task(uint64_t since) {
    if (!zor_mpdn_enabled()) return;
    for (int s = 0; s < VLAN_PDN_SLOTS; ++s) {
        vlan_pdn_record r;
        if (!vlan_pdn_get(s, &r) || !r.in_use || !r.restart) continue;
        if (g_losses.load() != since) {
            LOG_I("[Zor_urc_cgreg_up_rec_rndis_task] registration lost again: no re-dial now");
            return;
        }
        const int refused = libat_entry_refusals();
        bool entry = host_entry_open();
        // A successful dial clears the mark; a failed one keeps it for the next time.
        if (!entry && zor_at_set_vlan_up_rndis(r.cid) == 0) continue;
        // an entry that opened between the dial's commands, perhaps over by now
        entry = entry || host_entry_open() || libat_entry_refusals() != refused;
        if (entry) {
            LOG_I(
                "[Zor_urc_cgreg_up_rec_rndis_task] cid %d: the host's text entry is open, "
                "dialled after it",
                r.cid);
            if (!zor_at_idle_proc_add(redial_after_host_entry, 0))
                LOG_E("[Zor_urc_cgreg_up_rec_rndis_task] no room to wait for the entry");
            return;
        }
        vlan_pdn_get(s, &r);
        if (r.ipv4_up || r.ipv6_up) continue;  // another dial brought it up meanwhile
        if (g_losses.load() != since) {
            LOG_I("[Zor_urc_cgreg_up_rec_rndis_task] registration lost again: no re-dial now");
            return;
        }
        LOG_E("[Zor_urc_cgreg_up_rec_rndis_task] cid %d: dial failed", r.cid);
    }
}

// Starts body on a detached task behind every task asked for before it.
// Called with g_task_mutex held and the marker already set; false when the
// task cannot be started (the marker is then cleared again).
bool start_task(std::function<void()> body, bool* marker) {
    const uint64_t ticket = g_next_ticket++;
    try {
        std::thread([body = std::move(body), marker, ticket] {
            {
                std::unique_lock<std::mutex> lk(g_task_mutex);
                g_task_cv.wait(lk, [ticket] { return g_now_serving == ticket; });
                *marker = false;
            }
            body();
            std::lock_guard<std::mutex> lk(g_task_mutex);
            g_now_serving++;
            g_task_cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        g_next_ticket--;  // tickets are handed out under the lock, the last one taken back
        *marker = false;
        return false;
    }
    return true;
}

// A re-dial for the registration that came back at `since` losses: a pass
// not yet at work answers it, else one more is started.
bool start_redial(uint64_t since) {
    std::lock_guard<std::mutex> lk(g_task_mutex);
    g_redial_since = since;
    if (g_redial_running) return true;
    g_redial_running = true;
    return start_task(
        [] {
            uint64_t s;
            {
                std::lock_guard<std::mutex> l(g_task_mutex);
                s = g_redial_since;
            }
            Zor_urc_cgreg_up_rec_rndis_task(s);
        },
        &g_redial_running);
}

}  // namespace

void vlan_pdn_mark_restart() {
    note("vlan_pdn_mark_restart");
    g_losses++;
    int marked = 0;
    for (int s = 0; s < VLAN_PDN_SLOTS; ++s) {
        // a dial under way tears its context down and marks it when it ends
        dial_watch_note(s, VLAN_DIAL_LOST);
        vlan_pdn_update(s, [&](vlan_pdn_record& r) {
            if (r.in_use && (r.ipv4_up || r.ipv6_up)) {
                r.restart = 1;
                ++marked;
            }
        });
    }
    LOG_I("[vlan_pdn_mark_restart] registration lost: sessions marked for a re-dial: %d", marked);
}

void vlan_dial_watch_begin(int slot) {
    if (slot < 0 || slot >= VLAN_PDN_SLOTS) return;
    std::lock_guard<std::mutex> lk(g_watch_mutex);
    g_watch[slot] = {true, 0};
}

int vlan_dial_watch_take(int slot, bool end) {
    if (slot < 0 || slot >= VLAN_PDN_SLOTS) return 0;
    std::lock_guard<std::mutex> lk(g_watch_mutex);
    const int seen = g_watch[slot].seen;
    g_watch[slot].seen = 0;
    if (end) g_watch[slot].on = false;
    return seen;
}

int zor_at_cfun_vlan_deal() {
    note("zor_at_cfun_vlan_deal");
    if (!zor_mpdn_enabled() || !vlan_pdn_any_active()) return 0;
    std::lock_guard<std::mutex> lk(g_task_mutex);
    if (g_teardown_running) return 1;
    g_teardown_running = true;
    if (!start_task(Zor_at_cfun_vlan_task, &g_teardown_running)) {
        LOG_E("cend_vlan create pthread fail!");
        return 0;
    }
    return 1;
}

int zor_at_cgreg_rec_rndis_deal() {
    note("zor_at_cgreg_rec_rndis_deal");
    // Outside VLAN mode the task would find nothing to do: no thread per +CGREG: 1.
    if (vlan_pass_through() || !zor_mpdn_enabled()) return 1;
    if (!start_redial(g_losses.load())) {
        LOG_E("%s:create pthread fail!", "zor_at_cgreg_rec_rndis_deal");
        return 0;
    }
    return 1;
}

void vlan_pdn_report_down(int cid, int port) {
    for (int s = 0; s < VLAN_PDN_SLOTS; ++s) {
        vlan_pdn_record r;
        if (!vlan_pdn_get(s, &r) || !r.in_use || r.cid != cid || !(r.ipv4_up || r.ipv6_up))
            continue;
        char line[32];
        std::snprintf(line, sizeof line, "\r\n+KZRNDIS: 0,%d\r\n", cid);
        if (!zor_at_urc_buffer_append(port, line)) LOG_E("buf urc failed %s", line);
    }
}

int zor_at_urc_cend_process(const char* urc, ATUrcParams* params, int port) {
    int commas = 0;
    for (const char* c = urc; c && *c; ++c) commas += *c == ',';
    if (commas <= 3 || !params || params->argc < 3 || !params->argv || !params->argv[0] ||
        !params->argv[2])
        return 1;
    const int cid = std::atoi(params->argv[0]);
    const int status = std::atoi(params->argv[2]);
    if (!zor_mpdn_enabled()) return 1;
    const int slot = vlan_pdn_find(cid);
    // What this row would do to the context, left to its dial when one is
    // under way: the bring-up would clear the mark.
    const bool pass_through = vlan_pass_through() != 0;
    const int acts = (!pass_through || status == 104 ? VLAN_DIAL_ENDED : 0) |
                     (pass_through && status != 29 ? VLAN_DIAL_REPORT : 0);
    if (acts && dial_watch_note(slot, acts)) {
        LOG_I("[zor_at_urc_cend_process] cid %d ended while it is dialled", cid);
        return 1;
    }
    if (!vlan_pdn_any_active()) return 1;
    if (slot < 0) return 0;
    auto mark_and_tear_down = [slot] {
        vlan_pdn_update(slot, [](vlan_pdn_record& r) { r.restart = 1; });
        zor_at_cfun_vlan_deal();
    };
    if (!pass_through) {
        mark_and_tear_down();
        return 1;
    }
    if (status == 29) return 1;
    // Reported before the tear-down task can clear the flags it looks at.
    vlan_pdn_report_down(cid, port);
    if (status == 104) mark_and_tear_down();
    return 1;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "^CEND", zor_at_urc_cend_process);

void zor_data_events_observe(std::function<void(const char* call)> observer) {
    std::lock_guard<std::mutex> lk(g_observer_mutex);
    g_observer = std::move(observer);
}

bool zor_data_events_wait_idle(int timeout_ms) {
    std::unique_lock<std::mutex> lk(g_task_mutex);
    return g_task_cv.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                              [] { return g_now_serving == g_next_ticket; });
}
