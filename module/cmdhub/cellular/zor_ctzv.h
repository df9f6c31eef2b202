// The modem's network time URC +CTZV: the host's +CTZV or +CTZE report of a
// changed zone (by +CTZR) and, with +CTZU on, the modem's clock set to the
// local time with the zone kept by the hub.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "at_cmd_table.h"
#include "idle_arg.h"

// Toggled by every +CTZV that gets past the first check: every second one
// reaches the host unhandled.
extern std::atomic<unsigned char> ctzv_skip_next;

// The pieces of a +CTZV field (quotes kept) by its length: date-time, zone
// and daylight-saving value; a piece the form does not give is "" or " ".
struct CtzvPieces {
    std::string date_time;
    std::string zone;
    std::string dst;
};
CtzvPieces zor_ctzv_pieces(const char* field);

int zor_at_urc_ctzv(const char* line, ATUrcParams* params, int port);
// Deferred call: sets the modem's clock from the +CTZV text the argument names.
void zor_at_idle_synctime_proc(ZorIdleArg arg, int port);
// The local time of a UTC date-time "yy/MM/dd,hh:mm:ss" and a zone ("+32",
// quarter hours) as "yy/MM/dd,hh:mm:ss"; 0 and "" for a date-time that does
// not read.
int zor_ctz_local_time(const char* date_time, const char* zone, char* out, size_t size);
