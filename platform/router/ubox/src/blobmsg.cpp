#include "libubox/blobmsg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Deeper nesting than this is refused, so that checking cannot exhaust the stack.
constexpr int kMaxDepth = 64;

bool check_name(const blob_attr* attr, bool name) {
    if (!blob_is_extended(attr)) return !name;
    size_t len = blob_len(attr);
    if (len < sizeof(blobmsg_hdr)) return false;
    const blobmsg_hdr* hdr = static_cast<const blobmsg_hdr*>(blob_data(attr));
    uint16_t namelen = blobmsg_namelen(hdr);
    if (static_cast<size_t>(blobmsg_hdrlen(namelen)) > len) return false;
    if (hdr->name[namelen] != 0) return false;
    if (name && namelen == 0) return false;
    return true;
}

bool check_array_items(const blob_attr* attr, int type, int depth, int* count);

bool check_value(const blob_attr* attr, int depth) {
    const char* data = static_cast<const char*>(blobmsg_data(attr));
    size_t len = blobmsg_data_len(attr);
    switch (blobmsg_type(attr)) {
        case BLOBMSG_TYPE_STRING:
            return len >= 1 && data[len - 1] == 0;
        case BLOBMSG_TYPE_INT8:
            return len >= 1;
        case BLOBMSG_TYPE_INT16:
            return len >= 2;
        case BLOBMSG_TYPE_INT32:
            return len >= 4;
        case BLOBMSG_TYPE_INT64:
        case BLOBMSG_TYPE_DOUBLE:
            return len >= 8;
        case BLOBMSG_TYPE_ARRAY:
        case BLOBMSG_TYPE_TABLE: {
            int n = 0;
            return check_array_items(attr, BLOBMSG_TYPE_UNSPEC, depth + 1, &n);
        }
        case BLOBMSG_TYPE_UNSPEC:
            return true;
        default:
            return false;
    }
}

bool check_attr_depth(const blob_attr* attr, bool name, int depth) {
    if (depth > kMaxDepth) return false;
    if (blob_raw_len(attr) < sizeof(blob_attr)) return false;
    if (!check_name(attr, name)) return false;
    return check_value(attr, depth);
}

bool check_array_items(const blob_attr* attr, int type, int depth, int* count) {
    if (depth > kMaxDepth) return false;
    bool named = blobmsg_type(attr) == BLOBMSG_TYPE_TABLE;
    const char* data = static_cast<const char*>(blobmsg_data(attr));
    size_t rem = blobmsg_data_len(attr);
    const blob_attr* pos = reinterpret_cast<const blob_attr*>(data);
    *count = 0;
    while (rem > 0) {
        if (rem < sizeof(blob_attr)) return false;
        size_t pad = blob_pad_len(pos);
        if (blob_raw_len(pos) < sizeof(blob_attr) || blob_raw_len(pos) > rem) return false;
        if (type != BLOBMSG_TYPE_UNSPEC && blobmsg_type(pos) != type) return false;
        if (!check_attr_depth(pos, named, depth)) return false;
        ++*count;
        if (pad >= rem) break;
        rem -= pad;
        pos = blob_next(pos);
    }
    return true;
}

bool names_match(const blob_attr* attr, const char* name) {
    const blobmsg_hdr* hdr = static_cast<const blobmsg_hdr*>(blob_data(attr));
    size_t namelen = blobmsg_namelen(hdr);
    return strlen(name) == namelen && memcmp(hdr->name, name, namelen) == 0;
}

}  // namespace

extern "C" {

bool blobmsg_check_attr(const struct blob_attr* attr, bool name) {
    return attr && check_attr_depth(attr, name, 0);
}

bool blobmsg_check_attr_len(const struct blob_attr* attr, bool name, size_t len) {
    if (!attr || len < sizeof(blob_attr) || blob_raw_len(attr) > len) return false;
    return check_attr_depth(attr, name, 0);
}

int blobmsg_check_array(const struct blob_attr* attr, int type) {
    if (!attr) return -1;
    int t = blobmsg_type(attr);
    if (t != BLOBMSG_TYPE_ARRAY && t != BLOBMSG_TYPE_TABLE) return -1;
    int n = 0;
    if (!check_array_items(attr, type, 0, &n)) return -1;
    return n;
}

bool blobmsg_check_attr_list(const struct blob_attr* attr, int type) {
    return blobmsg_check_array(attr, type) >= 0;
}

int blobmsg_parse(const struct blobmsg_policy* policy, int policy_len, struct blob_attr** tb,
                  void* data, unsigned int len) {
    if (policy_len > 0) memset(tb, 0, static_cast<size_t>(policy_len) * sizeof(*tb));
    if (!data || !len) return -EINVAL;
    blob_attr* attr;
    size_t rem = len;
    __blob_for_each_attr(attr, data, rem) {
        // A header that cannot even be read names nothing: skip it.
        if (!check_name(attr, true)) continue;
        for (int i = 0; i < policy_len; i++) {
            if (!policy[i].name) continue;
            if (policy[i].type != BLOBMSG_TYPE_UNSPEC && blobmsg_type(attr) != policy[i].type)
                continue;
            if (!names_match(attr, policy[i].name)) continue;
            if (!blobmsg_check_attr(attr, true)) return -1;
            if (tb[i]) continue;
            tb[i] = attr;
        }
    }
    return 0;
}

int blobmsg_parse_array(const struct blobmsg_policy* policy, int policy_len, struct blob_attr** tb,
                        void* data, unsigned int len) {
    if (policy_len > 0) memset(tb, 0, static_cast<size_t>(policy_len) * sizeof(*tb));
    if (!data || !len) return -EINVAL;
    blob_attr* attr;
    size_t rem = len;
    int i = 0;
    __blob_for_each_attr(attr, data, rem) {
        if (i >= policy_len) break;
        if (policy[i].type != BLOBMSG_TYPE_UNSPEC && blob_id(attr) != policy[i].type) {
            i++;
            continue;
        }
        if (!blobmsg_check_attr(attr, false)) return -1;
        tb[i++] = attr;
    }
    return 0;
}

static struct blob_attr* blobmsg_new(struct blob_buf* buf, int type, const char* name,
                                     int payload_len, void** data) {
    if (!name) name = "";
    size_t namelen = strlen(name);
    if (namelen > 0xffff) return nullptr;
    int hdrlen = blobmsg_hdrlen(static_cast<unsigned>(namelen));
    blob_attr* attr = blob_new(buf, type, hdrlen + payload_len);
    if (!attr) return nullptr;
    attr->id_len |= cpu_to_be32(BLOB_ATTR_EXTENDED);
    blobmsg_hdr* hdr = static_cast<blobmsg_hdr*>(blob_data(attr));
    uint16_t nl = cpu_to_be16(static_cast<uint16_t>(namelen));
    memcpy(&hdr->namelen, &nl, sizeof(nl));
    memcpy(hdr->name, name, namelen);
    memset(hdr->name + namelen, 0, static_cast<size_t>(hdrlen) - sizeof(blobmsg_hdr) - namelen);
    *data = blobmsg_data(attr);
    return attr;
}

int blobmsg_add_field(struct blob_buf* buf, int type, const char* name, const void* data,
                      unsigned int len) {
    void* out;
    blob_attr* attr = blobmsg_new(buf, type, name, static_cast<int>(len), &out);
    if (!attr) return -1;
    if (len > 0 && data) memcpy(out, data, len);
    return 0;
}

void* blobmsg_open_nested(struct blob_buf* buf, const char* name, bool array) {
    if (!buf->head) return nullptr;
    if (!name) name = "";
    uintptr_t head_off =
        static_cast<uintptr_t>(reinterpret_cast<char*>(buf->head) - static_cast<char*>(buf->buf));
    void* data;
    blob_attr* attr =
        blobmsg_new(buf, array ? BLOBMSG_TYPE_ARRAY : BLOBMSG_TYPE_TABLE, name, 0, &data);
    if (!attr) return nullptr;
    blob_attr* parent = reinterpret_cast<blob_attr*>(static_cast<char*>(buf->buf) + head_off);
    // The name header is counted again when the nest ends.
    blob_set_raw_len(parent, static_cast<unsigned>(blob_pad_len(parent) -
                                                   static_cast<size_t>(blobmsg_hdrlen(
                                                       static_cast<unsigned>(strlen(name))))));
    buf->head = attr;
    return reinterpret_cast<void*>(head_off + BLOB_COOKIE);
}

void* blobmsg_alloc_string_buffer(struct blob_buf* buf, const char* name, unsigned int maxlen) {
    void* data;
    blob_attr* attr = blobmsg_new(buf, BLOBMSG_TYPE_STRING, name, static_cast<int>(maxlen), &data);
    if (!attr) return nullptr;
    // Take it back off the parent until the caller has filled it.
    blob_set_raw_len(buf->head,
                     static_cast<unsigned>(blob_pad_len(buf->head) - blob_pad_len(attr)));
    blob_set_raw_len(attr, static_cast<unsigned>(blob_raw_len(attr) - maxlen));
    return data;
}

void blobmsg_add_string_buffer(struct blob_buf* buf) {
    if (!buf->head) return;
    blob_attr* attr =
        reinterpret_cast<blob_attr*>(reinterpret_cast<char*>(buf->head) + blob_pad_len(buf->head));
    size_t len = strlen(static_cast<const char*>(blobmsg_data(attr))) + 1;
    blob_set_raw_len(attr, static_cast<unsigned>(blob_raw_len(attr) + len));
    blob_fill_pad(attr);
    blob_set_raw_len(buf->head,
                     static_cast<unsigned>(blob_raw_len(buf->head) + blob_pad_len(attr)));
}

int blobmsg_vprintf(struct blob_buf* buf, const char* name, const char* format, va_list arg) {
    va_list copy;
    va_copy(copy, arg);
    int len = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (len < 0) return -1;
    char* s =
        static_cast<char*>(blobmsg_alloc_string_buffer(buf, name, static_cast<unsigned>(len) + 1));
    if (!s) return -1;
    vsnprintf(s, static_cast<size_t>(len) + 1, format, arg);
    blobmsg_add_string_buffer(buf);
    return len;
}

int blobmsg_printf(struct blob_buf* buf, const char* name, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = blobmsg_vprintf(buf, name, format, ap);
    va_end(ap);
    return r;
}

}  // extern "C"
