// The hub's link to the modem through the modem AT library.
#pragma once

#include <chrono>
#include <functional>
#include <string>

class ATRequest;
class ATResponse;

class LibatTransport {
public:
    LibatTransport() = default;
    virtual ~LibatTransport();

    // Registers the URC callback with the library.
    void Init();
    // Sends the request's text and appends the modem's reply to the response.
    void SendToCPandWaitResponse(ATRequest* req, ATResponse* rsp);
};

// The modem's one channel is in SMS text entry from a prompt to the end of
// the text: the entry is the client's whose command got the prompt, and no
// line of another reaches the modem meanwhile. Each thread carries the lines
// of one client at a time: the session thread the host's, the socket thread
// the client's whose frame it serves, every other thread the hub's own.
constexpr int LIBAT_CLIENT_HUB = 0;
constexpr int LIBAT_CLIENT_HOST = 1;
void libat_client_set(int client);
// The client whose lines this thread carries.
int libat_client();
// The client whose text entry is open, or -1.
int libat_entry_owner();
// When a socket client's open entry has waited long enough for its text
// (a client that sends its text sends it at once); valid while it is open.
std::chrono::steady_clock::time_point libat_entry_deadline();
constexpr int kLibatEntrySilenceMs = 5000;
// Waits, at most timeout_ms, while a socket client's text entry is open (the
// socket service ends it after its silence at the latest); true when none is.
bool libat_socket_entry_wait(int timeout_ms);
// How many of this thread's commands were not sent for another client's open
// text entry: a task that sees it grow knows an entry came meanwhile, even
// one that is over again.
int libat_entry_refusals();
// Holds the channel for the caller's thread across several commands (on),
// or lets it go (off): no other client's command goes in between (the URC
// thread's still go, as ever).
void libat_turn_hold(bool on);
// The modem has left the open entry (it restarted): nobody waits for it, and
// its owner's next text (or ESC) is answered ERROR without being sent, which
// ends it, whatever entry another client opens meanwhile.
void libat_entry_leave();
// The client's entry the modem left, its text not ended yet.
bool libat_entry_left(int client);
// A part of its text from the entry's own client: its silence starts again.
void libat_entry_keep();
// How long the ESC that ends an entry waits for the modem's answer (outside
// an entry a modem says nothing to it).
constexpr int kLibatEscBoundMs = 2000;
// The time-out of the thread's next modem sends in place of the channel's
// (0: the channel's again), for a send whose silence is itself an answer.
void libat_reply_bound_set(int ms);
// What sets the hub's own channel settings again once a command of any client
// has reset the channel (a Z or &F the modem answered OK); run on that
// client's thread right after the command.
void libat_on_channel_reset(void (*again)());
// Runs it now, on the caller's thread: the modem restarted (the caller holds
// the channel, libat_turn_hold). The settings stop at the first one the modem
// does not answer: false then (they are still due).
bool libat_channel_reset_again();

// Receives the library's URCs and hands each to its receiver; there is one
// instance.
class LibatIndication {
public:
    explicit LibatIndication(std::function<void(std::string text)> receiver);
    virtual ~LibatIndication();

    static LibatIndication* GetInstance();
    static void IndicationCallback(char* text);
    void OnIndication(char* text);

private:
    std::function<void(std::string)> receiver_;
};
