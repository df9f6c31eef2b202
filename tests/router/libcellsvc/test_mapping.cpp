// Each member as the AT lines it sends, the replies it gets and what it makes of
// them, against the scripted service.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "libcellsvc/mobile_client.h"
#include "libcellsvc/scripted.h"

using cellsvc::ScriptedBackend;

namespace {

struct Row {
    const char* line;
    const char* reply;
};

struct MappingCase {
    const char* name;
    std::vector<Row> script;
    std::vector<std::string> sent;  // exactly these lines, in order
    std::function<void(CMobileClient&)> call_and_check;
};

template <typename T>
T zeroed() {
    T t;
    memset(&t, 0, sizeof(t));
    return t;
}

const std::vector<MappingCase>& cases() {
    static const std::vector<MappingCase> table = {
        {"GetSimStatus ready with PIN lock on",
         {{"AT+CPIN?", "+CPIN: READY\r\nOK"}, {"AT+CLCK=\"SC\",2", "+CLCK: 1\r\nOK"}},
         {"AT+CPIN?", "AT+CLCK=\"SC\",2"},
         [](CMobileClient& c) {
             MP_SimStatus s{};
             ASSERT_TRUE(c.GetSimStatus(&s, -1, nullptr));
             EXPECT_EQ(s.card_status, 1);
             EXPECT_EQ(s.pin_status, 2);
         }},
        {"GetSimStatus ready with PIN lock off",
         {{"AT+CPIN?", "+CPIN: READY\r\nOK"}, {"AT+CLCK=\"SC\",2", "+CLCK: 0\r\nOK"}},
         {"AT+CPIN?", "AT+CLCK=\"SC\",2"},
         [](CMobileClient& c) {
             MP_SimStatus s{};
             ASSERT_TRUE(c.GetSimStatus(&s));
             EXPECT_EQ(s.card_status, 1);
             EXPECT_EQ(s.pin_status, 3);
         }},
        {"GetSimStatus waiting for the PIN",
         {{"AT+CPIN?", "+CPIN: SIM PIN\r\nOK"}},
         {"AT+CPIN?"},
         [](CMobileClient& c) {
             MP_SimStatus s{};
             ASSERT_TRUE(c.GetSimStatus(&s));
             EXPECT_EQ(s.card_status, 1);
             EXPECT_EQ(s.pin_status, 1);
         }},
        {"GetSimStatus PUK",
         {{"AT+CPIN?", "+CPIN: SIM PUK\r\nOK"}},
         {"AT+CPIN?"},
         [](CMobileClient& c) {
             MP_SimStatus s{};
             ASSERT_TRUE(c.GetSimStatus(&s));
             EXPECT_EQ(s.pin_status, 4);
         }},
        {"GetSimStatus no SIM",
         {{"AT+CPIN?", "+CME ERROR: 10"}},
         {"AT+CPIN?"},
         [](CMobileClient& c) {
             MP_SimStatus s{};
             ASSERT_TRUE(c.GetSimStatus(&s));
             EXPECT_EQ(s.card_status, 0);
         }},
        {"GetSimStatus SIM busy",
         {{"AT+CPIN?", "+CME ERROR: 14"}},
         {"AT+CPIN?"},
         [](CMobileClient& c) {
             MP_SimStatus s{};
             ASSERT_TRUE(c.GetSimStatus(&s));
             EXPECT_EQ(s.card_status, -1);
         }},
        {"GetSimICCID",
         {{"AT+CCID", "+CCID: 89860012345678901234\r\nOK"}},
         {"AT+CCID"},
         [](CMobileClient& c) {
             MP_SimICCID i{};
             ASSERT_TRUE(c.GetSimICCID(&i));
             EXPECT_EQ(i.valid, 1);
             EXPECT_STREQ(i.iccid, "89860012345678901234");
         }},
        {"EnterPin accepted",
         {{"AT+CPIN=\"1234\"", "OK"}},
         {"AT+CPIN=\"1234\""},
         [](CMobileClient& c) {
             MP_Ret r{7};
             ASSERT_TRUE(c.EnterPin("1234", &r));
             EXPECT_EQ(r.result, 0);
         }},
        {"EnterPin refused",
         {{"AT+CPIN=\"0000\"", "+CME ERROR: 16"}},
         {"AT+CPIN=\"0000\""},
         [](CMobileClient& c) {
             MP_Ret r{0};
             ASSERT_TRUE(c.EnterPin("0000", &r));
             EXPECT_EQ(r.result, MP_RET_FAILED);
         }},
        {"EnterPin with a quote is never sent",
         {},
         {},
         [](CMobileClient& c) {
             MP_Ret r{0};
             EXPECT_TRUE(c.EnterPin("12\"4", &r));
             EXPECT_EQ(r.result, MP_RET_BAD_INPUT);
         }},
        {"EnterPuk",
         {{"AT+CPIN=\"12345678\",\"4321\"", "OK"}},
         {"AT+CPIN=\"12345678\",\"4321\""},
         [](CMobileClient& c) {
             MP_SimPuk p{};
             strcpy(p.puk, "12345678");
             strcpy(p.new_pin, "4321");
             MP_Ret r{9};
             ASSERT_TRUE(c.EnterPuk(&p, &r));
             EXPECT_EQ(r.result, 0);
         }},
        {"ChangePin",
         {{"AT+CPWD=\"SC\",\"1234\",\"5678\"", "OK"}},
         {"AT+CPWD=\"SC\",\"1234\",\"5678\""},
         [](CMobileClient& c) {
             MP_ChangePin p{};
             strcpy(p.old_pin, "1234");
             strcpy(p.new_pin, "5678");
             MP_Ret r{9};
             ASSERT_TRUE(c.ChangePin(&p, &r));
             EXPECT_EQ(r.result, 0);
         }},
        {"SetSimLock on and off",
         {{"AT+CLCK=\"SC\",1,\"1234\"", "OK"}, {"AT+CLCK=\"SC\",0,\"1234\"", "OK"}},
         {"AT+CLCK=\"SC\",1,\"1234\"", "AT+CLCK=\"SC\",0,\"1234\""},
         [](CMobileClient& c) {
             MP_SimLock l{};
             l.enable = 1;
             strcpy(l.pin, "1234");
             MP_Ret r{9};
             ASSERT_TRUE(c.SetSimLock(&l, &r));
             EXPECT_EQ(r.result, 0);
             l.enable = 0;
             ASSERT_TRUE(c.SetSimLock(&l, &r));
             EXPECT_EQ(r.result, 0);
         }},
        {"SendSmsMessage as UCS2 through +SENDPDU",
         {{"AT+SENDPDU=00480069263A,+8613800138000", "OK"}},
         {"AT+SENDPDU=00480069263A,+8613800138000"},
         [](CMobileClient& c) {
             auto o = zeroed<MP_SmsOutbox>();
             o.index = -1;
             strcpy(o.number, "+8613800138000");
             strcpy(o.content, "Hi\xe2\x98\xba");
             MP_SmsSendResp resp{9, 0};
             ASSERT_TRUE(c.SendSmsMessage(&o, &resp));
             EXPECT_EQ(resp.result, 0);
             EXPECT_EQ(resp.msg_id, 1);
         }},
        {"SendSmsMessage with a number that is no number",
         {},
         {},
         [](CMobileClient& c) {
             auto o = zeroed<MP_SmsOutbox>();
             strcpy(o.number, "123,\"x");
             strcpy(o.content, "hi");
             MP_SmsSendResp resp{0, 0};
             EXPECT_TRUE(c.SendSmsMessage(&o, &resp));
             EXPECT_EQ(resp.result, MP_RET_BAD_INPUT);
         }},
        // In UCS2, set first: the answer comes later in the set of that moment.
        {"SendUssdReq in UCS2",
         {{"AT+CSCS=\"UCS2\"", "OK"}, {"AT+CUSD=1,*", "OK"}},
         {"AT+CSCS=\"UCS2\"", "AT+CUSD=1,\"002A0031003000300023\",15"},
         [](CMobileClient& c) {
             MP_UssdMsg m{};
             strcpy(m.text, "*100#");
             MP_Ret r{9};
             ASSERT_TRUE(c.SendUssdReq(&m, &r));
             EXPECT_EQ(r.result, 0);
         }},
        // A character the GSM alphabet lacks asks for the UCS2 scheme.
        {"SendUssdReq beyond the GSM alphabet",
         {{"AT+CSCS=\"UCS2\"", "OK"}, {"AT+CUSD=1,*", "OK"}},
         {"AT+CSCS=\"UCS2\"", "AT+CUSD=1,\"002A04110023\",72"},
         [](CMobileClient& c) {
             MP_UssdMsg m{};
             strcpy(m.text, "*\xD0\x91#");
             MP_Ret r{9};
             ASSERT_TRUE(c.SendUssdReq(&m, &r));
             EXPECT_EQ(r.result, 0);
         }},
        {"SendUssdReq when the set is refused",
         {{"AT+CSCS=\"UCS2\"", "ERROR"}},
         {"AT+CSCS=\"UCS2\""},
         [](CMobileClient& c) {
             MP_UssdMsg m{};
             strcpy(m.text, "*100#");
             MP_Ret r{9};
             ASSERT_TRUE(c.SendUssdReq(&m, &r));
             EXPECT_EQ(r.result, MP_RET_FAILED);
         }},
        {"CancelUssdReq",
         {{"AT+CUSD=2", "OK"}},
         {"AT+CUSD=2"},
         [](CMobileClient& c) {
             MP_Ret r{9};
             ASSERT_TRUE(c.CancelUssdReq(&r));
             EXPECT_EQ(r.result, 0);
         }},
        {"GetRtParam IPv4 and IPv6 contexts",
         {{"AT+CGCONTRDP=1",
           "+CGCONTRDP: 1,5,\"internet\",\"10.64.1.2.255.255.255.0\",\"10.64.1.1\",\"8.8.8.8\","
           "\"8.8.4.4\",,,0,0,0,1400\r\n"
           "+CGCONTRDP: 1,5,\"internet\",\"32.1.13.184.0.1.0.2.0.0.0.0.0.0.0.5.255.255.255.255.255."
           "255.255.255.0.0.0.0.0.0.0.0\",\"254.128.0.0.0.0.0.0.0.0.0.0.0.0.0.1\","
           "\"32.1.72.96.72.96.0.0.0.0.0.0.0.0.136.136\",\"\"\r\nOK"}},
         {"AT+CGCONTRDP=1"},
         [](CMobileClient& c) {
             MP_RtParam rt{};
             ASSERT_TRUE(c.GetRtParam(&rt));
             EXPECT_STREQ(rt.ipv4_addr, "10.64.1.2");
             EXPECT_STREQ(rt.ipv4_mask, "255.255.255.0");
             EXPECT_STREQ(rt.ipv4_gateway, "10.64.1.1");
             EXPECT_STREQ(rt.ipv4_dns1, "8.8.8.8");
             EXPECT_STREQ(rt.ipv4_dns2, "8.8.4.4");
             EXPECT_EQ(rt.ipv4_mtu, 1400);
             EXPECT_STREQ(rt.ipv6_addr, "2001:db8:1:2::5");
             EXPECT_STREQ(rt.ipv6_prefix, "2001:db8:1:2::/64");
             EXPECT_STREQ(rt.ipv6_gateway, "fe80::1");
             EXPECT_STREQ(rt.ipv6_dns1, "2001:4860:4860::8888");
             EXPECT_STREQ(rt.ipv6_dns2, "");
         }},
        {"GetRtParam with colon and blank-separated address forms",
         {{"AT+CGCONTRDP=1",
           "+CGCONTRDP: 1,5,\"ims\",\"10.0.0.9 255.255.0.0\",\"10.0.0.1\"\r\n"
           "+CGCONTRDP: 1,5,\"ims\",\"2001:DB8:0:1::9 FFFF:FFFF:FFFF:FF00::\",\"\","
           "\"2001:db8::53\"\r\nOK"}},
         {"AT+CGCONTRDP=1"},
         [](CMobileClient& c) {
             MP_RtParam rt{};
             ASSERT_TRUE(c.GetRtParam(&rt));
             EXPECT_STREQ(rt.ipv4_addr, "10.0.0.9");
             EXPECT_STREQ(rt.ipv4_mask, "255.255.0.0");
             EXPECT_STREQ(rt.ipv6_addr, "2001:db8:0:1::9");
             EXPECT_STREQ(rt.ipv6_prefix, "2001:db8::/56");
             EXPECT_STREQ(rt.ipv6_dns1, "2001:db8::53");
         }},
        {"GetRtParam with no active context",
         {{"AT+CGCONTRDP=1", "OK"}},
         {"AT+CGCONTRDP=1"},
         [](CMobileClient& c) {
             MP_RtParam rt{};
             EXPECT_FALSE(c.GetRtParam(&rt));
         }},
        {"GetSoftVersion",
         {{"AT+CGMR", "TX730.01.00.01.01.01\r\nOK"}},
         {"AT+CGMR"},
         [](CMobileClient& c) {
             MP_SoftVersion v{};
             ASSERT_TRUE(c.GetSoftVersion(&v));
             EXPECT_STREQ(v.version, "TX730.01.00.01.01.01");
         }},
        // The hub's cell report as it sends it: the fields without the line's name.
        {"GetCellInfo LTE serving cell",
         {{"AT+KZCCINFO?",
           "LTE service cell:\r\n4,\"46000\",\"1A2B\",\"0C3D4E\",39650,301,-95,-10,41,20\r\n\r\n"
           "LTE neighbor cell:\r\n4,\"46000\",\"1A2B\",\"0C3D4F\",1850,120,-101,-12,3,20\r\nOK"}},
         {"AT+KZCCINFO?"},
         [](CMobileClient& c) {
             MP_CellInfo ci{};
             ASSERT_TRUE(c.GetCellInfo(&ci));
             EXPECT_EQ(ci.cell_id, 0x0C3D4E);
             EXPECT_EQ(ci.lac, 0x1A2B);
             EXPECT_EQ(ci.channel, 39650);
             EXPECT_EQ(ci.band, 41);
             EXPECT_EQ(ci.lte_band, 41);
             EXPECT_EQ(ci.cell.network_type, 3);
             EXPECT_STREQ(ci.cell.pci, "301");
             EXPECT_STREQ(ci.cell.tac, "1A2B");
             EXPECT_EQ(ci.cell.rsrp, -95);
             EXPECT_EQ(ci.cell.rsrq, -10);
             EXPECT_EQ(ci.cell.dl_bandwidth, 20);
         }},
        {"GetCellInfo UMTS serving cell, the modem's own line",
         {{"AT+KZCCINFO?",
           "UMTS service cell:\r\n+KZCCINFO: "
           "2,\"00101\",\"1A2B\",\"0C0FFEE1\",10700,300,-85,-8\r\nOK"}},
         {"AT+KZCCINFO?"},
         [](CMobileClient& c) {
             MP_CellInfo ci{};
             ASSERT_TRUE(c.GetCellInfo(&ci));
             EXPECT_EQ(ci.cell.network_type, 2);
             EXPECT_EQ(ci.channel, 10700);
             EXPECT_STREQ(ci.cell.pci, "300");
             EXPECT_EQ(ci.cell.rsrp, -85);
             EXPECT_EQ(ci.lac, 0x1A2B);
             EXPECT_EQ(ci.lte_band, 0);
         }},
        {"GetCellInfo while not camped",
         {{"AT+KZCCINFO?", "OK"}},
         {"AT+KZCCINFO?"},
         [](CMobileClient& c) {
             MP_CellInfo ci{};
             ASSERT_TRUE(c.GetCellInfo(&ci));
             EXPECT_EQ(ci.cell.network_type, 0);
         }},
        {"GetLTECPhyCAInfo primary and secondary",
         {{"AT+KZCAINFO?",
           "+KZCAINFO: \r\nPCC:1850,120,3,20,-90,-9,-60,20,1\nSCC1:3100,55,7,10,-100,-12,-70,"
           "8,1,0,1\r\nOK"}},
         {"AT+KZCAINFO?"},
         [](CMobileClient& c) {
             MP_CAInfo ca{};
             ASSERT_TRUE(c.GetLTECPhyCAInfo(&ca));
             EXPECT_EQ(ca.pcell_valid, 1);
             EXPECT_EQ(ca.pcell_band, 3);
             EXPECT_EQ(ca.pcell_channel, 1850);
             EXPECT_EQ(ca.scell_valid, 1);
             EXPECT_EQ(ca.scell_band, 7);
             EXPECT_EQ(ca.scell_channel, 3100);
             EXPECT_STREQ(ca.cell[0].pci, "120");
             EXPECT_STREQ(ca.cell[1].pci, "55");
             EXPECT_EQ(ca.cell[1].dl_bandwidth, 10);
             EXPECT_EQ(ca.cell[1].rsrp, -100);
             EXPECT_EQ(ca.cell[1].snr, 8);
         }},
        {"GetLTECPhyCAInfo while not registered",
         {{"AT+KZCAINFO?", "OK"}},
         {"AT+KZCAINFO?"},
         [](CMobileClient& c) {
             MP_CAInfo ca{};
             ASSERT_TRUE(c.GetLTECPhyCAInfo(&ca));
             EXPECT_EQ(ca.pcell_valid, 0);
             EXPECT_EQ(ca.scell_valid, 0);
         }},
        // Scanned with the port in UCS2, and the set it had put back.
        {"GetAvailableNet starts the scan, then reads it",
         {{"AT+CSCS?", "+CSCS: \"GSM\"\r\nOK"},
          {"AT+CSCS=*", "OK"},
          {"AT+COPS=?",
           "+COPS: (2,\"004300680069006E00610020004D006F00620069006C0065\",\"0043004D00430043\","
           "\"46000\",7),(3,\"00430068\",\"00430055\",\"46001\",7),(1,\"\",\"00430054\","
           "\"460011\",7),,(0-4),(0-2)\r\nOK"}},
         {"AT+CSCS?", "AT+CSCS=\"UCS2\"", "AT+COPS=?", "AT+CSCS=\"GSM\""},
         [](CMobileClient& c) {
             auto n = zeroed<MP_NetInfo>();
             ASSERT_TRUE(c.GetAvailableNet(&n));
             EXPECT_EQ(n.result, 0);
             EXPECT_EQ(n.scan_state, MP_SCAN_RUNNING);
             ASSERT_TRUE(c.GetAvailableNet(&n));
             EXPECT_EQ(n.scan_state, MP_SCAN_DONE);
             ASSERT_EQ(n.count, 3);
             EXPECT_STREQ(n.entry[0].name, "China Mobile");
             EXPECT_EQ(n.entry[0].mcc, 460u);
             EXPECT_EQ(n.entry[0].mnc, 0u);
             EXPECT_EQ(n.entry[0].status, 2);
             EXPECT_EQ(n.entry[1].status, 3);
             EXPECT_STREQ(n.entry[2].name, "CT");
             EXPECT_EQ(n.entry[2].mnc, 11u);
         }},
        {"SetNetSel automatic and manual",
         {{"AT+COPS=0", "OK"}, {"AT+COPS=1,2,\"46001\"", "OK"}},
         {"AT+COPS=0", "AT+COPS=1,2,\"46001\""},
         [](CMobileClient& c) {
             MP_NetSel s{};
             MP_Ret r{9};
             ASSERT_TRUE(c.SetNetSel(&s, &r));
             EXPECT_EQ(r.result, 0);
             s.mode = 1;
             s.mcc = 460;
             s.mnc = 1;
             r.result = 9;
             ASSERT_TRUE(c.SetNetSel(&s, &r));
             EXPECT_EQ(r.result, 0);
         }},
        {"GetAvailableBand starts the cell scan, then reads the bands",
         {{"AT+SPNCELLSCAN=1",
           "+SPNCELLSCAN: 1,2,7,\"46000\",1850,120,-101\r\n+SPNCELLSCAN: "
           "2,2,7,\"46001\",39650,301,-90\r\nOK"}},
         {"AT+SPNCELLSCAN=1"},
         [](CMobileClient& c) {
             auto b = zeroed<MP_BandInfo>();
             ASSERT_TRUE(c.GetAvailableBand(&b));
             EXPECT_EQ(b.scan_state, MP_SCAN_STARTED);
             ASSERT_TRUE(c.GetAvailableBand(&b));
             EXPECT_EQ(b.scan_state, MP_SCAN_DONE);
             EXPECT_EQ(b.searched_mask, (1ull << 2) | (1ull << 40));
             EXPECT_EQ(b.pref_mask, 1ull << 40);
             EXPECT_EQ(b.mcc, 460);
             EXPECT_EQ(b.mnc, 1);
             MP_Ret r{9};
             ASSERT_TRUE(c.AbortScanBand(&r));
             EXPECT_EQ(r.result, 0);
         }},
        {"GetSupportBand from the +KZACT test form",
         {{"AT+KZACT=?",
           "+KZACT: (1,2,4,10),(2,3),(2,3),(),(1,5,8),(101,103,107-108,141),(),()\r\nOK"}},
         {"AT+KZACT=?"},
         [](CMobileClient& c) {
             MP_BandSel b{};
             ASSERT_TRUE(c.GetSupportBand(&b));
             EXPECT_EQ(mp_band_sel_lte_mask(b), 0x1ull | 0x4ull | 0x40ull | 0x80ull | (1ull << 40));
         }},
        {"SetBandSelect bands 3 and 8 in the mode in use",
         {{"AT+KZACT?", "+KZACT: 4,3,,1,3,5,8,101,103,108\r\nOK"}, {"AT+KZACT=4,,,103,108", "OK"}},
         {"AT+KZACT?", "AT+KZACT=4,,,103,108"},
         [](CMobileClient& c) {
             MP_BandSel b{};
             mp_band_sel_set_lte_mask(b, 0x84);
             MP_Ret r{9};
             ASSERT_TRUE(c.SetBandSelect(&b, &r));
             EXPECT_EQ(r.result, 0);
         }},
        {"SetBandSelect with no band lifts the restriction",
         {{"AT+KZACT?", "ERROR"}, {"AT+KZACT=10,,,0", "OK"}},
         {"AT+KZACT?", "AT+KZACT=10,,,0"},
         [](CMobileClient& c) {
             MP_BandSel b{};
             MP_Ret r{9};
             ASSERT_TRUE(c.SetBandSelect(&b, &r));
             EXPECT_EQ(r.result, 0);
         }},
        {"SetAllConfig preferred network, roaming and data",
         {{"AT+KZRAT=10,3", "OK"},
          {"AT+KZROAMCFG=1", "OK"},
          {"AT+KZRNDIS?", "+KZRNDIS: 0\r\nOK"},
          {"AT+KZRNDIS=1,1", "OK"}},
         {"AT+KZRAT=10,3", "AT+KZROAMCFG=1", "AT+KZRNDIS?", "AT+KZRNDIS=1,1"},
         [](CMobileClient& c) {
             auto cfg = zeroed<MP_CfgAll>();
             cfg.data_switch_valid = 1;
             cfg.data_switch = 1;
             cfg.roam_switch_valid = 1;
             cfg.roam_switch = 1;
             cfg.pref_net_valid = 1;
             cfg.pref_net = 3;
             MP_Ret r{9};
             ASSERT_TRUE(c.SetAllConfig(&cfg, &r));
             EXPECT_EQ(r.result, 0);
         }},
        {"SetAllConfig 5G only is not for this module",
         {},
         {},
         [](CMobileClient& c) {
             auto cfg = zeroed<MP_CfgAll>();
             cfg.pref_net_valid = 1;
             cfg.pref_net = 4;
             MP_Ret r{0};
             ASSERT_TRUE(c.SetAllConfig(&cfg, &r));
             EXPECT_EQ(r.result, MP_RET_UNSUPPORTED);
         }},
        {"SendATcmd passes the line and gives the whole reply",
         {{"AT+CSQ", "+CSQ: 20,99\r\nOK"}},
         {"AT+CSQ"},
         [](CMobileClient& c) {
             MP_SendAtcmd cmd{};
             strcpy(cmd.cmd, "AT+CSQ\r\n");
             MP_GetResult res{};
             ASSERT_TRUE(c.SendATcmd(&cmd, &res));
             EXPECT_STREQ(res.text, "+CSQ: 20,99\r\nOK\r\n");
         }},
        {"GetRegStat falls back to CS registration",
         {{"AT+CEREG?", "+CEREG: 2,2\r\nOK"}, {"AT+CREG?", "+CREG: 2,5,\"1A2B\",\"0C3D\",2\r\nOK"}},
         {"AT+CEREG?", "AT+CREG?"},
         [](CMobileClient& c) {
             MP_RegStat r{};
             ASSERT_TRUE(c.GetRegStat(&r));
             EXPECT_EQ(r.reg_stat, 1);
         }},
    };
    return table;
}

class Mapping : public ::testing::TestWithParam<size_t> {};

TEST_P(Mapping, SendsAndReads) {
    const MappingCase& mc = cases()[GetParam()];
    SCOPED_TRACE(mc.name);
    auto svc = std::make_shared<ScriptedBackend>();
    for (const auto& r : mc.script) svc->on(r.line, r.reply);
    CMobileClient client;
    client.SetBackend(svc);
    mc.call_and_check(client);
    EXPECT_EQ(svc->sent(), mc.sent);
}

INSTANTIATE_TEST_SUITE_P(Members, Mapping, ::testing::Range<size_t>(0, cases().size()));

TEST(MappingState, UssdAnswerIsTheLatestAndDecoded) {
    auto svc = std::make_shared<ScriptedBackend>();
    svc->on("AT+CSCS=\"UCS2\"", "OK");
    svc->on("AT+CSCS?", "+CSCS: \"UCS2\"\r\nOK");
    svc->on("AT+CUSD=1,*", "OK");
    CMobileClient c;
    c.SetBackend(svc);
    MP_MtUssdStrType resp{};
    EXPECT_FALSE(c.GetUssdResp(&resp));  // nothing came yet
    svc->add_urc("+CUSD: 0,\"4F6C64\",15");
    MP_UssdMsg m{};
    strcpy(m.text, "*101#");
    MP_Ret r{};
    ASSERT_TRUE(c.SendUssdReq(&m, &r));  // drops the old answer
    EXPECT_FALSE(c.GetUssdResp(&resp));
    svc->add_urc("+CUSD: 0,\"00420061006C0061006E00630065003A00200035\",72");
    ASSERT_TRUE(c.GetUssdResp(&resp));
    EXPECT_STREQ(resp.text, "Balance: 5");
}

// A module text is read in the port's character set and in no other: a text
// that set cannot hold is no text, whatever it looks like.
TEST(MappingState, TextsAreReadInThePortsCharacterSet) {
    struct Case {
        const char* set;
        std::string urc;  // the +CUSD answer
        bool ok;
        std::string text;  // what GetUssdResp gives
    };
    const Case cases[] = {
        {"IRA", "+CUSD: 0,\"20151231\",15", true, "20151231"},
        {"IRA", "+CUSD: 0,\"Saldo 5$\",15", true, "Saldo 5$"},
        {"IRA", "+CUSD: 0,\"Saldo \xC3\xA9\",15", false, ""},
        {"UCS2", "+CUSD: 0,\"00530061006C0064006F00200035\",15", true, "Saldo 5"},
        {"UCS2", "+CUSD: 1,\"041F04400438D83DDE00\",72", true,
         "\xD0\x9F\xD1\x80\xD0\xB8\xF0\x9F\x98\x80"},
        {"UCS2", "+CUSD: 0,\"4F6C64\",15", false, ""},
        // HEX: the scheme's own codes, a GSM code a byte or UCS2 units.
        {"HEX", "+CUSD: 0,\"53616C646F2002\",15", true, "Saldo $"},
        {"HEX", "+CUSD: 0,\"0053004F0053\",72", true, "SOS"},
        {"GSM", "+CUSD: 0,\"Saldo \x02 \x1b\x65\",15", true, "Saldo $ \xE2\x82\xAC"},
        {"IRA", "+CUSD: 0,\"DEAD01\",68", true, "DEAD01"},  // 8-bit data as its digits
        {"IRA", "+CUSD: 2", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + c.urc);
        auto svc = std::make_shared<ScriptedBackend>();
        svc->on("AT+CSCS?", std::string("+CSCS: \"") + c.set + "\"\r\nOK");
        svc->add_urc(c.urc);
        CMobileClient client;
        client.SetBackend(svc);
        MP_MtUssdStrType resp{};
        EXPECT_EQ(client.GetUssdResp(&resp), c.ok);
        EXPECT_EQ(std::string(resp.text), c.text);
    }
    // The operator's name, the card's number and the service centre alike.
    auto svc = std::make_shared<ScriptedBackend>();
    svc->on("AT+CSCS?", "+CSCS: \"UCS2\"\r\nOK");
    svc->on("AT+COPS=3,0", "OK");
    svc->on("AT+COPS?", "+COPS: 0,0,\"0046006A006F007200640020004D006F00620069006C\",7\r\nOK");
    svc->on("AT+CNUM", "+CNUM: ,\"002B0034003900310035\",145\r\nOK");
    svc->on("AT+CSCA?", "+CSCA: \"002B0031\",145\r\nOK");
    svc->on("AT+CSCA=\"002B0034\"", "OK");
    CMobileClient client;
    client.SetBackend(svc);
    MP_OperatorName name{};
    ASSERT_TRUE(client.GetOperatorName(&name));
    EXPECT_STREQ(name.name, "Fjord Mobil");
    MP_SimNumber num{};
    ASSERT_TRUE(client.GetSimNumber(&num));
    EXPECT_STREQ(num.number, "+4915");
    static char reply[MP_SMS_REPLY_MAX];
    client.smsHandler("{\"module\":\"message\",\"action\":0}", reply);
    EXPECT_NE(std::string(reply).find("\"messageCenterNumber\":\"+1\""), std::string::npos)
        << reply;
    client.smsHandler(
        "{\"module\":\"message\",\"action\":1,\"settings\":{\"messageCenter\":true,"
        "\"messageCenterNumber\":\"+4\"}}",
        reply);
    EXPECT_NE(std::string(reply).find("\"result\":0"), std::string::npos) << reply;
    // A name cut to its record's 32 bytes keeps whole characters.
    svc = std::make_shared<ScriptedBackend>();
    svc->on("AT+CSCS?", "+CSCS: \"UCS2\"\r\nOK");
    svc->on("AT+COPS=3,0", "OK");
    std::string zhe16;
    for (int i = 0; i < 20; ++i) zhe16 += "0416";
    svc->on("AT+COPS?", "+COPS: 0,0,\"" + zhe16 + "\",7\r\nOK");
    client.SetBackend(svc);
    ASSERT_TRUE(client.GetOperatorName(&name));
    std::string fifteen;
    for (int i = 0; i < 15; ++i) fifteen += "\xD0\x96";
    EXPECT_EQ(std::string(name.name), fifteen);
    // A module that refuses UCS2 gives the name in its set: under HEX the module's
    // modem keeps its operator names plain.
    svc = std::make_shared<ScriptedBackend>();
    svc->on("AT+CSCS?", "+CSCS: \"HEX\"\r\nOK");
    svc->on("AT+CSCS=\"UCS2\"", "+CME ERROR: 4");
    svc->on("AT+COPS=3,0", "OK");
    svc->on("AT+COPS?", "+COPS: 0,0,\"Kestrel Net\",7\r\nOK");
    client.SetBackend(svc);
    ASSERT_TRUE(client.GetOperatorName(&name));
    EXPECT_STREQ(name.name, "Kestrel Net");
    EXPECT_EQ(svc->sent(), (std::vector<std::string>{"AT+CSCS?", "AT+CSCS=\"UCS2\"", "AT+COPS=3,0",
                                                     "AT+COPS?"}));
}

// The name is read in UCS2 and the port's set put back, also when the read found
// no answer and the call's time is spent.
TEST(MappingState, OperatorNameReadInUcs2AndTheSetPutBack) {
    auto svc = std::make_shared<ScriptedBackend>();
    svc->on("AT+CSCS?", "+CSCS: \"IRA\"\r\nOK");
    svc->on("AT+CSCS=*", "OK");
    svc->on("AT+COPS=3,0", "OK");
    svc->on(
        "AT+COPS?",
        "+COPS: 0,0,\"00540065006C0065006600F3006E006900630061002003A9006D006500670061\",7\r\nOK",
        1);
    CMobileClient client;
    client.SetBackend(svc);
    MP_OperatorName name{};
    ASSERT_TRUE(client.GetOperatorName(&name));
    EXPECT_STREQ(name.name, "Telef\xC3\xB3nica \xCE\xA9mega");
    const std::vector<std::string> sent{"AT+CSCS?", "AT+CSCS=\"UCS2\"", "AT+COPS=3,0", "AT+COPS?",
                                        "AT+CSCS=\"IRA\""};
    EXPECT_EQ(svc->sent(), sent);
    svc->clear_sent();
    EXPECT_FALSE(client.GetOperatorName(&name));  // +COPS? unanswered
    EXPECT_EQ(svc->sent(), sent);
}

TEST(MappingState, ProfilesAndCurrentProfile) {
    auto svc = std::make_shared<ScriptedBackend>();
    svc->set_store("prof", {{"count", "2"},
                            {"1.name", "CMCC"},
                            {"1.apn", "cmnet"},
                            {"2.pkg", "Unicom (4G)"},
                            {"2.name", "CU"},
                            {"2.ip", "2"},
                            {"2.apn", "3gnet"},
                            {"2.user", "u"},
                            {"2.pwd", "p,w"},
                            {"2.auth", "2"}});
    svc->on("AT+CGDCONT=1,\"IPV4V6\",\"3gnet\"", "OK");
    svc->on("AT+CGAUTH=1,2,\"u\",\"p,w\"", "OK");
    svc->on("AT+KZRNDIS?", "+KZRNDIS: 1,1,\"10.0.0.2\",\"8.8.8.8\",\"8.8.4.4\"\r\nOK");
    svc->on("AT+KZRNDIS=0,1", "OK");
    svc->on("AT+KZRNDIS=1,1", "OK");
    CMobileClient c;
    c.SetBackend(svc);
    MP_Ret r{9};
    ASSERT_TRUE(c.SetCurrProf(2, &r));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(svc->sent(), (std::vector<std::string>{"AT+CGDCONT=1,\"IPV4V6\",\"3gnet\"",
                                                     "AT+CGAUTH=1,2,\"u\",\"p,w\"", "AT+KZRNDIS?",
                                                     "AT+KZRNDIS=0,1", "AT+KZRNDIS=1,1"}));
    EXPECT_EQ(svc->store("prof")["active"], "2");

    cellsvc::set_default_backend(svc);
    PROF_STRU cur{};
    ASSERT_EQ(GetCurrProf(&cur), 0);
    EXPECT_STREQ(cur.prof_name, "CU");
    EXPECT_EQ(cur.ip_ver, 2);
    cellsvc::set_default_backend(nullptr);

    EXPECT_TRUE(c.SetCurrProf(3, &r));
    EXPECT_EQ(r.result, MP_RET_BAD_INPUT);
}

TEST(MappingState, ProfileWithAQuoteInThePasswordIsRefused) {
    auto svc = std::make_shared<ScriptedBackend>();
    svc->set_store(
        "prof",
        {{"count", "1"}, {"1.apn", "a"}, {"1.user", "u"}, {"1.pwd", "x\",1"}, {"1.auth", "1"}});
    CMobileClient c;
    c.SetBackend(svc);
    MP_Ret r{0};
    EXPECT_TRUE(c.SetCurrProf(1, &r));
    EXPECT_EQ(r.result, MP_RET_BAD_INPUT);
    EXPECT_TRUE(svc->sent().empty());
}

TEST(MappingState, GetAllStatusGathersSwitchesRegistrationAndProfiles) {
    auto svc = std::make_shared<ScriptedBackend>();
    svc->set_store("cfg", {{"item.6", "1"}, {"item.7", "0"}, {"item.8", "2"}});
    svc->set_store("prof", {{"count", "3"}, {"isp_count", "1"}, {"active", "1"}});
    svc->on("AT+CEREG?", "+CEREG: 0,1\r\nOK");
    svc->on("AT+COPS?", "+COPS: 1,2,\"46000\",7\r\nOK");
    svc->on("AT+KZRNDIS?", "+KZRNDIS: 1,1,\"10.0.0.2\"\r\nOK");
    MP_StatAll all;
    cellsvc::set_default_backend(svc);
    ASSERT_TRUE(GetAllStatus(&all, -1, nullptr));
    cellsvc::set_default_backend(nullptr);
    EXPECT_EQ(all.data_switch, 1);
    EXPECT_EQ(all.roam_switch, 0);
    EXPECT_EQ(all.pref_net, 2);
    EXPECT_EQ(all.reg_state, 1);
    EXPECT_EQ(all.net_sel_mode, 1);
    EXPECT_EQ(all.conn_state, 4);
    EXPECT_EQ(all.prof_list.total_count, 3);
    EXPECT_EQ(all.prof_list.isp_count, 1);
}

TEST(MappingState, NoAnswerIsFalse) {
    auto svc = std::make_shared<ScriptedBackend>();  // no rows: every command times out
    CMobileClient c;
    c.SetBackend(svc);
    MP_SimStatus s{};
    EXPECT_FALSE(c.GetSimStatus(&s));
    MP_Ret r{0};
    EXPECT_FALSE(c.EnterPin("1234", &r));
    EXPECT_NE(r.result, 0);
}

TEST(MappingState, CallbackHearsTheOutcome) {
    auto svc = std::make_shared<ScriptedBackend>();
    svc->on("AT+CUSD=2", "OK");
    CMobileClient c;
    c.SetBackend(svc);
    int calls = 0;
    bool seen = false;
    struct Ctx {
        int* calls;
        bool* seen;
    } ctx{&calls, &seen};
    MP_CbParam cb{[](void* u, bool ok) {
                      auto* x = static_cast<Ctx*>(u);
                      ++*x->calls;
                      *x->seen = ok;
                  },
                  &ctx};
    MP_Ret r{};
    EXPECT_TRUE(c.CancelUssdReq(&r, -1, &cb));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(seen);
}

TEST(ConfigItems, LoadStoreAndCompare) {
    auto svc = std::make_shared<ScriptedBackend>();
    svc->set_store("cfg", {{"item.6", "1"}, {"item.136", "1;11"}});
    CCfgHelper h(3, 6, 7, 136);
    h.SetBackend(svc);
    ASSERT_EQ(h.GetConfig(), 0);
    EXPECT_EQ(h[6].GetIntVal(), 1);
    EXPECT_STREQ(h[7].GetStrVal(), "");
    EXPECT_STREQ(h[136].GetStrVal(), "1;11");
    CCfgHelper other;
    other.SetBackend(svc);
    other.AddItem(6, "1");
    EXPECT_TRUE(h[6] == other[6]);
    other.AddItem(136, "1;11;12");
    ASSERT_EQ(other.SetConfig(), 0);
    EXPECT_EQ(svc->store("cfg")["item.136"], "1;11;12");
    other.Clear();
    EXPECT_FALSE(other.Has(136));
    other.AddItem(151, "a\nb");
    EXPECT_NE(other.SetConfig(), 0);  // one line per value
}

TEST(ConfigItems, BandsInUseComeFromTheModule) {
    auto svc = std::make_shared<ScriptedBackend>();
    svc->set_store("cfg", {{"item.136", "null"}, {"item.134", "stale"}});
    svc->on("AT+KZCAINFO?",
            "+KZCAINFO: \r\nPCC:1850,120,3,20,-90,-9,-60,20,1\nSCC1:3100,55,7,20,-100,-12,-70,"
            "8,1,0,1\r\nOK",
            1);
    svc->on("AT+KZCAINFO?", "OK", 1);
    CCfgHelper h(3, 134, 135, 136);
    h.SetBackend(svc);
    ASSERT_EQ(h.GetConfig(), 0);
    EXPECT_STREQ(h[134].GetStrVal(), "3,7");
    EXPECT_STREQ(h[135].GetStrVal(), "1850,3100");
    EXPECT_STREQ(h[136].GetStrVal(), "null");
    ASSERT_EQ(h.GetConfig(), 0);  // not registered: no band in use
    EXPECT_STREQ(h[134].GetStrVal(), "");
    EXPECT_NE(h.GetConfig(), 0);  // no answer from the module
}

TEST(ProfileText, ParsesTheEightFields) {
    PROF_STRU p;
    ASSERT_EQ(ParseProfData(",CMCC (4G),CMCC,2,1,cmnet,user,pa\"ss,1", &p), 0);
    EXPECT_STREQ(p.pkg_name, "CMCC (4G)");
    EXPECT_STREQ(p.prof_name, "CMCC");
    EXPECT_EQ(p.ip_ver, 2);
    EXPECT_EQ(p.apn_type, 1);
    EXPECT_STREQ(p.apn_name, "cmnet");
    EXPECT_STREQ(p.user_name, "user");
    EXPECT_STREQ(p.password, "pa\"ss");
    EXPECT_EQ(p.auth_type, 1);
    for (const char* bad : {"CMCC,CMCC,2,1,cmnet,u,p,1", ",a,b,3,1,apn,u,p,1", ",a,b,0,1,apn,u,p",
                            ",a,b,x,1,apn,u,p,1", ",a,b,0,1,apn,u,p,9"})
        EXPECT_EQ(ParseProfData(bad, &p), -1) << bad;
}

// An error without its number (the port at +CMEE 0, or 2 in words) is asked again
// with numbers, and the port's setting is put back.
TEST(SimStatusErrors, ReadAsNumbersWhateverThePortsSetting) {
    struct Case {
        const char* plain;  // AT+CPIN?'s first answer
        const char* mode;   // the port's +CMEE
        const char* error;  // the answer with numbers
        int card;
    } cases[] = {
        {"ERROR", "0", "+CME ERROR: 10", 0},
        {"+CME ERROR: SIM not inserted", "2", "+CME ERROR: 10", 0},
        {"ERROR", "0", "+CME ERROR: 14", -1},
        {"ERROR", "0", "ERROR", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain + std::string(" ") + c.error);
        auto svc = std::make_shared<ScriptedBackend>();
        svc->on("AT+CPIN?", c.plain, 1);
        svc->on("AT+CPIN?", c.error);
        svc->on("AT+CMEE?", std::string("+CMEE: ") + c.mode + "\r\nOK");
        svc->on("AT+CMEE=*", "OK");
        CMobileClient client;
        client.SetBackend(svc);
        MP_SimStatus s{};
        ASSERT_TRUE(client.GetSimStatus(&s));
        EXPECT_EQ(s.card_status, c.card);
        EXPECT_EQ(svc->sent(),
                  (std::vector<std::string>{"AT+CPIN?", "AT+CMEE?", "AT+CMEE=1", "AT+CPIN?",
                                            std::string("AT+CMEE=") + c.mode}));
    }
}

}  // namespace
