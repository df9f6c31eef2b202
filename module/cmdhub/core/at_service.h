// The local AT socket: programs on the module send AT lines in fixed frames
// over /mnt/data/.sdk.sock and get every URC the hub sees.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/unique_fd.h"

class CmdHub;
class LibatTransport;
class ATRequest;
class ATResponse;

#define AT_SERVICE_SOCK "/mnt/data/.sdk.sock"
#define AT_SERVICE_TEXT_LEN 4096
#define AT_SERVICE_MAX_CLIENTS 20

enum { AT_FRAME_CMD = 1, AT_FRAME_URC = 2 };

struct ATSockFrame {
    int32_t type;
    int32_t seq;
    char text[AT_SERVICE_TEXT_LEN];
};
static_assert(sizeof(ATSockFrame) == 4104, "the frame is 4104 bytes on the wire");

// What a whole frame from a client is.
enum class SockFrameKind {
    Command,    // a command line to run
    Ignored,    // first byte 0: dropped without a reply
    Refused,    // answered ERROR at once: empty text, a second line, no NUL, a URC frame
    NotFrames,  // a type no frame has: the client's data cannot be frames
};
// Classifies a whole frame; the command line and sequence of a Command (and
// the sequence of a Refused one).
SockFrameKind at_sock_frame_check(const ATSockFrame& f, int32_t* seq, std::string* line);

// A client's byte stream cut into 4104-byte frames: writes may join or split them.
class ATSockStream {
public:
    void Append(const char* data, size_t len) { buf_.append(data, len); }
    // Takes the next whole frame; false while only part of one is there.
    bool Next(ATSockFrame* out);
    size_t Pending() const { return buf_.size(); }

private:
    std::string buf_;
};

// Frames a text (cut to 4095 bytes, NUL-padded).
void at_sock_frame_fill(ATSockFrame* f, int32_t type, int32_t seq, const char* text, size_t len);
// The command line of a received frame; false when the frame is to be dropped
// (short, or first byte 0).
bool at_sock_frame_parse(const void* data, size_t len, int32_t* seq, std::string* line);

class ATService {
public:
    // Lines of socket clients run through router's tables or go to the modem.
    explicit ATService(CmdHub* router);
    virtual ~ATService();

    int StartWork();
    void HandleUrcSend(const char* text, int len);

    // A client whose unsent frames pass this many bytes is dropped.
    static constexpr size_t kBacklogLimit = 64 * sizeof(ATSockFrame);

private:
    struct Client {
        common::UniqueFd fd;
        std::string backlog;  // frame bytes the socket did not take yet
        bool dropped;
        ATSockStream rx;  // bytes of frames not whole yet
        int id;           // whose lines the modem link carries (never reused)
        // Its open SMS entry: the text so far (it goes whole, with its Ctrl-Z
        // or ESC), and the frame the entry's answer goes with when the hub
        // ends it (the prompt's, then that of the last part of the text).
        std::string entry_text = {};
        int32_t entry_seq = 0;
        // Its text went past the bound: its frames up to the text's Ctrl-Z
        // or ESC are dropped, as the host port drops a line too long.
        bool dropping_text = false;
    };

    common::UniqueFd Create_ATService_Server();
    void CreateLocalSocket();
    void CreateAcceptAndRWThread();
    void HandleAcceptandRW();
    void DealClientAccept();
    void DealClientATCMD(Client* c);
    // Runs one whole frame's command and sends the reply; false when the client is to go.
    bool ServeFrame(Client* c, const ATSockFrame& f);
    // The hub's tables run the client's line (1); a final result written
    // early by its handler goes as the line's reply, and *answered_early says so.
    bool DispatchOwnLine(Client* c, int32_t seq, ATRequest* req, ATResponse* rsp,
                         bool* answered_early);
    // A frame of the client whose SMS entry is open: a part of its text, or
    // all of it up to its Ctrl-Z or ESC, line ends included.
    bool ServeEntryFrame(Client* c, const ATSockFrame& f);
    void SendReply(Client* c, int32_t seq, std::string reply);
    void RemoveClient(int fd);
    // A client that goes, keeps its SMS text entry open past its silence or
    // sends what is no text leaves the modem's channel in command mode: ESC
    // ends the entry. The modem's answer to it, framed for the client ("" when
    // no entry was open).
    std::string EndEntryOf(int id, const char* why);
    // The client's id whose open entry has waited its time out, or -1; the
    // select's wait until then (-1: none).
    int EntryDue(int* wait_ms);
    // Under mutex_: queues the bytes and sends what the socket takes now.
    void SendLocked(Client* c, const char* data, size_t len, const char* who);
    void FlushLocked(Client* c);
    void Wake();

    common::UniqueFd listen_fd_;
    std::vector<std::unique_ptr<Client>> clients_;
    int count_ = 0;
    int next_id_ = 2;  // after the hub's own and the host's
    int limit_ = AT_SERVICE_MAX_CLIENTS;
    ATSockFrame rx_;
    std::unique_ptr<LibatTransport> transport_;
    CmdHub* router_;
    std::mutex mutex_;
    common::PipePair wake_;  // lets the URC thread hand backlogs to the serving thread
};
