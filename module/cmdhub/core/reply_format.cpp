#include "reply_format.h"

#include <algorithm>
#include <cstring>

#include "at_api.h"

namespace {

// As much as the modem link returns for one command.
constexpr int kModemReplyMax = 4096;

}  // namespace

void zor_reply_colon_space(char* text) {
    if (!text) return;
    char work[ZOR_REPLY_MAX + 1] = {};
    size_t out = 0;
    for (size_t i = 0; text[i] && out < ZOR_REPLY_MAX; i++) {
        work[out++] = text[i];
        if (text[i] == ':' && text[i + 1] != ' ' && out < ZOR_REPLY_MAX) work[out++] = ' ';
    }
    std::memcpy(text, work, out + 1);
}

std::string zor_reply_colon_spaced(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); i++) {
        out += text[i];
        if (text[i] == ':' && (i + 1 >= text.size() || text[i + 1] != ' ')) out += ' ';
    }
    return out;
}

std::string zor_reply_fit(const std::string& reply, size_t max_len) {
    if (reply.size() <= max_len) return reply;
    // the final result line is the last line with text in it; it keeps the
    // line breaks in front of it, as the modem framed it
    size_t last = reply.find_last_not_of("\r\n");
    if (last == std::string::npos) return reply.substr(0, max_len);
    size_t nl = reply.find_last_of("\r\n", last);
    size_t frame = nl == std::string::npos ? 0 : nl + 1;
    while (frame > 0 && (reply[frame - 1] == '\r' || reply[frame - 1] == '\n')) frame--;
    std::string tail = reply.substr(frame);
    if (tail.size() >= max_len) {
        // a run of blank lines in front of it must not push the final line out
        size_t start = nl == std::string::npos ? 0 : nl + 1;
        std::string bare = reply.substr(start);
        tail = start > 0 && last - start + 3 <= max_len ? "\r\n" + bare : bare;
        if (tail.size() >= max_len) return tail.substr(0, max_len);
    }
    size_t room = max_len - tail.size();
    size_t cut = reply.rfind('\n', room - 1);
    if (cut == std::string::npos)
        cut = 0;
    else if (cut >= frame)
        cut = frame;  // the blank lines went: all in front of them fits
    std::string body = reply.substr(0, cut);
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.pop_back();
    if (body.find_first_not_of("\r\n") == std::string::npos) {
        // no whole line of information fits: the first one is cut to the room,
        // so that the reply never loses all that the modem said
        body = reply.substr(0, std::min(room, frame));
        while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.pop_back();
    }
    return body + tail;
}

namespace {

// The modem's whole reply; a buffer of the thread's own, since handlers run on
// the session thread and the socket thread alike.
const char* whole_reply(ATCmdContext* ctx, const char* cmd, int* rc) {
    static thread_local char reply[kModemReplyMax];
    reply[0] = '\0';
    *rc = zor_at_send_cp(ctx, cmd, reply, sizeof reply);
    return reply;
}

}  // namespace

int zor_at_send_cp_fit(ATCmdContext* ctx, const char* cmd, char* out, size_t size) {
    int rc = 0;
    const char* reply = whole_reply(ctx, cmd, &rc);
    if (out && size > 0) {
        std::string text = zor_reply_fit(reply, size - 1);
        size_t n = std::min(text.size(), size - 1);
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return rc;
}

int zor_at_forward_and_reformat(ATCmdContext* ctx, const char* flags, const char* test_reply) {
    bool forward = flags && std::strchr(flags, ':');
    if (ctx->mode == ZOR_AT_MODE_TEST && test_reply) {
        std::string line = std::string(ctx->name) + ": " + test_reply;
        zor_at_print(ctx, line.c_str(), -1);
        return ZOR_AT_OK;
    }
    if (!forward) return ZOR_AT_NOT_HANDLED;
    std::string cmd = std::string(ctx->line ? ctx->line : "") + "\r\n";
    // the whole reply comes in, so that the cut below keeps its final result line
    int rc = 0;
    const char* reply = whole_reply(ctx, cmd.c_str(), &rc);
    std::string text = zor_reply_fit(zor_reply_colon_spaced(reply), ZOR_REPLY_MAX);
    zor_at_print(ctx, text.c_str(), -1);
    return ZOR_AT_COMPLETE;
}
