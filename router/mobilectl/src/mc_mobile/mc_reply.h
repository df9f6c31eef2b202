// One reply message of a ubus method handler, freed with its scope; sent through
// mc_send_reply (tests read it there).
#pragma once

#include <libubox/blobmsg.h>

#include <cstddef>
#include <cstdint>

#include "mc_mobile/mc_ubus.h"

class McReply {
public:
    McReply() { blob_buf_init(&b_, 0); }
    ~McReply() { blob_buf_free(&b_); }
    McReply(const McReply&) = delete;
    McReply& operator=(const McReply&) = delete;
    blob_buf* buf() { return &b_; }
    void str(const char* k, const char* v) { blobmsg_add_string(&b_, k, v); }
    void i32(const char* k, int32_t v) { blobmsg_add_u32(&b_, k, static_cast<uint32_t>(v)); }
    void boolean(const char* k, bool v) { blobmsg_add_u8(&b_, k, v ? 1 : 0); }
    // The "mobileControl" result field.
    void result(bool ok) { str("result", ok ? "OK" : "fail"); }
    void send(struct ubus_context* ctx, struct ubus_request_data* req) {
        mc_send_reply(ctx, req, b_.head);
    }

private:
    blob_buf b_{};
};

// The fields of a method's message by its policy; false when the message is
// malformed. An empty (or absent) message has no fields; it is not a malformed one.
template <size_t N>
bool mc_parse_args(const blobmsg_policy (&policy)[N], struct blob_attr* msg,
                   struct blob_attr* (&tb)[N]) {
    for (auto& t : tb) t = nullptr;
    if (!msg || blob_len(msg) == 0) return true;
    return blobmsg_parse(policy, N, tb, blob_data(msg), blob_len(msg)) == 0;
}
