#include "watch.h"

#include <pthread.h>

#include <cstring>
#include <random>

#include "timebase.h"

namespace mendwatch {

namespace {
int g_quiet_hour = 1;
constexpr size_t kMonitorStack = 262144;
}  // namespace

watch_monitor* monitor_table() {
    static watch_monitor table[kMonitorSlots] = {};
    return table;
}

int tick_bits(uint32_t n) {
    const Timing& t = timing();
    int bits = kTickSecond;
    if (t.minute_cycles && n % t.minute_cycles == 0) bits |= kTickMinute;
    if (t.hour_cycles && n % t.hour_cycles == 0) bits |= kTickHour;
    if (t.day_cycles && n % t.day_cycles == 0) bits |= kTickDay;
    if (t.week_cycles && n % t.week_cycles == 0) bits |= kTickWeek;
    return bits;
}

watch_event make_event(uint8_t monitor_id, uint8_t kind, uint8_t queue) {
    watch_event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.monitor_id = monitor_id;
    ev.kind = kind;
    ev.queue = queue;
    return ev;
}

void event_set_name(watch_event& ev, const char* name) {
    std::memset(ev.name, 0, sizeof ev.name);
    if (name) std::strncpy(ev.name, name, sizeof ev.name - 1);
}

EventQueues::EventQueues() {
    std::memset(slots_, 0, sizeof slots_);
}

namespace {
bool same_event(const watch_event& a, const watch_event& b) {
    return a.monitor_id == b.monitor_id && a.kind == b.kind && a.pid == b.pid &&
           std::memcmp(a.name, b.name, sizeof a.name) == 0;
}
}  // namespace

bool EventQueues::enqueue(const watch_event* ev) {
    if (!ev || ev->queue >= kQueueCount) return false;
    std::lock_guard<std::mutex> lk(mutex_);
    watch_event* free_slot = nullptr;
    for (int i = 0; i < kQueueSlots; ++i) {
        watch_event& slot = slots_[ev->queue][i];
        if (slot.state == kSlotFree) {
            if (!free_slot) free_slot = &slot;
        } else if (i != handling_[ev->queue] && same_event(slot, *ev)) {
            return true;  // already waiting
        }
    }
    if (!free_slot) return false;  // full: the monitor finds the condition again later
    *free_slot = *ev;
    free_slot->state = kSlotNew;
    return true;
}

void EventQueues::run(const watch_monitor* table, int queue) {
    if (queue < 0 || queue >= kQueueCount) return;
    std::unique_lock<std::mutex> lk(mutex_);
    for (int i = 0; i < kQueueSlots; ++i) {
        watch_event& slot = slots_[queue][i];
        if (slot.monitor_id >= kMonitorSlots) continue;
        monitor_handle_fn handle = table[slot.monitor_id].handle;
        if (!handle || (slot.state != kSlotNew && slot.state != kSlotSecondTry)) continue;
        // The handler works on a copy; the slot stays taken meanwhile, and only
        // this loop frees slots, so it is still slot i afterwards.
        watch_event ev = slot;
        handling_[queue] = i;
        lk.unlock();
        int rc = handle(&ev);
        lk.lock();
        handling_[queue] = -1;
        if (ev.state == kSlotNew && rc != 0)
            slot.state = kSlotSecondTry;
        else
            std::memset(&slot, 0, sizeof slot);
    }
}

void EventQueues::pass(const watch_monitor* table, int quiet) {
    for (int i = 0; i < 2; ++i) {
        run(table, kQueueNow);
        if (current_local_hour() == quiet) run(table, kQueueQuietHour);
    }
}

int EventQueues::pending(int queue) {
    if (queue < 0 || queue >= kQueueCount) return 0;
    std::lock_guard<std::mutex> lk(mutex_);
    int n = 0;
    for (const auto& slot : slots_[queue])
        if (slot.state != kSlotFree) ++n;
    return n;
}

EventQueues& event_queues() {
    static EventQueues q;
    return q;
}

bool event_enqueue(const watch_event* ev) {
    return event_queues().enqueue(ev);
}

void event_queue_run(const watch_monitor* table, int queue) {
    event_queues().run(table, queue);
}

void event_queues_pass(const watch_monitor* table) {
    event_queues().pass(table, g_quiet_hour);
}

void watch_init() {
    int forced = timing().quiet_hour;
    if (forced >= 1 && forced <= 5) {
        g_quiet_hour = forced;
        return;
    }
    std::random_device rd;
    std::mt19937 gen(rd());
    g_quiet_hour = std::uniform_int_distribution<int>(1, 5)(gen);
}

int quiet_hour() {
    return g_quiet_hour;
}

void monitor_thread(const watch_monitor* slot) {
    if (!slot->tick) return;
    if (slot->init) slot->init(0);
    // Counts cycles, not seconds: a slow tick delays every later bit.
    for (uint32_t n = 1;; ++n) {
        sleep_ms(timing().cycle_ms);
        int bits = tick_bits(n) & slot->tick_mask;
        if (bits) slot->tick(bits);
    }
}

namespace {
void* monitor_thread_entry(void* arg) {
    monitor_thread(static_cast<const watch_monitor*>(arg));
    return nullptr;
}
}  // namespace

bool start_monitor_threads(const watch_monitor* table) {
    for (int i = 0; i < kMonitorSlots; ++i) {
        if (table[i].registered != kMonitorRegistered) continue;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return false;
        pthread_attr_setstacksize(&attr, kMonitorStack);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t th;
        int rc =
            pthread_create(&th, &attr, monitor_thread_entry, const_cast<watch_monitor*>(&table[i]));
        pthread_attr_destroy(&attr);
        if (rc != 0) return false;
    }
    return true;
}

}  // namespace mendwatch
