// The URC road: every URC the modem sends passes the one-shot hook, the
// URC rows and the +CURCMODE report filter here, then waits in the port's
// buffer while a command runs or goes to the host at once.
#include "at_urc.h"

#include <cstring>
#include <mutex>
#include <string>

#include "at_cmd_table.h"
#include "at_parser.h"
#include "at_port.h"
#include "at_reply.h"
#include "at_timer.h"
#include "common/log.h"

namespace {

constexpr int kMaxUrcLines = 4;

ATPortRecord& rec() {
    return zor_at_port_record();
}

#define REPORT_ROW(p) \
    { 0, p, sizeof(p) }
ATUrcReportEntry g_report_table[ZOR_AT_URC_REPORT_ROWS] = {
    REPORT_ROW("+CIREGU"),
    REPORT_ROW("+CEN1"),
    REPORT_ROW("+SIND"),
    REPORT_ROW("^CEND"),
    REPORT_ROW("^CONN"),
    REPORT_ROW("+CIREGU"),
    REPORT_ROW("+SPERRLOG"),
    REPORT_ROW("+ECIND"),
    REPORT_ROW("+SPUSATPROCMDIND"),
    REPORT_ROW("+PRENWINFU"),
    REPORT_ROW("+CMGW"),
    REPORT_ROW("+CIREPI"),
    REPORT_ROW("+CTZV"),
    REPORT_ROW("+IMSHOLTEINFU"),
    REPORT_ROW("+CIREGU"),
    REPORT_ROW("+IMSREGADDR"),
    REPORT_ROW("+IMSREGADDR"),
    REPORT_ROW("+AGPSM"),
    REPORT_ROW("+AGPSPRM"),
    REPORT_ROW("^ORIG"),
    REPORT_ROW("^DSCI"),
    REPORT_ROW("+CMCCSI"),
    REPORT_ROW("+CDUU"),
    REPORT_ROW("+SPIMSREASON"),
    REPORT_ROW("+SPTESTMODE"),
    REPORT_ROW("+SPUSATCALLCTRL"),
    REPORT_ROW("+CEN2"),
    REPORT_ROW("+IMSHORSTU"),
    REPORT_ROW("+SPUSATENDSESSIONIND"),
    REPORT_ROW("+SPIMSPDPINFO"),
    REPORT_ROW("^SMOF"),
    REPORT_ROW("+EARLYMEDIA"),
    REPORT_ROW("^SPCON"),
    REPORT_ROW("+CSQ"),
    REPORT_ROW("+CESQ"),
    REPORT_ROW("+SPCAPABILITY"),
    REPORT_ROW("+CLCCS"),
    REPORT_ROW("+CME ERROR"),
    REPORT_ROW("+SPDVTCLOSED"),
    REPORT_ROW("+SPDVTRELEASING"),
    REPORT_ROW("+SPPCI"),
    REPORT_ROW("+SPUSATREFRESH"),
};
#undef REPORT_ROW

void urc_hook_expired(void*) {
    zor_at_urc_hook_expire(nullptr);
}

void arm_timer(int seconds) {
    struct timeval tv = {seconds, 0};
    zor_timer_request_callback(urc_hook_expired, nullptr, &tv);
}
void cancel_timer() {
    zor_timer_cancel_callback(urc_hook_expired, nullptr);
}

}  // namespace

int zor_at_urc_hook_install(int port, zor_at_urc_hook_fn hook,
                            zor_at_urc_hook_timeout_fn on_timeout, int seconds) {
    if (port != 0) return 0;
    zor_at_urc_hook_remove(port);
    rec().urc_hook_timeout = on_timeout;
    rec().urc_hook_seconds = seconds;
    rec().urc_hook = hook;
    if (on_timeout && seconds > 0) arm_timer(seconds);
    return 1;
}

void zor_at_urc_hook_remove(int port) {
    if (port != 0) return;
    rec().urc_hook = nullptr;
    rec().urc_hook_timeout = nullptr;
    rec().urc_hook_seconds = 0;
    cancel_timer();
}

void zor_at_urc_hook_expire(void* /*unused*/) {
    zor_at_urc_hook_timeout_fn t = rec().urc_hook_timeout;
    if (t) t(0, 0);
    rec().urc_hook = nullptr;
    rec().urc_hook_timeout = nullptr;
    rec().urc_hook_seconds = 0;
}

int zor_at_urc_is_report(const char* urc) {
    LOG_D("zor_at_urc_is_report(), ind_urc = %s,size=%d", urc, ZOR_AT_URC_REPORT_ROWS);
    int ret = 0;
    for (const auto& row : g_report_table) {
        if (strncmp(urc, row.prefix, static_cast<size_t>(row.prefix_len - 1)) == 0) {
            ret = row.report == 0 ? 1 : 0;
            break;
        }
    }
    LOG_D("zor_at_urc_is_report(), ret = %d", ret);
    return ret;
}

int zor_at_urc_report_set(const char* name, int report) {
    if (!name) return 0;
    for (auto& row : g_report_table) {
        if (strcmp(row.prefix, name) == 0) {
            row.report = report;
            return 1;
        }
    }
    return 0;
}

const ATUrcReportEntry* zor_at_urc_report_table(int* rows) {
    if (rows) *rows = ZOR_AT_URC_REPORT_ROWS;
    return g_report_table;
}

int zor_at_urc_process(const char* urc) {
    if (!urc) return 1;
    zor_at_urc_hook_fn hook = rec().urc_hook;
    if (hook) {
        int r = hook(0, urc);
        if (r == 0) {
            // Only the hook field: a hook that is done removes itself.
            zor_at_urc_hook_fn expected = hook;
            rec().urc_hook.compare_exchange_strong(expected, nullptr);
        }
        if (r == 0 || r == 1) {
            // Held back from the host only: the hub's own rows still act on it.
            zor_at_urc_host_mute(true);
            zor_at_urc_rows_offer(urc, 0);
            zor_at_urc_host_mute(false);
            return 1;
        }
    }
    int consumed = zor_at_urc_rows_offer(urc, 0);
    if (!consumed) consumed = zor_at_urc_is_report(urc);
    if (!consumed) return zor_at_urc_to_host(urc);
    std::lock_guard<std::recursive_mutex> lk(zor_at_port_mutex());
    if (!rec().urc_buffering) zor_at_urc_buffer_flush(0);
    return 1;
}

namespace {

// True when the line at `line` names a URC row of its own.
bool starts_urc_row(const char* line) {
    ATParser parser;
    if (!zor_at_parser_init(&parser, line)) return false;
    int code = 0;
    char name[ZOR_AT_NAME_BUF_SIZE];
    bool row = false;
    if (zor_at_parser_line_code(&parser, &code, name, sizeof name)) {
        ATCmdIter it;
        zor_at_iter_init(&it, ZOR_AT_URC);
        row = zor_at_iter_find(name, &it) != nullptr;
    }
    zor_at_parser_release(&parser);
    return row;
}

// The URCs whose header line is followed by the message itself (27.005): what
// comes after the header is the network's text, never a line of its own.
bool carries_message(const char* name) {
    return strcmp(name, "+CMT") == 0 || strcmp(name, "+CDS") == 0 || strcmp(name, "+CBM") == 0;
}

// A URC line as the modem sent it, line end included, with the lines after it
// that are no URC of their own.
std::string urc_line_text(const char* start) {
    const char* lf = strchr(start, '\n');
    while (lf && lf[1] && !starts_urc_row(lf + 1)) lf = strchr(lf + 1, '\n');
    return lf ? std::string(start, static_cast<size_t>(lf - start + 1)) : std::string(start);
}

}  // namespace

int zor_at_urc_rows_offer(const char* urc, int port) {
    ATParser parser;
    if (!zor_at_parser_init(&parser, urc)) return 0;
    int consumed = 0;
    for (int i = 0; i < kMaxUrcLines; ++i) {
        int code = 0;
        char name[ZOR_AT_NAME_BUF_SIZE];
        bool named = zor_at_parser_line_code(&parser, &code, name, sizeof name) != 0;
        if (!named && i == 0) LOG_D("ZOR URC GET IND FAILED");
        ATCmdIter it;
        zor_at_iter_init(&it, ZOR_AT_URC);
        const ATCmdEntry* row = named ? zor_at_iter_find(name, &it) : nullptr;
        if (!row) {
            if (i == 0) break;
            // A line of the URC before it (its text took the line along).
            if (!zor_at_parser_next(&parser)) break;
            continue;
        }
        // A message URC takes everything after its header along, whatever its
        // text looks like: the text is offered to no row of its own.
        const bool message = carries_message(name);
        std::string text = message ? std::string(parser.cursor) : urc_line_text(parser.cursor);
        ATUrcParams params;
        ATUrcParams* p = nullptr;
        if (zor_at_parser_get_params(&parser, nullptr)) {
            params.code = code;
            params.argc = parser.field_count;
            params.argv = parser.fields;
            p = &params;
        }
        for (; row; row = zor_at_iter_find(name, &it)) {
            ATUrcHandler h = row->handler.urc_handler();
            if (!h) continue;
            int r = h(text.c_str(), p, port);
            LOG_D("ZOR URC PROC <%s> %d", row->name, r & 0xff);
            if (r) consumed = 1;
        }
        if (message || !zor_at_parser_next(&parser)) break;
    }
    zor_at_parser_release(&parser);
    return consumed;
}

void zor_at_port_reset_for_test() {
    std::lock_guard<std::recursive_mutex> lk(zor_at_port_mutex());
    rec().datamode_input = nullptr;
    rec().datamode_notify = nullptr;
    rec().urc_hook = nullptr;
    rec().urc_hook_timeout = nullptr;
    rec().urc_hook_seconds = 0;
    rec().datamode_value = 0;
    rec().last_echo = 0;
    rec().echo = rec().router ? 1 : 0;
    rec().input_seen = 0;
    rec().urc_buffering = 0;
    rec().sms_entry = 0;
    rec().urc_buffer.clear();
    rec().cmee_mode = 0;
    zor_at_csdh_set(0);
    for (auto& row : g_report_table) row.report = 0;
    zor_at_idle_init(0);
}
