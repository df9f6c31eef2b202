// PDP authentication and the small packet-data commands through the host
// port of a running hub, against the modem simulator.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "full_folder.h"
#include "hub_fixture.h"
#include "modemsim/control.h"
#include "modemsim/wildcard.h"

using kr_test::HubRun;

namespace {

class PdpSystem : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(hub_.started()) << hub_.log(); }
    bool sent(const std::string& pattern) { return hub_.modem().wait_command(pattern); }
    std::string all_logs() { return hub_.all_logs(); }
    HubRun hub_;
};

TEST_F(PdpSystem, AuthenticationGoesToTheModemAndReadsBackInTheHubsLayout) {
    std::string r = hub_.command("AT+CGAUTH=3,2,\"user\",\"Secr3tPw\"");
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    EXPECT_TRUE(sent("AT+CGAUTH=3,2,\"user\",\"Secr3tPw\""));
    r = hub_.command("AT+CGAUTH?");
    // the start-up replay defined contexts 2 to 10 with no credentials
    EXPECT_NE(r.find("+CGAUTH: 2,0\r\n+CGAUTH: 3,2,\"user\",\"Secr3tPw\"\r\n"), std::string::npos)
        << r;
    EXPECT_NE(r.find("\r\n\r\nOK\r\n"), std::string::npos) << r;
    r = hub_.command("AT+MGAUTH=2,3");
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    EXPECT_TRUE(sent("AT+CGPCO=0,\"\",\"\",2,3"));
    r = hub_.command("AT+MGAUTH?");
    EXPECT_NE(r.find("+MGAUTH: 2,3\r\n+MGAUTH: 3,2\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\r\n\r\nOK\r\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("Secr3tPw"), std::string::npos);

    // refusals answer ERROR and send nothing
    size_t before = hub_.modem().commands().size();
    for (const char* bad : {"AT+CGAUTH=1,1", "AT+CGAUTH=\"1\",0", "AT+MGAUTH=1,1,user",
                            "AT+MGAUTH=12,1", "AT+MGAUTH", "AT+CGAUTH=1,4,\"a\",\"b\""}) {
        r = hub_.command(bad);
        EXPECT_NE(r.find("\r\nERROR\r\n"), std::string::npos) << bad << ": " << r;
    }
    EXPECT_EQ(hub_.modem().commands().size(), before);
    r = hub_.command("AT+CGAUTH=?");
    EXPECT_NE(r.find("+CGAUTH: (1-11),(0-3),64,64"), std::string::npos) << r;
}

TEST_F(PdpSystem, MgauthReadListsContextsWithoutCredentials) {
    hub_.command("AT+CGDCONT=4,\"IP\",\"web\"");
    std::string r = hub_.command("AT+MGAUTH=2,1,\"bob\",\"Hunter2pw\"");
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    r = hub_.command("AT+MGAUTH?");
    // (contexts 3 to 10 are the start-up replay's)
    EXPECT_NE(r.find("+MGAUTH: 0,1\r\n+MGAUTH: 2,1\r\n+MGAUTH: 3,0\r\n+MGAUTH: 4,0\r\n"),
              std::string::npos)
        << r;
    EXPECT_EQ(r.find("Hunter2pw"), std::string::npos);
    r = hub_.command("AT+CGAUTH?");
    EXPECT_NE(r.find("+CGAUTH: 2,1,\"bob\",\"Hunter2pw\"\r\n+CGAUTH: 3,0\r\n+CGAUTH: 4,0\r\n"),
              std::string::npos)
        << r;
}

TEST_F(PdpSystem, MgauthForCidZeroRewritesGprsEx) {
    std::string r = hub_.command("AT+MGAUTH=0,1,\"bob\",\"Hunter2pw\"");
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    EXPECT_TRUE(sent("AT+CGPCO=0,\"bob\",\"Hunter2pw\",1,1"));
    std::string gprs_ex = hub_.read_file("home/root/lib/ofono/gprs_ex");
    EXPECT_NE(gprs_ex.find("[IMSI]"), std::string::npos) << gprs_ex;
    EXPECT_NE(gprs_ex.find("[userDefultApn]"), std::string::npos) << gprs_ex;
    struct stat st;
    ASSERT_EQ(stat((hub_.root() + "/home/root/lib/ofono/gprs_ex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // the hub's log thread writes the line a little later
    EXPECT_TRUE(hub_.wait_log("mgauth_cmd_parameter_parser"));
    EXPECT_EQ(all_logs().find("Hunter2pw"), std::string::npos);
}

TEST_F(PdpSystem, CgpiafAndCgeqos) {
    std::string r = hub_.command("AT+CGPIAF=1,2");
    EXPECT_NE(r.find("\r\nERROR\r\n"), std::string::npos) << r;
    r = hub_.command("AT+CGPIAF?");
    EXPECT_NE(r.find("+CGPIAF: 0,0,0,0\r\n\r\nOK\r\n"), std::string::npos) << r;
    r = hub_.command("AT+CGPIAF=1,0,0,1");
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    r = hub_.command("AT+CGPIAF?");
    EXPECT_NE(r.find("+CGPIAF: 1,0,0,1\r\n\r\nOK\r\n"), std::string::npos) << r;

    r = hub_.command("AT+CGEQOS=1,66");
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    EXPECT_TRUE(sent("AT+CGEQOS=1,66"));
    size_t before = hub_.modem().commands().size();
    for (const char* bad : {"AT+CGEQOS=1,10", "AT+CGEQOS=12"}) {
        r = hub_.command(bad);
        EXPECT_NE(r.find("\r\nERROR\r\n"), std::string::npos) << bad << ": " << r;
    }
    EXPECT_EQ(hub_.modem().commands().size(), before);
}

TEST_F(PdpSystem, CgdscontTestFormListsTheActiveCids) {
    std::string r = hub_.command("AT+CGDSCONT=?");
    EXPECT_NE(r.find("+CGDSCONT: (1-11),(),(0-3),(0-4),(0,1)\r\n"), std::string::npos) << r;
    hub_.command("AT+CGDCONT=2,\"IP\",\"web\"");
    hub_.command("AT+CGDCONT=5,\"IP\",\"ims\"");
    for (const char* act : {"AT+CGACT=1,2", "AT+CGACT=1,5"}) {
        r = hub_.command(act);
        EXPECT_NE(r.find("OK"), std::string::npos) << r;
    }
    r = hub_.command("AT+CGDSCONT=?");
    EXPECT_NE(r.find("+CGDSCONT: (1-11),(2,5),(0-3),(0-4),(0,1)\r\n"), std::string::npos) << r;
    // the set form is the modem's (11: the start-up replay defined 2 to 10)
    r = hub_.command("AT+CGDSCONT=11,2");
    EXPECT_NE(r.find("OK"), std::string::npos) << r;
    EXPECT_TRUE(sent("AT+CGDSCONT=11,2"));
    // the read form is the modem's reply with a blank after every colon
    hub_.modem().on("AT+CGDSCONT?", {"+CGDSCONT:11,2,0,0", "OK"});
    r = hub_.command("AT+CGDSCONT?");
    EXPECT_NE(r.find("+CGDSCONT: 11,2,0,0"), std::string::npos) << r;
    EXPECT_TRUE(kr_test::ends_in_final(r)) << r;
}

TEST_F(PdpSystem, CgdcontChecksAndBuildsTheModemLine) {
    std::string r = hub_.command("AT+CGDCONT=3");
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    EXPECT_TRUE(sent("AT+CGDCONT=3,\"IPV4V6\",,,0,0,0,0,0,0"));
    r = hub_.command("AT+CGDCONT=2,\"ip\",\"Web\"");
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    EXPECT_TRUE(sent("AT+CGDCONT=2,\"IP\",\"Web\""));
    // the longest valid context reaches the modem whole
    const std::string apn(101, 'a'), addr(128, '1');
    r = hub_.command("AT+CGDCONT=4,\"IPV4V6\"," + apn + "," + addr + ",0,0,0,4");
    EXPECT_TRUE(sent("AT+CGDCONT=4,\"IPV4V6\",\"" + apn + "\",\"" + addr + "\",0,0,0,4"));
    // the modem's own answer reaches the host
    r = hub_.command("AT+CGDCONT=5,\"IP\",\"x\",\"\",0,0,0,0");
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    size_t before = hub_.modem().commands().size();
    for (const char* bad :
         {"AT+CGDCONT=12,\"IP\"", "AT+CGDCONT=2,IP", "AT+CGDCONT=2,\"IP\",a,,0,0,0,5",
          "AT+CGDCONT=2,\"IP\",a,,0,0,0,-1", "AT+CGDCONT"}) {
        r = hub_.command(bad);
        EXPECT_NE(r.find("\r\nERROR\r\n"), std::string::npos) << bad << ": " << r;
    }
    EXPECT_EQ(hub_.modem().commands().size(), before);
    r = hub_.command("AT+CGDCONT=?");
    EXPECT_NE(r.find("+CGDCONT: (1-11),\"IPV4V6\",,,(0-3),(0-4),(0,1),(0-3),(0-2),(0,1)\r\n\r\nOK"),
              std::string::npos)
        << r;
}

TEST_F(PdpSystem, Context1GoesToOfonoAndTheReattachIsHeldBack) {
    modemsim::Control ctl(hub_.root());
    ASSERT_TRUE(ctl.set_state("cereg.mode.hub", "1"));
    ASSERT_TRUE(ctl.set_state("initapn.reattach_ms", "300"));
    // The hub finds the oFono modem a while after it starts (retrying each
    // second); before that the command is refused.
    ASSERT_TRUE(ctl.wait_for_line("ofono", "ofono_modem_init *", kr_test::kEventWaitMs));
    // the modem reports the detach before the hand-over's completion arrives
    ASSERT_TRUE(ctl.command("ofono complete set_init_apn delay=150").ok);
    // registration URCs reach the host in +CEREG mode 1
    ASSERT_NE(hub_.command("AT+CEREG=1").find("OK"), std::string::npos);
    size_t before = hub_.modem().commands().size();
    std::string r = hub_.command("AT+CGDCONT=1,\"IP\",\"internet\"");
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r << hub_.log();
    // the context went to the telephony daemon, not to the modem
    EXPECT_TRUE(ctl.wait_for_line("ofono", "ofono_connman_set_init_apn *", kr_test::kEventWaitMs));
    EXPECT_EQ(ctl.init_apn().rfind("internet,", 0), 0u) << ctl.init_apn();
    for (size_t i = before; i < hub_.modem().commands().size(); ++i)
        EXPECT_EQ(hub_.modem().commands()[i].find("AT+CGDCONT"), std::string::npos);
    // the modem detached and attached again ("+CEREG: 2" then "+CEREG: 1"): the host
    // sees neither, and a later registration URC passes again
    EXPECT_TRUE(hub_.wait_log(": attached again")) << hub_.log();
    hub_.modem().inject("+CEREG: 2");
    EXPECT_NE(hub_.read_until("+CEREG: 2"), "");
    EXPECT_EQ(hub_.transcript().find("+CEREG: 1"), std::string::npos) << hub_.transcript();
    EXPECT_EQ(hub_.transcript().find("+CEREG: 2"), hub_.transcript().rfind("+CEREG: 2"));
}

// The hold-back after a new initial APN knows registration URCs by their
// names: a message whose text holds one still reaches the host, while a
// registration URC of the same moment does not.
TEST_F(PdpSystem, TheHoldBackKeepsNoMessageFromTheHost) {
    modemsim::Control ctl(hub_.root());
    ASSERT_TRUE(ctl.set_state("initapn.reattach_ms", "5000"));  // held back until then
    ASSERT_TRUE(ctl.wait_for_line("ofono", "ofono_modem_init *", kr_test::kEventWaitMs));
    for (const char* cmd : {"AT+CMGF=1", "AT+CNMI=2,2,0,0,0"})
        ASSERT_NE(hub_.command(cmd).find("OK"), std::string::npos) << cmd;
    const std::string r = hub_.command("AT+CGDCONT=1,\"IP\",\"internet\"");
    ASSERT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r << hub_.log();
    const size_t from = hub_.transcript().size();
    ASSERT_TRUE(ctl.command("sms deliver +4930444 +CGREG: 0").ok);
    hub_.modem().inject("+CREG: 1");
    hub_.modem().inject("+ZZMARK: 1");
    EXPECT_NE(hub_.read_until("+ZZMARK: 1"), "");
    const std::string host = hub_.transcript().substr(from);
    EXPECT_NE(host.find("+CMT: \"+4930444\""), std::string::npos) << host;
    EXPECT_NE(host.find("\r\n+CGREG: 0\r\n"), std::string::npos) << host;
    EXPECT_EQ(host.find("+CREG: 1"), std::string::npos) << host;  // the hold-back was on
}

}  // namespace

namespace {

// What saves killed before their rename leave behind, and names that only look alike.
TEST(StaleTemps, HubRemovesItsOwnStaleTemporariesWhenItStarts) {
    const std::vector<std::string> stale = {
        "home/root/lib/zor/common.ini.tmp", "home/root/lib/zor/usr.ini.tmp",
        "home/root/lib/ofono/gprs_ex.tmp",  "home/root/call_recdb.tmp",
        "etc/productinfo/sn.txt.tmp",       "etc/productinfo/wifimac.txt.tmp"};
    const std::vector<std::string> kept = {
        "home/root/lib/zor/common.ini.tmp.old", "home/root/lib/zor/other.tmp",
        "home/root/lib/ofono/.gprs_ex.tmp", "home/root/gprs_ex.tmp"};
    kr_test::HubOptions o;
    o.before_start = [&](const std::string& root) {
        for (const auto& set : {stale, kept})
            for (const auto& f : set) {
                std::filesystem::create_directories(
                    std::filesystem::path(root + "/" + f).parent_path());
                std::ofstream(root + "/" + f) << "half a save";
            }
    };
    HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    // Before any of the files is saved (gprs_ex is opened on its first use).
    for (const auto& f : stale) EXPECT_FALSE(std::filesystem::exists(hub.root() + "/" + f)) << f;
    for (const auto& f : kept) EXPECT_TRUE(std::filesystem::exists(hub.root() + "/" + f)) << f;
    std::string r = hub.command("AT+MGAUTH=0,1,\"bob\",\"Hunter2pw\"");
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    for (const auto& f : kept) EXPECT_TRUE(std::filesystem::exists(hub.root() + "/" + f)) << f;
}

}  // namespace

namespace {

// In a mount namespace of this program's own: the full folders' mounts stay
// out of the build host's sight.
const std::string g_mounts = kr_test::enter_private_mounts();

// A command that writes its file at once answers for the write: with the
// folder full it answers ERROR, sends the modem nothing and leaves the file as
// it was; with room again the same command is stored.
TEST(FullDisk, ACommandWhoseSaveFailsAnswersErrorAndKeepsTheOldFile) {
    struct Case {
        const char* full;     // folder made full, under the root
        const char* command;  // its file, under the root
        const char* file;
        const char* modem;  // the command the modem gets once it can be stored
    } cases[] = {
        {"home/root/lib", "AT+CGAUTH=1,1,\"u\",\"p2\"", "home/root/lib/zor/usr.ini",
         "AT+CGAUTH=1,1,\"u\",\"p2\""},
        {"home/root/lib/ofono", "AT+CGAUTH=1,1,\"u\",\"p2\"", "home/root/lib/ofono/gprs_ex",
         "AT+CGAUTH=1,1,\"u\",\"p2\""},
        {"home/root/lib", "AT+CGDCONT=3,\"IP\",\"apn2\"", "home/root/lib/zor/usr.ini",
         "AT+CGDCONT=3,\"IP\",\"apn2\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.full) + " " + c.command);
        if (!g_mounts.empty()) GTEST_SKIP() << g_mounts;
        kr_test::FullFolders folder;
        bool mounted = false;
        kr_test::HubOptions o;
        o.before_start = [&](const std::string& root) {
            // the old files, as an earlier run left them
            std::filesystem::create_directories(root + "/home/root/lib/zor");
            std::filesystem::create_directories(root + "/home/root/lib/ofono");
            std::ofstream(root + "/home/root/lib/zor/usr.ini")
                << "[PDP_CONTEXT_ID_GROUP_1]\nCID_KEY=1\nPDP_TYPE_KEY=IP\nAUTH_KEY=1\n"
                   "USER_NAME_KEY=u\nPWD_KEY=p1\n";
            std::ofstream(root + "/home/root/lib/ofono/gprs_ex")
                << "[IMSI]\nIMSI=0\n\n[userDefultApn]\nPassword=p1\n";
            mounted = folder.mount_over(root + "/" + c.full);
        };
        HubRun hub(o);
        kr_test::UnmountFirst unmount{folder};  // off before the hub's root goes
        if (!mounted) GTEST_SKIP() << "no tmpfs mount here";
        ASSERT_TRUE(hub.started()) << hub.log();
        ASSERT_TRUE(hub.settle());
        const std::string before = hub.read_file(c.file);
        folder.fill();
        hub.modem().skip_received();
        EXPECT_EQ(hub.command(c.command), "\r\nERROR\r\n");
        EXPECT_EQ(hub.read_file(c.file), before);
        EXPECT_TRUE(hub.wait_log("No space left on device"));
        for (const std::string& sent : hub.modem().commands())
            EXPECT_EQ(sent.find(c.modem), std::string::npos) << sent;

        folder.make_room();
        EXPECT_NE(hub.command(c.command).find("\r\nOK\r\n"), std::string::npos);
        EXPECT_TRUE(hub.modem().wait_command(c.modem));
        EXPECT_NE(hub.read_file(c.file), before);
    }
}

}  // namespace

namespace {

// A context of cid 1 lives in usr.ini and in gprs_ex: when gprs_ex cannot be
// saved the command answers ERROR, usr.ini keeps the old context too, and the
// next start replays the old one.
TEST(DefaultApn, ACommandWhoseGprsExIsNotSavedChangesNeitherFile) {
    struct Case {
        const char* command;
        const char* replay_old;  // what a start sends for the stored context
        const char* replay_new;  // what it would send had the command stored it
    } cases[] = {
        {"AT+CGAUTH=1,1,\"u\",\"p3\"", "AT+CGPCO=0,\"u\",\"p1\",1,1",
         "AT+CGPCO=0,\"u\",\"p3\",1,1"},
        {"AT+MGAUTH=1,1,\"u\",\"p3\"", "AT+CGPCO=0,\"u\",\"p1\",1,1",
         "AT+CGPCO=0,\"u\",\"p3\",1,1"},
        // with the radio off context 1 goes to the modem and into gprs_ex
        {"AT+CGDCONT=1,\"IP\",\"apn3\"", "AT+CGDCONT=1,\"IP\",\"apn1\",*",
         "AT+CGDCONT=1,\"IP\",\"apn3\",*"},
    };
    const std::string usr = "home/root/lib/zor/usr.ini", gprs_ex = "home/root/lib/ofono/gprs_ex";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        kr_test::HubOptions o;
        o.keep_startup_commands = true;
        o.before_start = [&](const std::string& root) {
            std::filesystem::create_directories(root + "/home/root/lib/zor");
            std::filesystem::create_directories(root + "/home/root/lib/ofono");
            std::ofstream(root + "/" + usr)
                << "[PDP_CONTEXT_ID_GROUP_1]\nCID_KEY=1\nPDP_TYPE_KEY=IP\nAPN_KEY=apn1\n"
                   "AUTH_KEY=1\nUSER_NAME_KEY=u\nPWD_KEY=p1\n";
            std::ofstream(root + "/" + gprs_ex)
                << "[IMSI]\nIMSI=0\n\n[userDefultApn]\nAccessPointName=apn1\nPassword=p1\n";
        };
        HubRun hub(o);
        ASSERT_TRUE(hub.started()) << hub.log();
        ASSERT_TRUE(hub.settle());
        modemsim::Control ctl(hub.root());
        ASSERT_TRUE(ctl.set_state("cfun", "0"));
        // the save's temporary cannot be made
        std::filesystem::create_directories(hub.root() + "/" + gprs_ex + ".tmp");
        const std::string usr_before = hub.read_file(usr), gprs_ex_before = hub.read_file(gprs_ex);
        EXPECT_EQ(hub.command(c.command), "\r\nERROR\r\n");
        EXPECT_EQ(hub.read_file(usr), usr_before);
        EXPECT_EQ(hub.read_file(gprs_ex), gprs_ex_before);

        std::filesystem::remove(hub.root() + "/" + gprs_ex + ".tmp");
        hub.modem().skip_received();
        ASSERT_TRUE(hub.restart()) << hub.log();
        EXPECT_TRUE(hub.modem().wait_command(c.replay_old));
        for (const std::string& sent : hub.modem().commands())
            EXPECT_FALSE(modemsim::wildcard_match(c.replay_new, sent)) << sent;
    }
}

// Every row that passes the modem's reply on from a buffer of its own keeps
// the final result line of a reply too long for it, behind the lines that
// fit: the host must see how the command ended.
TEST_F(PdpSystem, ALongModemReplyKeepsItsFinalResult) {
    struct Case {
        const char* command;
        const char* modem;  // the modem's command, as a rule's pattern
        const char* head;   // the start of each of the reply's lines
        const char* final_line;
        size_t room;  // the row's buffer
    } cases[] = {
        {"AT+CGAUTH=2,0", "AT+CGAUTH=2,0,*", "+CGAUTH: ", "OK", 256},
        {"AT+MGAUTH=2,0", "AT+CGPCO=0,*", "+CGPCO: ", "OK", 256},
        {"AT+CGDCONT=3,\"IP\",\"web\"", "AT+CGDCONT=3,*", "+CGDCONT: ", "OK", 512},
        {"AT+SENDCP=\"+CGMR\"", "AT+CGMR", "+CGMR: ", "OK", 1024},
        {"AT+CSQ", "AT+CSQ", "+CSQ: ", "OK", 129},
        {"AT+CFUN=1", "AT+SFUN=2", "+SFUN: ", "ERROR", 512},  // a refusal passed on
    };
    ASSERT_TRUE(hub_.settle());
    // a signal that +CSQ reports as the modem's own
    hub_.modem().on("AT+CESQ", {"+CESQ: 20,0,255,255,255,255", "OK"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::vector<std::string> lines;
        for (size_t n = 0, i = 0; n < c.room + 300; n += lines.back().size() + 2, ++i)
            lines.push_back(c.head + std::to_string(i) + "," + std::string(40, 'W'));
        lines.push_back(c.final_line);
        hub_.modem().on(c.modem, lines);
        std::string r = hub_.command(c.command);
        EXPECT_EQ(r.rfind("\r\n" + lines[0] + "\r\n", 0), 0u) << r;
        EXPECT_NE(r.find("\r\n" + std::string(c.final_line) + "\r\n"), std::string::npos) << r;
        EXPECT_TRUE(kr_test::ends_in_final(r)) << r;
        EXPECT_LE(r.size(), c.room + 3) << r;  // with the reply's own frame
    }
}

}  // namespace
