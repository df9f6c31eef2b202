// A modem reply on port 0 parsed into lines and fields, for handlers and the
// hub's own threads; the record is freed with the object.
#pragma once

#include <string>

#include "at_api.h"
#include "at_rsp.h"

class ModemReply {
public:
    ModemReply() { zor_at_rsp_clear(&rsp_); }
    ~ModemReply() { zor_at_rsp_free(&rsp_); }
    ModemReply(const ModemReply&) = delete;
    ModemReply& operator=(const ModemReply&) = delete;

    // The modem's result code (0 OK); the reply replaces the one held.
    int send(const char* cmd) { return zor_at_send_cp_on_port(0, cmd, &rsp_); }
    int send(const std::string& cmd) { return send(cmd.c_str()); }
    // The same for a handler, keeping the reply's text as the modem wrote it
    // (text()), so that a refusal can be passed on whole.
    int send(ATCmdContext* ctx, const std::string& cmd) {
        std::string buf(kTextMax, '\0');
        int rc = zor_at_send_cp(ctx, cmd.c_str(), &buf[0], static_cast<int>(buf.size()));
        text_ = buf.c_str();
        if (!zor_at_rsp_parse(&rsp_, false, text_.c_str())) zor_at_rsp_clear(&rsp_);
        return rc;
    }
    const std::string& text() const { return text_; }
    // The same, with the hub's own tables answering first.
    int send_at(const char* cmd) { return zor_at_send_at(0, cmd, &rsp_); }
    // Reads a reply text received before; false, and no lines, when it does not parse.
    bool parse(const std::string& reply) {
        if (zor_at_rsp_parse(&rsp_, false, reply.c_str())) return true;
        zor_at_rsp_clear(&rsp_);
        return false;
    }

    // Field f of line n, quotes kept; null when missing.
    const char* field(int line, int f) { return zor_at_rsp_field_get(&rsp_, line, f); }
    ATRspLine* line(int n) { return zor_at_rsp_line_get(&rsp_, n); }
    // The parsed reply, for code that reads a record of either origin.
    ATRspRecord* record() { return &rsp_; }
    // Field f of line n without its enclosing double quotes; false when missing.
    bool bare_field(int n, int f, std::string& out) {
        const char* v = field(n, f);
        if (!v) return false;
        out = v;
        if (out.size() >= 1 && out.front() == '"') out.erase(0, 1);
        if (!out.empty() && out.back() == '"') out.pop_back();
        return true;
    }

private:
    static constexpr size_t kTextMax = 2048;
    ATRspRecord rsp_;
    std::string text_;
};
