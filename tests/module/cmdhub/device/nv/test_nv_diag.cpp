// The diagnostic channel's framing: escaping, the request and write frames,
// the reply parser and the chunked write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "common/log.h"
#include "device_root_test.h"
#include "root_logs.h"
#include "zor_nv_diag.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes frame_bytes(const NvFrame* f) {
    return Bytes(f->data, f->data + f->length);
}

Bytes escape(const Bytes& payload) {
    NvOwned<NvFrame> e(add_escape(static_cast<uint32_t>(payload.size()), payload.data()));
    return e ? frame_bytes(e.get()) : Bytes{};
}

// A read reply as the modem sends it: sequence, length, 0x0D, subtype, id, data.
Bytes reply_payload(uint16_t id, const Bytes& data, Bytes seq = {3, 0, 0, 0}, uint8_t cmd = 0x0D,
                    uint8_t sub = 0, int len = -1) {
    uint16_t l = static_cast<uint16_t>(len < 0 ? 10 + data.size() : len);
    Bytes p = seq;
    p.insert(p.end(), {static_cast<uint8_t>(l), static_cast<uint8_t>(l >> 8), cmd, sub,
                       static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)});
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

Bytes framed(const Bytes& payload) {
    Bytes f{0x7E};
    Bytes e = escape(payload);
    f.insert(f.end(), e.begin(), e.end());
    f.push_back(0x7E);
    return f;
}

NvOwned<NvItem> parse(uint16_t id, const Bytes& bytes) {
    return NvOwned<NvItem>(
        nv_data_frame_parse(id, static_cast<uint32_t>(bytes.size()), bytes.data()));
}

TEST(NvDiagFraming, EscapingRoundTripsBytesRichInFlags) {
    std::mt19937 rng(41);
    for (int round = 0; round < 50; ++round) {
        Bytes in(1 + rng() % 300);
        for (auto& b : in) {
            int r = static_cast<int>(rng() % 4);
            b = r == 0 ? 0x7E : r == 1 ? 0x7D : static_cast<uint8_t>(rng());
        }
        Bytes out = escape(in);
        for (uint8_t b : out) ASSERT_NE(b, 0x7E);
        NvOwned<NvFrame> back(remove_escape(static_cast<uint32_t>(out.size()), out.data()));
        ASSERT_TRUE(back);
        ASSERT_EQ(frame_bytes(back.get()), in);
    }
    // a 7D before anything else stays as it is
    const uint8_t odd[] = {0x7D, 0x41, 0x7D};
    NvOwned<NvFrame> kept(remove_escape(3, odd));
    EXPECT_EQ(frame_bytes(kept.get()), (Bytes{0x7D, 0x41, 0x7D}));
    EXPECT_EQ(add_escape(0, odd), nullptr);
    EXPECT_EQ(remove_escape(3, nullptr), nullptr);
}

TEST(NvDiagFraming, ReadRequestAndWriteFrameBytes) {
    // the id escaped as a write frame's payload is
    const struct {
        uint16_t id;
        Bytes tail;
    } requests[] = {{0x1234, {0x34, 0x12, 0x7E}},
                    {0x007E, {0x7D, 0x5E, 0x00, 0x7E}},
                    {0x7D05, {0x05, 0x7D, 0x5D, 0x7E}},
                    {0x7E7D, {0x7D, 0x5D, 0x7D, 0x5E, 0x7E}}};
    for (const auto& r : requests) {
        uint8_t req[NV_READ_REQUEST_MAX];
        const size_t n = nv_read_request(r.id, req);
        Bytes want = {0x7E, 0x03, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x0D, 0x00};
        want.insert(want.end(), r.tail.begin(), r.tail.end());
        EXPECT_EQ(Bytes(req, req + n), want) << r.id;
    }

    const uint8_t data[] = {0x7E, 0x01, 0x7D};
    NvOwned<NvItem> item(nv_item_new(0x0102, 3, data));
    NvOwned<NvFrame> f(nv_data_frame_encapsulation(item.get()));
    ASSERT_TRUE(f);
    EXPECT_EQ(frame_bytes(f.get()), (Bytes{0x7E, 0x03, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x0D, 0x01,
                                           0x02, 0x01, 0x7D, 0x5E, 0x01, 0x7D, 0x5D, 0x7E}));
    NvOwned<NvItem> empty(nv_item_new(0x0102, 0, nullptr));
    EXPECT_EQ(nv_data_frame_encapsulation(empty.get()), nullptr);
    NvOwned<NvItem> invalid(nv_item_new(INVALID_NV_ID, 3, data));
    EXPECT_EQ(nv_data_frame_encapsulation(invalid.get()), nullptr);
}

TEST(NvDiagFraming, ReplyParser) {
    const Bytes data{0x11, 0x7E, 0x7D, 0x22};
    Bytes good = framed(reply_payload(0x55, data));
    Bytes no_tail = good;
    no_tail.back() = 0x00;
    Bytes late{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    late.push_back(0x7E);  // the first flag within the last 11 bytes
    late.insert(late.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x7E});
    // five escaped pairs: twelve bytes on the wire, five in the payload
    Bytes shrinking{0x7E, 0x7D, 0x5E, 0x7D, 0x5E, 0x7D, 0x5E, 0x7D, 0x5E, 0x7D, 0x5E, 0x7E};
    Bytes noise = good;
    noise.insert(noise.begin(), {0x00, 0x13});
    struct Case {
        const char* what;
        uint16_t id;
        Bytes bytes;
        bool ok;
    } cases[] = {
        {"a good reply, escapes decoded", 0x55, good, true},
        {"bytes before the first flag", 0x55, noise, true},
        {"sequence bytes adding up to 3", 0x55, framed(reply_payload(0x55, data, {1, 2, 0, 0})),
         true},
        {"sequence 02 00 00 00", 0x55, framed(reply_payload(0x55, data, {2, 0, 0, 0})), false},
        {"first flag too late", 0x55, late, false},
        {"no tail flag", 0x55, no_tail, false},
        {"two adjacent flags", 0x55, {0x7E, 0x7E}, false},
        {"another id", 0x56, good, false},
        {"payload shorter than its header", 0x55, shrinking, false},
        {"length field 10", 0x55, framed(reply_payload(0x55, data, {3, 0, 0, 0}, 0x0D, 0, 10)),
         false},
        {"another type", 0x55, framed(reply_payload(0x55, data, {3, 0, 0, 0}, 0x0E)), false},
        {"a write subtype", 0x55, framed(reply_payload(0x55, data, {3, 0, 0, 0}, 0x0D, 1)), false},
        {"the invalid id", INVALID_NV_ID, framed(reply_payload(INVALID_NV_ID, data)), false},
        {"nothing", 0x55, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NvOwned<NvItem> item = parse(c.id, c.bytes);
        ASSERT_EQ(static_cast<bool>(item), c.ok);
        if (!item) continue;
        EXPECT_EQ(item->id, c.id);
        EXPECT_EQ(Bytes(item->data, item->data + item->length), data);
    }
}

// The channel's writes as a test sees them.
std::vector<size_t> g_writes;
int g_short_writes = 0;  // this many writes come out short, then all go whole
Bytes g_sent;
ssize_t recording_writer(int, const void* buf, size_t count) {
    g_writes.push_back(count);
    if (g_short_writes > 0) {
        --g_short_writes;
        return static_cast<ssize_t>(count / 2);
    }
    auto* b = static_cast<const uint8_t*>(buf);
    g_sent.insert(g_sent.end(), b, b + count);
    return static_cast<ssize_t>(count);
}

class NvDiagWrite : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        ASSERT_EQ(pipe(ack_), 0);
        nv_diag_fd = ack_[0];
        nv_diag_set_writer(recording_writer);
        nv_diag_set_read_timeout_ms(50);
        g_writes.clear();
        g_sent.clear();
        g_short_writes = 0;
    }
    void TearDown() override {
        nv_diag_set_writer(nullptr);
        nv_diag_set_read_timeout_ms(0);
        nv_diag_fd = -1;
        close(ack_[0]);
        close(ack_[1]);
        DeviceRootTest::TearDown();
    }
    NvOwned<NvFrame> item_frame(size_t n) {
        Bytes data(n, 0x33);
        NvOwned<NvItem> item(nv_item_new(0x0A0B, static_cast<uint16_t>(n), data.data()));
        return NvOwned<NvFrame>(nv_data_frame_encapsulation(item.get()));
    }
    std::string logs() {
        common::log_flush();
        return kr_test::root_logs(root_);
    }
    int ack_[2] = {-1, -1};
};

TEST_F(NvDiagWrite, ALargeItemGoesOutInChunks) {
    NvOwned<NvFrame> f = item_frame(20000);
    ASSERT_EQ(f->length, 20012u);
    ASSERT_EQ(write(ack_[1], "\x7E\x03\x7E", 3), 3);
    EXPECT_TRUE(write_one_nv(f.get()));
    EXPECT_EQ(g_writes, (std::vector<size_t>{8192, 8192, 3628}));
    EXPECT_EQ(g_sent, frame_bytes(f.get()));
}

TEST_F(NvDiagWrite, ShortWritesRestartThenSkip) {
    NvOwned<NvFrame> f = item_frame(20000);
    // two short writes: the frame is sent again from its first byte, whole
    g_short_writes = 2;
    EXPECT_TRUE(write_one_nv(f.get()));
    EXPECT_EQ(g_writes, (std::vector<size_t>{8192, 8192, 8192, 8192, 3628}));
    EXPECT_EQ(g_sent, frame_bytes(f.get()));

    // four short writes: three restarts, then the item is skipped
    g_writes.clear();
    g_sent.clear();
    g_short_writes = 4;
    EXPECT_TRUE(write_one_nv(f.get()));
    EXPECT_EQ(g_writes, (std::vector<size_t>{8192, 8192, 8192, 8192}));
    EXPECT_TRUE(g_sent.empty());
    EXPECT_NE(logs().find("write_one_nv: Write NV error and skip this nvitem"), std::string::npos);

    // a frame below one chunk fails on its last chunk
    NvOwned<NvFrame> small = item_frame(10);
    g_writes.clear();
    g_short_writes = 4;
    EXPECT_TRUE(write_one_nv(small.get()));
    EXPECT_EQ(g_writes.size(), 4u);
    EXPECT_NE(logs().find("write_one_nv: Write NV error\n"), std::string::npos);

    EXPECT_FALSE(write_one_nv(nullptr));
}

}  // namespace
