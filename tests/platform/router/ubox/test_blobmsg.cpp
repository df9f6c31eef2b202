#include <gtest/gtest.h>
#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Buf {
    blob_buf b{};
    Buf() { blob_buf_init(&b, 0); }
    ~Buf() { blob_buf_free(&b); }
};

std::string to_json(blob_attr* attr, int indent = -1) {
    char* s = blobmsg_format_json_indent(attr, true, indent);
    std::string r = s ? s : "<null>";
    free(s);
    return r;
}

TEST(Blobmsg, BuildsNestedMessageAndParsesItWithPolicy) {
    Buf m;
    blobmsg_add_string(&m.b, "result", "OK");
    blobmsg_add_u32(&m.b, "level", 5);
    blobmsg_add_u8(&m.b, "ready", 1);
    void* t = blobmsg_open_table(&m.b, "cell");
    blobmsg_add_string(&m.b, "cid", "1a2b");
    void* a = blobmsg_open_array(&m.b, "bands");
    blobmsg_add_u32(&m.b, nullptr, 3);
    blobmsg_add_u32(&m.b, nullptr, 7);
    blobmsg_close_array(&m.b, a);
    blobmsg_close_table(&m.b, t);
    blobmsg_add_u64(&m.b, "big", 1ULL << 40);

    enum { RESULT, LEVEL, READY, CELL, MISSING, WRONG_TYPE, N };
    const blobmsg_policy policy[N] = {
        {"result", BLOBMSG_TYPE_STRING},  {"level", BLOBMSG_TYPE_INT32},
        {"ready", BLOBMSG_TYPE_BOOL},     {"cell", BLOBMSG_TYPE_TABLE},
        {"missing", BLOBMSG_TYPE_STRING}, {"result", BLOBMSG_TYPE_INT32},
    };
    blob_attr* tb[N];
    ASSERT_EQ(0, blobmsg_parse(policy, N, tb, blob_data(m.b.head), blob_len(m.b.head)));
    ASSERT_TRUE(tb[RESULT] && tb[LEVEL] && tb[READY] && tb[CELL]);
    EXPECT_STREQ("OK", blobmsg_get_string(tb[RESULT]));
    EXPECT_EQ(5u, blobmsg_get_u32(tb[LEVEL]));
    EXPECT_TRUE(blobmsg_get_bool(tb[READY]));
    EXPECT_EQ(nullptr, tb[MISSING]);
    EXPECT_EQ(nullptr, tb[WRONG_TYPE]);  // a wrong type leaves the slot empty
    EXPECT_EQ(2, blobmsg_check_array(tb[CELL], BLOBMSG_TYPE_UNSPEC));
    char* one = blobmsg_format_json(tb[CELL], false);
    EXPECT_STREQ(R"("cell":{"cid":"1a2b","bands":[3,7]})", one);
    free(one);

    EXPECT_EQ(
        "{\"result\":\"OK\",\"level\":5,\"ready\":true,\"cell\":{\"cid\":\"1a2b\","
        "\"bands\":[3,7]},\"big\":1099511627776}",
        to_json(m.b.head));
}

// Attribute headers, name lengths and numbers are big-endian on every host, as
// the real library keeps them: the bytes on the wire do not depend on the CPU.
TEST(Blobmsg, WireBytesAreInNetworkOrder) {
    Buf m;
    blobmsg_add_u32(&m.b, "n", 0x01020304);
    blobmsg_add_u16(&m.b, "s", 0x0506);
    const unsigned char want[] = {
        0x00, 0x00, 0x00, 0x1c,                         // the buffer: id 0, 28 bytes
        0x85, 0x00, 0x00, 0x0c, 0x00, 0x01, 'n', 0x00,  // extended, INT32, 12; name
        0x01, 0x02, 0x03, 0x04,                         // the value
        0x86, 0x00, 0x00, 0x0a, 0x00, 0x01, 's', 0x00,  // extended, INT16, 10; name
        0x05, 0x06,
    };
    ASSERT_EQ(blob_pad_len(m.b.head), 28u);
    const auto* raw = reinterpret_cast<const unsigned char*>(m.b.head);
    EXPECT_EQ(std::vector<unsigned char>(raw, raw + sizeof want),
              std::vector<unsigned char>(want, want + sizeof want));
    EXPECT_EQ(blobmsg_get_u32(static_cast<blob_attr*>(blob_data(m.b.head))), 0x01020304u);
}

TEST(Blobmsg, IndentedFormatMatchesTheCommandLineTool) {
    Buf m;
    blobmsg_add_string(&m.b, "result", "OK");
    void* t = blobmsg_open_table(&m.b, "t");
    blobmsg_add_u32(&m.b, "n", 1);
    blobmsg_close_table(&m.b, t);
    EXPECT_EQ("{\n\t\"result\": \"OK\",\n\t\"t\": {\n\t\t\"n\": 1\n\t}\n}", to_json(m.b.head, 0));
}

TEST(Blobmsg, JsonRoundTrips) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"a":"x","b":-3,"c":true,"d":false})", R"({"a":"x","b":-3,"c":true,"d":false})"},
        {R"({ "nested": { "list": [1, "two", [3]] } })", R"({"nested":{"list":[1,"two",[3]]}})"},
        {R"({"big":5000000000,"neg":-5000000000})", R"({"big":5000000000,"neg":-5000000000})"},
        {R"({"esc":"q\"b\\n\n\u0001"})", R"({"esc":"q\"b\\n\n\u0001"})"},
        {R"({"d":1.5,"z":null})", R"({"d":1.500000,"z":null})"},
        {R"({})", R"({})"},
    };
    for (const auto& [in, out] : cases) {
        Buf m;
        ASSERT_TRUE(blobmsg_add_json_from_string(&m.b, in.c_str())) << in;
        EXPECT_EQ(out, to_json(m.b.head)) << in;
        // What we print parses back to the same message.
        Buf again;
        ASSERT_TRUE(blobmsg_add_json_from_string(&again.b, out.c_str())) << out;
        EXPECT_TRUE(blob_attr_equal(m.b.head, again.b.head)) << out;
    }
}

TEST(Blobmsg, MalformedJsonIsRefused) {
    for (const char* bad : {"", "{", "[1,2]", "\"text\"", "{\"a\":1} junk", "42"}) {
        Buf m;
        EXPECT_FALSE(blobmsg_add_json_from_string(&m.b, bad)) << bad;
    }
}

TEST(Blobmsg, ParseRefusesMalformedAttributes) {
    Buf m;
    blobmsg_add_string(&m.b, "s", "value");
    blobmsg_add_u32(&m.b, "n", 9);
    std::vector<char> data(static_cast<char*>(blob_data(m.b.head)),
                           static_cast<char*>(blob_data(m.b.head)) + blob_len(m.b.head));
    const blobmsg_policy policy[] = {{"s", BLOBMSG_TYPE_STRING}, {"n", BLOBMSG_TYPE_INT32}};
    blob_attr* tb[2];

    // The string loses its terminating NUL: refused, not read past its end.
    std::vector<char> unterminated = data;
    size_t s_len = blob_raw_len(reinterpret_cast<blob_attr*>(unterminated.data()));
    for (size_t i = 8; i < s_len; i++)
        if (unterminated[i] == 0) unterminated[i] = 'x';
    EXPECT_EQ(-1, blobmsg_parse(policy, 2, tb, unterminated.data(),
                                static_cast<unsigned>(unterminated.size())));

    // Cut short: the attribute that does not fit is not reported.
    ASSERT_EQ(0, blobmsg_parse(policy, 2, tb, data.data(), static_cast<unsigned>(data.size() - 4)));
    EXPECT_NE(nullptr, tb[0]);
    EXPECT_EQ(nullptr, tb[1]);

    // An empty message is a parse error.
    EXPECT_LT(blobmsg_parse(policy, 2, tb, data.data(), 0), 0);
}

TEST(Blobmsg, NestingDeeperThanTheLimitIsRefused) {
    for (int depth : {10, 70}) {
        Buf m;
        std::vector<void*> cookies;
        for (int i = 0; i < depth; i++) cookies.push_back(blobmsg_open_table(&m.b, "t"));
        blobmsg_add_u32(&m.b, "n", 1);
        for (auto it = cookies.rbegin(); it != cookies.rend(); ++it) blobmsg_close_table(&m.b, *it);
        const blobmsg_policy policy[] = {{"t", BLOBMSG_TYPE_TABLE}};
        blob_attr* tb[1];
        int r = blobmsg_parse(policy, 1, tb, blob_data(m.b.head),
                              static_cast<unsigned>(blob_len(m.b.head)));
        if (depth < 64) {
            EXPECT_EQ(0, r);
            EXPECT_NE(nullptr, tb[0]);
        } else {
            EXPECT_EQ(-1, r);
        }
        char* s = blobmsg_format_json(m.b.head, true);
        ASSERT_NE(nullptr, s);
        free(s);
    }
}

TEST(Blobmsg, StringBufferAndPrintf) {
    Buf m;
    char* s = static_cast<char*>(blobmsg_alloc_string_buffer(&m.b, "a", 32));
    strcpy(s, "hello");
    blobmsg_add_string_buffer(&m.b);
    blobmsg_printf(&m.b, "b", "%d-%s", 42, "x");
    blobmsg_add_u32(&m.b, "c", 1);
    EXPECT_EQ(R"({"a":"hello","b":"42-x","c":1})", to_json(m.b.head));
}

TEST(Blobmsg, BufferGrowsAndIsReusable) {
    blob_buf b{};
    for (int round = 0; round < 3; round++) {
        blob_buf_init(&b, 0);
        std::string big(10000, 'z');
        for (int i = 0; i < 20; i++)
            blobmsg_add_string(&b, ("k" + std::to_string(i)).c_str(), big.c_str());
        int n = 0;
        blob_attr* cur;
        size_t rem;
        blob_for_each_attr(cur, b.head, rem) {
            EXPECT_EQ(big, blobmsg_get_string(cur));
            n++;
        }
        EXPECT_EQ(20, n);
    }
    blob_buf_free(&b);
}

}  // namespace
