// blobmsg_parse, the checks and the JSON formatter on arbitrary bytes, as a
// peer could send them in a message payload.
#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Payloads are 4-byte aligned in every real buffer.
    std::vector<uint32_t> aligned(size / 4 + 2);
    memcpy(aligned.data(), data, size);
    void* payload = aligned.data();

    enum { S, I32, I64, B, TBL, ARR, ANY, N };
    static const blobmsg_policy policy[N] = {
        {"s", BLOBMSG_TYPE_STRING}, {"n", BLOBMSG_TYPE_INT32}, {"l", BLOBMSG_TYPE_INT64},
        {"b", BLOBMSG_TYPE_BOOL},   {"t", BLOBMSG_TYPE_TABLE}, {"a", BLOBMSG_TYPE_ARRAY},
        {"x", BLOBMSG_TYPE_UNSPEC},
    };
    blob_attr* tb[N];
    if (blobmsg_parse(policy, N, tb, payload, static_cast<unsigned>(size)) == 0) {
        volatile size_t sink = 0;
        if (tb[S]) sink += strlen(blobmsg_get_string(tb[S]));
        if (tb[I32]) sink += blobmsg_get_u32(tb[I32]);
        if (tb[I64]) sink += blobmsg_get_u64(tb[I64]);
        if (tb[B]) sink += blobmsg_get_bool(tb[B]);
        for (int i : {TBL, ARR}) {
            if (!tb[i]) continue;
            blob_attr* cur;
            size_t rem;
            blobmsg_for_each_attr(cur, tb[i], rem) sink += blobmsg_data_len(cur);
            char* json = blobmsg_format_json(tb[i], true);
            free(json);
        }
        (void)sink;
    }
    blob_attr* array_tb[3];
    blobmsg_parse_array(policy, 3, array_tb, payload, static_cast<unsigned>(size));

    // The whole payload as a message container.
    std::vector<uint32_t> framed(size / 4 + 3);
    uint32_t header = cpu_to_be32(static_cast<uint32_t>(size + 4) & BLOB_ATTR_LEN_MASK);
    if (size + 4 <= BLOB_ATTR_LEN_MASK) {
        memcpy(framed.data(), &header, 4);
        memcpy(framed.data() + 1, data, size);
        char* json =
            blobmsg_format_json_indent(reinterpret_cast<blob_attr*>(framed.data()), true, 0);
        free(json);
        blobmsg_check_attr_len(reinterpret_cast<blob_attr*>(framed.data()), false, size + 4);
    }
    return 0;
}
