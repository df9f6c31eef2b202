// The modem's network time URC +CTZV: the host's +CTZV or +CTZE report of a
// changed zone (by +CTZR) and, with +CTZU on, the modem's clock set to the
// local time with the zone kept by the hub.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "at_cmd_table.h"
#include "idle_arg.h"
#include "zor_clock_text.h"

// Toggled by every +CTZV that gets past the first check: every second one
// reaches the host unhandled.
extern std::atomic<unsigned char> ctzv_skip_next;

int zor_at_urc_ctzv(const char* line, ATUrcParams* params, int port);
// Deferred call: sets the modem's clock from the +CTZV text the argument names.
void zor_at_idle_synctime_proc(ZorIdleArg arg, int port);
