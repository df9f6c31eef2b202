// The single host-port record: binding, echo, CMEE mode, SMS text entry,
// data mode, the URC buffer that holds URCs back while a command runs and
// the deferred calls. The URC road on it (hook, URC rows, +CURCMODE filter)
// is at_urc.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CmdHub;
class ATRequest;
class ATResponse;

typedef int (*zor_at_datamode_input_fn)(int port, const char* data, int len);
typedef void (*zor_at_datamode_notify_fn)(int port, int value);
typedef int (*zor_at_urc_hook_fn)(int port, const char* urc);
typedef int (*zor_at_urc_hook_timeout_fn)(int port, int zero);
// The argument is pointer-sized: a caller may hand over a heap block, which the
// procedure then owns (and the caller frees when the add returns 0).
typedef void (*zor_at_idle_proc_fn)(intptr_t arg, int port);

#define ZOR_AT_URC_BUFFER_MAX 6143
// The host port's echo as the hub binds it, and as ATZ and AT&F bring it back.
constexpr int ZOR_AT_ECHO_START = 1;
#define ZOR_AT_IDLE_SLOTS 5

// What the port record needs of its owner, handed down at binding, so that
// the record never reaches into the objects above it.
struct ATPortLinks {
    std::function<void(const std::string& text)> host_output;  // to the host port, in order
    std::function<void(const std::string& text)>
        host_urc_output;  // the same for a URC, which may be dropped
    // The echo of host input, in order with the rest; the owner may keep it
    // back a little to write it together with the line's reply. Unset: as
    // host_output.
    std::function<void(const std::string& text)> host_echo;
    std::function<void()> wake_session;  // the session looks at its input
    std::function<void(ATRequest*, ATResponse*)> send_to_modem;
    std::function<int()> edit_mode;  // 1 while SMS text entry is open
    // The host's input not yet run: bytes on the port the hub has not read,
    // or lines it read and holds (queued, or the session's before they run).
    // Unset: none.
    std::function<bool()> host_input_pending;
};

// Fields that threads read without the port mutex are atomic; the mutex
// guards the binding and the URC buffer (lock order: port mutex, then the
// queue mutex).
struct ATPortRecord {
    std::atomic<CmdHub*> router{nullptr};
    std::atomic<zor_at_datamode_input_fn> datamode_input{nullptr};
    std::atomic<zor_at_datamode_notify_fn> datamode_notify{nullptr};
    std::atomic<zor_at_urc_hook_fn> urc_hook{nullptr};
    std::atomic<zor_at_urc_hook_timeout_fn> urc_hook_timeout{nullptr};
    std::atomic<int> urc_hook_seconds{0};
    std::atomic<int> datamode_value{0};
    std::atomic<char> last_echo{0};
    std::atomic<unsigned char> echo{0};
    std::atomic<unsigned char> input_seen{0};
    std::atomic<unsigned char> urc_buffering{0};
    std::atomic<int> sms_entry{0};
    std::string urc_buffer;
    std::atomic<int> cmee_mode{0};
};

struct ATIdleSlot {
    zor_at_idle_proc_fn proc;
    intptr_t arg;
    int pass;
};

// The record and its mutex, for the hub's own code and tests.
ATPortRecord& zor_at_port_record();
std::recursive_mutex& zor_at_port_mutex();

int zor_at_current_port();
int zor_at_port_index();
int zor_at_port_bind(CmdHub* hub, ATPortLinks links);
// The links of the bound port: null while no router is bound (the port is
// not the host's to write or the modem's to reach).
std::shared_ptr<const ATPortLinks> zor_at_port_links(int port);

int zor_at_port_write(int port, const char* text, int len);
// A URC text of a handler: held while a command runs, else written at once.
// When the buffer is full, what it holds goes out first, then the text. 1,
// or 0 when no router is bound.
int zor_at_urc_output(int port, const char* text, int len);
// A modem URC the road passes on to the host port as it came, with its blank
// line in front, the two in one piece: held while a command runs, else
// written; a full buffer goes first. 1 when held (or nothing is bound), 0 when
// written now.
int zor_at_urc_to_host(const char* urc);
// While on, the URC texts this thread's rows hand to the host port (output
// and buffer) go nowhere: a URC the one-shot hook holds back from the host.
void zor_at_urc_host_mute(bool on);
bool zor_at_urc_host_muted();
int zor_at_port_urc_buffering(int port);
void zor_at_urc_buffer_begin();
// The end of a command: its reply and the URCs held back meanwhile go to
// `write` as one text, under the port mutex, so that a client reads them
// before it sends again and nothing comes between them.
void zor_at_urc_buffer_end_with(const std::string& reply,
                                const std::function<void(const std::string&)>& write);
// The end of the session's pass: URCs still held (zor_at_urc_final_output)
// go now, unless the host's input came meanwhile, whose command then ends it.
void zor_at_urc_buffer_end_unless_pending();
int zor_at_urc_buffer_append(int port, const char* text);
int zor_at_urc_buffer_flush(int port);

// A look at the host's commands, taken when an event that ends in a final
// result of the hub's own begins: 0 while a command is in flight, else a
// value that every final result of a host command changes.
using ZorAtHostMark = uint64_t;
ZorAtHostMark zor_at_host_mark();
// The host's mark when the URC the calling thread handles came from the modem
// (a fresh mark outside the URC road); zor_at_urc_mark_set brackets the road.
ZorAtHostMark zor_at_urc_mark();
void zor_at_urc_mark_set(bool marked);
// A final result of the hub's own that answers no command (a call's OK):
// written only while the host had no command in flight at any moment since
// `since` was taken, none running, none held (read, not yet run) and no
// bytes on the port unread. A command counts as running from the moment the
// port holds its line: a final result written then, or just as the host
// reads a command's answer, is read as the answer of its next command. 1
// when written, 0 when left out (the caller logs it).
int zor_at_unsolicited_final(int port, const char* text, ZorAtHostMark since);
// A result code that ends a call (NO CARRIER, BUSY, NO ANSWER): while the host
// has a command in flight it is held and goes out behind that command's
// final result, in the same write; otherwise at once. As zor_at_urc_output.
int zor_at_urc_final_output(int port, const char* text);

// The final result of a command that ends the hub (a reboot) before its
// reply could go: written at once to the client whose line it is, a socket
// client's writer while its line runs on this thread, else the host port.
// 1 when written.
int zor_at_reply_early(const char* text);
// The writer of the socket client whose line runs on this thread (null when
// its line is done); it sends that line's one reply.
using ZorAtLineWriter = std::function<void(const std::string& text)>;
void zor_at_set_line_writer(const ZorAtLineWriter* writer);

int zor_at_port_input(char* data, int len);
int zor_at_port_input_seen(int port);

int zor_at_datamode_enter(int port, zor_at_datamode_input_fn input,
                          zor_at_datamode_notify_fn notify, int value);
void zor_at_datamode_reset(int port);
int zor_at_datamode_active(int port);

void zor_at_sms_entry_set(bool open);
int zor_at_sms_entry_get(int a, int b, int c, int d);
int zor_at_echo_set(int port, int on);
int zor_at_echo_get(int port);
int zor_at_cmee_get(int port);
int zor_at_cmee_set(int port, int mode);
int zor_at_cmee_current();
// The CMEE mode of the line being handled on this thread: the host port's
// on the host's line; the modem's numeric form (1) on a socket client's or a
// handler thread's, whose errors nothing rewrites. What +CMEE? reports to
// the line's sender, and what its replies are rewritten by.
int zor_at_cmee_line();

int zor_at_idle_proc_add(zor_at_idle_proc_fn proc, intptr_t arg);
void zor_at_idle_proc_run();
void zor_at_idle_init(int port);

// Whether the current thread is dispatching a line of the host port (the
// session thread) rather than one of a socket client or a handler thread.
// Only host lines may change the host port's SMS entry, data mode and CMEE
// mode.
bool zor_at_on_host_line();
void zor_at_set_host_line(bool on);
