// The initial-attach APN, ALLOW_DATA and the vendor data requests against the
// simulator.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "data_engine_fixture.h"
#include "kr_stubs/stubs.h"
#include "net_namespace.h"

namespace {

using namespace dtest;

struct Apn {
    std::string apn, protocol, user, password;
    int auth;
    RIL_InitialAttachApn rec() { return {&apn[0], &protocol[0], auth, &user[0], &password[0]}; }
};

TEST(ApnProfiles, Comparison) {
    EXPECT_EQ(getOrgApnlen("INTERNET", "internet.mnc001.mcc460.gprs"), 1);
    EXPECT_EQ(getOrgApnlen("INTERNET", "internet.mnc001.mcc460.gprsx"), 0);
    EXPECT_EQ(getOrgApnlen("", "anything"), 1);
    EXPECT_EQ(getOrgApnlen("web", "internet"), 0);
    EXPECT_EQ(getOrgApnlen("Internet", "internet"), 1);
    EXPECT_EQ(isStrEqual(nullptr, ""), 1);
    EXPECT_EQ(isStrEqual("a", ""), 0);
    EXPECT_EQ(isPdpTypeCompatible("IPV4V6", "IP"), 1);
    EXPECT_EQ(isPdpTypeCompatible("ipv6", "IPV6"), 1);
    EXPECT_EQ(isPdpTypeCompatible("IPV6", "IP"), 0);

    struct Case {
        Apn newer, older;
        int same;
    } cases[] = {
        // a user name without a password is no credential at all
        {{"internet", "IP", "kestrel", "", 1}, {"internet", "IP", "", "", 0}, 1},
        {{"internet", "IP", "u", "p", 1}, {"internet", "IP", "u", "p", 2}, -1},
        // the APN and protocol compare without regard to case, credentials exactly
        {{"INTERNET", "ip", "u", "p", 1}, {"internet", "IP", "u", "p", 1}, 1},
        {{"internet", "IP", "u", "p", 1}, {"internet", "IP", "U", "p", 1}, -1},
        {{"internet", "IP", "u", "p", 1}, {"internet", "IP", "u", "P", 1}, -1},
        {{"internet", "IP", "u", "p", 1}, {"internet", "IP", "u", "q", 1}, -1},
        {{"", "", "", "", 0}, {"internet", "IP", "", "", 0}, 1},
        {{"", "IP", "", "", 0}, {"internet", "IP", "", "", 0}, -1},
        {{"", "IP", "", "", 0}, {"", "IP", "", "", 0}, 1},
        {{"web", "IP", "", "", 0}, {"internet", "IP", "", "", 0}, -1},
        {{"internet", "IPV6", "", "", 0}, {"internet", "IP", "", "", 0}, -1},
    };
    for (auto& c : cases) {
        RIL_InitialAttachApn a = c.newer.rec(), b = c.older.rec();
        EXPECT_EQ(compareApnProfile(&a, &b), c.same) << c.newer.apn << "/" << c.older.apn;
    }
}

class Attach : public DataEngine {
protected:
    Done attach(Apn a) {
        RIL_InitialAttachApn r = a.rec();
        return request(RIL_REQUEST_SET_INITIAL_ATTACH_APN, &r, sizeof r, Payload::None);
    }
    void clear_stored() {
        for (const char* f : {"apn", "protocol", "authtype"})
            property_set((std::string("net.zor_cgdcont.") + f).c_str(), "");
        std::filesystem::remove(g_rig->path("/var/run/kestrel/attach.credentials"));
    }
};

TEST_F(Attach, NewProfileIsPushedStoredAsDigestAndReattaches) {
    clear_stored();
    s_in4G[0] = 1;
    EXPECT_EQ(attach({"internet", "IP", "kestrel", "s3cr3t", 1}).error, 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "AT+CGACT?",
                          "AT+CGDCONT?",
                          "AT+CGDCONT=1,\"IP\",\"internet\",\"\",0,0",
                          "AT+CGPCO=0,\"kestrel\",\"s3cr3t\",1,1",
                          "AT+CGEQREQ=1,2,0,0,0,0,2,0,\"1e4\",\"0e0\",3,0,0",
                          "AT+SPREATTACH",
                      }));
    EXPECT_EQ(prop("net.zor_cgdcont.apn"), "internet");
    EXPECT_EQ(prop("net.zor_cgdcont.protocol"), "IP");
    EXPECT_EQ(prop("net.zor_cgdcont.authtype"), "1");
    // the credentials are keyed digests in the library's own file
    EXPECT_EQ(prop("net.zor_cgdcont.username"), "<unset>");
    EXPECT_EQ(prop("net.zor_cgdcont.password"), "<unset>");
    std::ifstream stored(g_rig->path("/var/run/kestrel/attach.credentials"));
    std::string user, password;
    ASSERT_TRUE(std::getline(stored, user) && std::getline(stored, password));
    EXPECT_TRUE(modemsim::wildcard_match("user " + std::string(64, '?'), user)) << user;
    EXPECT_TRUE(modemsim::wildcard_match("password " + std::string(64, '?'), password));
    EXPECT_EQ(g_rig->control().state("reattach.count"), "1");
    for (const auto& e : std::filesystem::directory_iterator(g_rig->root() + "/var/log")) {
        std::ifstream f(e.path());
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << e.path();
    }

    // The modem now has it as its active default bearer: nothing more to do.
    ASSERT_TRUE(rtest::eventually(
        [] {
            AtResponseRecord* r = nullptr;
            at_send_command(s_ATChannels[0], "AT+CGACT=1,1", &r);
            bool ok = r && r->success;
            at_response_free(r);
            return ok;
        },
        3000));
    g_rig->control().clear_transcript();
    EXPECT_EQ(attach({"INTERNET", "IP", "kestrel", "s3cr3t", 1}).error, 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CGACT?", "AT+CGDCONT?", "AT+CGPCO?"}));
}

TEST_F(Attach, NotTheDataSimOrNotInServiceSendsNoReattach) {
    clear_stored();
    s_multiModeSim = 1;  // SIM 0 is not the data SIM
    s_in4G[0] = 1;
    EXPECT_EQ(attach({"web", "IPV4V6", "", "", 0}).error, 0);
    EXPECT_EQ(count_sent("AT+SPREATTACH"), 0);
    EXPECT_EQ(count_sent("AT+CGDCONT=1,\"IPV4V6\",\"web\",\"\",0,0"), 1);

    s_multiModeSim = 0;
    s_in4G[0] = 0;
    s_PSRegStateDetail[0] = 1;  // registered, not in LTE
    EXPECT_EQ(attach({"web2", "IP", "", "", 0}).error, 0);
    EXPECT_EQ(count_sent("AT+SPREATTACH"), 0);
    property_set("gsm.sim.operator.numeric", "732101");
    EXPECT_EQ(attach({"web3", "IP", "", "", 0}).error, 0);
    property_set("gsm.sim.operator.numeric", "");
    EXPECT_EQ(count_sent("AT+SPREATTACH"), 1);
}

TEST_F(Attach, BadTextIsRefusedAndNothingSent) {
    EXPECT_EQ(attach({"inter\rnet", "IP", "", "", 0}).error, 2);
    EXPECT_EQ(attach({"internet", "IP", "u", "pa\"ss", 1}).error, 2);
    EXPECT_TRUE(sent().empty());
}

// On a running seth_lte0 (a dial is up) the library neither detaches for a new
// attach APN nor leaves the interface up under a new activation.
TEST_F(Attach, RunningSethLteInterface) {
    NetNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << ns.error();
    // The namespace's loopback under the name: up and running without a driver.
    ASSERT_EQ(ns.run({"ip", "link", "set", "lo", "name", "seth_lte0"}), 0);
    ASSERT_EQ(ns.run({"ip", "link", "set", "seth_lte0", "up"}), 0);
    ASSERT_TRUE(kr_stubs::install(g_rig->root()));
    kr_stubs::clear_argv_log(g_rig->root());
    int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(self, 0);
    ASSERT_EQ(setns(ns.fd(), CLONE_NEWNET), 0);  // this thread only
    clear_stored();
    s_in4G[0] = 1;
    Done a = attach({"other", "IP", "", "", 0});
    define(1, "IP");
    Done d = setup({"internet", "", "", "0", "IP"});
    EXPECT_EQ(setns(self, CLONE_NEWNET), 0);
    close(self);
    EXPECT_EQ(a.error, 0);
    EXPECT_EQ(count_sent("AT+SPREATTACH"), 0);
    EXPECT_EQ(needReattachFlagGet(), 1);
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(kr_stubs::read_argv_log(g_rig->root()),
              (std::vector<std::string>{"ifconfig seth_lte0 0.0.0.0", "ifconfig seth_lte0 down"}));
}

TEST_F(Attach, ReattachWaitsForTheFlagAndService) {
    s_needReattach = 1;
    s_PSRegStateDetail[0] = 1;
    requestReAttachAPN(kCh);
    EXPECT_EQ(count_sent("AT+SPREATTACH"), 0);
    s_PSRegStateDetail[0] = 5;
    rule("AT+SPREATTACH", {"ERROR"}, 1);
    requestReAttachAPN(kCh);
    EXPECT_EQ(count_sent("AT+SPREATTACH"), 1);
    EXPECT_EQ(s_needReattach, 1) << "a refused re-attach stays due";
    requestReAttachAPN(kCh);
    EXPECT_EQ(count_sent("AT+SPREATTACH"), 2);
    EXPECT_EQ(s_needReattach, 0);
}

TEST_F(Attach, AllowData) {
    struct Case {
        const char* name;
        int allowed, desired, radio, modemConfig, multiModeSim, session, swap;
        bool cgattRefused;
        int error;
        std::vector<std::string> commands;
    } cases[] = {
        {"off, not allowed", 0, 0, 0, 0, 0, 0, 0, false, 0, {}},
        {"off, allowed", 1, 0, 0, 0, 0, 0, 0, false, 1, {}},
        {"SIM not ready", 1, 1, 1, 0, 0, 0, 0, false, 1, {}},
        {"on, not allowed", 0, 1, 4, 0, 0, 0, 0, false, 0, {}},
        {"card swap", 1, 1, 4, 0, 0, 0, 1, false, 2, {}},
        {"dual-mode modem", 1, 1, 4, 3, 0, 0, 0, false, 0, {"AT+SPSWDATA"}},
        {"capability session", 1, 1, 4, 0, 0, 1, 0, false, 2, {}},
        {"multi-mode SIM", 1, 1, 4, 0, 0, 0, 0, false, 0, {"AT+SPSWITCHDATACARD=1,0"}},
        {"other SIM", 1, 1, 4, 0, 1, 0, 0, false, 0, {"AT+SPSWITCHDATACARD=0,1", "AT+CGATT=1"}},
        {"attach refused",
         1,
         1,
         4,
         0,
         1,
         0,
         0,
         true,
         2,
         {"AT+SPSWITCHDATACARD=0,1", "AT+CGATT=1", "AT+SGFD"}},
    };
    for (auto& c : cases) {
        g_rig->control().clear_rules();
        g_rig->control().clear_transcript();
        if (c.cgattRefused) rule("AT+CGATT=1", {"+CME ERROR: 30"});
        s_desiredRadioState[0] = c.desired;
        s_radioState[0] = c.radio;
        s_modemConfig = c.modemConfig;
        s_multiModeSim = c.multiModeSim;
        s_sessionId[0] = c.session;
        s_swapCardInProcess = c.swap;
        int allowed = c.allowed;
        EXPECT_EQ(request(RIL_REQUEST_ALLOW_DATA, &allowed, sizeof allowed, Payload::None).error,
                  c.error)
            << c.name;
        EXPECT_EQ(sent(), c.commands) << c.name;
        EXPECT_EQ(s_dataAllowed[0], c.allowed) << c.name;
    }
    s_sessionId[0] = 0;
    s_manualSearchNetworkId = 1;
    int one = 1;
    EXPECT_EQ(request(RIL_REQUEST_ALLOW_DATA, &one, sizeof one, Payload::None).error, 2);
}

TEST_F(Attach, VendorRequests) {
    int v = -1;
    EXPECT_EQ(request(RIL_REQUEST_SET_TRAFFIC_CLASS, &v, sizeof v, Payload::None).error, 2);
    EXPECT_EQ(s_trafficClass[0], 2);
    v = 3;
    EXPECT_EQ(request(RIL_REQUEST_SET_TRAFFIC_CLASS, &v, sizeof v, Payload::None).error, 0);
    EXPECT_EQ(s_trafficClass[0], 3);

    SetupTexts xcap{};
    xcap.texts = {"0", "", ""};
    xcap.ptrs = {&xcap.texts[0][0], &xcap.texts[1][0], &xcap.texts[2][0]};
    EXPECT_EQ(request(RIL_REQUEST_SET_XCAP_ADDRESSES, xcap.data(), xcap.len(), Payload::None).error,
              0);
    EXPECT_EQ(g_rig->control().state("xcapip"),
              "1,0.0.0.0,[FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF]");
    xcap.texts = {"2", "10.0.0.4", "2001:db8::4"};
    xcap.ptrs = {&xcap.texts[0][0], &xcap.texts[1][0], &xcap.texts[2][0]};
    EXPECT_EQ(request(RIL_REQUEST_SET_XCAP_ADDRESSES, xcap.data(), xcap.len(), Payload::None).error,
              0);
    EXPECT_EQ(g_rig->control().state("xcapip"), "3,10.0.0.4,[2001:db8::4]");

    struct Case {
        int id;
        int arg;  // -1: no data
        int error;
        std::string command;
    } cases[] = {
        {RIL_REQUEST_SET_EUTRAN, 0, 0, "AT+SPEUTRAN=0"},
        {RIL_REQUEST_SET_PS_ATTACH, 1, 0, "AT+CGATT=1"},
        {RIL_REQUEST_ENABLE_CLSSPDT, -1, 0, "AT+CLSSPDT=1"},
        {RIL_REQUEST_ENABLE_RAU_REPORT, -1, 0, "AT+SPREPORTRAU=1"},
        {RIL_REQUEST_PS_REATTACH, -1, 0, "AT+SPREATTACH"},
        {RIL_REQUEST_SET_PS_ATTACH, 7, 2, "AT+CGATT=7"},
    };
    for (auto& c : cases) {
        g_rig->control().clear_transcript();
        int arg = c.arg;
        EXPECT_EQ(
            request(c.id, c.arg < 0 ? nullptr : &arg, c.arg < 0 ? 0 : sizeof arg, Payload::None)
                .error,
            c.error)
            << c.id;
        EXPECT_EQ(sent(), std::vector<std::string>{c.command}) << c.id;
    }
    v = 1;
    EXPECT_EQ(request(RIL_REQUEST_FORCE_DEFAULT_PDN, &v, sizeof v, Payload::None).error, 0);
    EXPECT_EQ(s_forceDefaultPDN[0], 1);

    // The Wi-Fi P-CSCF goes unquoted into its command: one address, nothing more.
    SetupTexts pcscf{};
    pcscf.texts = {"10.9.9.9"};
    pcscf.ptrs = {&pcscf.texts[0][0]};
    EXPECT_EQ(request(RIL_REQUEST_SET_VOWIFI_PCSCF, pcscf.data(), pcscf.len(), Payload::None).error,
              0);
    EXPECT_EQ(g_rig->control().state("vowifi.pcscf"), "10.9.9.9");
    pcscf.texts = {"1.2.3.4;+CFUN=0"};
    pcscf.ptrs = {&pcscf.texts[0][0]};
    g_rig->control().clear_transcript();
    EXPECT_EQ(request(RIL_REQUEST_SET_VOWIFI_PCSCF, pcscf.data(), pcscf.len(), Payload::None).error,
              2);
    EXPECT_TRUE(sent().empty());

    Done regaddr = request(RIL_REQUEST_GET_IMS_REGISTER_ADDRESSES, nullptr, 0, Payload::Strings);
    EXPECT_EQ(regaddr.error, 0);
    EXPECT_EQ(regaddr.strs, (std::vector<std::string>{"10.0.0.12", "2001:db8:0:b::2"}));
}

TEST_F(Attach, ImsApnAndItsPcscf) {
    Apn ims{"ims", "IP", "", "", 0};
    RIL_InitialAttachApn r = ims.rec();
    EXPECT_EQ(request(RIL_REQUEST_SET_INITIAL_ATTACH_IMS_APN, &r, sizeof r, Payload::None).error,
              0);
    EXPECT_EQ(request(RIL_REQUEST_SET_INITIAL_ATTACH_IMS_APN, nullptr, 0, Payload::None).error, 2);
    EXPECT_EQ(count_sent("AT+CGDCONT=11,\"IP\",\"ims\",\"\",0,0"), 1);
    EXPECT_EQ(count_sent("AT+CGPCO=0,\"\",\"\",11,0"), 1);
    EXPECT_EQ(request(RIL_REQUEST_GET_IMS_PCSCF, nullptr, 0, Payload::Text).error, 2)
        << "not active yet";
    ASSERT_EQ(at_send_command(s_ATChannels[0], "AT+CGACT=1,11", nullptr), 0);
    Done p = request(RIL_REQUEST_GET_IMS_PCSCF, nullptr, 0, Payload::Text);
    EXPECT_EQ(p.error, 0);
    EXPECT_EQ(p.strs, std::vector<std::string>{"10.0.0.99"});
}

// SETUP_DATA_CALL_EXTENDED: an extended record in, data-call records out.
class ExtendedSetup : public DataEngine {
protected:
    ExtSetupDataCall rec{};
    std::string apn = "internet", type = "IP", user = "", password = "", dnn = "";
    Done run() {
        rec.word[EXT_SETUP_APN] = reinterpret_cast<uintptr_t>(apn.c_str());
        rec.word[EXT_SETUP_TYPE] = reinterpret_cast<uintptr_t>(type.c_str());
        rec.word[EXT_SETUP_AUTH] = 0;
        rec.word[EXT_SETUP_USER] = reinterpret_cast<uintptr_t>(user.c_str());
        rec.word[EXT_SETUP_PASSWORD] = reinterpret_cast<uintptr_t>(password.c_str());
        rec.word[EXT_SETUP_DNN] = reinterpret_cast<uintptr_t>(dnn.c_str());
        return request(RIL_REQUEST_SETUP_DATA_CALL_EXTENDED, &rec, sizeof rec);
    }
};

TEST_F(ExtendedSetup, DefinesActivatesAndAnswersTheRecord) {
    dnn = "dnn.example";
    Done d = run();
    EXPECT_EQ(d.error, 0);
    ASSERT_EQ(d.calls.size(), 1u);
    EXPECT_EQ(d.calls[0], (Call{0, -1, 1, 1, "IP", "veth0", "10.0.0.2", "10.0.0.250 10.0.0.251",
                                "10.0.0.2", "", 1500}));
    EXPECT_EQ(count_sent("AT+CGDCONT=1,\"IP\",\"dnn.example\",\"\",0,0"), 1);
    EXPECT_EQ(getPDPSocketId(0), 0) << "the call's SIM is recorded";
    EXPECT_EQ(s_openchannelInfo[0].ready, 1);
    EXPECT_EQ(s_failCount, 0);
}

TEST_F(ExtendedSetup, FailureAnswersARecordWithTheCause) {
    rule("AT+CGDATA=*", {"+CME ERROR: 33"});
    Done d = run();
    EXPECT_EQ(d.error, 2);
    ASSERT_EQ(d.calls.size(), 1u);
    EXPECT_EQ(d.calls[0], (Call{33, -1, -1, -1, "", "", "", "", "", "", 0}));
    EXPECT_EQ(getPDPState(0), 0);
    EXPECT_EQ(s_openchannelInfo[0].ready, 0) << "a released slot is not ready";

    s_isSimPresent[0] = 0;
    EXPECT_EQ(run().error, 9);
}

TEST_F(ExtendedSetup, BusyAfterTheLastRetryFails) {
    rule("AT+CGDATA=*", {"+CME ERROR: 288"});
    Done d = run();
    EXPECT_EQ(d.error, 2);
    EXPECT_EQ(count_sent("AT+CGDATA=*"), 6);
    for (int i = 0; i < MAX_PDP; ++i) EXPECT_EQ(getPDPState(i), 0);
}

}  // namespace
