// Library-internal links between the frame's files (not exported to families).
#pragma once

#include <pthread.h>

#include <atomic>

struct AtChannelRecord;

extern "C" {
// The radio state and the modem state share one mutex and condition.
extern pthread_mutex_t s_radioStateMutex;
extern pthread_cond_t s_radioStateCond;
extern int s_modemState;
}

namespace kestrel {

// The reader's wake pipe and the modem-blocked pipe; -1 while closed.
extern std::atomic<int> g_reader_wake_write;
extern std::atomic<int> g_modem_block_write;

// Nonzero once the SIM's reader has been told to stop.
int reader_closed(int sim_id);

// Wakes the reader so that it stops (modem lost).
void wake_reader_to_stop();

// Wakes the wait thread, so that it reckons its timers on ril_clock() again.
void wake_timer_loop();

// Handles one read of n bytes from the modem-control daemon's socket as the
// watcher does (the NULs of its messages taken as blanks); buf has room for
// n + 1 bytes. For fuzzing the watcher's messages.
void on_modemd_chunk(char* buf, size_t n);

// Reads and handles every complete line waiting on the channel, as the reader
// does when the channel is readable; for fuzzing the line reader.
void read_waiting_lines(struct AtChannelRecord* ch);

}  // namespace kestrel
