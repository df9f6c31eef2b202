#include "at_port.h"

#include <cstring>

#include "at_dispatch.h"
#include "cmd_hub.h"
#include "common/log.h"
#include "common/mask.h"
#include "session_queue.h"

namespace {

ATPortRecord g_port;
std::recursive_mutex g_port_mutex;  // guards g_port.router binding and urc_buffer; before queue mutexes
thread_local bool t_host_line = false;

#define REPORT_ROW(p) {0, p, sizeof(p)}
ATUrcReportEntry g_report_table[ZOR_AT_URC_REPORT_ROWS] = {
    REPORT_ROW("+CIREGU"),        REPORT_ROW("+CEN1"),           REPORT_ROW("+SIND"),
    REPORT_ROW("^CEND"),          REPORT_ROW("^CONN"),           REPORT_ROW("+CIREGU"),
    REPORT_ROW("+SPERRLOG"),      REPORT_ROW("+ECIND"),          REPORT_ROW("+SPUSATPROCMDIND"),
    REPORT_ROW("+PRENWINFU"),     REPORT_ROW("+CMGW"),           REPORT_ROW("+CIREPI"),
    REPORT_ROW("+CTZV"),          REPORT_ROW("+IMSHOLTEINFU"),   REPORT_ROW("+CIREGU"),
    REPORT_ROW("+IMSREGADDR"),    REPORT_ROW("+IMSREGADDR"),     REPORT_ROW("+AGPSM"),
    REPORT_ROW("+AGPSPRM"),       REPORT_ROW("^ORIG"),           REPORT_ROW("^DSCI"),
    REPORT_ROW("+CMCCSI"),        REPORT_ROW("+CDUU"),           REPORT_ROW("+SPIMSREASON"),
    REPORT_ROW("+SPTESTMODE"),    REPORT_ROW("+SPUSATCALLCTRL"), REPORT_ROW("+CEN2"),
    REPORT_ROW("+IMSHORSTU"),     REPORT_ROW("+SPUSATENDSESSIONIND"), REPORT_ROW("+SPIMSPDPINFO"),
    REPORT_ROW("^SMOF"),          REPORT_ROW("+EARLYMEDIA"),     REPORT_ROW("^SPCON"),
    REPORT_ROW("+CSQ"),           REPORT_ROW("+CESQ"),           REPORT_ROW("+SPCAPABILITY"),
    REPORT_ROW("+CLCCS"),         REPORT_ROW("+CME ERROR"),      REPORT_ROW("+SPDVTCLOSED"),
    REPORT_ROW("+SPDVTRELEASING"), REPORT_ROW("+SPPCI"),         REPORT_ROW("+SPUSATREFRESH"),
};
#undef REPORT_ROW

struct IdleTable {
    ATIdleSlot slots[ZOR_AT_IDLE_SLOTS];
    int pass;
    std::recursive_mutex mutex;  // guards slots and pass; never held while a procedure runs
};
IdleTable g_idle{};

bool valid_port(int port) { return port == 0; }

// Length of the text up to and including its first LF that does not follow
// a CR; the whole text when there is none.
size_t urc_append_length(const char* text) {
    size_t n = strlen(text);
    for (size_t i = 0; i < n; ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return i + 1;
    return n;
}

// Called with the port mutex held.
void flush_locked() {
    CmdHub* hub = g_port.router;
    if (g_port.urc_buffer.empty() || !hub) return;
    hub->GetOutputQueue()->WriteData(g_port.urc_buffer, true);
    g_port.urc_buffer.clear();
}

}  // namespace

ATPortRecord& zor_at_port_record() { return g_port; }
std::recursive_mutex& zor_at_port_mutex() { return g_port_mutex; }

int zor_at_current_port() { return 0; }
int zor_at_port_index() { return 0; }

int zor_at_port_bind(CmdHub* hub) {
    std::lock_guard<std::recursive_mutex> lk(g_port_mutex);
    g_port.router = hub;
    g_port.echo = 1;
    LOG_D("ZOR bind Cmd Hub to Port %d", 0);
    return 0;
}

CmdHub* zor_at_port_router(int port) { return valid_port(port) ? g_port.router.load() : nullptr; }

namespace {
int port_write(int port, const char* text, int len, bool urc) {
    CmdHub* hub = zor_at_port_router(port);
    if (!hub || !text) return 0;
    // Only URCs may be dropped when the host stops reading; replies never are.
    hub->GetOutputQueue()->WriteData(len < 1 ? std::string(text) : std::string(text, static_cast<size_t>(len)), urc);
    return 1;
}
}  // namespace

int zor_at_port_write(int port, const char* text, int len) { return port_write(port, text, len, false); }

int zor_at_urc_buffer_append(int port, const char* text) {
    if (!valid_port(port) || !text) return 0;
    size_t n = urc_append_length(text);
    std::lock_guard<std::recursive_mutex> lk(g_port_mutex);
    if (g_port.urc_buffer.size() + n > ZOR_AT_URC_BUFFER_MAX) return 0;
    g_port.urc_buffer.append(text, n);
    return 1;
}

int zor_at_urc_output(int port, const char* text, int len) {
    if (!valid_port(port) || !text) return 0;
    {
        std::lock_guard<std::recursive_mutex> lk(g_port_mutex);
        if (g_port.urc_buffering) {
            if (zor_at_urc_buffer_append(port, text)) return 1;
            LOG_E("buf urc failed %s", common::mask_secrets(text).c_str());
            return 0;
        }
    }
    return port_write(port, text, len, true);
}

int zor_at_port_urc_buffering(int port) { return valid_port(port) && g_port.urc_buffering ? 1 : 0; }

void zor_at_urc_buffer_begin(CmdHub* /*hub*/) { g_port.urc_buffering = 1; }

void zor_at_urc_buffer_end(CmdHub* /*hub*/) {
    // Flush and stop holding back in one step, so a URC cannot slip into the
    // buffer after the flush and wait there for the next command.
    std::lock_guard<std::recursive_mutex> lk(g_port_mutex);
    flush_locked();
    g_port.urc_buffering = 0;
}

int zor_at_urc_buffer_flush(int port) {
    if (!valid_port(port)) return 1;
    std::lock_guard<std::recursive_mutex> lk(g_port_mutex);
    flush_locked();
    return 1;
}

int zor_at_port_input(CmdHub* /*hub*/, char* data, int len) {
    if (!data || len <= 0) return 0;
    int use = len;
    if (g_port.echo) {
        int echo_len = len;
        if (g_port.sms_entry & 1) {
            for (int i = 0; i < len; ++i)
                if (data[i] == 0x1a || data[i] == 0x1b) {
                    echo_len = i;
                    use = i;
                    break;
                }
        } else if (!g_port.datamode_input && data[len - 1] == '\n') {
            if ((len >= 2 && data[len - 2] == '\r') || (len == 1 && g_port.last_echo == '\r')) echo_len = len - 1;
        }
        if (echo_len > 0) {
            zor_at_port_write(0, data, echo_len);
            g_port.last_echo = data[echo_len - 1];
        }
    }
    g_port.input_seen = 1;
    zor_at_datamode_input_fn input = g_port.datamode_input;
    if (input) {
        if (input(0, data, use) != 1) zor_at_datamode_reset(0);
        return 1;
    }
    zor_at_datamode_notify_fn notify = g_port.datamode_notify;
    if (notify) {
        notify(0, g_port.datamode_value);
        if (!g_port.datamode_input) zor_at_datamode_reset(0);
        return 1;
    }
    return 0;
}

int zor_at_port_input_seen(int port) { return valid_port(port) && g_port.input_seen ? 1 : 0; }

int zor_at_datamode_enter(int port, zor_at_datamode_input_fn input, zor_at_datamode_notify_fn notify, int value) {
    if (!valid_port(port)) return 0;
    if (!zor_at_on_host_line()) {
        LOG_W("zor_at_datamode_enter: not a host line, port %d stays in command mode", port);
        return 0;
    }
    zor_at_datamode_reset(port);
    g_port.datamode_value = value;
    g_port.datamode_notify = notify;
    g_port.datamode_input = input;
    return 1;
}

void zor_at_datamode_reset(int port) {
    if (!valid_port(port)) return;
    g_port.datamode_input = nullptr;
    g_port.datamode_notify = nullptr;
    g_port.datamode_value = 0;
}

int zor_at_datamode_active(int port) { return valid_port(port) && g_port.datamode_input ? 1 : 0; }

int zor_at_urc_hook_install(int port, zor_at_urc_hook_fn hook, zor_at_urc_hook_timeout_fn on_timeout, int seconds) {
    if (!valid_port(port)) return 0;
    zor_at_urc_hook_remove(port);
    g_port.urc_hook_timeout = on_timeout;
    g_port.urc_hook_seconds = seconds;
    g_port.urc_hook = hook;
    if (on_timeout && seconds > 0) zor_at_urc_hook_arm_timer(seconds);
    return 1;
}

void zor_at_urc_hook_remove(int port) {
    if (!valid_port(port)) return;
    g_port.urc_hook = nullptr;
    g_port.urc_hook_timeout = nullptr;
    g_port.urc_hook_seconds = 0;
    zor_at_urc_hook_cancel_timer();
}

void zor_at_urc_hook_expire(void* /*unused*/) {
    zor_at_urc_hook_timeout_fn t = g_port.urc_hook_timeout;
    if (t) t(0, 0);
    g_port.urc_hook = nullptr;
    g_port.urc_hook_timeout = nullptr;
    g_port.urc_hook_seconds = 0;
}

void zor_at_sms_entry_set(CmdHub* /*hub*/, bool open) {
    if (open)
        g_port.sms_entry |= 1;
    else
        g_port.sms_entry &= ~1;
}

int zor_at_sms_entry_get(int, int, int, int) { return g_port.sms_entry & 1; }

int zor_at_echo_set(int port, int on) {
    if (!valid_port(port)) return 0;
    // The echo is the host's own: a socket client or a handler's thread has none to change.
    if (!zor_at_on_host_line()) {
        LOG_W("zor_at_echo_set: not a host line, echo stays %d", g_port.echo.load());
        return 0;
    }
    g_port.echo = on ? 1 : 0;
    return 1;
}

int zor_at_echo_get(int port) { return valid_port(port) ? g_port.echo.load() : -1; }

int zor_at_cmee_get(int port) { return valid_port(port) ? g_port.cmee_mode.load() : -1; }

int zor_at_cmee_set(int port, int mode) {
    if (!valid_port(port)) return 0;
    if (!zor_at_on_host_line()) {
        LOG_W("zor_at_cmee_set: not a host line, CMEE mode stays %d", g_port.cmee_mode.load());
        return 0;
    }
    g_port.cmee_mode = mode;
    return 1;
}

int zor_at_cmee_current() { return g_port.cmee_mode; }

int zor_at_urc_is_report(const char* urc) {
    LOG_D("zor_at_urc_is_report(), ind_urc = %s,size=%d", common::mask_secrets(urc).c_str(), ZOR_AT_URC_REPORT_ROWS);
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

int zor_at_urc_process(const char* urc, CmdHub* hub) {
    if (!urc) return 1;
    g_port.router = hub;
    zor_at_urc_hook_fn hook = g_port.urc_hook;
    if (hook) {
        int r = hook(0, urc);
        if (r == 0) {
            // Only the hook field: a hook that is done removes itself.
            zor_at_urc_hook_fn expected = hook;
            g_port.urc_hook.compare_exchange_strong(expected, nullptr);
            return 1;
        }
        if (r == 1) return 1;
    }
    int consumed = zor_at_urc_rows_offer(urc, 0);
    if (!consumed) consumed = zor_at_urc_is_report(urc);

    std::lock_guard<std::recursive_mutex> lk(g_port_mutex);
    if (g_port.urc_buffering) {
        if (consumed) return 1;
        if (zor_at_urc_buffer_append(0, urc)) return 1;
        // Full: the URC goes out at once, ahead of the running command's reply.
        LOG_E("buf urc failed %s", common::mask_secrets(urc).c_str());
        zor_at_port_write(0, "\r\n", -1);
        return 0;
    }
    flush_locked();
    if (consumed) return 1;
    zor_at_port_write(0, "\r\n", -1);
    return 0;
}

int zor_at_idle_proc_add(zor_at_idle_proc_fn proc, int arg) {
    if (!proc) return 0;
    bool taken = false;
    {
        std::lock_guard<std::recursive_mutex> lk(g_idle.mutex);
        ATIdleSlot* slot = nullptr;
        for (auto& s : g_idle.slots)
            if (s.proc == proc && s.arg == arg) slot = &s;
        if (!slot)
            for (auto& s : g_idle.slots)
                if (!s.proc) {
                    slot = &s;
                    break;
                }
        if (slot) {
            slot->proc = proc;
            slot->arg = arg;
            slot->pass = g_idle.pass;
            taken = true;
        }
    }
    if (!taken) return 0;
    CmdHub* hub = g_port.router;
    if (hub) hub->GetInputQueue()->WriteData(std::string());
    return 1;
}

void zor_at_idle_proc_run(CmdHub* /*hub*/) {
    int pass;
    {
        std::lock_guard<std::recursive_mutex> lk(g_idle.mutex);
        pass = ++g_idle.pass;
    }
    for (int i = 0; i < ZOR_AT_IDLE_SLOTS; ++i) {
        zor_at_idle_proc_fn proc = nullptr;
        int arg = 0;
        {
            std::lock_guard<std::recursive_mutex> lk(g_idle.mutex);
            ATIdleSlot& s = g_idle.slots[i];
            if (s.proc && s.pass != pass) {
                proc = s.proc;
                arg = s.arg;
                s = ATIdleSlot{};
            }
        }
        if (proc) proc(arg, 0);
    }
}

void zor_at_idle_init(int port) {
    if (port != 0) return;
    std::lock_guard<std::recursive_mutex> lk(g_idle.mutex);
    for (auto& s : g_idle.slots) s = ATIdleSlot{};
    g_idle.pass = 0;
}

bool zor_at_on_host_line() { return t_host_line; }
void zor_at_set_host_line(bool on) { t_host_line = on; }

void zor_at_port_reset_for_test() {
    std::lock_guard<std::recursive_mutex> lk(g_port_mutex);
    g_port.datamode_input = nullptr;
    g_port.datamode_notify = nullptr;
    g_port.urc_hook = nullptr;
    g_port.urc_hook_timeout = nullptr;
    g_port.urc_hook_seconds = 0;
    g_port.datamode_value = 0;
    g_port.last_echo = 0;
    g_port.echo = g_port.router ? 1 : 0;
    g_port.input_seen = 0;
    g_port.urc_buffering = 0;
    g_port.sms_entry = 0;
    g_port.urc_buffer.clear();
    g_port.cmee_mode = 0;
    for (auto& row : g_report_table) row.report = 0;
    zor_at_idle_init(0);
}

#include "at_cmd_table.h"
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK1_IDLE, ZOR_AT_HOOK, "1", zor_at_idle_init);
