// The hub's timed callbacks: one thread runs every due callback in turn, on the
// monotonic clock with microsecond resolution.
//
// A callback runs on the timer thread, never on the requester's thread; it may
// request or cancel callbacks itself. A callback that blocks delays all others.
#pragma once

#include <sys/time.h>

typedef void (*ATTimerCallback)(void* user_data);

struct ATTimedCallback;

// The list node inside a request.
struct ATTimerEvent {
    ATTimerEvent* next;
    ATTimerEvent* prev;
    long deadline_sec;
    long deadline_usec;                     // below 1,000,000
    void (*dispatch)(ATTimerEvent* event);  // runs the owner's callback, then frees the owner
    ATTimedCallback* owner;
};

struct ATTimedCallback {
    ATTimerCallback callback;
    void* user_data;
    ATTimerEvent event;
};

// Starts the service (once). 0, or -1 when the pipe or the thread cannot be made.
int zor_at_timer_init();

// Calls callback(user_data) after the relative time (nullptr: as soon as the
// timer thread gets to it). Returns the request, or nullptr when the service is
// not started or memory is short. The request belongs to the service and may
// already be freed when the caller gets it: only test it against nullptr.
ATTimedCallback* zor_timer_request_callback(ATTimerCallback callback, void* user_data,
                                            const struct timeval* relative);
// The same; 1 when scheduled, 0 when not.
int zor_timer_schedule_callback(ATTimerCallback callback, void* user_data,
                                const struct timeval* relative);
// Removes every pending request of callback, whatever its user data. Requests
// already taken off the list because they are due still run. The second argument
// is not used.
void zor_timer_cancel_callback(ATTimerCallback callback, void* unused);

// Test clock: while it is on, the service reads a clock that moves only when a
// test advances it (starting from the monotonic time at which it was switched on).
void zor_timer_use_test_clock(bool on);
// Moves the test clock forward and wakes the timer thread so that what became due runs.
void zor_timer_test_clock_advance(long sec, long usec);
// The service's current time (the test clock while it is on).
void zor_timer_now(struct timeval* now);
