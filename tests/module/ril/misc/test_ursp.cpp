// The route-selection glue: EVALUATE_URSP_RULES and its traffic descriptor, and the
// policy commands with the empty manager of this system.
#include <cstdlib>

#include "kestrel/ril_data.h"
#include "misc_fixture.h"

namespace mtest {
namespace {

using kestrel::TrafficDescriptor;
using kestrel::UrspRequest;

class Ursp : public MiscModemsim {
protected:
    Done evaluate(const UrspRequest& r) {
        {
            std::lock_guard<std::mutex> lk(g_mutex);
            g_done.clear();
        }
        g_text_pointer = false;
        EXPECT_EQ(processDataRequest(RIL_REQUEST_EVALUATE_URSP_RULES, const_cast<UrspRequest*>(&r),
                                     sizeof r, kToken, kCh),
                  1);
        std::lock_guard<std::mutex> lk(g_mutex);
        EXPECT_EQ(g_done.size(), 1u);
        return g_done.empty() ? Done{} : g_done.front();
    }
};

UrspRequest none() {
    UrspRequest r;
    std::memset(&r, 0, sizeof r);
    return r;
}

TEST_F(Ursp, EvaluationWithoutComponentsAnswersTheEvaluatorsCode) {
    Done d = evaluate(none());
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(d.length, 32u);
    EXPECT_EQ(d.ints, (std::vector<int>{4, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(sent().empty());
}

TEST_F(Ursp, TextsMustBeHexThatFitsTheirField) {
    char tooLong[] = "0A0B0C0D0E", notHex[] = "0G", odd[] = "ABC", v6long[70] = {};
    std::memset(v6long, 'A', 34);
    std::string dnn(104, 'd');
    auto bad = [&](const char* what, UrspRequest r) {
        EXPECT_EQ(evaluate(r).error, 2) << what;
        TrafficDescriptor d;
        EXPECT_FALSE(kestrel::build_traffic_descriptor(r, d)) << what;
    };
    UrspRequest r = none();
    r.osId = tooLong;
    bad("os id of 5 bytes", r);
    r = none();
    r.appId = notHex;
    bad("app id not hex", r);
    r = none();
    r.spi = odd;
    bad("odd spi", r);
    r = none();
    r.ipv6 = v6long;
    bad("ipv6 of 17 bytes", r);
    r = none();
    r.protocol = 256;
    bad("protocol 256", r);
    r = none();
    r.portLow = 70000;
    bad("port 70000", r);
    r = none();
    r.portLow = 1;
    r.portHigh = -1;
    bad("negative range", r);
    r = none();
    r.ipv6Prefix = 129;
    bad("prefix 129", r);
    r = none();
    r.dnnNum = 5;
    bad("five DNNs", r);
    r = none();
    r.dnnNum = 1;
    r.dnn[0] = &dnn[0];
    bad("a DNN of 104 bytes", r);
    r = none();
    r.capabilityNum = -1;
    bad("negative capability count", r);
}

TEST_F(Ursp, DescriptorTakesEachPresentComponent) {
    char os[] = "0A0B", v4[] = "C0A80001", mask[] = "FFFFFF00", flow[] = "0ABCDE";
    char ims[] = "ims";
    UrspRequest r = none();
    r.osId = os;
    r.ipv4 = v4;
    r.ipv4Mask = mask;
    r.flowLabel = flow;
    r.portLow = 443;
    r.tos = 0x10;
    r.tosMask = 0xFC;
    r.protocol = 17;
    r.dnnNum = 1;
    r.dnn[0] = ims;
    r.capabilityNum = 2;
    r.capability[0] = 1;
    r.capability[1] = 8;
    TrafficDescriptor d;
    ASSERT_TRUE(kestrel::build_traffic_descriptor(r, d));
    EXPECT_FALSE(d.matchAll);
    EXPECT_TRUE(d.hasAppId);
    EXPECT_EQ(std::vector<unsigned char>(d.osId, d.osId + 4),
              (std::vector<unsigned char>{0x0A, 0x0B, 0, 0}));
    EXPECT_TRUE(d.hasIpv4);
    EXPECT_EQ(std::vector<unsigned char>(d.ipv4, d.ipv4 + 4),
              (std::vector<unsigned char>{0xC0, 0xA8, 0, 1}));
    EXPECT_EQ(d.ipv4Mask[3], 0);
    EXPECT_EQ(d.ipv4Mask[2], 0xFF);
    EXPECT_FALSE(d.hasIpv6);
    EXPECT_TRUE(d.hasProtocol);
    EXPECT_EQ(d.protocol, 17);
    EXPECT_TRUE(d.hasPort);
    EXPECT_FALSE(d.hasPortRange);
    EXPECT_EQ(d.port[0], 0x01);
    EXPECT_EQ(d.port[1], 0xBB);
    EXPECT_TRUE(d.hasTos);
    EXPECT_EQ(d.tosMask, 0xFC);
    EXPECT_TRUE(d.hasFlowLabel);
    EXPECT_EQ(d.flowLabel[2], 0xDE);
    EXPECT_EQ(d.dnns, std::vector<std::string>{"ims"});
    EXPECT_EQ(d.capabilities, (std::vector<int>{1, 8}));

    // a port range, and nothing at all
    r = none();
    r.portLow = 1000;
    r.portHigh = 2000;
    ASSERT_TRUE(kestrel::build_traffic_descriptor(r, d));
    EXPECT_TRUE(d.hasPortRange);
    EXPECT_FALSE(d.hasPort);
    EXPECT_EQ(std::vector<unsigned char>(d.portLow, d.portLow + 2),
              (std::vector<unsigned char>{0x03, 0xE8}));
    EXPECT_EQ(std::vector<unsigned char>(d.portHigh, d.portHigh + 2),
              (std::vector<unsigned char>{0x07, 0xD0}));
    ASSERT_TRUE(kestrel::build_traffic_descriptor(none(), d));
    EXPECT_TRUE(d.matchAll);
}

TEST_F(Ursp, PolicyCommandsWithTheEmptyManager) {
    upsiListPack(kCh, 0);
    EXPECT_TRUE(sent().empty()) << "the manager packs no list";

    UePolicyCommand cmd{};
    cmd.type = 2;
    cmd.length = 4;
    std::strcpy(cmd.text, "0A0B");
    EXPECT_EQ(uePolicyCommandHdlr(kCh, &cmd), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CSUEPOLISY=2,4,0A0B,0"});
    EXPECT_EQ(g_rig->control().state("csuepolisy"), "2,4");

    // a report: the manager fills no command and packs nothing, so nothing is
    // sent and no policy file is written; bad reports end early
    g_rig->control().clear_transcript();
    std::string file = g_rig->path("/mnt/vendor/productinfo/initupm/ursp.txt");
    for (const char* text : {"+CSUEPOLICY: 1,4,\"0A0B\"", "+CSUEPOLICY: x", "+CSUEPOLICY: 1,y",
                             "+CSUEPOLICY: 1,4", "no colon"})
        commandHdlrListPackCallBack(new UePolicyReport{0, strdup(text)});
    commandHdlrListPackCallBack(new UePolicyReport{1, strdup("+CSUEPOLICY: 1,4,\"0A0B\"")});
    commandHdlrListPackCallBack(nullptr);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(s_channelInfo[1].busy + s_channelInfo[2].busy + s_channelInfo[3].busy, 0);
}

}  // namespace
}  // namespace mtest
