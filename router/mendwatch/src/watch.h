// The watchdog's frame: monitor slots and their tick bits, the event record and
// the two event queues that the main thread runs.
#pragma once

#include <cstdint>
#include <mutex>

namespace mendwatch {

enum TickBit : int {
    kTickSecond = 1,
    kTickMinute = 2,
    kTickHour = 4,
    kTickDay = 8,
    kTickWeek = 16,
};

enum QueueId : uint8_t { kQueueNow = 0, kQueueQuietHour = 1, kQueueCount = 2 };

enum SlotState : uint8_t { kSlotFree = 0, kSlotNew = 1, kSlotSecondTry = 2 };

constexpr int kEventNameLen = 16;

struct watch_event {
    uint8_t monitor_id;  // selects the handler; 5 and above are never handled
    uint8_t kind;        // per monitor
    uint8_t spare;
    uint8_t state;  // SlotState
    uint8_t queue;  // QueueId
    int32_t pid;
    char name[kEventNameLen];  // NUL-padded; network events keep their action in name[0]
};

using monitor_init_fn = void (*)(int);
using monitor_tick_fn = void (*)(int bits);
using monitor_handle_fn = int (*)(watch_event* ev);

constexpr int kMonitorSlots = 5;
constexpr uint8_t kMonitorRegistered = 17;

struct watch_monitor {
    int32_t id;
    int32_t tick_mask;
    monitor_init_fn init;
    monitor_tick_fn tick;
    monitor_handle_fn handle;
    uint8_t registered;  // kMonitorRegistered when the slot holds a monitor
};

// The program's five slots, indexed by monitor id.
watch_monitor* monitor_table();

// Tick bits of cycle n (n counts from 1), before the slot's mask is applied.
int tick_bits(uint32_t n);

// A zeroed event for a monitor.
watch_event make_event(uint8_t monitor_id, uint8_t kind, uint8_t queue);
// Copies a name into an event's name field, cut to 15 characters.
void event_set_name(watch_event& ev, const char* name);

constexpr int kQueueSlots = 10;

class EventQueues {
public:
    EventQueues();
    // Posts a copy; refused when the queue is 2 or above, dropped when full. An
    // event equal to one still waiting is merged with it (the one being handled
    // does not count: what is seen while it runs is kept). True when the event
    // is in the queue.
    bool enqueue(const watch_event* ev);
    // Runs one queue on the calling thread. The lock is held only between
    // handlers: a handler that waits on a child never holds up the monitors.
    void run(const watch_monitor* table, int queue);
    // One main-loop pass: queue 0, then queue 1 in the quiet hour; twice.
    void pass(const watch_monitor* table, int quiet_hour);
    // Occupied slots of a queue (for tests and reports).
    int pending(int queue);

private:
    std::mutex mutex_;  // guards slots_ and handling_; the program's only lock
    watch_event slots_[kQueueCount][kQueueSlots];
    int handling_[kQueueCount] = {-1, -1};  // the slot whose handler runs, or -1
};

EventQueues& event_queues();

bool event_enqueue(const watch_event* ev);
void event_queue_run(const watch_monitor* table, int queue);
void event_queues_pass(const watch_monitor* table);

// Seeds the quiet hour (uniformly 1..5 unless the time base fixes it).
void watch_init();
int quiet_hour();

// Runs one monitor slot for ever on the calling thread.
void monitor_thread(const watch_monitor* slot);

// Starts one thread per registered slot (256 KiB stacks); false when one fails.
bool start_monitor_threads(const watch_monitor* table);

}  // namespace mendwatch
