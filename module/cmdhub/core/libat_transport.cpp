#include "libat_transport.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "at_port.h"
#include "at_session.h"
#include "cmdbase/at_request.h"
#include "common/log.h"
#include "modem_at/cmd_hub.h"

namespace {
std::atomic<LibatIndication*> g_indication{nullptr};
constexpr size_t kReplyBuffer = 4096;

thread_local int t_client = LIBAT_CLIENT_HUB;
thread_local int t_bound_ms = 0;
thread_local int t_refused = 0;  // this thread's commands an open entry kept back
// The library's URC thread waits for no other command: a command in flight
// may itself wait until the URCs before its reply have been delivered.
thread_local bool t_urc_thread = false;
// This thread gives the channel's settings after a modem restart, with the
// channel held: they stop at the first the modem does not answer (each would
// wait out the reply bound meanwhile), and the daemon's next report gives
// them again.
thread_local bool t_settings = false;
thread_local bool t_settings_stopped = false;

// The channel's text entry, and the one command between a prompt and its
// owner: an answer that opens an entry must be known before the next
// command goes.
struct EntryTurn {
    std::mutex mu;  // guards the fields; taken alone
    std::condition_variable cv;
    int owner = -1;
    // The modem left the entry (it restarted): no other client waits for it.
    bool left = false;
    // The clients whose entry the modem left: the text each is still typing
    // is refused, not sent, even once another client's entry is open.
    std::vector<int> left_clients;
    bool in_flight = false;
    std::chrono::steady_clock::time_point deadline;
    // A thread that holds the channel across several commands (in_flight
    // stays set between them).
    bool held = false;
    std::thread::id holder;
};

bool holds(const EntryTurn& t) {
    return t.held && t.holder == std::this_thread::get_id();
}
EntryTurn& turn() {
    static EntryTurn* t = new EntryTurn;  // threads use it until exit
    return *t;
}

// Whether a command of this thread waits for the open entry of another
// (bounded in begin_command): the host's and the hub's own wait for a socket
// client's, which the socket service ends after its silence at the latest.
// The URC thread never waits (a command in flight may wait for it), nor does
// a command wait for the host's entry, which has no such end.
bool waits_for(int me, int owner) {
    if (t_urc_thread || owner == LIBAT_CLIENT_HOST) return false;
    return me == LIBAT_CLIENT_HOST || (me == LIBAT_CLIENT_HUB && owner > LIBAT_CLIENT_HOST);
}

// False when the command must not go: another client's text entry is open.
// `text`: the command is the text of the caller's own open entry.
bool begin_command(bool* text) {
    EntryTurn& t = turn();
    std::unique_lock<std::mutex> lk(t.mu);
    const int me = t_client;
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kLibatEntrySilenceMs);
    int waited_for = -1;
    for (;;) {
        auto was_left = std::find(t.left_clients.begin(), t.left_clients.end(), me);
        if (was_left != t.left_clients.end()) {
            t.left_clients.erase(was_left);
            if (t.owner == me) {
                t.owner = -1;
                t.left = false;
            }
            t.cv.notify_all();
            return false;
        }
        if (t.owner >= 0 && t.owner != me && !t.left) {
            if (!waits_for(me, t.owner)) return false;
            if (waited_for != t.owner) {
                waited_for = t.owner;
                LOG_I("LibatTransport: client %d waits for the text entry of client %d", me,
                      t.owner);
            }
            if (t.cv.wait_until(lk, limit) == std::cv_status::timeout) return false;
            continue;
        }
        if (t.in_flight && !t_urc_thread && !holds(t)) {
            t.cv.wait(lk);
            continue;
        }
        break;
    }
    // the URC thread's command never holds the others back
    if (!t_urc_thread) t.in_flight = true;
    *text = t.owner >= 0 && t.owner == me;
    return true;
}

// `hold`: the caller's thread keeps the channel from its command on (true
// returned when it took it so, to let go with libat_turn_hold(false)).
bool end_command(bool prompt, bool hold = false) {
    EntryTurn& t = turn();
    std::lock_guard<std::mutex> lk(t.mu);
    bool took = false;
    if (!t_urc_thread && !holds(t)) {
        if (hold) {
            t.held = true;
            t.holder = std::this_thread::get_id();
            took = true;
        } else {
            t.in_flight = false;
        }
    }
    if (prompt) {
        t.owner = t_client;
        t.left = false;
        t.deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kLibatEntrySilenceMs);
    } else if (t.owner == t_client) {
        t.owner = -1;  // its text went (or ESC ended it)
        t.left = false;
    }
    t.cv.notify_all();
    return took;
}

}  // namespace

void libat_client_set(int client) {
    t_client = client;
}

int libat_client() {
    return t_client;
}

int libat_entry_refusals() {
    return t_refused;
}

bool libat_socket_entry_wait(int timeout_ms) {
    EntryTurn& t = turn();
    std::unique_lock<std::mutex> lk(t.mu);
    return t.cv.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                         [&t] { return t.owner <= LIBAT_CLIENT_HOST; });
}

void libat_reply_bound_set(int ms) {
    t_bound_ms = ms > 0 ? ms : 0;
}

namespace {
std::atomic<void (*)()> g_channel_reset{nullptr};

// A reply whose final result is OK.
bool ends_ok(const char* reply, size_t len) {
    while (len > 0 && (reply[len - 1] == '\r' || reply[len - 1] == '\n')) --len;
    return len >= 2 && reply[len - 2] == 'O' && reply[len - 1] == 'K' &&
           (len == 2 || reply[len - 3] == '\n');
}
}  // namespace

void libat_on_channel_reset(void (*again)()) {
    g_channel_reset = again;
}

namespace {
bool settings_again(void (*again)()) {
    t_settings = true;
    t_settings_stopped = false;
    again();
    t_settings = false;
    return !t_settings_stopped;
}
}  // namespace

bool libat_channel_reset_again() {
    void (*again)() = g_channel_reset.load();
    return !again || settings_again(again);
}

void libat_turn_hold(bool on) {
    EntryTurn& t = turn();
    std::unique_lock<std::mutex> lk(t.mu);
    if (on) {
        t.cv.wait(lk, [&t] { return !t.in_flight; });
        t.in_flight = true;
        t.held = true;
        t.holder = std::this_thread::get_id();
    } else if (holds(t)) {
        t.held = false;
        t.in_flight = false;
        t.cv.notify_all();
    }
}

void libat_entry_leave() {
    EntryTurn& t = turn();
    std::lock_guard<std::mutex> lk(t.mu);
    if (t.owner < 0 || t.left) return;
    LOG_W("LibatTransport: the modem left the text entry of client %d", t.owner);
    t.left = true;
    t.left_clients.push_back(t.owner);
    t.cv.notify_all();
}

bool libat_entry_left(int client) {
    EntryTurn& t = turn();
    std::lock_guard<std::mutex> lk(t.mu);
    return std::find(t.left_clients.begin(), t.left_clients.end(), client) != t.left_clients.end();
}

void libat_entry_keep() {
    EntryTurn& t = turn();
    std::lock_guard<std::mutex> lk(t.mu);
    if (t.owner >= 0 && t.owner == t_client)
        t.deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kLibatEntrySilenceMs);
}

int libat_entry_owner() {
    std::lock_guard<std::mutex> lk(turn().mu);
    return turn().owner;
}

std::chrono::steady_clock::time_point libat_entry_deadline() {
    std::lock_guard<std::mutex> lk(turn().mu);
    return turn().deadline;
}

LibatTransport::~LibatTransport() = default;

void LibatTransport::Init() {
    Init_CmdHub(&LibatIndication::IndicationCallback);
}

void LibatTransport::SendToCPandWaitResponse(ATRequest* req, ATResponse* rsp) {
    LOG_D("LibatTransport begin");
    char reply[kReplyBuffer];
    memset(reply, 0, sizeof reply);
    std::string cmd = req->GetCommandText();
    bool text = false;
    if (t_settings && t_settings_stopped) {
        LOG_D("LibatTransport: %s not sent, the channel's settings stopped", cmd.c_str());
        rsp->AppendResponse("ERROR\r\n");
        return;
    }
    if (!begin_command(&text)) {
        ++t_refused;
        LOG_E(
            "LibatTransport: %s of client %d not sent: the text entry of client %d is open or "
            "ended",
            cmd.c_str(), t_client, libat_entry_owner());
        rsp->AppendResponse("ERROR\r\n");
        return;
    }
    const int sent = t_bound_ms > 0 ? sendAtcmdWithin(cmd.c_str(), reply, t_bound_ms)
                                    : sendAtcmd(cmd.c_str(), reply);
    reply[kReplyBuffer - 1] = '\0';
    if (t_settings && sent != 0) {
        LOG_W("LibatTransport: no answer to %s, the channel's settings stop there", cmd.c_str());
        t_settings_stopped = true;
    }
    if (text && sent != 0 && cmd != "\x1b") {
        // The modem may still be in the entry: ESC brings it back to command
        // mode before the entry is given up, so that no later line is text.
        char ended[kReplyBuffer];
        memset(ended, 0, sizeof ended);
        LOG_W("LibatTransport: no answer to the text of client %d, ended with ESC", t_client);
        sendAtcmdWithin("\x1b", ended, kLibatEscBoundMs);
    }
    const size_t len = strlen(reply);
    // Z and &F put the channel's report modes and headers back to the modem's
    // defaults, whoever sent them: the hub's rows need their own again, with
    // no other client's line between the reset and them.
    void (*again)() = g_channel_reset.load();
    if (!(again && ends_ok(reply, len) && zor_at_echo_after_reset(cmd) >= 0)) again = nullptr;
    const bool took = end_command(len >= 2 && std::strcmp(reply + len - 2, "> ") == 0, again);
    LOG_D("LibatTransport get response %s", reply);
    rsp->AppendResponse(reply);
    // after a Z or &F the settings all go, each one its bound at most: no
    // daemon report would give the ones left out again
    if (again) again();
    if (took) libat_turn_hold(false);
    LOG_D("LibatTransport SendToCPandWaitResponse end");
}

LibatIndication::LibatIndication(std::function<void(std::string)> receiver)
    : receiver_(std::move(receiver)) {
    g_indication = this;
}

LibatIndication::~LibatIndication() {
    LibatIndication* self = this;
    g_indication.compare_exchange_strong(self, nullptr);
}

LibatIndication* LibatIndication::GetInstance() {
    return g_indication;
}

void LibatIndication::IndicationCallback(char* text) {
    t_urc_thread = true;
    if (!text) return;
    // The host's state as the URC comes, before anything else is done with
    // it: a host command's final result may go out meanwhile.
    zor_at_urc_mark_set(true);
    LOG_D("cmd str: %s\n", text);
    LibatIndication* self = GetInstance();
    if (self) self->OnIndication(text);
    zor_at_urc_mark_set(false);
}

void LibatIndication::OnIndication(char* text) {
    if (receiver_) receiver_(std::string(text));
}
