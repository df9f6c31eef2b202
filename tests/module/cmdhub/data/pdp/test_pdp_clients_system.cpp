// The host and a program on the local socket change one context at the same
// moment: what each was answered is what usr.ini (and, for context 1, gprs_ex)
// keeps and what the next start replays, whatever the other does and wherever
// a kill -9 lands. Through the host port and the socket of a real cmdhub,
// against the modem simulator.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hub_fixture.h"
#include "modem_contexts.h"
#include "modemsim/control.h"
#include "modemsim/wildcard.h"
#include "pdp_root_files.h"
#include "property.h"
#include "sock_client.h"
#include "wait_until.h"

using kr_test::HubRun;
using namespace pdp_files;

namespace {

// One saving command: its line, what the modem gets for it, what the next
// start sends for a stored value, and where the value is kept. "<cid>" and
// "<v>" stand for the context and the value.
struct SaveKind {
    const char* name;
    const char* line;
    const char* modem;
    const char* replay;
    const char* key;     // in the context's group of usr.ini
    const char* ex_key;  // in gprs_ex's userDefultApn (context 1)
    const char* prefix;  // of the values the test sends
};
const SaveKind kCgdcont = {"+CGDCONT",
                           "AT+CGDCONT=<cid>,\"IP\",\"<v>\"",
                           "AT+CGDCONT=<cid>,\"IP\",\"<v>\"",
                           "AT+CGDCONT=<cid>,\"IP\",\"<v>\",*",
                           "APN_KEY",
                           "AccessPointName",
                           "apn"};
const SaveKind kCgauth = {"+CGAUTH",
                          "AT+CGAUTH=<cid>,1,\"user\",\"<v>\"",
                          "AT+CGAUTH=<cid>,1,\"user\",\"<v>\"",
                          "AT+CGPCO=0,\"user\",\"<v>\",<cid>,1",
                          "PWD_KEY",
                          "Password",
                          "pw"};
const SaveKind kMgauth = {"+MGAUTH",
                          "AT+MGAUTH=<cid>,1,\"user\",\"<v>\"",
                          "AT+CGPCO=0,\"user\",\"<v>\",<cid>,1",
                          "AT+CGPCO=0,\"user\",\"<v>\",<cid>,1",
                          "PWD_KEY",
                          "Password",
                          "pw"};
const SaveKind* const kKinds[] = {&kCgdcont, &kCgauth, &kMgauth};

std::string fill(const char* form, int cid, const std::string& v) {
    std::string s = form;
    for (size_t at; (at = s.find("<cid>")) != std::string::npos;)
        s.replace(at, 5, std::to_string(cid));
    for (size_t at; (at = s.find("<v>")) != std::string::npos;) s.replace(at, 3, v);
    return s;
}

// What seed_store keeps for the kind's value.
std::string seeded(const SaveKind& k, int cid) {
    return &k == &kCgdcont ? "apn" + std::to_string(cid) : "pwOLD";
}

std::string stored(HubRun& hub, const SaveKind& k, int cid) {
    return ini_value(hub.read_file(kUsr), "PDP_CONTEXT_ID_GROUP_" + std::to_string(cid), k.key);
}
std::string default_apn(HubRun& hub, const SaveKind& k) {
    return ini_value(hub.read_file(kGprsEx), "userDefultApn", k.ex_key);
}

enum class Answer { Ok, Error, None };
Answer answer(const std::string& reply) {
    if (reply.find("\r\nOK\r\n") != std::string::npos) return Answer::Ok;
    if (reply.find("ERROR") != std::string::npos) return Answer::Error;
    return Answer::None;
}
const char* name(Answer a) {
    return a == Answer::Ok ? "OK" : a == Answer::Error ? "ERROR" : "no answer";
}

// The host's and a socket client's line, each on a thread of its own; the
// first waits until the modem has its command when `first_in_modem` is set.
struct Pair {
    Answer host = Answer::None, sock = Answer::None;
};
Pair send_pair(HubRun& hub, kr_test::SockClient& sock, const std::string& host_line,
               const std::string& sock_line, bool host_first, const std::string& first_in_modem) {
    Pair p;
    std::string host_reply, sock_reply;
    auto host = [&] { host_reply = hub.command(host_line); };
    auto socket = [&] { sock_reply = sock.call(sock_line); };
    std::thread first(host_first ? std::function<void()>(host) : std::function<void()>(socket));
    if (!first_in_modem.empty()) {
        EXPECT_TRUE(hub.modem().wait_command(first_in_modem));
    }
    std::thread second(host_first ? std::function<void()>(socket) : std::function<void()>(host));
    first.join();
    second.join();
    p.host = answer(host_reply);
    p.sock = answer(sock_reply);
    return p;
}

// A hub on seed_store's contexts that keeps its start-up's commands, so that
// the replay after a restart can be waited for.
kr_test::HubOptions seeded_hub() {
    kr_test::HubOptions o;
    o.before_start = seed_store;
    o.keep_startup_commands = true;
    return o;
}

class PdpClients : public ::testing::TestWithParam<std::tuple<const SaveKind*, int>> {};

// Both clients at once, both refused, round after round; then one after the
// other while the first waits in the modem, in both orders, refused then
// accepted and accepted then refused: what was answered OK last is stored
// and replayed, and a refused value never is.
TEST_P(PdpClients, EachClientsAnswerIsWhatIsStored) {
    const SaveKind& k = *std::get<0>(GetParam());
    const int cid = std::get<1>(GetParam());
    HubRun hub(seeded_hub());
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle());
    modemsim::Control ctl(hub.root());
    ASSERT_TRUE(ctl.set_state("cfun", "0"));  // context 1 goes to the modem too
    kr_test::SockClient sock(hub.root());
    ASSERT_TRUE(sock.ok());
    std::string expected = seeded(k, cid);
    std::set<std::string> refused;
    auto check_store = [&](const std::string& what) {
        EXPECT_EQ(stored(hub, k, cid), expected) << what;
        if (cid == 1) {
            EXPECT_EQ(default_apn(hub, k), expected) << what;
        }
    };

    // the same moment: each refusal takes long enough for the other to land
    hub.modem().on(fill(k.modem, cid, "*"), {"ERROR"}, 50);
    for (int i = 0; i < 8; ++i) {
        const std::string h = k.prefix + std::string("H") + std::to_string(i),
                          s = k.prefix + std::string("S") + std::to_string(i);
        const Pair p =
            send_pair(hub, sock, fill(k.line, cid, h), fill(k.line, cid, s), i % 2 == 0, "");
        EXPECT_EQ(p.host, Answer::Error) << i;
        EXPECT_EQ(p.sock, Answer::Error) << i;
        refused.insert(h);
        refused.insert(s);
        check_store("round " + std::to_string(i));
    }
    ASSERT_TRUE(ctl.command("rule clear").ok);

    // one after the other: the first still in the modem when the second comes
    int n = 0;
    for (bool host_first : {true, false})
        for (bool first_refused : {true, false}) {
            const std::string f = k.prefix + std::string("F") + std::to_string(n),
                              g = k.prefix + std::string("G") + std::to_string(n);
            ++n;
            const std::string what = std::string(host_first ? "host" : "socket") + " first, " +
                                     (first_refused ? "refused" : "accepted");
            modemsim::RuleOptions late;
            late.channel = "hub";
            late.delay_ms = 600;
            late.times = 1;
            ctl.add_rule(fill(k.modem, cid, f), {first_refused ? "ERROR" : "OK"}, late);
            if (!first_refused) hub.modem().on(fill(k.modem, cid, g), {"ERROR"});
            hub.modem().skip_received();
            const Pair p =
                send_pair(hub, sock, fill(k.line, cid, host_first ? f : g),
                          fill(k.line, cid, host_first ? g : f), host_first, fill(k.modem, cid, f));
            const Answer first = host_first ? p.host : p.sock,
                         second = host_first ? p.sock : p.host;
            EXPECT_EQ(first, first_refused ? Answer::Error : Answer::Ok) << what;
            EXPECT_EQ(second, first_refused ? Answer::Ok : Answer::Error) << what;
            expected = first_refused ? g : f;
            refused.insert(first_refused ? f : g);
            check_store(what);
            ASSERT_TRUE(ctl.command("rule clear").ok);
        }

    if (&k == &kCgdcont) {
        // another command on the group: a refused +CGAUTH does not take back
        // the APN that the other client was answered OK for meanwhile
        modemsim::RuleOptions late;
        late.channel = "hub";
        late.delay_ms = 600;
        late.times = 1;
        ctl.add_rule(fill(kCgauth.modem, cid, "pwX"), {"ERROR"}, late);
        hub.modem().skip_received();
        const Pair p = send_pair(hub, sock, fill(kCgauth.line, cid, "pwX"),
                                 fill(k.line, cid, "apnY"), true, fill(kCgauth.modem, cid, "pwX"));
        EXPECT_EQ(p.host, Answer::Error);
        EXPECT_EQ(p.sock, Answer::Ok);
        expected = "apnY";
        check_store("+CGAUTH refused beside +CGDCONT");
        EXPECT_EQ(stored(hub, kCgauth, cid), "pwOLD");
        ASSERT_TRUE(ctl.command("rule clear").ok);
    }

    hub.modem().skip_received();
    ASSERT_TRUE(hub.restart()) << hub.log();
    EXPECT_TRUE(hub.modem().wait_command(fill(k.replay, cid, expected))) << expected;
    for (const std::string& sent : hub.modem().commands())
        for (const std::string& v : refused)
            EXPECT_FALSE(modemsim::wildcard_match(fill(k.replay, cid, v), sent)) << sent;
    ASSERT_TRUE(hub.settle());
    check_store("after the restart");
}

INSTANTIATE_TEST_SUITE_P(, PdpClients,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::Values(1, 3)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)->name + 1) + "_cid" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The lines the hub channel received after the one numbered `from`.
std::vector<std::string> sent_after(modemsim::Control& ctl, uint64_t from) {
    std::vector<std::string> out;
    for (const auto& l : ctl.transcript("hub"))
        if (l.seq > from) out.push_back(l.text);
    return out;
}

// A socket client's command on a context while the start-up replay is still
// on an earlier one: the replay sends that context once the command has its
// answer, so the modem never keeps a value the client was refused.
TEST(PdpClientsAtStart, TheReplayWaitsForACommandOnItsContext) {
    HubRun hub(seeded_hub());
    ASSERT_TRUE(hub.started()) << hub.log();
    modemsim::Control ctl(hub.root());
    modemsim::RuleOptions once;
    once.channel = "hub";
    once.times = 1;
    once.delay_ms = 1500;
    ctl.add_rule("AT+CGDCONT=2,*", {"OK"}, once);  // the replay of cid 2, stored nowhere
    once.delay_ms = 300;
    ctl.add_rule("AT+CGDCONT=3,\"IP\",\"S\"", {"ERROR"}, once);
    const uint64_t from = hub.modem().last_received();
    std::string reply;
    std::thread client([&] {
        // a control connection of its own: the restart waits on the hub's meanwhile
        modemsim::Control watch(hub.root());
        if (!watch.wait_for_line("hub", "AT+CGDCONT=2,*", kr_test::kEventWaitMs, from)) return;
        kr_test::SockClient sock(hub.root());
        reply = sock.call("AT+CGDCONT=3,\"IP\",\"S\"");
    });
    const bool restarted = hub.restart();
    client.join();
    ASSERT_TRUE(restarted) << hub.log();
    EXPECT_EQ(answer(reply), Answer::Error) << reply;
    ASSERT_TRUE(hub.modem().wait_command_after("AT+CGDCONT=4,*", from));  // past cid 3
    bool replayed = false;
    for (const std::string& l : sent_after(ctl, from)) {
        EXPECT_FALSE(modemsim::wildcard_match("AT+CGDCONT=3,\"IP\",\"S\",*", l)) << l;
        replayed = replayed || modemsim::wildcard_match("AT+CGDCONT=3,\"IP\",\"apn3\",*", l);
    }
    EXPECT_TRUE(replayed);
    EXPECT_EQ(kr_test::modem_context(ctl, 3).apn, "apn3");
    EXPECT_EQ(stored(hub, kCgdcont, 3), "apn3");
}

// The automatic APN after the network refused one, and a socket client's
// command on context 1 while the procedure waits for the modem: oFono is
// handed what the procedure stored, never the value the client was refused.
TEST(PdpClientsAutoApn, OFonoIsHandedWhatTheProcedureStored) {
    HubRun hub(seeded_hub());
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle());
    setenv("DEVICE_ROOT", hub.root().c_str(), 1);
    ASSERT_EQ(property_set("ro.zor.customer_type", "1"), 0);  // the build with the procedure
    unsetenv("DEVICE_ROOT");
    modemsim::Control ctl(hub.root());
    ASSERT_TRUE(ctl.set_state("cfun", "0"));  // the client's context 1 goes to the modem
    modemsim::RuleOptions once;
    once.channel = "hub";
    once.times = 1;
    once.delay_ms = 600;
    // E-UTRAN is not in use: the procedure restarts no radio
    ctl.add_rule("AT+COPS?", {"+COPS: 0,2,\"00101\",2", "OK"}, once);
    once.delay_ms = 300;
    ctl.add_rule("AT+CGDCONT=1,\"IP\",\"S\"", {"ERROR"}, once);
    const std::string before = ctl.init_apn();
    const uint64_t from = hub.modem().last_received();
    hub.modem().inject("+SPERROR: 3,27,\"001\",\"01\"");
    ASSERT_TRUE(hub.modem().wait_command_after("AT+COPS?", from));
    kr_test::SockClient sock(hub.root());
    EXPECT_EQ(answer(sock.call("AT+CGDCONT=1,\"IP\",\"S\"")), Answer::Error);
    ASSERT_TRUE(kr_test::wait_until([&] { return ctl.init_apn() != before; }));
    EXPECT_EQ(ctl.init_apn(), "internet.one.test,,,2,0");  // the table's first row
    EXPECT_EQ(stored(hub, kCgdcont, 1), "internet.one.test");
}

// Another SIM card while a socket client's command on a context waits for
// the modem: the reset comes after the command's answer, so no put back
// brings the old card's context back, and the old card's default APN leaves
// gprs_ex with it (only it, beside a group that is not the hub's). A refused
// first definition of context 1 afterwards leaves gprs_ex as it found it.
class PdpClientsSimChange : public ::testing::TestWithParam<bool> {};

TEST_P(PdpClientsSimChange, TheOldCardsContextsGoWhateverAClientDoes) {
    const bool other_group = GetParam();
    const std::string old_card = "89860000000000000017", new_card = "89860000000000000099";
    kr_test::HubOptions o = seeded_hub();
    o.before_start = [&](const std::string& root) {
        seed_store(root);
        std::ifstream usr(root + "/" + kUsr), ex(root + "/" + kGprsEx);
        std::stringstream u, e;
        u << usr.rdbuf();
        e << ex.rdbuf();
        write(root, kUsr, "[SIMCARD]\nlast_imsi=" + old_card + "\n\n" + u.str());
        if (other_group) write(root, kGprsEx, "[Other]\nKept=1\n\n" + e.str());
    };
    HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle());
    modemsim::Control ctl(hub.root());
    ASSERT_TRUE(ctl.set_state("cfun", "0"));
    modemsim::RuleOptions once;
    once.channel = "hub";
    once.times = 1;
    once.delay_ms = 1000;
    ctl.add_rule("AT+CCID", {"+CCID: " + new_card, "OK"}, once);
    once.delay_ms = 300;
    ctl.add_rule("AT+CGDCONT=3,\"IP\",\"S\"", {"ERROR"}, once);
    const uint64_t from = hub.modem().last_received();
    const kr_test::LogMark mark = hub.log_mark();
    ASSERT_TRUE(ctl.set_state("id.iccid", new_card));
    ASSERT_TRUE(hub.modem().wait_command_after("AT+CCID", from));
    kr_test::SockClient sock(hub.root());
    EXPECT_EQ(answer(sock.call("AT+CGDCONT=3,\"IP\",\"S\"")), Answer::Error);
    ASSERT_TRUE(hub.wait_log("another SIM card, usr.ini emptied", mark));
    const KeyFile other = key_file("[Other]\nKept=1\n\n[IMSI]\nIMSI=0\n");
    auto old_card_gone = [&](const std::string& when) {
        for (const auto& group : key_file(hub.read_file(kUsr)))
            EXPECT_EQ(group.first.find("PDP_CONTEXT_ID_GROUP"), std::string::npos)
                << group.first << when;
        EXPECT_EQ(std::filesystem::exists(hub.root() + "/" + kGprsEx), other_group) << when;
        if (other_group) {
            EXPECT_EQ(key_file(hub.read_file(kGprsEx)), other) << when;
        }
    };
    old_card_gone("");

    auto gprs_ex = [&] {
        return std::filesystem::exists(hub.root() + "/" + kGprsEx) ? hub.read_file(kGprsEx)
                                                                   : "(none)";
    };
    const std::string found = gprs_ex();
    ctl.add_rule("AT+CGDCONT=1,*", {"ERROR"}, once);
    EXPECT_EQ(answer(hub.command("AT+CGDCONT=1,\"IP\",\"X\"")), Answer::Error);
    EXPECT_EQ(gprs_ex(), found);  // byte for byte
    old_card_gone(", after a refused first context 1");

    const uint64_t restart = hub.modem().last_received();
    ASSERT_TRUE(hub.restart()) << hub.log();
    ASSERT_TRUE(hub.settle());
    for (const std::string& l : sent_after(ctl, restart))
        for (const char* value : {"apn1", "apn3", "apn5", "pwOLD", "\"S\"", "\"X\""})
            EXPECT_EQ(l.find(value), std::string::npos) << l;
    old_card_gone(", after a restart");
}

INSTANTIATE_TEST_SUITE_P(, PdpClientsSimChange, ::testing::Bool(), [](const auto& info) {
    return info.param ? "BesideAnotherGroup" : "HubGroupsOnly";
});

// Both clients save while the hub is killed (SIGKILL) at any moment of the
// two commands: after each restart the value stored and replayed is the one
// answered OK last (in the order the modem got them), or one whose answer
// the kill took; never one answered ERROR, never an older one. KR_STOP_LOOP
// sets the number of kills (12 by default).
TEST(PdpClientsKilled, WhatEachClientWasAnsweredOutlivesAKill) {
    const char* env = std::getenv("KR_STOP_LOOP");
    const int kills = env && std::atoi(env) > 0 ? std::atoi(env) : 12;
    HubRun hub(seeded_hub());
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle());
    modemsim::Control ctl(hub.root());
    std::mt19937 random(20261219);
    // each context's values after the last restart, by key and cid
    std::map<std::string, std::string> now;
    for (const SaveKind* k : kKinds)
        for (int cid : {1, 3}) now[k->key + std::to_string(cid)] = seeded(*k, cid);
    int answered[3] = {}, changed = 0;
    for (int i = 0; i < kills; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i));
        const SaveKind& k = *kKinds[i % 3];
        const int cid = (i / 3) % 2 ? 3 : 1;
        std::string& before = now[k.key + std::to_string(cid)];
        ASSERT_TRUE(ctl.set_state("cfun", "0"));
        kr_test::SockClient sock(hub.root());
        ASSERT_TRUE(sock.ok());
        const std::string h = k.prefix + std::string("H") + std::to_string(i),
                          s = k.prefix + std::string("S") + std::to_string(i);
        for (const std::string& v : {h, s}) {
            modemsim::RuleOptions o;
            o.channel = "hub";
            o.delay_ms = static_cast<int>(random() % 20);
            ctl.add_rule(fill(k.modem, cid, v), {random() % 2 ? "ERROR" : "OK"}, o);
        }
        const uint64_t from = hub.modem().last_received();
        const size_t out = hub.transcript().size();
        const bool host_first = random() % 2;
        if (!host_first) {
            ASSERT_TRUE(sock.send_command(fill(k.line, cid, s), 1));
        }
        hub.send(fill(k.line, cid, h) + "\r\n");
        if (host_first) {
            ASSERT_TRUE(sock.send_command(fill(k.line, cid, s), 1));
        }
        // the kill's moment: half of them within the two saves, half anywhere
        // up to well after both answers
        const unsigned span_us = i % 2 ? 60000 : 300000;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % span_us));
        ASSERT_NE(hub.signal_and_wait(SIGKILL, kr_test::kEventWaitMs), -1);
        const Answer ha = answer(hub.transcript().substr(out)),
                     sa = answer(sock.read_reply(1, 2000));
        answered[static_cast<int>(ha)]++;
        answered[static_cast<int>(sa)]++;
        // where each value came in the modem's order (-1: never sent)
        auto place = [&](const std::string& v) {
            int at = 0;
            for (const auto& l : ctl.transcript("hub")) {
                if (l.seq <= from) continue;
                if (modemsim::wildcard_match(fill(k.modem, cid, v), l.text)) return at;
                ++at;
            }
            return -1;
        };
        const int hp = place(h), sp = place(s);
        // the last one answered OK, else what was stored before
        std::string base = before;
        int base_place = -1;
        if (ha == Answer::Ok && hp > base_place) base = h, base_place = hp;
        if (sa == Answer::Ok && sp > base_place) base = s, base_place = sp;
        std::set<std::string> allowed = {base};
        if (ha == Answer::None && (hp < 0 || hp > base_place)) allowed.insert(h);
        if (sa == Answer::None && (sp < 0 || sp > base_place)) allowed.insert(s);

        ASSERT_TRUE(ctl.command("rule clear").ok);
        hub.modem().skip_received();
        ASSERT_TRUE(hub.restart()) << hub.log();
        ASSERT_TRUE(hub.settle()) << hub.log();
        const std::string got = stored(hub, k, cid);
        std::string allowed_text;
        for (const auto& v : allowed) allowed_text += " " + v;
        ASSERT_TRUE(allowed.count(got))
            << k.name << " cid " << cid << ": host " << h << " " << name(ha) << ", socket " << s
            << " " << name(sa) << "; stored " << got << ", allowed" << allowed_text;
        EXPECT_TRUE(hub.modem().wait_command(fill(k.replay, cid, got))) << got;
        if (cid == 1) {
            EXPECT_EQ(default_apn(hub, k), got);
        }
        changed += got != before;
        before = got;
    }
    std::printf("%d kills: answers OK %d, ERROR %d, none %d; %d changed the stored value\n", kills,
                answered[0], answered[1], answered[2], changed);
}

}  // namespace
