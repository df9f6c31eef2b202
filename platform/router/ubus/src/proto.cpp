#include "proto.h"

#include <cstring>

namespace ubusproto {

const blobmsg_policy kPolicy[F_COUNT] = {
    {"seq", BLOBMSG_TYPE_INT32},   {"status", BLOBMSG_TYPE_INT32},  {"objid", BLOBMSG_TYPE_INT32},
    {"path", BLOBMSG_TYPE_STRING}, {"method", BLOBMSG_TYPE_STRING}, {"data", BLOBMSG_TYPE_TABLE},
    {"sig", BLOBMSG_TYPE_TABLE},   {"type", BLOBMSG_TYPE_STRING},   {"peer", BLOBMSG_TYPE_INT32},
};

size_t frame_length(const char* data, size_t len) {
    if (len < sizeof(blob_attr)) return 0;
    size_t raw = blob_raw_len(reinterpret_cast<const blob_attr*>(data));
    if (raw < kMinFrame || raw > kMaxFrame) return SIZE_MAX;
    return raw;
}

bool parse_frame(const blob_attr* frame, blob_attr* tb[F_COUNT]) {
    if (blob_len(frame) == 0) {
        for (int i = 0; i < F_COUNT; i++) tb[i] = nullptr;
        return true;
    }
    return blobmsg_parse(kPolicy, F_COUNT, tb, blob_data(frame),
                         static_cast<unsigned>(blob_len(frame))) == 0;
}

std::vector<char> plain_container(const blob_attr* table) {
    size_t len = table ? blobmsg_data_len(table) : 0;
    std::vector<char> out(sizeof(blob_attr) + len);
    blob_attr* a = reinterpret_cast<blob_attr*>(out.data());
    a->id_len = cpu_to_be32(static_cast<uint32_t>(sizeof(blob_attr) + len) & BLOB_ATTR_LEN_MASK);
    if (len) memcpy(out.data() + sizeof(blob_attr), blobmsg_data(table), len);
    return out;
}

void add_data(blob_buf* b, const blob_attr* msg) {
    if (msg)
        blobmsg_add_field(b, BLOBMSG_TYPE_TABLE, "data", blob_data(msg),
                          static_cast<unsigned>(blob_len(msg)));
    else
        blobmsg_add_field(b, BLOBMSG_TYPE_TABLE, "data", nullptr, 0);
}

bool pattern_matches(const std::string& pattern, const std::string& name) {
    if (!pattern.empty() && pattern.back() == '*')
        return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == name;
}

}  // namespace ubusproto
