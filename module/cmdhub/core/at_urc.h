// The URC road of the host port: the one-shot hook and its time-out, the URC
// rows of the section table and the +CURCMODE report filter, in that order.
#pragma once

#include "at_port.h"

#define ZOR_AT_URC_REPORT_ROWS 42

struct ATUrcReportEntry {
    int report;
    const char* prefix;
    int prefix_len;  // strlen + 1
};

// The road of one URC to the host port: 1 when the hub keeps it from the
// host port (a hook or row consumed it, the filter holds it back, or it
// waits in the buffer), 0 when the road wrote it there now, its blank line
// in front (zor_at_urc_to_host). The caller writes nothing more.
int zor_at_urc_process(const char* urc);
// Offers the lines of a URC to the type-7 rows; 1 when a row consumed it.
int zor_at_urc_rows_offer(const char* urc, int port);

int zor_at_urc_hook_install(int port, zor_at_urc_hook_fn hook,
                            zor_at_urc_hook_timeout_fn on_timeout, int seconds);
void zor_at_urc_hook_remove(int port);
void zor_at_urc_hook_expire(void* unused);

int zor_at_urc_is_report(const char* urc);
int zor_at_urc_report_set(const char* name, int report);
const ATUrcReportEntry* zor_at_urc_report_table(int* rows);

// Resets the port record and the road to their start values (tests).
void zor_at_port_reset_for_test();
