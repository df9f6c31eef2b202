#include "data_events.h"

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

// The task markers and the order of the tasks. Guards everything below; taken
// before vlan_data_mutex (the dial's) and never while a task works.
std::mutex g_task_mutex;
std::condition_variable g_task_cv;
bool g_teardown_running = false;
bool g_redial_running = false;
uint64_t g_next_ticket = 0;  // handed out when a task is started
uint64_t g_now_serving = 0;  // the ticket whose task may work now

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

void Zor_urc_cgreg_up_rec_rndis_task() {
    if (!zor_mpdn_enabled()) return;
    for (int s = 0; s < VLAN_PDN_SLOTS; ++s) {
        vlan_pdn_record r;
        if (!vlan_pdn_get(s, &r) || !r.in_use || !r.restart) continue;
        // A successful dial clears the mark; a failed one keeps it for the next time.
        if (zor_at_set_vlan_up_rndis(r.cid) != 0)
            LOG_E("[Zor_urc_cgreg_up_rec_rndis_task] cid %d: dial failed", r.cid);
    }
}

// Starts body on a detached task behind every task asked for before it.
// Called with g_task_mutex held and the marker already set; false when the
// task cannot be started (the marker is then cleared again).
bool start_task(void (*body)(), bool* marker) {
    const uint64_t ticket = g_next_ticket++;
    try {
        std::thread([body, marker, ticket] {
            {
                std::unique_lock<std::mutex> lk(g_task_mutex);
                g_task_cv.wait(lk, [ticket] { return g_now_serving == ticket; });
            }
            body();
            std::lock_guard<std::mutex> lk(g_task_mutex);
            *marker = false;
            g_now_serving++;
            g_task_cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        g_next_ticket--;  // the URC thread alone hands out tickets, under the lock
        *marker = false;
        return false;
    }
    return true;
}

}  // namespace

void vlan_pdn_mark_restart() {
    note("vlan_pdn_mark_restart");
    for (int s = 0; s < VLAN_PDN_SLOTS; ++s)
        vlan_pdn_update(s, [](vlan_pdn_record& r) {
            if (r.in_use && (r.ipv4_up || r.ipv6_up)) r.restart = 1;
        });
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
    std::lock_guard<std::mutex> lk(g_task_mutex);
    if (g_redial_running) return 1;
    g_redial_running = true;
    if (!start_task(Zor_urc_cgreg_up_rec_rndis_task, &g_redial_running)) {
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
    if (!zor_mpdn_enabled() || !vlan_pdn_any_active()) return 1;
    const int slot = vlan_pdn_find(cid);
    if (slot < 0) return 0;
    auto mark_and_tear_down = [slot] {
        vlan_pdn_update(slot, [](vlan_pdn_record& r) { r.restart = 1; });
        zor_at_cfun_vlan_deal();
    };
    if (!vlan_pass_through()) {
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
                              [] { return !g_teardown_running && !g_redial_running; });
}
