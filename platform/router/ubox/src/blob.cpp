#include "libubox/blob.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kGrowStep = 256;
// The 24-bit length field bounds every buffer.
constexpr long kMaxBuf = BLOB_ATTR_LEN_MASK;

uintptr_t attr_to_offset(const blob_buf* buf, const blob_attr* attr) {
    return static_cast<uintptr_t>(reinterpret_cast<const char*>(attr) -
                                  static_cast<const char*>(buf->buf)) +
           BLOB_COOKIE;
}

blob_attr* offset_to_attr(const blob_buf* buf, void* cookie) {
    uintptr_t off = reinterpret_cast<uintptr_t>(cookie) - BLOB_COOKIE;
    return reinterpret_cast<blob_attr*>(static_cast<char*>(buf->buf) + off);
}

bool default_grow(blob_buf* buf, int minlen) {
    long delta = ((minlen / kGrowStep) + 1) * kGrowStep;
    long len = buf->buflen + delta;
    if (len > kMaxBuf + 4) return false;
    void* p = realloc(buf->buf, static_cast<size_t>(len));
    if (!p) return false;
    memset(static_cast<char*>(p) + buf->buflen, 0, static_cast<size_t>(delta));
    buf->buf = p;
    buf->buflen = static_cast<int>(len);
    return true;
}

void init_attr(blob_attr* attr, int id, unsigned int len) {
    len &= BLOB_ATTR_LEN_MASK;
    len |= (static_cast<unsigned>(id) << BLOB_ATTR_ID_SHIFT) & BLOB_ATTR_ID_MASK;
    attr->id_len = cpu_to_be32(len);
}

// Room for 'payload' more bytes at position 'pos'; pointers may move.
blob_attr* add_at(blob_buf* buf, blob_attr* pos, int id, int payload) {
    uintptr_t offset = attr_to_offset(buf, pos) - BLOB_COOKIE;
    long required =
        static_cast<long>(offset) + static_cast<long>(sizeof(blob_attr)) + payload - buf->buflen;
    if (payload < 0 || static_cast<long>(offset) + payload > kMaxBuf) return nullptr;
    if (required > 0) {
        uintptr_t head_off = attr_to_offset(buf, buf->head);
        if (!buf->grow(buf, static_cast<int>(required))) return nullptr;
        buf->head = offset_to_attr(buf, reinterpret_cast<void*>(head_off));
    }
    blob_attr* attr = reinterpret_cast<blob_attr*>(static_cast<char*>(buf->buf) + offset);
    init_attr(attr, id, static_cast<unsigned>(sizeof(blob_attr) + payload));
    blob_fill_pad(attr);
    return attr;
}

}  // namespace

extern "C" {

void blob_fill_pad(struct blob_attr* attr) {
    char* buf = reinterpret_cast<char*>(attr);
    size_t len = blob_pad_len(attr);
    size_t delta = len - blob_raw_len(attr);
    if (delta > 0) memset(buf + len - delta, 0, delta);
}

void blob_set_raw_len(struct blob_attr* attr, unsigned int len) {
    len &= BLOB_ATTR_LEN_MASK;
    attr->id_len &= ~cpu_to_be32(BLOB_ATTR_LEN_MASK);
    attr->id_len |= cpu_to_be32(len);
}

bool blob_buf_grow(struct blob_buf* buf, int required) {
    uintptr_t head_off = buf->head ? attr_to_offset(buf, buf->head) : 0;
    if (!buf->grow || !buf->grow(buf, required)) return false;
    if (head_off) buf->head = offset_to_attr(buf, reinterpret_cast<void*>(head_off));
    return true;
}

int blob_buf_init(struct blob_buf* buf, int id) {
    if (!buf->grow) buf->grow = default_grow;
    buf->head = static_cast<blob_attr*>(buf->buf);
    if (!buf->buf || buf->buflen < static_cast<int>(sizeof(blob_attr))) {
        buf->head = nullptr;
        if (!buf->grow(buf, static_cast<int>(sizeof(blob_attr)))) return -1;
        buf->head = static_cast<blob_attr*>(buf->buf);
    }
    init_attr(buf->head, id, sizeof(blob_attr));
    return 0;
}

void blob_buf_free(struct blob_buf* buf) {
    free(buf->buf);
    buf->buf = nullptr;
    buf->head = nullptr;
    buf->buflen = 0;
}

struct blob_attr* blob_new(struct blob_buf* buf, int id, int payload) {
    if (!buf->head) return nullptr;
    blob_attr* pos =
        reinterpret_cast<blob_attr*>(reinterpret_cast<char*>(buf->head) + blob_pad_len(buf->head));
    blob_attr* attr = add_at(buf, pos, id, payload);
    if (attr)
        blob_set_raw_len(buf->head,
                         static_cast<unsigned>(blob_pad_len(buf->head) + blob_pad_len(attr)));
    return attr;
}

struct blob_attr* blob_put_raw(struct blob_buf* buf, const void* ptr, unsigned int len) {
    if (len < sizeof(blob_attr) || !ptr) return nullptr;
    const blob_attr* src = static_cast<const blob_attr*>(ptr);
    if (blob_raw_len(src) != len) return nullptr;
    blob_attr* attr = blob_new(buf, 0, static_cast<int>(len - sizeof(blob_attr)));
    if (!attr) return nullptr;
    memcpy(attr, ptr, len);
    blob_fill_pad(attr);
    return attr;
}

struct blob_attr* blob_put(struct blob_buf* buf, int id, const void* ptr, unsigned int len) {
    blob_attr* attr = blob_new(buf, id, static_cast<int>(len));
    if (!attr) return nullptr;
    if (ptr && len) memcpy(blob_data(attr), ptr, len);
    return attr;
}

void* blob_nest_start(struct blob_buf* buf, int id) {
    if (!buf->head) return nullptr;
    uintptr_t offset = attr_to_offset(buf, buf->head);
    blob_attr* attr = blob_new(buf, id, 0);
    if (!attr) return nullptr;
    buf->head = attr;
    return reinterpret_cast<void*>(offset);
}

void blob_nest_end(struct blob_buf* buf, void* cookie) {
    if (!cookie || !buf->head) return;
    blob_attr* attr = offset_to_attr(buf, cookie);
    blob_set_raw_len(attr, static_cast<unsigned>(blob_pad_len(attr) + blob_len(buf->head)));
    buf->head = attr;
}

bool blob_attr_equal(const struct blob_attr* a1, const struct blob_attr* a2) {
    if (!a1 && !a2) return true;
    if (!a1 || !a2) return false;
    if (blob_pad_len(a1) != blob_pad_len(a2)) return false;
    return memcmp(a1, a2, blob_pad_len(a1)) == 0;
}

struct blob_attr* blob_memdup(struct blob_attr* attr) {
    size_t size = blob_pad_len(attr);
    blob_attr* ret = static_cast<blob_attr*>(malloc(size));
    if (!ret) return nullptr;
    memcpy(ret, attr, size);
    return ret;
}

}  // extern "C"
