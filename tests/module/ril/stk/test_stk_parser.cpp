// Proactive commands built from the TS 102 223 / TS 101 220 coding tables
// through the parser and the BIP decoders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrel/ril_stk_parser.h"

namespace {

std::string hex2(int v) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// One COMPREHENSION-TLV with a one- or two-byte length (TS 101 220 7.1.2).
std::string tlv(int tag, const std::string& value_hex) {
    int n = static_cast<int>(value_hex.size() / 2);
    return hex2(tag) + (n >= 0x80 ? "81" : "") + hex2(n) + value_hex;
}
// The BER-TLV of a proactive command (TS 102 223 6.6): D0, length, objects.
std::string command(const std::string& objects) {
    int n = static_cast<int>(objects.size() / 2);
    return "D0" + std::string(n >= 0x80 ? "81" : "") + hex2(n) + objects;
}
std::string text_hex(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += hex2(c);
    return out;
}

// COMMAND DETAILS (cr set), DEVICE IDENTITIES UICC to terminal or a channel.
std::string details(int type, int qualifier) {
    return tlv(0x81, "01" + hex2(type) + hex2(qualifier));
}
const std::string kToTerminal = tlv(0x82, "8182");

struct Parsed {
    int rc = -99;
    StkBerTlv ber{};
    ~Parsed() { freeProCommand(&ber); }
};
void parse(const std::string& hex, Parsed* p) {
    p->rc = parseProCommand(hex.c_str(), static_cast<int>(hex.size()), &p->ber);
}
int count(const StkTlv* t) {
    int n = 0;
    for (; t; t = t->next) ++n;
    return n;
}

TEST(StkParser, BerTlvFormsAndResults) {
    struct Case {
        const char* name;
        std::string hex;
        int rc;
        int objects;
        int length_valid;
    } cases[] = {
        {"two objects", "D009810301400182028182", 0, 2, 1},
        {"BER length 8", "D008810301400182028182", 50, 0, 0},
        {"0x81 form below 0x80", "D0817F" + std::string(254, '0'), 50, 0, 0},
        {"not D0", "D109810301400182028182", 50, 0, 0},
        {"BER length 0x82 form", "D08200098103014001820281", 50, 0, 0},
        {"object past the end", "D00A810301400182038182", -1, 0, 0},
        {"objects past the BER length", "D00A8103014001820281820500", 0, 3, 0},
        {"tag 0x80", "D00B8103014001820281828000", -1, 0, 0},
        {"tag 0xFF", "D00B810301400182028182FF00", -1, 0, 0},
        {"non-minimal length", "D00C810301400182028182058101", -1, 0, 0},
        {"length form 0x84", "D00C81030140018202818205840000", -1, 0, 0},
        {"not hex", "D0098103014001820281ZZ", -1, 0, 0},
        {"odd length", "D00981030140018202818", -1, 0, 0},
        {"three-byte tag",
         "D00E810301400182028182"
         "7F812301AA",
         0, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p;
        parse(c.hex, &p);
        EXPECT_EQ(p.rc, c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(p.ber.first, nullptr) << "nothing left behind";
            continue;
        }
        EXPECT_EQ(p.ber.tag, 0xD0);
        EXPECT_EQ(count(p.ber.first), c.objects);
        EXPECT_EQ(p.ber.lengthValid, c.length_valid);
    }
    StkBerTlv ber{};
    EXPECT_EQ(parseProCommand(nullptr, 10, &ber), 54);
    EXPECT_EQ(parseProCommand("D0", 0, &ber), 54);

    Parsed p;
    parse(
        "D00E810301400182028182"
        "7F812301AA",
        &p);
    ASSERT_EQ(p.rc, 0);
    const StkTlv* third = p.ber.first->next->next;
    EXPECT_EQ(third->tag, 0x0123);
    EXPECT_EQ(third->cr, 1);
    EXPECT_EQ(third->length, 1);
    StkCommandDetails det{};
    ASSERT_EQ(processCommandDetails(p.ber.first, &det), 0);
    EXPECT_EQ(det.compRequired, 1);
    EXPECT_EQ(det.commandNumber, 1);
    EXPECT_EQ(det.typeOfCommand, STK_OPEN_CHANNEL);
    EXPECT_EQ(det.commandQualifier, 1);
    Parsed none;
    parse(command(kToTerminal + tlv(0x05, "4142434445")), &none);
    ASSERT_EQ(none.rc, 0);
    EXPECT_EQ(processCommandDetails(none.ber.first, &det), -1);
}

TEST(StkParser, ObjectLengthForms) {
    struct Case {
        std::string bytes;
        int rc, length, consumed;
    } cases[] = {
        {"0500", 0, 0, 2},
        {"05817F", 50, 0, 0},
        {"058180" + std::string(0x80 * 2, 'A'), 0, 0x80, 0x83},
        {"05820100" + std::string(0x100 * 2, 'A'), 0, 0x100, 0x104},
        {"058200FF", 50, 0, 0},
        {"0583010000", -1, 0, 0},  // 65536 bytes that are not there
        {"058300FFFF", 50, 0, 0},
        {"0503AABB", -1, 0, 0},
        {"05", -1, 0, 0},
        {"7F81", -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 12));
        std::vector<unsigned char> b;
        for (size_t i = 0; i < c.bytes.size(); i += 2)
            b.push_back(static_cast<unsigned char>(std::stoul(c.bytes.substr(i, 2), nullptr, 16)));
        StkTlv t{};
        int used = 0;
        EXPECT_EQ(decode(b.data(), static_cast<int>(b.size()), &t, &used), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(t.length, c.length);
            EXPECT_EQ(used, c.consumed);
        }
        std::free(t.value);
    }
}

TEST(StkParser, OpenChannelFields) {
    std::string objects =
        details(STK_OPEN_CHANNEL, 0x01) + kToTerminal + tlv(0x05, text_hex("Open") + "E9") +
        tlv(0x1E, "0005") + tlv(0x35, "02030403041F02") + tlv(0x39, "0578") +
        tlv(0x47, "0474657374036E6574") + tlv(0x0D, "04" + text_hex("user")) +
        tlv(0x0D, "04" + text_hex("pass")) + tlv(0x3C, "021F90") + tlv(0x3E, "210A000001");
    Parsed p;
    parse(command(objects), &p);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.ber.lengthValid, 1);
    OpenChannelData d{};
    int result = -1;
    processOpenChannel(p.ber.first, &d, &result);
    EXPECT_EQ(result, 0);
    ASSERT_NE(d.alphaText, nullptr);
    EXPECT_STREQ(d.alphaText, "Open\xC3\xA9");
    EXPECT_EQ(d.alphaLength, 5);
    EXPECT_EQ(d.noAlpha, 0);
    EXPECT_EQ(d.iconSelfExplanatory, 1);
    EXPECT_EQ(d.BearerType, 0x02);
    EXPECT_STREQ(d.BearerParam, "030403041F02");
    EXPECT_EQ(d.bufferSize, 1400);
    EXPECT_STREQ(d.NetAccessName, "test.net");
    EXPECT_STREQ(d.LoginStr, "user");
    EXPECT_STREQ(d.PwdStr, "pass");
    EXPECT_EQ(d.transportType, 2);
    EXPECT_EQ(d.portNumber, 8080);
    EXPECT_EQ(d.OtherAddressType, 0x21);
    EXPECT_STREQ(d.OtherAddress, "10.0.0.1");
    EXPECT_EQ(d.DataDstAddressType, 0x21) << "one address: local and destination";
    EXPECT_STREQ(d.DataDstAddress, "10.0.0.1");
    freeOpenChannelData(&d);

    // A second address is the destination only; IPv6; an empty alpha.
    std::string v6 =
        "57"
        "20010DB8000000000000000000000001";
    Parsed q;
    parse(command(details(STK_OPEN_CHANNEL, 0) + kToTerminal + tlv(0x05, "") +
                  tlv(0x3E, "210A000001") + tlv(0x3E, v6)),
          &q);
    ASSERT_EQ(q.rc, 0);
    OpenChannelData e{};
    processOpenChannel(q.ber.first, &e, &result);
    EXPECT_EQ(e.noAlpha, 1);
    EXPECT_EQ(e.alphaText, nullptr);
    EXPECT_STREQ(e.OtherAddress, "10.0.0.1");
    EXPECT_EQ(e.DataDstAddressType, 0x57);
    EXPECT_STREQ(e.DataDstAddress, "2001:0DB8:0000:0000:0000:0000:0000:0001");
    freeOpenChannelData(&e);
    // An address that is neither form clears it (and the destination it set).
    Parsed bad;
    parse(command(details(STK_OPEN_CHANNEL, 0) + tlv(0x3E, "2201")), &bad);
    OpenChannelData f{};
    processOpenChannel(bad.ber.first, &f, &result);
    EXPECT_EQ(f.OtherAddressType, 0);
    EXPECT_STREQ(f.DataDstAddress, "");
}

TEST(StkParser, OpenChannelFieldsStayWithinTheirSizes) {
    struct Nan {
        std::string value;
        const char* name;
    } names[] = {
        {"00", ""}, {"0474657374", "test"}, {"05616263", "abc"}, {"02616209636465", "ab.c"},
        {"", ""},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.value);
        Parsed p;
        parse(command(details(STK_OPEN_CHANNEL, 0) + kToTerminal + tlv(0x47, n.value)), &p);
        ASSERT_EQ(p.rc, 0);
        OpenChannelData d{};
        int result = -1;
        processOpenChannel(p.ber.first, &d, &result);
        EXPECT_STREQ(d.NetAccessName, n.name);
        freeOpenChannelData(&d);
    }
    // 63 parameter bytes fit the 128-character field, 64 do not; a label of
    // 127 two-byte characters fills 254 bytes of the 256-byte name.
    std::string long_nan = "7F";
    for (int i = 0; i < 0x7F; ++i) long_nan += "E9";
    for (int params : {63, 64}) {
        SCOPED_TRACE(params);
        Parsed p;
        parse(command(details(STK_OPEN_CHANNEL, 0) +
                      tlv(0x35, "02" + std::string(params * 2, 'A')) + tlv(0x47, long_nan)),
              &p);
        ASSERT_EQ(p.rc, 0);
        OpenChannelData d{};
        int result = -1;
        processOpenChannel(p.ber.first, &d, &result);
        EXPECT_EQ(d.BearerType, 2);
        EXPECT_EQ(std::strlen(d.BearerParam), params == 63 ? 126u : 0u);
        EXPECT_EQ(std::strlen(d.NetAccessName), 254u);
        freeOpenChannelData(&d);
    }
    // A bearer description of no bytes ends the walk.
    Parsed p;
    parse(command(details(STK_OPEN_CHANNEL, 0) + tlv(0x35, "") + tlv(0x39, "0578")), &p);
    ASSERT_EQ(p.rc, 0);
    OpenChannelData d{};
    int result = -1;
    processOpenChannel(p.ber.first, &d, &result);
    EXPECT_EQ(d.bufferSize, 0);
    EXPECT_EQ(result, 0);
}

TEST(StkParser, SendReceiveAndCloseChannel) {
    Parsed s;
    parse(command(details(STK_SEND_DATA, 1) + tlv(0x82, "8121") + tlv(0x05, text_hex("Send")) +
                  tlv(0x1E, "0103") + tlv(0x36, "01020AFF")),
          &s);
    ASSERT_EQ(s.rc, 0);
    SendChannelData sd{};
    int result = -1;
    processSendData(s.ber.first, &sd, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sd.source, 0x81);
    EXPECT_EQ(sd.destination, 0x21);
    EXPECT_EQ(sd.channelId, 1);
    EXPECT_STREQ(sd.alphaText, "Send");
    EXPECT_EQ(sd.iconSelfExplanatory, 0);
    EXPECT_STREQ(sd.sendDataStr, "01020AFF");
    freeSendChannelData(&sd);

    Parsed r;
    parse(command(details(STK_RECEIVE_DATA, 0) + tlv(0x82, "8127") + tlv(0x37, "64")), &r);
    ASSERT_EQ(r.rc, 0);
    ReceiveChannelData rd{};
    processReceiveData(r.ber.first, &rd, &result);
    EXPECT_EQ(rd.channelId, 7);
    EXPECT_EQ(rd.channelDataLength, 100);
    freeReceiveChannelData(&rd);

    // Device identities of one byte end the walk.
    Parsed cut;
    parse(command(details(STK_RECEIVE_DATA, 0) + tlv(0x82, "81") + tlv(0x37, "64")), &cut);
    ASSERT_EQ(cut.rc, 0);
    ReceiveChannelData rc{};
    processReceiveData(cut.ber.first, &rc, &result);
    EXPECT_EQ(rc.channelDataLength, 0);
    EXPECT_EQ(result, 0);

    Parsed c;
    parse(command(details(STK_CLOSE_CHANNEL, 0) + tlv(0x82, "8123") + tlv(0x05, "")), &c);
    ASSERT_EQ(c.rc, 0);
    CloseChannelData cd{};
    processCloseChannel(c.ber.first, &cd, &result);
    EXPECT_EQ(cd.channelId, 3);
    EXPECT_EQ(cd.alphaText, nullptr);
    freeCloseChannelData(&cd);

    unsigned char icon_bytes[] = {0x00, 0x05};
    StkIconId icon{};
    retrieveIconId(icon_bytes, &icon);
    EXPECT_EQ(icon.recordNumber, 5);
    EXPECT_EQ(icon.selfExplanatory, 1);
    processGetChannelStatus(&result);
    EXPECT_EQ(result, 0);
}

}  // namespace
