#include "at_port.h"

#include <cstring>
#include <memory>

#include "common/log.h"

namespace {

ATPortRecord g_port;
// Set at binding; read by every writer without the port mutex.
std::shared_ptr<const ATPortLinks> g_links;
std::recursive_mutex
    g_port_mutex;  // guards g_port.router binding and urc_buffer; before queue mutexes
thread_local bool t_host_line = false;
thread_local const ZorAtLineWriter* t_line_writer = nullptr;
// The final results the host has had of its commands; under the port mutex.
uint64_t g_host_finals = 0;
// The host's mark when the URC this thread handles came; 0 outside the URC road.
thread_local ZorAtHostMark t_urc_mark = 0;
thread_local bool t_urc_marked = false;

struct IdleTable {
    ATIdleSlot slots[ZOR_AT_IDLE_SLOTS];
    int pass;
    std::recursive_mutex mutex;  // guards slots and pass; never held while a procedure runs
};
IdleTable g_idle{};

// The modem's error form, which the hub keeps it in (+CMEE=1).
constexpr int kCmeeModem = 1;

bool valid_port(int port) {
    return port == 0;
}

// Length of the text up to and including its first LF that does not follow
// a CR; the whole text when there is none.
size_t urc_append_length(const char* text) {
    size_t n = strlen(text);
    for (size_t i = 0; i < n; ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return i + 1;
    return n;
}

std::shared_ptr<const ATPortLinks> links() {
    return std::atomic_load(&g_links);
}

// The host output of the bound port; null while none is bound.
std::shared_ptr<const ATPortLinks> bound_links() {
    if (!g_port.router) return nullptr;
    auto l = links();
    return l && l->host_output ? l : nullptr;
}

// Called with the port mutex held.
void flush_locked() {
    if (g_port.urc_buffer.empty()) return;
    auto l = bound_links();
    if (!l) return;
    // URCs held back: they may make room when the host stops reading.
    (l->host_urc_output ? l->host_urc_output : l->host_output)(g_port.urc_buffer);
    g_port.urc_buffer.clear();
}

// The host's input not yet run (the owner looks in the order the bytes go:
// the port, the queue, the session). Called with the port mutex held.
bool input_pending_locked() {
    auto l = bound_links();
    return l && l->host_input_pending && l->host_input_pending();
}

// A command in flight: its line held or unread, or the command running.
bool in_flight_locked() {
    return input_pending_locked() || g_port.urc_buffering;
}

}  // namespace

ATPortRecord& zor_at_port_record() {
    return g_port;
}
std::recursive_mutex& zor_at_port_mutex() {
    return g_port_mutex;
}

int zor_at_current_port() {
    return 0;
}
int zor_at_port_index() {
    return 0;
}

int zor_at_port_bind(CmdHub* hub, ATPortLinks port_links) {
    std::lock_guard<std::recursive_mutex> lk(g_port_mutex);
    std::atomic_store(&g_links, std::shared_ptr<const ATPortLinks>(
                                    std::make_shared<ATPortLinks>(std::move(port_links))));
    g_port.router = hub;
    g_port.echo = ZOR_AT_ECHO_START;
    LOG_D("ZOR bind Cmd Hub to Port %d", 0);
    return 0;
}

std::shared_ptr<const ATPortLinks> zor_at_port_links(int port) {
    return valid_port(port) && g_port.router ? links() : nullptr;
}

namespace {
enum class Output { kReply, kUrc, kEcho };

int port_write(int port, const char* text, int len, Output what) {
    if (!valid_port(port) || !text) return 0;
    auto l = bound_links();
    if (!l) return 0;
    // Only URCs may be dropped when the host stops reading; replies never are.
    auto* out = &l->host_output;
    if (what == Output::kUrc && l->host_urc_output) out = &l->host_urc_output;
    if (what == Output::kEcho && l->host_echo) out = &l->host_echo;
    (*out)(len < 1 ? std::string(text) : std::string(text, static_cast<size_t>(len)));
    return 1;
}
}  // namespace

int zor_at_port_write(int port, const char* text, int len) {
    return port_write(port, text, len, Output::kReply);
}

namespace {
thread_local bool t_urc_host_muted = false;
}  // namespace

void zor_at_urc_host_mute(bool on) {
    t_urc_host_muted = on;
}

bool zor_at_urc_host_muted() {
    return t_urc_host_muted;
}

int zor_at_urc_buffer_append(int port, const char* text) {
    if (!valid_port(port) || !text) return 0;
    if (t_urc_host_muted) return 1;
    size_t n = urc_append_length(text);
    std::lock_guard<std::recursive_mutex> lk(g_port_mutex);
    if (g_port.urc_buffer.size() + n > ZOR_AT_URC_BUFFER_MAX) return 0;
    g_port.urc_buffer.append(text, n);
    return 1;
}

int zor_at_urc_output(int port, const char* text, int len) {
    if (!valid_port(port) || !text) return 0;
    if (t_urc_host_muted) return 1;
    // Under the port mutex, so that URCs leave in the order they came.
    std::lock_guard<std::recursive_mutex> lk(g_port_mutex);
    if (g_port.urc_buffering) {
        if (zor_at_urc_buffer_append(port, text)) return 1;
        // Full: what it holds goes first, then this one, ahead of the reply.
        LOG_E("buf urc failed %s", text);
        flush_locked();
    }
    return port_write(port, text, len, Output::kUrc);
}

int zor_at_urc_to_host(const char* urc) {
    if (!urc) return 1;
    // The blank line and the text in one piece, held or not: no reply may
    // come between them, and a held one leaves framed as one written now.
    std::string unit = "\r\n";
    unit += urc;
    std::lock_guard<std::recursive_mutex> lk(g_port_mutex);
    if (g_port.urc_buffering) {
        if (zor_at_urc_buffer_append(0, unit.c_str())) return 1;
        // Full: what it holds goes first, then this one, ahead of the reply.
        LOG_E("buf urc failed %s", urc);
    }
    flush_locked();
    auto l = bound_links();
    if (!l) return 1;
    (l->host_urc_output ? l->host_urc_output : l->host_output)(unit);
    return 0;
}

int zor_at_port_urc_buffering(int port) {
    return valid_port(port) && g_port.urc_buffering ? 1 : 0;
}

void zor_at_urc_buffer_begin() {
    g_port.urc_buffering = 1;
}

int zor_at_urc_buffer_flush(int port) {
    if (!valid_port(port)) return 1;
    std::lock_guard<std::recursive_mutex> lk(g_port_mutex);
    flush_locked();
    return 1;
}

void zor_at_urc_buffer_end_with(const std::string& reply,
                                const std::function<void(const std::string&)>& write) {
    std::lock_guard<std::recursive_mutex> lk(g_port_mutex);
    if (g_port.urc_buffer.empty()) {
        if (!reply.empty()) write(reply);
    } else {
        write(reply + g_port.urc_buffer);
        g_port.urc_buffer.clear();
    }
    g_port.urc_buffering = 0;
    ++g_host_finals;
}

void zor_at_urc_buffer_end_unless_pending() {
    std::lock_guard<std::recursive_mutex> lk(g_port_mutex);
    if (!g_port.urc_buffering || input_pending_locked()) return;
    flush_locked();
    g_port.urc_buffering = 0;
}

ZorAtHostMark zor_at_host_mark() {
    std::lock_guard<std::recursive_mutex> lk(g_port_mutex);
    return in_flight_locked() ? 0 : g_host_finals + 1;
}

ZorAtHostMark zor_at_urc_mark() {
    return t_urc_marked ? t_urc_mark : zor_at_host_mark();
}

void zor_at_urc_mark_set(bool marked) {
    t_urc_marked = marked;
    t_urc_mark = marked ? zor_at_host_mark() : 0;
}

int zor_at_unsolicited_final(int port, const char* text, ZorAtHostMark since) {
    if (!valid_port(port) || !text) return 0;
    // The look and the write under the port mutex: a command's end cannot
    // come between them.
    std::lock_guard<std::recursive_mutex> lk(g_port_mutex);
    if (since == 0 || since != g_host_finals + 1 || in_flight_locked()) return 0;
    return port_write(port, text, -1, Output::kUrc);
}

int zor_at_urc_final_output(int port, const char* text) {
    if (!valid_port(port) || !text) return 0;
    std::lock_guard<std::recursive_mutex> lk(g_port_mutex);
    // The line the port holds counts as a running command: the text waits
    // behind its final result (the session's pass ends the holding if no
    // command comes of it).
    if (!g_port.urc_buffering && input_pending_locked()) g_port.urc_buffering = 1;
    return zor_at_urc_output(port, text, -1);
}

int zor_at_reply_early(const char* text) {
    if (!text) return 0;
    if (t_line_writer) {
        (*t_line_writer)(text);
        return 1;
    }
    return zor_at_port_write(0, text, -1);
}

void zor_at_set_line_writer(const ZorAtLineWriter* writer) {
    t_line_writer = writer;
}

int zor_at_port_input(char* data, int len) {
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
            if ((len >= 2 && data[len - 2] == '\r') || (len == 1 && g_port.last_echo == '\r'))
                echo_len = len - 1;
        }
        if (echo_len > 0) {
            port_write(0, data, echo_len, Output::kEcho);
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

int zor_at_port_input_seen(int port) {
    return valid_port(port) && g_port.input_seen ? 1 : 0;
}

int zor_at_datamode_enter(int port, zor_at_datamode_input_fn input,
                          zor_at_datamode_notify_fn notify, int value) {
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

int zor_at_datamode_active(int port) {
    return valid_port(port) && g_port.datamode_input ? 1 : 0;
}

void zor_at_sms_entry_set(bool open) {
    if (open)
        g_port.sms_entry |= 1;
    else
        g_port.sms_entry &= ~1;
}

int zor_at_sms_entry_get(int, int, int, int) {
    return g_port.sms_entry & 1;
}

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

int zor_at_echo_get(int port) {
    return valid_port(port) ? g_port.echo.load() : -1;
}

int zor_at_cmee_get(int port) {
    return valid_port(port) ? g_port.cmee_mode.load() : -1;
}

int zor_at_cmee_set(int port, int mode) {
    if (!valid_port(port)) return 0;
    if (!zor_at_on_host_line()) {
        LOG_W("zor_at_cmee_set: not a host line, CMEE mode stays %d", g_port.cmee_mode.load());
        return 0;
    }
    g_port.cmee_mode = mode;
    return 1;
}

int zor_at_cmee_current() {
    return g_port.cmee_mode;
}

int zor_at_cmee_line() {
    return zor_at_on_host_line() ? g_port.cmee_mode.load() : kCmeeModem;
}

int zor_at_idle_proc_add(zor_at_idle_proc_fn proc, intptr_t arg) {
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
    auto l = links();
    if (g_port.router && l && l->wake_session) l->wake_session();
    return 1;
}

void zor_at_idle_proc_run() {
    int pass;
    {
        std::lock_guard<std::recursive_mutex> lk(g_idle.mutex);
        pass = ++g_idle.pass;
    }
    for (int i = 0; i < ZOR_AT_IDLE_SLOTS; ++i) {
        zor_at_idle_proc_fn proc = nullptr;
        intptr_t arg = 0;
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

bool zor_at_on_host_line() {
    return t_host_line;
}
void zor_at_set_host_line(bool on) {
    t_host_line = on;
}
