// The misc family's requests against the modem simulator: the raw AT
// pass-through with its follow-ups, the band encoders, the identity requests,
// the screen state and mute, and the time-zone and band lines.
#include "common/log.h"
#include "kestrel/ril_signal.h"
#include "misc_fixture.h"

namespace mtest {
namespace {

std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return out;
}

class MiscRequests : public MiscModemsim {
protected:
    static std::string ifc_log() { return read_file(g_rig->path("/run/rild/ifc.log")); }
    static int sent_count(const std::string& pattern) {
        int n = 0;
        for (const auto& l : sent()) n += modemsim::wildcard_match(pattern, l);
        return n;
    }
};

// Request 60: what goes to the modem, what comes back, and the follow-up work.
TEST_F(MiscRequests, RawAtCommandsAndTheirFollowUps) {
    struct Case {
        const char* cmd;
        int error;
        const char* text;  // the answer (a wildcard pattern)
        const char* sent;  // what the modem got first ("" nothing)
        const char* rule;  // a reply rule for the command, or null
        const char* reply;
    } cases[] = {
        {"AT+CGSN", 0, "860000000000017\r\nOK\r\n", "AT+CGSN", nullptr, nullptr},
        {"AT+KZFOO", 2, "+CME ERROR: 3\r\n", "AT+KZFOO", "AT+KZFOO", "+CME ERROR: 3"},
        {"", 2, "ERROR\r\n", "", nullptr, nullptr},
        // a raw activation needs its cid, one of the library's
        {"AT+CGDATA=\"M-ETHER\"", 2, "ERROR\r\n", "", nullptr, nullptr},
        {"AT+CGDATA=\"M-ETHER\",0", 2, "ERROR\r\n", "", nullptr, nullptr},
        {"AT+CGDATA=\"M-ETHER\",12", 2, "ERROR\r\n", "", nullptr, nullptr},
        {"AT+CGDATA=\"M-ETHER\",1x", 2, "ERROR\r\n", "", nullptr, nullptr},
        {"at+cgdata=?", 0, "+CGDATA: (\"M-ETHER\",\"PPP\")\r\nOK\r\n", "at+cgdata=?", nullptr,
         nullptr},
        // the NV item: command and PDU apart, nothing without a PDU
        {"AT+SNVM=1,2160,0102AB", 0, "OK\r\n", "AT+SNVM=1,2160", nullptr, nullptr},
        {"AT+SNVM=1,2160", 2, "\r\n", "", nullptr, nullptr},
        {"AT+SNVM=1,2160,", 2, "\r\n", "", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        g_rig->control().clear_rules();
        g_rig->control().clear_transcript();
        if (c.rule) rule(c.rule, {c.reply});
        Done d = raw(c.cmd);
        EXPECT_EQ(d.error, c.error) << c.cmd;
        EXPECT_TRUE(modemsim::wildcard_match(c.text, d.text)) << c.cmd << ": " << d.text;
        EXPECT_EQ(d.length, sizeof(char*)) << c.cmd;
        auto got = sent();
        EXPECT_EQ(got.empty() ? "" : got[0], std::string(c.sent)) << c.cmd;
    }
    EXPECT_EQ(g_rig->control().state("snvm.pdu"), "0102AB");
    g_rig->control().clear_transcript();
    raw("AT+SNVM=1,2160,0102AB");
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+SNVM=1,2160", "0102AB\\x1a"}))
        << "the PDU at the prompt";
}

// A raw line goes to the modem as it stands; its secret stays out of the log.
TEST_F(MiscRequests, RawLinesAreNotFilteredButTheirSecretsAreMasked) {
    rule("AT+CPWD=*", {"OK"});
    EXPECT_EQ(raw("AT+CPWD=\"SC\",\"7391\",\"8264\"").error, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CPWD=\"SC\",\"7391\",\"8264\""});
    common::log_flush();
    bool seen = false;
    for (const auto& e : std::filesystem::directory_iterator(g_rig->root() + "/var/log")) {
        std::string text = read_file(e.path());
        seen = seen || text.find("AT+CPWD") != std::string::npos;
        EXPECT_EQ(text.find("7391"), std::string::npos) << e.path();
        EXPECT_EQ(text.find("8264"), std::string::npos) << e.path();
    }
    EXPECT_TRUE(seen);
}

// AT+CGACT=0 answered OK takes the interfaces down itself: one cid with its
// inactive record, all of them with one empty list.
TEST_F(MiscRequests, RawDeactivationTakesTheInterfacesDown) {
    define_active(1);
    property_set("net.veth0.ip_type", "2");
    property_set("net.veth1.ip_type", "1");
    Done d = raw("AT+CGACT=0,1");
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(d.text, "OK\r\n");
    std::string ifc = ifc_log();
    EXPECT_NE(ifc.find("disable veth0\nclear_addresses veth0\n"), std::string::npos) << ifc;
    EXPECT_NE(ifc.find("remove_default_route veth0"), std::string::npos) << ifc;
    EXPECT_EQ(prop("ctl.stop"), "dhcpcd_ipv6:veth0");
    EXPECT_EQ(prop("net.veth0.ip_type"), "0");
    EXPECT_EQ(prop("net.veth1.ip_type"), "1") << "other interfaces untouched";
    auto u = unsols();
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].id, RIL_UNSOL_DATA_CALL_LIST_CHANGED);
    EXPECT_EQ(u[0].cids, std::vector<int>{-1}) << "cid 1, inactive";

    clear();
    property_set("ctl.stop", "");
    std::filesystem::remove(g_rig->path("/run/rild/ifc.log"));
    d = raw("AT+CGACT=0");
    EXPECT_EQ(d.error, 0);
    ifc = ifc_log();
    for (int i = 0; i < 11; ++i)
        EXPECT_NE(ifc.find("disable veth" + std::to_string(i) + "\n"), std::string::npos) << i;
    EXPECT_EQ(prop("net.veth1.ip_type"), "0");
    EXPECT_EQ(prop("ctl.stop"), "") << "no interface had IPv6";
    u = unsols();
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].id, RIL_UNSOL_DATA_CALL_LIST_CHANGED);
    EXPECT_EQ(u[0].length, 0u);

    // a refused deactivation takes nothing down
    clear();
    std::filesystem::remove(g_rig->path("/run/rild/ifc.log"));
    rule("AT+CGACT=0,2", {"ERROR"});
    EXPECT_EQ(raw("AT+CGACT=0,2").error, 2);
    EXPECT_EQ(ifc_log(), "");
    EXPECT_TRUE(unsols().empty());
}

// A raw activation answered ^ORIG: brings the interface up with its default route.
TEST_F(MiscRequests, RawActivationBringsTheInterfaceUp) {
    at_send_command(s_ATChannels[0], "AT+CGDCONT=1,\"IP\",\"internet\"", nullptr);
    Done d = raw("AT+CGDATA=\"M-ETHER\",1");
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(d.text, "^ORIG: 1,2\r\nCONNECT\r\n");
    EXPECT_EQ(sent_count("AT+CGCONTRDP=1"), 1);
    std::string ifc = ifc_log();
    EXPECT_NE(ifc.find("enable veth0"), std::string::npos) << ifc;
    EXPECT_NE(ifc.find("default_route veth0"), std::string::npos) << ifc;
    EXPECT_EQ(prop("net.veth0.ip"), "10.0.0.2");
}

// The modem gives no addresses in time: the context goes down again and no
// interface comes up.
TEST_F(MiscRequests, RawActivationWithoutAddressesTakesTheContextDown) {
    at_send_command(s_ATChannels[0], "AT+CGDCONT=1,\"IP\",\"internet\"", nullptr);
    modemsim::RuleOptions once;
    once.times = 1;
    g_rig->control().add_silent_rule("AT+CGCONTRDP=1", once);
    ATTimeoutRow* any = nullptr;  // the last row, "AT", times the address query
    for (int i = 0; i < s_ATTableSize; ++i)
        if (std::strcmp(s_ATTimeoutTable[i].prefix, "AT") == 0) any = &s_ATTimeoutTable[i];
    ASSERT_NE(any, nullptr);
    int saved = any->timeoutSec;
    any->timeoutSec = 1;
    Done d = raw("AT+CGDATA=\"M-ETHER\",1");
    any->timeoutSec = saved;
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(sent_count("AT+CGACT=0,1"), 1);
    EXPECT_EQ(ifc_log().find("enable veth0"), std::string::npos) << ifc_log();
}

// SMS reading: AT+CMGL answers at once and the lines follow as raw lines; an
// AT+CMGR body with a bare LF comes back whole; the reading mode ends either way.
TEST_F(MiscRequests, RawSmsListAndRead) {
    ASSERT_TRUE(g_rig->control().command("sms deliver +4912345 Hello\\nthere").ok);
    Done d = raw("AT+CMGL=4");
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(d.text, "");
    auto u = unsols();
    ASSERT_GE(u.size(), 3u);
    for (const auto& x : u) EXPECT_EQ(x.id, RIL_UNSOL_RAW_AT_LINE);
    EXPECT_TRUE(modemsim::wildcard_match("+CMGL: *", u[0].text)) << u[0].text;
    EXPECT_EQ(u.back().text, "OK");
    EXPECT_EQ(read_sms_flag, 0);
    EXPECT_EQ(read_sms_channelid, -1);

    at_send_command(s_ATChannels[kCh], "AT+CMGF=1", nullptr);
    d = raw("AT+CMGR=1");
    at_send_command(s_ATChannels[kCh], "AT+CMGF=0", nullptr);
    EXPECT_EQ(d.error, 0);
    // the body comes whole, bare LF and all
    EXPECT_TRUE(modemsim::wildcard_match("+CMGR: *\r\nHello\nthere\r\n*OK\r\n", d.text))
        << escaped(d.text);
    EXPECT_EQ(read_sms_flag, 0);
    EXPECT_EQ(setCmgrBeginFlag, 0);
    at_send_command(s_ATChannels[0], "AT+CMGD=1", nullptr);
}

// AT+SFUN=5 and 4 through request 60 move the radio state after the answer.
TEST_F(MiscRequests, RawRadioSwitchSetsTheRadioState) {
    EXPECT_EQ(raw("AT+SFUN=5").error, 0);
    EXPECT_EQ(s_radioState[0], RADIO_STATE_OFF);
    clear();
    EXPECT_EQ(raw("at+sfun=4").error, 0);
    // on again: not ready, and then on with the SIM's own state
    EXPECT_NE(s_radioState[0], RADIO_STATE_OFF);
    EXPECT_EQ(unsol_ids()[0], RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED);
    s_radioState[0] = RADIO_STATE_SIM_READY;
}

TEST_F(MiscRequests, BandEncoders) {
    struct Gsm {
        std::vector<int> bands;
        int index;
    } gsm[] = {{{1, 3}, 8}, {{4}, 3}, {{7}, 0}, {{1, 2, 3, 4}, 14}, {{2}, 1}};
    for (const auto& c : gsm)
        EXPECT_EQ(kestrel::gsm_band_index(c.bands.data(), c.bands.size()), c.index);

    struct Lte {
        std::vector<int> bands;
        bool any;
        std::vector<unsigned> words;  // w0..w4
    } lte[] = {
        {{1, 3, 20}, true, {5, 8, 0, 0, 0}},
        {{66, 71}, true, {0, 0, 0, 0, 66}},
        {{16, 17, 48, 49}, true, {0x8000, 1, 0x8000, 1, 0}},
        {{1, 0, 3}, true, {1, 0, 0, 0, 0}},  // the list ends at its first 0
        {{81, -1}, false, {0, 0, 0, 0, 0}},
        {{0}, false, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : lte) {
        unsigned w[5];
        EXPECT_EQ(kestrel::lte_band_words(c.bands.data(), c.bands.size(), w), c.any);
        EXPECT_EQ(std::vector<unsigned>(w, w + 5), c.words);
    }

    // the commands: the mask index, two numbers per WCDMA step, the words in
    // the order w3, w2, w1, w0, w4
    EXPECT_EQ(ints(RIL_REQUEST_SET_GSM_BAND, {1, 3}).error, 0);
    EXPECT_EQ(ints(RIL_REQUEST_SET_WCDMA_BAND, {1, 5, 8}).error, 0);
    EXPECT_EQ(ints(RIL_REQUEST_SET_LTE_BAND, {1, 3, 20, 66}).error, 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+SBAND=1,13,8", "AT+SPFDDBAND=1,0,1",
                                                "AT+SPFDDBAND=1,5,1", "AT+SPFDDBAND=1,8,1",
                                                "AT+SPLBAND=1,0,0,8,5,2"}));
    EXPECT_EQ(g_rig->control().state("band.lte"), "1,3,20,66");
    g_rig->control().clear_transcript();
    EXPECT_EQ(ints(RIL_REQUEST_SET_GSM_BAND, {}).error, 2);
    EXPECT_EQ(ints(RIL_REQUEST_SET_WCDMA_BAND, {1, 2, 3, 4, 5}).error, 2);
    EXPECT_EQ(ints(RIL_REQUEST_SET_LTE_BAND, {}).error, 2);
    EXPECT_EQ(ints(RIL_REQUEST_SET_LTE_BAND, {0}).error, 2);
    int three[1] = {1};
    EXPECT_EQ(request(RIL_REQUEST_SET_LTE_BAND, three, 3).error, 2);
    EXPECT_TRUE(sent().empty());
    // the modem refuses the first WCDMA step: no second one
    rule("AT+SPFDDBAND=1,0,*", {"ERROR"});
    EXPECT_EQ(ints(RIL_REQUEST_SET_WCDMA_BAND, {1, 5}).error, 2);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(MiscRequests, IdentityRequests) {
    for (auto [svn, text] : {std::pair<const char*, const char*>{"7", "07"}, {"12", "12"}}) {
        g_rig->control().set_state("id.svn", svn);
        Done d = request(RIL_REQUEST_GET_IMEISV, nullptr, 0);
        EXPECT_EQ(d.error, 0);
        EXPECT_EQ(d.text, text);
    }
    EXPECT_EQ(request(RIL_REQUEST_GET_IMEI, nullptr, 0).text, "860000000000017");

    // the baseband version: lines three and four after their colon, then whole lines
    EXPECT_EQ(kestrel::baseband_version({"a", "b", "HW: 1.0", "no colon", "  SW-2", "x"}),
              "1.0|SW-2x");
    EXPECT_EQ(kestrel::baseband_version({"a", "b"}), "");
    EXPECT_EQ(kestrel::baseband_version({"a", "b", "v:" + std::string(200, 'z')}).size(), 127u);
    rule("AT+CGMR", {"Platform", "Build", "HW: KR-01", "SW: 1.2.3", " 2026-01-01", "OK"});
    Done v = request(RIL_REQUEST_BASEBAND_VERSION, nullptr, 0);
    EXPECT_EQ(v.error, 0);
    EXPECT_EQ(v.text, "KR-01|1.2.3|2026-01-01");
    g_rig->control().clear_rules();
    // the simulated module's own multi-line form
    v = request(RIL_REQUEST_BASEBAND_VERSION, nullptr, 0);
    EXPECT_EQ(v.error, 0);
    EXPECT_EQ(v.text, "KR-LTE1_MODEM_W24.48.1|KR-LTE1_BASE_V1.0.0|Build Time: 2026/11/30 10:00:00");
    const std::string version_lines = g_rig->control().state("id.version_lines");
    g_rig->control().set_state("id.version_lines", "");
    EXPECT_EQ(request(RIL_REQUEST_BASEBAND_VERSION, nullptr, 0).error, 2)
        << "a one-line version has nothing to join";
    g_rig->control().set_state("id.version_lines", version_lines);

    // set IMEI and IMEI SV: digits only
    const char imei[] = "860000000000025";
    EXPECT_EQ(request(RIL_REQUEST_SET_IMEI, imei, sizeof imei).error, 0);
    EXPECT_EQ(g_rig->control().state("id.imei"), imei);
    for (const char* bad : {"86000000000002\"", "12a", ""})
        EXPECT_EQ(request(RIL_REQUEST_SET_IMEI, bad, std::strlen(bad) + 1).error, 2) << bad;
    g_rig->control().set_state("id.svn", "3");
    g_rig->control().clear_transcript();
    EXPECT_EQ(request(RIL_REQUEST_SET_IMEISV, "3", 2).error, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+SGMR=0,0,2"}) << "the same SV is not written";
    EXPECT_EQ(request(RIL_REQUEST_SET_IMEISV, "12", 3).error, 0);
    EXPECT_EQ(g_rig->control().state("id.svn"), "12");
    EXPECT_EQ(request(RIL_REQUEST_SET_IMEISV, "1\"", 3).error, 2);
    g_rig->control().set_state("id.imei", "860000000000017");
    g_rig->control().set_state("id.svn", "3");

    // the hardware record: type -1, nothing else
    Done hw = request(RIL_REQUEST_GET_HARDWARE_CONFIG, nullptr, 0);
    EXPECT_EQ(hw.length, 136u);
    ASSERT_EQ(hw.ints.size(), 34u);
    EXPECT_EQ(hw.ints[0], -1);
    for (size_t i = 1; i < hw.ints.size(); ++i) EXPECT_EQ(hw.ints[i], 0);
}

TEST_F(MiscRequests, ScreenStateSwitchesTheReports) {
    auto on = [&](int v) { return ints(RIL_REQUEST_SCREEN_STATE, {v}).error; };
    EXPECT_EQ(on(1), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CCED=1,8", "AT+CEREG=2", "AT+CREG=2",
                                                "AT+CGREG=2", "AT+CIREG=2"}));
    EXPECT_EQ(s_screenState.load(), 1);
    EXPECT_EQ(unsol_ids(), std::vector<int>{1002});
    auto timed = take_timed();
    ASSERT_EQ(timed.size(), 1u);
    EXPECT_EQ(timed[0].fn, onQuerySignalStrengthLTE);
    EXPECT_EQ(*static_cast<int*>(timed[0].param), 0);
    // the query, run: one 80-byte record
    clear();
    timed[0].fn(timed[0].param);
    ASSERT_EQ(unsols().size(), 1u);
    EXPECT_EQ(unsols()[0].id, 1009);
    EXPECT_EQ(unsols()[0].length, 80u);
    // the query off LTE: a short record; another SIM's asks nothing
    int sims[2] = {0, 1};
    clear();
    onQuerySignalStrength(&sims[0]);
    ASSERT_EQ(unsols().size(), 1u);
    EXPECT_EQ(unsols()[0].id, 1009);
    EXPECT_EQ(unsols()[0].length, 48u);
    clear();
    g_rig->control().clear_transcript();
    onQuerySignalStrengthLTE(&sims[1]);
    EXPECT_TRUE(unsols().empty());
    EXPECT_TRUE(sent().empty());

    // off: the reports back to their quiet modes; with a call up, fast dormancy too
    clear();
    g_rig->control().clear_transcript();
    getPDPByIndex(0);
    property_set("persist.radio.fastdormancy", "3,7");
    EXPECT_EQ(on(0), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CCED=2,8", "AT+CEREG=1", "AT+CREG=1",
                                                "AT+CGREG=1", "AT+CIREG=1", "AT*FDY=1,3"}));
    EXPECT_EQ(s_screenState.load(), 0);
    EXPECT_TRUE(unsols().empty());
    EXPECT_TRUE(take_timed().empty());

    // on without a ready SIM (and not on LTE): no signal query is scheduled
    clear();
    g_rig->control().clear_transcript();
    s_radioState[0] = RADIO_STATE_SIM_NOT_READY;
    s_isLTE = 0;
    EXPECT_EQ(on(1), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CCED=1,8", "AT+CREG=2", "AT+CGREG=2",
                                                "AT+CIREG=2", "AT*FDY=1,7"}));
    EXPECT_TRUE(take_timed().empty());
    property_set("persist.radio.fastdormancy", "");
    EXPECT_EQ(getFastDormancyTime(1), 5);
    EXPECT_EQ(getFastDormancyTime(0), 2);
}

TEST_F(MiscRequests, MuteAndBandInformation) {
    s_maybeAddCall = 1;
    EXPECT_EQ(ints(RIL_REQUEST_SET_MUTE, {0}).error, 0);
    EXPECT_TRUE(sent().empty()) << "the second call's dialling keeps the mute";
    EXPECT_EQ(s_maybeAddCall, 0);
    EXPECT_EQ(ints(RIL_REQUEST_SET_MUTE, {1}).error, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CMUT=1"});
    Done m = request(RIL_REQUEST_GET_MUTE, nullptr, 0);
    EXPECT_EQ(m.error, 0);
    EXPECT_EQ(m.ints, std::vector<int>{1});
    ints(RIL_REQUEST_SET_MUTE, {0});

    EXPECT_EQ(request(RIL_REQUEST_GET_BAND_INFO, nullptr, 0).error, 2) << "not on LTE";
    s_in4G[0] = 1;
    Done b = request(RIL_REQUEST_GET_BAND_INFO, nullptr, 0);
    EXPECT_EQ(b.error, 0);
    EXPECT_EQ(b.text, "3,1650,1");
    EXPECT_EQ(ints(RIL_REQUEST_SET_BAND_INFO_MODE, {1}).error, 0);
    EXPECT_EQ(ints(RIL_REQUEST_SET_OPERATOR_CAPABILITY, {5}).error, 0);
    EXPECT_EQ(g_rig->control().state("spoprcap"), "5");
    EXPECT_EQ(request(RIL_REQUEST_SET_BAND_INFO_MODE, nullptr, 0).error, 2);

    // the lines
    EXPECT_EQ(processMiscUnsolicited(0, "+CTZV: 26/12/15,20:00:00+04,0"), 1);
    EXPECT_EQ(processMiscUnsolicited(0, "+CTZV:"), 1);
    EXPECT_EQ(processMiscUnsolicited(0, "+SPCLB:  3,1650"), 1);
    EXPECT_EQ(processMiscUnsolicited(0, "+CTZR: 1"), 0);
    auto u = unsols();
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0].id, 1008);
    EXPECT_EQ(u[0].text, "26/12/15");
    EXPECT_EQ(u[1].id, 5014);
    EXPECT_EQ(u[1].text, "3,1650");
}

}  // namespace
}  // namespace mtest
