// Small helpers the request families share (library-internal).
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kestrel/atchannel.h"
#include "kestrel/ril_frame.h"

namespace kestrel {

// The channel record of a pool channel id, null when out of range.
inline AtChannelRecord* channel(int id) {
    return id >= 0 && id < MAX_AT_CHANNELS ? s_ATChannels[id] : nullptr;
}

// Completions. complete_request hands every completion to the daemon, a null
// token's too (the toolkit's data runs have none, and the daemon still hears
// their end); complete_if_token drops one that has no token (the call family's
// own runs, which no request waits on).
inline void complete_request(RIL_Token t, int error, void* data = nullptr, size_t len = 0) {
    RIL_onRequestComplete(t, error, data, len);
}

inline void complete_if_token(RIL_Token t, int error, void* data = nullptr, size_t len = 0) {
    if (t != nullptr) RIL_onRequestComplete(t, error, data, len);
}

inline void complete_error(RIL_Token t) {
    complete_request(t, RIL_E_GENERIC_FAILURE);
}

// An int answer.
inline void complete_int(RIL_Token t, int error, int value) {
    complete_request(t, error, &value, sizeof value);
}

// A text answer, its NUL included.
inline void complete_text(RIL_Token t, const std::string& text) {
    complete_request(t, RIL_E_SUCCESS, const_cast<char*>(text.c_str()), text.size() + 1);
}

// A line the tokenizer may cut up.
inline std::vector<char> copy_of(const char* line) {
    return std::vector<char>(line, line + std::strlen(line) + 1);
}

// A line cut up by the tokenizer: a copy of the line with the cursor past its
// colon, and, for a query that failed, its CME code (-1 for none).
struct QueryLine {
    std::vector<char> text;
    char* cur = nullptr;
    int cme = -1;

    // Takes a copy of the line; false when it has no colon.
    bool start(const char* line) {
        text = copy_of(line);
        cur = text.data();
        return at_tok_start(&cur) == 0;
    }
};

// The information lines of a reply in arrival order, for a range-for; the
// lines belong to the reply (a parser may cut one up in place).
class ReplyLines {
public:
    class iterator {
    public:
        explicit iterator(AtResponseLine* l) : l_(l) {}
        char* operator*() const { return l_->line; }
        iterator& operator++() {
            l_ = l_->p_next;
            return *this;
        }
        bool operator!=(const iterator& o) const { return l_ != o.l_; }

    private:
        AtResponseLine* l_;
    };
    explicit ReplyLines(AtResponseLine* first) : first_(first) {}
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(nullptr); }
    bool empty() const { return first_ == nullptr; }
    // The first line, null when none.
    char* first() const { return first_ ? first_->line : nullptr; }
    // The lines after the first.
    ReplyLines rest() const { return ReplyLines(first_ ? first_->p_next : nullptr); }
    size_t size() const {
        size_t n = 0;
        for (AtResponseLine* l = first_; l; l = l->p_next) ++n;
        return n;
    }

private:
    AtResponseLine* first_;
};

// The one owner of an AT reply record: the record goes with the object (or
// with the next send, which replaces it). Move-only.
class AtReply {
public:
    AtReply() = default;
    ~AtReply() { at_response_free(r_); }
    AtReply(AtReply&& o) noexcept : r_(o.r_), err_(o.err_) { o.r_ = nullptr; }
    AtReply& operator=(AtReply&& o) noexcept {
        if (this != &o) {
            at_response_free(r_);
            r_ = o.r_;
            err_ = o.err_;
            o.r_ = nullptr;
        }
        return *this;
    }
    AtReply(const AtReply&) = delete;
    AtReply& operator=(const AtReply&) = delete;

    // The channel layer's send forms on a pool channel: each gives the send's
    // result (0 or an AT_ERROR_* code); the record is there when it is 0.
    int send(int channelID, const char* cmd) {
        return keep(at_send_command(channel(channelID), cmd, receive()));
    }
    int send(int channelID, const std::string& cmd) { return send(channelID, cmd.c_str()); }
    int send_singleline(int channelID, const char* cmd, const char* prefix) {
        return keep(at_send_command_singleline(channel(channelID), cmd, prefix, receive()));
    }
    int send_multiline(int channelID, const char* cmd, const char* prefix) {
        return keep(at_send_command_multiline(channel(channelID), cmd, prefix, receive()));
    }
    int send_numeric(int channelID, const char* cmd) {
        return keep(at_send_command_numeric(channel(channelID), cmd, receive()));
    }
    int send_sms(int channelID, const char* cmd, const char* pdu, const char* prefix) {
        return keep(at_send_command_sms(channel(channelID), cmd, pdu, prefix, receive()));
    }
    int send_snvm(int channelID, const char* cmd, const char* pdu, const char* prefix) {
        return keep(at_send_command_snvm(channel(channelID), cmd, pdu, prefix, receive()));
    }

    // A new empty record to fill in (a reply rewritten); false when none could
    // be made.
    bool make() {
        at_response_free(r_);
        r_ = at_response_new();
        err_ = r_ ? 0 : AT_ERROR_GENERIC;
        return r_ != nullptr;
    }
    // The slot for a function that hands back a record it made (the held one
    // is freed first); the record then counts as answered.
    AtResponseRecord** receive() {
        at_response_free(r_);
        r_ = nullptr;
        err_ = 0;
        return &r_;
    }
    // Hands the record to a caller's slot; without a slot the reply keeps it.
    void hand_to(AtResponseRecord** out) {
        if (out == nullptr) return;
        *out = r_;
        r_ = nullptr;
    }

    // The send's result; AT_ERROR_GENERIC before any send.
    int error() const { return err_; }
    // The modem gave a final line, a success or a refusal.
    bool answered() const { return err_ == 0 && r_ != nullptr; }
    // A final success line.
    bool ok() const { return answered() && r_->success; }
    // The "+CME ERROR:" code of a refusal; -1 for none (a success, another
    // final line, no answer).
    int cme() const { return answered() && !r_->success ? at_get_cme_error(r_) : -1; }
    // The final line, null when none came.
    const char* final_line() const { return r_ ? r_->finalResponse : nullptr; }
    ReplyLines lines() const { return ReplyLines(r_ ? r_->p_intermediates : nullptr); }
    // The information lines of a success; none for anything else.
    ReplyLines ok_lines() const { return ok() ? lines() : ReplyLines(nullptr); }
    // The first information line of a success, null when none.
    char* first_line() const {
        return ok() && r_->p_intermediates ? r_->p_intermediates->line : nullptr;
    }
    // The first line of a success cut up from its colon; false when the
    // command failed (q.cme is then its refusal's code) or the line is
    // missing or has no colon.
    bool first_line(QueryLine& q) const {
        if (char* line = first_line()) return q.start(line);
        if (answered()) q.cme = cme();
        return false;
    }
    // The record itself, for a parser that reads it; the reply keeps it.
    AtResponseRecord* record() const { return r_; }

private:
    int keep(int err) {
        err_ = err;
        return err;
    }

    AtResponseRecord* r_ = nullptr;
    int err_ = AT_ERROR_GENERIC;
};

// Sends a command and accepts it by its final line: true on a success final line.
inline bool send_ok(int channelID, const std::string& cmd) {
    AtReply r;
    r.send(channelID, cmd);
    return r.ok();
}

// Sends a command whose reply does not matter.
inline void send_ignored(int channelID, const std::string& cmd) {
    AtReply().send(channelID, cmd);
}

// How a command completes its request. By success: 0 on a success final line,
// else 2. The call family's two: the same, and by result (0 when the send
// worked, whatever the final line), both dropped without a token.
enum class Completion { BySuccess, CallBySuccess, CallByResult };

inline void complete_as(Completion how, RIL_Token t, int error) {
    if (how == Completion::BySuccess)
        complete_request(t, error);
    else
        complete_if_token(t, error);
}

// Sends a command and completes by it.
inline void complete_command(int channelID, const std::string& cmd, RIL_Token t, Completion how) {
    AtReply r;
    r.send(channelID, cmd);
    bool done = how == Completion::CallByResult ? r.error() >= 0 : r.ok();
    complete_as(how, t, done ? RIL_E_SUCCESS : RIL_E_GENERIC_FAILURE);
}

// Sends a command and completes by its final line alone: 0 or 2.
inline void complete_by_success(int channelID, const std::string& cmd, RIL_Token t) {
    complete_command(channelID, cmd, t, Completion::BySuccess);
}

// The answer of a single-line query: false when the command failed or its line
// is missing or has no colon (see AtReply::first_line).
inline bool query_line(int channelID, const char* cmd, const char* prefix, QueryLine& q) {
    AtReply r;
    r.send_singleline(channelID, cmd, prefix);
    return r.first_line(q);
}

// Sends a numeric query (its answer a bare line: AT+CIMI, AT+CGSN) and
// completes with the line as text; 2 when it failed or gave no line.
inline void complete_numeric_line(int channelID, const char* cmd, RIL_Token t) {
    AtReply r;
    r.send_numeric(channelID, cmd);
    if (const char* line = r.first_line())
        complete_text(t, line);
    else
        complete_error(t);
}

// The next n ints of a line; false when fewer parse.
inline bool next_ints(char** cur, int* out, int n) {
    for (int i = 0; i < n; ++i)
        if (at_tok_nextint(cur, &out[i]) < 0) return false;
    return true;
}

// A command text; empty when it does not fit the modem's line.
inline std::string format_command(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format_command(const char* fmt, ...) {
    char buf[1200];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return n < 0 || static_cast<size_t>(n) >= sizeof buf ? std::string() : std::string(buf);
}

// Word i of an int request; false when the data is too short.
inline bool request_int_at(const void* data, size_t datalen, size_t i, int& out) {
    if (data == nullptr || datalen < (i + 1) * sizeof(int)) return false;
    std::memcpy(&out, static_cast<const char*>(data) + i * sizeof(int), sizeof out);
    return true;
}

inline bool request_int(const void* data, size_t datalen, int& out) {
    return request_int_at(data, datalen, 0, out);
}

// Entry i of a text-list request (an array of text pointers); null when the
// data is too short (the entry itself may be null).
inline const char* request_text_at(const void* data, size_t datalen, size_t i) {
    if (data == nullptr || datalen < (i + 1) * sizeof(char*)) return nullptr;
    return static_cast<char* const*>(data)[i];
}

// An int request turned into a command (the format takes the int) and
// completed by it; without its int the request completes with 2.
inline void complete_int_command(int channelID, const char* fmt, const void* data, size_t datalen,
                                 RIL_Token t, Completion how = Completion::BySuccess) {
    int v = 0;
    if (!request_int(data, datalen, v)) return complete_as(how, t, RIL_E_GENERIC_FAILURE);
    complete_command(channelID, format_command(fmt, v), t, how);
}

// Kinds of command rows (RequestEntry): the row's command completed as C, the
// int request's command completed as C, and a command whose reply does not
// matter, completed with 0.
template <Completion C>
void command_row(const RequestEntry& row, void*, size_t, RIL_Token t, int channelID) {
    complete_command(channelID, row.command, t, C);
}
template <Completion C>
void int_command_row(const RequestEntry& row, void* data, size_t datalen, RIL_Token t,
                     int channelID) {
    complete_int_command(channelID, row.command, data, datalen, t, C);
}
inline void ignoring_reply_row(const RequestEntry& row, void*, size_t, RIL_Token t, int channelID) {
    send_ignored(channelID, row.command);
    complete_request(t, RIL_E_SUCCESS);
}
constexpr CommandRun kBySuccess = command_row<Completion::BySuccess>;
constexpr CommandRun kIntBySuccess = int_command_row<Completion::BySuccess>;
constexpr CommandRun kIgnoringReply = ignoring_reply_row;
// The call family's.
constexpr CommandRun kCallBySuccess = command_row<Completion::CallBySuccess>;
constexpr CommandRun kCallByResult = command_row<Completion::CallByResult>;
constexpr CommandRun kCallIntBySuccess = int_command_row<Completion::CallBySuccess>;
constexpr CommandRun kCallIntByResult = int_command_row<Completion::CallByResult>;

// Rows that answer at once, the same every time, without a command:
// {RIL_REQUEST_SMS_ACKNOWLEDGE, kAnswerSuccess}. The call family's drops the
// answer without a token, as its other completions do.
template <Completion C, int E>
void answer_row(int, void*, size_t, RIL_Token t, int) {
    complete_as(C, t, E);
}
constexpr RequestHandler kAnswerSuccess = answer_row<Completion::BySuccess, RIL_E_SUCCESS>;
constexpr RequestHandler kAnswerFailure = answer_row<Completion::BySuccess, RIL_E_GENERIC_FAILURE>;
constexpr RequestHandler kCallAnswerFailure =
    answer_row<Completion::CallBySuccess, RIL_E_GENERIC_FAILURE>;

// A whole decimal number within +-1000000 and nothing after it.
inline bool strict_number(const char* text, int& out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (*end != '\0' || errno != 0 || v < -1000000 || v > 1000000) return false;
    out = static_cast<int>(v);
    return true;
}

// A text request handed over with its NUL; null when the data holds none.
inline const char* request_text(const void* data, size_t datalen) {
    if (data == nullptr || datalen == 0) return nullptr;
    const char* s = static_cast<const char*>(data);
    return std::memchr(s, '\0', datalen) ? s : nullptr;
}

// The number after the colon of a final line ("+CMS ERROR: 313"), -1 when none.
inline int final_code(const char* finalResponse) {
    const char* colon = finalResponse ? std::strchr(finalResponse, ':') : nullptr;
    if (colon == nullptr) return -1;
    char* end = nullptr;
    long v = std::strtol(colon + 1, &end, 10);
    return end == colon + 1 ? -1 : static_cast<int>(v);
}

}  // namespace kestrel
