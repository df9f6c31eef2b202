// What the host was answered is what the PDP store keeps, now and after the
// next start: a refusing or silent modem, a stop between context 1's two saves
// (usr.ini and gprs_ex), and an edited usr.ini at the start-up replay. Through
// the host port of a real cmdhub, against the modem simulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "die_writing.h"
#include "hub_fixture.h"
#include "modem_contexts.h"
#include "modemsim/control.h"
#include "modemsim/wildcard.h"
#include "pdp_root_files.h"
#include "wait_until.h"

using kr_test::HubRun;

namespace {

using namespace pdp_files;

bool is_error(const std::string& reply) {
    return kr_test::ends_in_final(reply) && reply.find("OK") == std::string::npos &&
           reply.find("ERROR") != std::string::npos;
}

// A modem that refuses, or never answers, a saving command: the host gets an
// error, neither file changes, and the next start replays the old values.
TEST(PdpStores, AnAnswerThatIsNoSuccessKeepsTheOldValues) {
    const char* commands[] = {
        "AT+CGAUTH=1,1,\"user\",\"pwNEW\"", "AT+CGAUTH=3,1,\"user\",\"pwNEW\"",
        "AT+MGAUTH=3,1,\"user\",\"pwNEW\"", "AT+CGDCONT=5,\"IP\",\"apn5NEW\"",
        "AT+CGDCONT=1,\"IP\",\"apn1NEW\"",  "AT+CGDCONT=3",
    };
    const char* never[] = {"AT+CGPCO=0,\"user\",\"pwNEW\",*", "AT+CGDCONT=5,\"IP\",\"apn5NEW\"*",
                           "AT+CGDCONT=1,\"IP\",\"apn1NEW\"*", "AT+CGDCONT=3,\"IPV4V6\"*"};
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "refusing");
        kr_test::HubOptions o;
        o.keep_startup_commands = true;
        o.before_start = seed_store;
        if (silent) o.modem_timeout_ms = 3000;  // each silent command waits this long
        HubRun hub(o);
        ASSERT_TRUE(hub.started()) << hub.log();
        ASSERT_TRUE(hub.settle());
        modemsim::Control ctl(hub.root());
        ASSERT_TRUE(ctl.set_state("cfun", "0"));  // context 1 goes to the modem too
        for (const char* p : {"AT+CGAUTH=*", "AT+CGPCO=*", "AT+CGDCONT=*"}) {
            if (silent)
                hub.modem().silent(p);
            else
                hub.modem().on(
                    p, {std::string(p).rfind("AT+CGDCONT", 0) == 0 ? "ERROR" : "+CME ERROR: 4"});
        }
        const KeyFile usr = key_file(hub.read_file(kUsr)),
                      gprs_ex = key_file(hub.read_file(kGprsEx));
        for (const char* c : commands) {
            const std::string r = hub.command(c);
            EXPECT_TRUE(is_error(r)) << c << ": " << r;
            EXPECT_EQ(key_file(hub.read_file(kUsr)), usr) << c;
            EXPECT_EQ(key_file(hub.read_file(kGprsEx)), gprs_ex) << c;
        }
        ASSERT_TRUE(ctl.command("rule clear").ok);
        hub.modem().skip_received();
        ASSERT_TRUE(hub.restart()) << hub.log();
        EXPECT_TRUE(hub.modem().wait_command("AT+CGPCO=0,\"user\",\"pwOLD\",1,1"));
        EXPECT_TRUE(hub.modem().wait_command("AT+CGPCO=0,\"user\",\"pwOLD\",3,1"));
        EXPECT_TRUE(hub.modem().wait_command("AT+CGDCONT=5,\"IP\",\"apn5\",*"));
        EXPECT_TRUE(hub.modem().wait_command("AT+CGDCONT=3,\"IP\",\"apn3\",*"));
        for (const std::string& sent : hub.modem().commands())
            for (const char* p : never) EXPECT_FALSE(modemsim::wildcard_match(p, sent)) << sent;
        EXPECT_EQ(key_file(hub.read_file(kGprsEx)), gprs_ex);
    }
}

// A first definition of context 1 that the modem refuses leaves no default
// APN, as before it; and a start that finds a gprs_ex without a context 1 (a
// stop between the refusal's two put backs leaves them so) removes it before
// it answers the host.
TEST(PdpStores, ARefusedFirstContext1LeavesNoDefaultApn) {
    kr_test::HubOptions o;
    o.keep_startup_commands = true;
    HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle());
    modemsim::Control ctl(hub.root());
    ASSERT_TRUE(ctl.set_state("cfun", "0"));
    modemsim::RuleOptions once;
    once.channel = "hub";
    once.times = 1;
    ctl.add_rule("AT+CGDCONT=1,*", {"ERROR"}, once);
    EXPECT_EQ(hub.command("AT+CGDCONT=1,\"IP\",\"apnR\""), "\r\nERROR\r\n");
    EXPECT_FALSE(std::filesystem::exists(hub.root() + "/" + kGprsEx));
    EXPECT_EQ(key_file(hub.read_file(kUsr)).count("PDP_CONTEXT_ID_GROUP_1"), 0u);
    hub.modem().skip_received();
    ASSERT_TRUE(hub.restart()) << hub.log();
    ASSERT_TRUE(hub.modem().wait_command("AT+CGDCONT=2,\"IPV4V6\""));  // past cid 1's turn
    for (const std::string& sent : hub.modem().commands())
        EXPECT_EQ(sent.find("apnR"), std::string::npos) << sent;
    EXPECT_FALSE(std::filesystem::exists(hub.root() + "/" + kGprsEx));

    // the state a stop between the two put backs leaves
    hub.signal_and_wait(SIGTERM);
    write(hub.root(), kUsr, "[PDP_CONTEXT_ID_GROUP_3]\nCID_KEY=3\nPDP_TYPE_KEY=IP\nAPN_KEY=apn3\n");
    write(hub.root(), kGprsEx,
          "[IMSI]\nIMSI=0\n\n[userDefultApn]\nAccessPointName=apnR\nUsername=\nPassword=\n"
          "AuthenticationMethod=2\nProtocol=ip\n");
    ASSERT_TRUE(hub.restart()) << hub.log();
    ASSERT_TRUE(hub.settle());
    EXPECT_FALSE(std::filesystem::exists(hub.root() + "/" + kGprsEx));
    EXPECT_TRUE(hub.wait_log("gprs_ex without PDP_CONTEXT_ID_GROUP_1, default APN removed"));
    EXPECT_EQ(ini_value(hub.read_file(kUsr), "PDP_CONTEXT_ID_GROUP_3", "APN_KEY"), "apn3");
}

// What the start-up repair leaves of a gprs_ex beside a usr.ini without a
// context 1: the default APN goes, and only it where the file holds what the
// hub does not write; a usr.ini that does not parse says nothing of
// context 1, so gprs_ex stays as it was.
TEST(PdpStores, TheStartUpRepairRemovesOnlyAnOrphanedDefaultApn) {
    const std::string ours =
        "[IMSI]\nIMSI=0\n\n[userDefultApn]\nAccessPointName=apnR\nUsername=\nPassword=\n"
        "AuthenticationMethod=2\nProtocol=ip\n";
    const std::string other = "[Other]\nKept=1\n\n";
    const std::string group3 =
        "[PDP_CONTEXT_ID_GROUP_3]\nCID_KEY=3\nPDP_TYPE_KEY=IP\nAPN_KEY=apn3\n";
    struct Case {
        const char* what;
        std::string usr, ex, left;
    };
    const std::string imsi = "[IMSI]\nIMSI=262011234567890\n\n";
    const Case cases[] = {
        {"another's group beside", group3, other + ours, other + "[IMSI]\nIMSI=0\n"},
        // an IMSI the hub never writes (it writes 0) is the telephony daemon's
        {"another's IMSI", group3, imsi + ours.substr(ours.find("[userDefultApn]")), imsi},
        {"usr.ini does not parse",
         "this line is not a key file\n[PDP_CONTEXT_ID_GROUP_1]\nCID_KEY=1\nAPN_KEY=apn1\n", ours,
         ours},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kr_test::HubOptions o;
        o.before_start = [&](const std::string& root) {
            write(root, kUsr, c.usr);
            write(root, kGprsEx, c.ex);
        };
        HubRun hub(o);
        ASSERT_TRUE(hub.started()) << hub.log();
        ASSERT_TRUE(hub.settle());  // the repair comes before the first answer
        EXPECT_TRUE(std::filesystem::exists(hub.root() + "/" + kGprsEx));
        EXPECT_EQ(key_file(hub.read_file(kGprsEx)), key_file(c.left)) << hub.read_file(kGprsEx);
    }
}

// Context 1's two saves as the next start finds them.
struct Context1 {
    std::string apn, apn_ex, pwd, pwd_ex;
    bool agree() const { return apn == apn_ex && pwd == pwd_ex; }
};
Context1 context1(HubRun& hub) {
    const std::string usr = hub.read_file(kUsr), ex = hub.read_file(kGprsEx);
    return {ini_value(usr, "PDP_CONTEXT_ID_GROUP_1", "APN_KEY"),
            ini_value(ex, "userDefultApn", "AccessPointName"),
            ini_value(usr, "PDP_CONTEXT_ID_GROUP_1", "PWD_KEY"),
            ini_value(ex, "userDefultApn", "Password")};
}
std::string describe(const Context1& c) {
    return "usr.ini " + c.apn + "/" + c.pwd + ", gprs_ex " + c.apn_ex + "/" + c.pwd_ex;
}

// The hub dies in the middle of gprs_ex's save, usr.ini already saved: the
// next start makes gprs_ex agree before it answers a command.
TEST(PdpStores, AStopBetweenContext1sSavesIsRepairedAtTheNextStart) {
    for (const char* command : {"AT+CGDCONT=1,\"IP\",\"apnB\"", "AT+CGAUTH=1,1,\"user\",\"pwB\""}) {
        SCOPED_TRACE(command);
        kr_test::HubOptions o;
        o.before_start = seed_store;
        o.env = kr_test::die_writing_env("gprs_ex");
        HubRun hub(o);
        ASSERT_TRUE(hub.started()) << hub.log();
        ASSERT_TRUE(hub.settle());
        modemsim::Control ctl(hub.root());
        ASSERT_TRUE(ctl.set_state("cfun", "0"));
        hub.send(std::string(command) + "\r\n");
        const int status = hub.signal_and_wait(0, kr_test::kEventWaitMs);  // it dies by itself
        ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        const Context1 cut = context1(hub);
        EXPECT_FALSE(cut.agree()) << describe(cut);  // the stop came between the two
        hub.set_env("LD_PRELOAD", nullptr);
        ASSERT_TRUE(hub.restart()) << hub.log();
        ASSERT_TRUE(hub.settle());
        const Context1 now = context1(hub);
        EXPECT_TRUE(now.agree()) << describe(now);
        // the command was never answered: the value before it, as gprs_ex held it
        EXPECT_EQ(now.apn + now.pwd, cut.apn_ex + cut.pwd_ex);
    }
}

// Stops of every kind at any moment of context 1's saves: after each restart
// the two files agree by the time the hub answers. KR_STOP_LOOP sets the
// number of stops (20 by default: about a third of the stops land between the
// two saves).
TEST(PdpStores, StopsDuringContext1sSavesLeaveTheFilesAgreeing) {
    const char* env = std::getenv("KR_STOP_LOOP");
    const int stops = env && std::atoi(env) > 0 ? std::atoi(env) : 20;
    kr_test::HubOptions o;
    o.before_start = seed_store;
    HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    modemsim::Control ctl(hub.root());
    std::mt19937 random(20261218);
    const int signals[] = {SIGKILL, SIGKILL, SIGTERM, SIGKILL, SIGUSR1, SIGKILL, SIGUSR2};
    int changed = 0;  // stops after which usr.ini held the new value
    int repairs = 0;  // starts that found gprs_ex behind usr.ini
    ASSERT_TRUE(hub.settle()) << hub.log();
    for (int i = 0; i < stops; ++i) {
        SCOPED_TRACE("stop " + std::to_string(i));
        ASSERT_TRUE(ctl.set_state("cfun", "0"));
        const std::string value = std::string(i % 4 < 2 ? "A" : "B") + std::to_string(i);
        const std::string command = i % 2 ? "AT+CGAUTH=1,1,\"user\",\"pw" + value + "\""
                                          : "AT+CGDCONT=1,\"IP\",\"apn" + value + "\"";
        hub.send(command + "\r\n");
        // the stop's moment, spread over the command's whole run
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        const int sig = signals[i % (sizeof signals / sizeof signals[0])];
        ASSERT_NE(hub.signal_and_wait(sig, kr_test::kEventWaitMs), -1);
        const kr_test::LogMark start = hub.log_mark();
        ASSERT_TRUE(hub.restart()) << hub.log();
        ASSERT_TRUE(hub.settle()) << hub.log();  // its first commands answered
        // a start that found the two apart (the line is written before the first answer)
        repairs += hub.log_since(start).find("gprs_ex differs from") != std::string::npos;
        const Context1 c = context1(hub);
        ASSERT_TRUE(c.agree()) << command << " then signal " << sig << ": " << describe(c);
        changed += (c.apn + c.pwd).find(value) != std::string::npos;
    }
    std::printf("%d stops, %d after usr.ini held the new value, %d repaired at the next start\n",
                stops, changed, repairs);
}

// A kill while a saving command waits for the modem: the value it stored was
// never answered, so the next start puts back the one last answered before
// it replays; usr.ini, gprs_ex and the modem then agree.
TEST(PdpStores, AKillBeforeTheAnswerPutsTheAnsweredValueBack) {
    const struct {
        const char *line, *modem;  // the command, and its line to the modem
        int cid;
        const char *key, *held;  // what seed_store holds
    } cases[] = {
        {"AT+CGDCONT=3,\"IP\",\"apnNEW\"", "AT+CGDCONT=3,\"IP\",\"apnNEW\"*", 3, "APN_KEY", "apn3"},
        {"AT+CGDCONT=1,\"IP\",\"apnNEW\"", "AT+CGDCONT=1,\"IP\",\"apnNEW\"*", 1, "APN_KEY", "apn1"},
        {"AT+MGAUTH=3,1,\"user\",\"pwNEW\"", "AT+CGPCO=0,\"user\",\"pwNEW\",*", 3, "PWD_KEY",
         "pwOLD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string group = "PDP_CONTEXT_ID_GROUP_" + std::to_string(c.cid);
        kr_test::HubOptions o;
        o.before_start = seed_store;
        o.keep_startup_commands = true;
        HubRun hub(o);
        ASSERT_TRUE(hub.started()) << hub.log();
        ASSERT_TRUE(hub.settle());
        modemsim::Control ctl(hub.root());
        ASSERT_TRUE(ctl.set_state("cfun", "0"));  // context 1 goes to the modem too
        hub.modem().silent(c.modem);
        hub.send(std::string(c.line) + "\r\n");
        ASSERT_TRUE(hub.modem().wait_command(c.modem));
        EXPECT_NE(ini_value(hub.read_file(kUsr), group, c.key), c.held);  // saved first
        ASSERT_NE(hub.signal_and_wait(SIGKILL, kr_test::kEventWaitMs), -1);
        ASSERT_TRUE(ctl.command("rule clear").ok);
        hub.modem().skip_received();
        ASSERT_TRUE(hub.restart()) << hub.log();
        ASSERT_TRUE(hub.settle());
        EXPECT_EQ(ini_value(hub.read_file(kUsr), group, c.key), c.held);
        if (c.cid == 1) {
            EXPECT_EQ(ini_value(hub.read_file(kGprsEx), "userDefultApn", "AccessPointName"),
                      "apn1");
        }
        EXPECT_EQ(kr_test::modem_context(ctl, c.cid).apn, "apn" + std::to_string(c.cid));
        for (const std::string& sent : hub.modem().commands())
            EXPECT_EQ(sent.find("NEW"), std::string::npos) << sent;
        // and the start after that has nothing left to put back
        hub.modem().skip_received();
        ASSERT_TRUE(hub.restart()) << hub.log();
        ASSERT_TRUE(hub.settle());
        EXPECT_EQ(ini_value(hub.read_file(kUsr), group, c.key), c.held);
    }
}

// A put-back record damaged meanwhile (a group without its cid, or no key file
// at all) puts nothing back: the start drops it and usr.ini stays as it was.
TEST(PdpStores, ADamagedPutBackRecordIsDroppedAndChangesNothing) {
    kr_test::HubOptions o;
    o.before_start = [](const std::string& root) {
        seed_store(root);
        write(root, "home/root/lib/zor/pdp_put_back_3.ini", "[PutBack]\nExisted=1\n");
        write(root, "home/root/lib/zor/pdp_put_back_5.ini", "not a key file\n");
    };
    o.keep_startup_commands = true;
    HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle());
    const std::string usr = hub.read_file(kUsr);
    EXPECT_EQ(ini_value(usr, "PDP_CONTEXT_ID_GROUP_3", "APN_KEY"), "apn3") << usr;
    EXPECT_EQ(ini_value(usr, "PDP_CONTEXT_ID_GROUP_3", "PWD_KEY"), "pwOLD");
    EXPECT_EQ(ini_value(usr, "PDP_CONTEXT_ID_GROUP_5", "APN_KEY"), "apn5");
    for (const char* rec : {"pdp_put_back_3.ini", "pdp_put_back_5.ini"})
        EXPECT_FALSE(std::filesystem::exists(hub.root() + "/home/root/lib/zor/" + rec)) << rec;
    modemsim::Control ctl(hub.root());
    EXPECT_EQ(kr_test::modem_context(ctl, 3).apn, "apn3");
    EXPECT_EQ(kr_test::modem_context(ctl, 5).apn, "apn5");
}

// The modem refuses the replay of a stored context that was answered OK (the
// SIM busy for a moment, the context still active after a kill): the store
// keeps it as it is, credentials and all, and the next start replays it.
TEST(PdpStores, AReplayTheModemRefusesLeavesTheStoreAlone) {
    const struct {
        int cid;
        const char* error;
    } cases[] = {{3, "+CME ERROR: 14"}, {1, "+CME ERROR: 14"}, {3, "+CME ERROR: 3"}};
    for (const auto& c : cases) {
        const std::string n = std::to_string(c.cid);
        SCOPED_TRACE("cid " + n + ", " + c.error);
        const std::string group = "PDP_CONTEXT_ID_GROUP_" + n;
        kr_test::HubOptions o;
        o.before_start = seed_store;
        o.keep_startup_commands = true;
        HubRun hub(o);
        ASSERT_TRUE(hub.started()) << hub.log();
        ASSERT_TRUE(hub.settle());
        modemsim::Control ctl(hub.root());
        ASSERT_EQ(kr_test::modem_context(ctl, c.cid).apn, "apn" + n);
        ASSERT_NE(hub.signal_and_wait(SIGKILL, kr_test::kEventWaitMs), -1);
        const std::string usr = hub.read_file(kUsr), gprs_ex = hub.read_file(kGprsEx);
        // the modem forgets the context meanwhile (another client of its own)
        {
            std::ofstream lte1(hub.root() + "/dev/stty_lte1");
            lte1 << "AT+CGDCONT=" << n << "\r" << std::flush;
        }
        ASSERT_TRUE(kr_test::wait_until(
            [&] { return kr_test::modem_context(ctl, c.cid).apn != "apn" + n; }));
        const std::string replay = "AT+CGDCONT=" + n + ",\"IP\",\"apn" + n + "\",*";
        modemsim::RuleOptions once;
        once.channel = "hub";
        once.times = 1;
        ctl.add_rule(replay, {c.error}, once);
        hub.modem().skip_received();
        ASSERT_TRUE(hub.restart()) << hub.log();
        ASSERT_TRUE(hub.modem().wait_command(replay));
        ASSERT_TRUE(hub.settle());
        EXPECT_EQ(key_file(hub.read_file(kUsr)), key_file(usr));
        EXPECT_EQ(key_file(hub.read_file(kGprsEx)), key_file(gprs_ex));
        hub.modem().skip_received();
        ASSERT_TRUE(hub.restart()) << hub.log();
        EXPECT_TRUE(hub.modem().wait_command(replay));
        ASSERT_TRUE(hub.settle());
        EXPECT_EQ(kr_test::modem_context(ctl, c.cid).apn, "apn" + n);
        EXPECT_EQ(key_file(hub.read_file(kUsr)), key_file(usr));
    }
}

// A stored value that would end its quotes or the line early, or a bare value
// that is no number: that group is logged and not replayed; the others are.
TEST(PdpStores, TheReplaySkipsAGroupItCannotSendAsStored) {
    kr_test::HubOptions o;
    o.keep_startup_commands = true;
    o.before_start = [](const std::string& root) {
        write(root, kUsr,
              "[PDP_CONTEXT_ID_GROUP_2]\nCID_KEY=2\nPDP_TYPE_KEY=IP\nAPN_KEY=x\\r\\nAT+CFUN="
              "0\\r\\n\n\n"
              "[PDP_CONTEXT_ID_GROUP_3]\nCID_KEY=3\nPDP_TYPE_KEY=IP\nAPN_KEY=web\n\n"
              "[PDP_CONTEXT_ID_GROUP_4]\nCID_KEY=4\nPDP_TYPE_KEY=IP\nAPN_KEY=corp\n"
              "USER_NAME_KEY=q\"u\nPWD_KEY=pw\n\n"
              "[PDP_CONTEXT_ID_GROUP_6]\nCID_KEY=6\nPDP_TYPE_KEY=IP\nAPN_KEY=ims\n"
              "DCOMP_KEY=0;+CFUN=0\n\n"
              "[PDP_CONTEXT_ID_GROUP_7]\nCID_KEY=7\nPDP_TYPE_KEY=IP\nAPN_KEY=iot\nAUTH_KEY=1,2\n");
    };
    HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.modem().wait_command("AT+CGPCO=0,\"\",\"\",3,0"));
    ASSERT_TRUE(hub.modem().wait_command("AT+CGDCONT=8,\"IPV4V6\""));  // the replay went on
    for (const std::string& sent : hub.modem().commands()) {
        EXPECT_EQ(sent.find("CFUN=0"), std::string::npos) << sent;
        for (const char* cid : {"=2,", "=4,", "=6,", "=7,"})
            EXPECT_EQ(sent.find(std::string("AT+CGDCONT") + cid), std::string::npos) << sent;
        EXPECT_EQ(sent.find("AT+CGPCO=0,\"q"), std::string::npos) << sent;
    }
    EXPECT_TRUE(hub.modem().wait_command("AT+CGDCONT=3,\"IP\",\"web\",*"));
    for (const char* group : {"PDP_CONTEXT_ID_GROUP_2", "PDP_CONTEXT_ID_GROUP_4",
                              "PDP_CONTEXT_ID_GROUP_6", "PDP_CONTEXT_ID_GROUP_7"})
        EXPECT_TRUE(hub.wait_log(std::string("[") + group + "] stored value cannot be sent"))
            << group;
}

}  // namespace
