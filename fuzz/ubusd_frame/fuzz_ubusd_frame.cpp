// A client's byte stream as the broker reads it: cut into frames by their
// header (a bad length ends the stream, as the broker closes the client), each
// frame's fields parsed, and what the broker sends on built from them again:
// the receiver must be able to parse every message the broker makes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "proto.h"

namespace {

using namespace ubusproto;

// The forwarded message parses as a frame again, with the fields it was given.
void check_rebuilt(blob_attr** tb) {
    blob_buf b{};
    blob_buf_init(&b, UBUS_MSG_INVOKE);
    blobmsg_add_u32(&b, "seq", tb[F_SEQ] ? blobmsg_get_u32(tb[F_SEQ]) : 0);
    if (tb[F_METHOD]) blobmsg_add_string(&b, "method", blobmsg_get_string(tb[F_METHOD]));
    if (tb[F_DATA])
        blobmsg_add_blob(&b, tb[F_DATA]);
    else
        blobmsg_add_field(&b, BLOBMSG_TYPE_TABLE, "data", nullptr, 0);
    // an object's signature is kept as its padded bytes and added to lookups
    std::vector<char> sig;
    if (tb[F_SIG]) {
        const char* p = reinterpret_cast<const char*>(tb[F_SIG]);
        sig.assign(p, p + blob_pad_len(tb[F_SIG]));
        blobmsg_add_blob(&b, reinterpret_cast<blob_attr*>(sig.data()));
    }
    const size_t len = blob_raw_len(b.head);
    if (frame_length(reinterpret_cast<const char*>(b.head), len) != len) std::abort();
    std::vector<char> copy(reinterpret_cast<const char*>(b.head),
                           reinterpret_cast<const char*>(b.head) + len);
    blob_attr* again[F_COUNT];
    if (!parse_frame(reinterpret_cast<const blob_attr*>(copy.data()), again)) std::abort();
    if (tb[F_METHOD] && (!again[F_METHOD] || std::strcmp(blobmsg_get_string(again[F_METHOD]),
                                                         blobmsg_get_string(tb[F_METHOD])) != 0))
        std::abort();
    if (!again[F_DATA]) std::abort();
    // the handler's plain container of the arguments
    std::vector<char> args = plain_container(again[F_DATA]);
    blob_attr* a = reinterpret_cast<blob_attr*>(args.data());
    blob_attr* pos;
    size_t rem;
    blob_for_each_attr(pos, a, rem)(void) blobmsg_check_attr(pos, true);
    blob_buf_free(&b);
}

void take_frame(const blob_attr* frame) {
    blob_attr* tb[F_COUNT];
    if (!parse_frame(frame, tb)) return;
    std::string path = tb[F_PATH] ? blobmsg_get_string(tb[F_PATH]) : "";
    std::string type = tb[F_TYPE] ? blobmsg_get_string(tb[F_TYPE]) : "";
    (void)pattern_matches(path, type);
    (void)pattern_matches(type, path);
    check_rebuilt(tb);
    blob_buf b{};
    blob_buf_init(&b, 0);
    if (tb[F_DATA]) {
        std::vector<char> plain = plain_container(tb[F_DATA]);
        add_data(&b, reinterpret_cast<const blob_attr*>(plain.data()));
    } else {
        add_data(&b, nullptr);
    }
    blob_buf_free(&b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* p = reinterpret_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        size_t flen = frame_length(p, left);
        if (flen == SIZE_MAX) break;  // the broker closes the client
        if (flen == 0 || flen > left) break;
        // the broker copies each frame out of its read buffer
        std::vector<char> frame(p, p + flen);
        take_frame(reinterpret_cast<const blob_attr*>(frame.data()));
        p += flen;
        left -= flen;
    }
    return 0;
}
