// The start-up replay of the stored contexts, the automatic APN after a
// refused APN, and +KZAPNSWITCH, against the simulator in-process (its oFono
// world gives the attach a modem).
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "at_api.h"
#include "at_dispatch.h"
#include "at_port.h"
#include "at_rsp.h"
#include "at_timer.h"
#include "auto_apn.h"
#include "cmd_hub.h"
#include "cmdbase/at_request.h"
#include "common/log.h"
#include "kv_storage.h"
#include "modemsim/testrig.h"
#include "pdp_store.h"
#include "property.h"
#include "property_sim.h"
#include "root_logs.h"
#include "wait_until.h"
#include "zor_ofono.h"

using namespace std::chrono_literals;

namespace {

modemsim::TestRig* g_rig = nullptr;
CmdHub* g_hub = nullptr;

class World : public ::testing::Environment {
public:
    void SetUp() override {
        g_rig = new modemsim::TestRig(modemsim::TestRig::Mode::InProcess);
        ASSERT_TRUE(g_rig->ok()) << g_rig->error();
        setenv("DEVICE_ROOT", g_rig->root().c_str(), 1);
        std::system(("mkdir -p " + g_rig->root() + "/sys/power " + g_rig->root() +
                     "/home/root/lib/zor " + g_rig->root() + "/etc")
                        .c_str());
        std::ofstream(g_rig->root() + "/sys/power/wake_lock");
        std::ofstream(g_rig->root() + "/sys/power/wake_unlock");
        ASSERT_EQ(zor_at_timer_init(), 0);
        ASSERT_EQ(zor_kv_init(0), 1);
        g_hub = new CmdHub(CmdHubSetup{});
        zor_at_port_bind(g_hub, g_hub->PortLinks());
        ASSERT_EQ(zor_at_ofono_init(0), 1);
        ASSERT_TRUE(kr_test::wait_until([] { return ofono_modem_handle() != nullptr; }));
    }
    // the worker and the modem link live until the program ends
    void TearDown() override {}
};

const auto* const g_world = ::testing::AddGlobalTestEnvironment(new World);

std::string stored(int cid, const char* key) {
    char group[PDP_GROUP_NAME_SIZE];
    pdp_group_name(cid, group, sizeof group);
    char* v = zor_kv_storage_usr_get(group, key);
    std::string s = v ? v : "(none)";
    zor_kv_storage_free(v);
    return s;
}

class Apn : public ::testing::Test {
protected:
    modemsim::Control& ctl = g_rig->control();
    void SetUp() override {
        ASSERT_TRUE(ctl.clear_rules());
        ASSERT_TRUE(ctl.set_state("reg.act", "7"));
        customer("1");
        zor_kv_storage_usr_reset();
        auto_apn_row = 0;
        ASSERT_TRUE(ctl.clear_transcript());
    }
    // A new boot of the property store: ro. values are set once per boot.
    void customer(const std::string& type) {
        std::ofstream(g_rig->root() + "/etc/build.prop") << "ro.zor.customer_type=" << type << "\n";
        ASSERT_EQ(property_sim_boot(), 0);
    }
    // What the hub's channel received, in order.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& l : ctl.transcript("hub")) out.push_back(l.text);
        return out;
    }
    void report(const char* mcc, const char* mnc) {
        auto* p = new ZorAutoApnPlmn;
        std::memset(p, 0, sizeof *p);
        std::snprintf(p->mcc, sizeof p->mcc, "%s", mcc);
        std::snprintf(p->mnc, sizeof p->mnc, "%s", mnc);
        zor_at_auto_apn_proc(reinterpret_cast<intptr_t>(p), 0);
    }
    std::string at(const std::string& line) {
        ATRequest req(line);
        ATResponse rsp;
        EXPECT_TRUE(zor_at_cmd_dispatch(&req, &rsp));
        return rsp.GetReponse();  // framed as the host's, the line being no host line
    }
    static bool has_prefix(const std::vector<std::string>& lines, const std::string& p) {
        for (const auto& l : lines)
            if (l.rfind(p, 0) == 0) return true;
        return false;
    }
    std::string logs() {
        common::log_flush();
        return kr_test::root_logs(g_rig->root());
    }
};

TEST_F(Apn, ReplayOfTheStoredContexts) {
    char group[PDP_GROUP_NAME_SIZE];
    pdp_group_name(3, group, sizeof group);
    zor_kv_storage_usr_set(group, CID_KEY, "%d", 3);
    zor_kv_storage_usr_set(group, PDP_TYPE_KEY, "%s", "IP");
    zor_kv_storage_usr_set(group, APN_KEY, "%s", "ims.test");
    pdp_group_name(5, group, sizeof group);
    zor_kv_storage_usr_set(group, PDP_TYPE_KEY, "%s", "IPV4V6");
    zor_kv_storage_usr_set(group, APN_KEY, "%s", "corp.test");
    zor_kv_storage_usr_set(group, USER_NAME_KEY, "%s", "alice");
    zor_kv_storage_usr_set(group, PWD_KEY, "%s", "s3cr3tpw");
    zor_kv_storage_usr_set(group, AUTH_KEY, "%s", "2");
    // an edited file's value longer than any line: never sent cut
    pdp_group_name(6, group, sizeof group);
    zor_kv_storage_usr_set(group, APN_KEY, "%s", std::string(600, 'a').c_str());
    gprs_init(0);
    std::vector<std::string> s = sent();
    auto at_index = [&](const std::string& line) {
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i] == line) return static_cast<int>(i);
        return -1;
    };
    EXPECT_FALSE(has_prefix(s, "AT+CGDCONT=1,"));  // no group for cid 1: nothing
    EXPECT_FALSE(has_prefix(s, "AT+KZMTUEN"));
    const int c2 = at_index("AT+CGDCONT=2,\"IPV4V6\"");
    const int c3 = at_index("AT+CGDCONT=3,\"IP\",\"ims.test\",,,,,,,");
    const int p3 = at_index("AT+CGPCO=0,\"\",\"\",3,0");
    const int c4 = at_index("AT+CGDCONT=4,\"IPV4V6\"");
    ASSERT_GE(c2, 0) << testing::PrintToString(s);
    EXPECT_LT(c2, c3);
    EXPECT_EQ(p3, c3 + 1);
    EXPECT_EQ(c4, p3 + 1);  // and no AT+CGPCO for cid 4
    EXPECT_GE(at_index("AT+CGDCONT=5,\"IPV4V6\",\"corp.test\",,,,,,,"), 0);
    EXPECT_GE(at_index("AT+CGPCO=0,\"alice\",\"s3cr3tpw\",5,2"), 0);
    EXPECT_FALSE(has_prefix(s, "AT+CGDCONT=6"));
    EXPECT_GE(at_index("AT+CGDCONT=10,\"IPV4V6\""), 0);
    EXPECT_FALSE(has_prefix(s, "AT+CGDCONT=11"));
    EXPECT_EQ(logs().find("s3cr3tpw"), std::string::npos);

    customer("BRAVEL");
    ASSERT_TRUE(ctl.clear_transcript());
    gprs_init(0);
    s = sent();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0], "AT+KZMTUEN=1");
    EXPECT_EQ(ctl.state("kzmtuen"), "1");
}

TEST_F(Apn, RowsInTurnInEutran) {
    const char* apns[] = {"internet.one.test", "internet.two.test", "", "internet.one.test"};
    const char* auths[] = {"2", "2", "0", "2"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(ctl.clear_transcript());
        report("001", "01");
        EXPECT_EQ(stored(1, APN_KEY), apns[i]);
        EXPECT_EQ(stored(1, PDP_TYPE_KEY), "IPV4V6");
        EXPECT_EQ(stored(1, AUTH_KEY), auths[i]);
        std::vector<std::string> s = sent();
        EXPECT_TRUE(has_prefix(s, "AT+SFUN=5"));
        EXPECT_TRUE(has_prefix(s, std::string("AT+CGAUTH=1,") + auths[i] + ",,"));
        EXPECT_TRUE(has_prefix(s, "AT+SFUN=4"));
    }
    EXPECT_EQ(auto_apn_row, 1);
}

TEST_F(Apn, UtranSendsNoSfun) {
    ASSERT_TRUE(ctl.set_state("reg.act", "2"));
    report("001", "01");
    std::vector<std::string> s = sent();
    EXPECT_FALSE(has_prefix(s, "AT+SFUN"));
    EXPECT_TRUE(has_prefix(s, "AT+CGAUTH=1,2,,"));
    EXPECT_EQ(auto_apn_row, 1);
    // the modem took the bare, empty user name and password
    ATRspRecord rsp;
    zor_at_rsp_clear(&rsp);
    ASSERT_EQ(zor_at_send_cp_on_port(0, "AT+CGAUTH?\r\n", &rsp), 0);
    bool found = false;
    for (int i = 0; zor_at_rsp_line_get(&rsp, i); ++i) {
        const char* cid = zor_at_rsp_field_get(&rsp, i, 2);
        const char* auth = zor_at_rsp_field_get(&rsp, i, 3);
        found = found || (cid && auth && std::string(cid) == "1" && std::string(auth) == "2");
    }
    zor_at_rsp_free(&rsp);
    EXPECT_TRUE(found);
}

TEST_F(Apn, FailingRadioOffStoresAndStops) {
    ctl.add_rule("AT+SFUN=5", {"ERROR"});
    report("001", "01");
    EXPECT_EQ(stored(1, APN_KEY), "internet.one.test");
    std::vector<std::string> s = sent();
    EXPECT_FALSE(has_prefix(s, "AT+CGAUTH"));
    EXPECT_FALSE(has_prefix(s, "AT+SFUN=4"));
    EXPECT_EQ(auto_apn_row, 0);
}

TEST_F(Apn, AnotherPlmnStoresNothing) {
    report("262", "01");
    EXPECT_EQ(stored(1, APN_KEY), "(none)");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(auto_apn_row, 0);
    zor_at_auto_apn_proc(0, 0);  // no record: logged
}

TEST_F(Apn, KzapnswitchTable) {
    property_set("persist.zor.sim.apnswitch", "");
    struct Case {
        const char* cmd;
        const char* reply;
    } cases[] = {
        {"AT+KZAPNSWITCH=?", "\r\n+KZAPNSWITCH: (0,1)\r\n\r\nOK\r\n"},
        {"AT+KZAPNSWITCH?", "\r\n+KZAPNSWITCH: 1\r\n\r\nOK\r\n"},
        {"AT+KZAPNSWITCH=2", "\r\nERROR\r\n"},
        {"AT+KZAPNSWITCH", "\r\nERROR\r\n"},
        {"AT+KZAPNSWITCH=0,1", "\r\nERROR\r\n"},
        {"AT+KZAPNSWITCH=0", "\r\nOK\r\n"},
        {"AT+KZAPNSWITCH?", "\r\n+KZAPNSWITCH: 0\r\n\r\nOK\r\n"},
        {"AT+KZAPNSWITCH=1", "\r\nOK\r\n"},
        {"AT+KZAPNSWITCH?", "\r\n+KZAPNSWITCH: 1\r\n\r\nOK\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(at(c.cmd), c.reply) << c.cmd;
}

}  // namespace
