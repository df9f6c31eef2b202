// The VLAN sessions do not follow registration yet: the calls are in place for
// the registration URCs and only tell an observer that they were made.
#include "data_events.h"

#include <mutex>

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

}  // namespace

void vlan_pdn_mark_restart() {
    note("vlan_pdn_mark_restart");
}

int zor_at_cfun_vlan_deal() {
    note("zor_at_cfun_vlan_deal");
    return 0;
}

int zor_at_cgreg_rec_rndis_deal() {
    note("zor_at_cgreg_rec_rndis_deal");
    return 1;
}

void zor_data_events_observe(std::function<void(const char* call)> observer) {
    std::lock_guard<std::mutex> lk(g_observer_mutex);
    g_observer = std::move(observer);
}
