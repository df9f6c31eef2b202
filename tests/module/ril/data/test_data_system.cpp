// A data call through rild-host against the modem simulator: the initial attach
// defines the context, SETUP_DATA_CALL brings its interface up, the list shows
// it, DEACTIVATE_DATA_CALL takes it down.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "die_writing.h"
#include "property.h"
#include "rild_host_fixture.h"
#include "root_logs.h"

namespace {

using rtest::RildHostModemsim;

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool matches(const std::string& pattern, const std::string& text) {
    return modemsim::wildcard_match(pattern, text);
}

std::string prop(const char* key) {
    char v[PROP_VALUE_MAX];
    property_get(key, v, "<unset>");
    return v;
}

std::string sha256_hex(const std::string& s) {
    gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, s.c_str(), -1);
    std::string out = hex;
    g_free(hex);
    return out;
}

// The radio library's own folder of the stored credentials, in the test's root.
std::string secret_path(const char* file) {
    const char* root = std::getenv("DEVICE_ROOT");
    return std::string(root ? root : "") + "/var/run/kestrel/" + file;
}

// The stored form of a credential: the HMAC-SHA256 of its SHA-256 digest under
// the library's key ("" for none, and while there is no key).
std::string keyed_hex(const std::string& s) {
    std::string key = read_file(secret_path("attach.key"));
    if (s.empty() || key.empty()) return "";
    gchar* hex =
        g_compute_hmac_for_string(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(key.data()),
                                  key.size(), sha256_hex(s).c_str(), -1);
    std::string out = hex;
    g_free(hex);
    return out;
}

std::string cased(std::string s, int (*to)(int)) {
    for (char& c : s) c = static_cast<char>(to(static_cast<unsigned char>(c)));
    return s;
}

// Every form in which a log could show a credential: the text, its bytes as hex,
// its SHA-256 digest and its keyed digest (the stored form), all hex in either
// case.
std::vector<std::string> shown_forms(const std::string& secret) {
    std::string hex;
    for (unsigned char c : secret) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    std::string digest = sha256_hex(secret), keyed = keyed_hex(secret);
    return {secret,
            hex,
            cased(hex, ::toupper),
            digest,
            cased(digest, ::toupper),
            keyed,
            cased(keyed, ::toupper)};
}

// An initial-attach profile: its request, how the modem's read forms show cid 1
// with it (escaped as rild-host shows texts), and whether the store holds it.
struct AttachProfile {
    std::string apn, protocol, auth, user, password;
    std::string request() const {
        return "REQR 111 s:" + apn + " s:" + protocol + " i:" + auth + " s:" + user +
               " s:" + password;
    }
    std::string context() const {
        return "+CGDCONT: 1,\\\"" + protocol + "\\\",\\\"" + apn + "\\\",";
    }
    std::string credentials() const {
        return "+CGPCO: 0,\\\"" + user + "\\\",\\\"" + password + "\\\",1," + auth + "\\r";
    }
    bool stored() const {
        return prop("net.zor_cgdcont.apn") == apn && prop("net.zor_cgdcont.protocol") == protocol &&
               prop("net.zor_cgdcont.authtype") == auth &&
               read_file(secret_path("attach.credentials")) ==
                   (user.empty() && password.empty()
                        ? ""  // no file
                        : "user " + keyed_hex(user) + "\npassword " + keyed_hex(password) + "\n");
    }
};

// Which of two profiles the modem (cid 1's context and credentials) and the
// store hold: "A / A", "B / B", or what is mixed.
std::string profile_held(rtest::HostClient& client, const AttachProfile& a,
                         const AttachProfile& b) {
    std::string context = client.request("REQS 60 AT+CGDCONT?");
    std::string credentials = client.request("REQS 60 AT+CGPCO?");
    std::string modem = "mixed modem: " + context + " / " + credentials;
    for (const auto* p : {&a, &b})
        if (context.find(p->context()) != std::string::npos &&
            credentials.find(p->credentials()) != std::string::npos)
            modem = p == &a ? "A" : "B";
    std::string store = a.stored() ? "A" : b.stored() ? "B" : "mixed store";
    return modem + " / " + store;
}

TEST_F(RildHostModemsim, DataCallUpListedAndDown) {
    ASSERT_TRUE(state_is("4"));
    std::string power = client->request("REQI 23 1");
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", power)) << power;

    EXPECT_TRUE(matches("COMPLETE * 111 0 0 -",
                        client->request("REQR 111 s:internet s:IP i:0 s:\\e s:\\e")));
    EXPECT_TRUE(wait_pool_command("AT+CGDCONT=1,\"IP\",\"internet\",\"\",0,0"));

    // The new attach APN makes the modem detach and register again.
    EXPECT_TRUE(wait_pool_command("AT+SPREATTACH"));
    EXPECT_TRUE(rtest::eventually(
        [&] { return matches("COMPLETE * 21 0 * strs:\"1\",*", client->request("REQ 21")); }, 5000))
        << "PS registered";

    const std::string call =
        "{0,-1,1,1,\"IP\",\"veth0\",\"10.0.0.2\",\"10.0.0.250 10.0.0.251\",\"10.0.0.2\",\"\",1500}";
    std::string up = client->request("REQS 27 16 0 internet \\e \\e 0 IP");
    EXPECT_TRUE(matches("COMPLETE * 27 0 * calls:" + call, up)) << up;
    std::string ifc = read_file(rig->path("/run/rild/ifc.log"));
    EXPECT_NE(ifc.find("add_address veth0 10.0.0.2/32\nenable veth0\n"), std::string::npos) << ifc;

    std::string list = client->request("REQ 57");
    EXPECT_TRUE(matches("COMPLETE * 57 0 * calls:" + call, list)) << list;

    EXPECT_TRUE(matches("COMPLETE * 41 0 0 -", client->request("REQS 41 1")));
    EXPECT_TRUE(wait_pool_command("AT+CGACT=0,1"));
    ifc = read_file(rig->path("/run/rild/ifc.log"));
    EXPECT_NE(ifc.find("disable veth0\nclear_addresses veth0\n"), std::string::npos) << ifc;
    list = client->request("REQ 57");
    EXPECT_TRUE(matches("COMPLETE * 57 0 * calls:{*,1,0,*}", list)) << list;

    ASSERT_GE(rig->control().add_rule("AT+CGDATA=*", {"+CME ERROR: 33"}), 0);
    EXPECT_TRUE(
        matches("COMPLETE * 27 2 0 -", client->request("REQS 27 16 0 internet \\e \\e 0 IP")));
    EXPECT_TRUE(matches("COMPLETE * 56 0 4 ints:33", client->request("REQ 56")));
}

// rild-host killed in the middle of writing the result of a refused
// activation: the file keeps the result before it, whole; the next start
// writes its own past the temporary the killed one left.
TEST_F(RildHostModemsim, AStopInTheMiddleOfTheResultWriteLeavesTheLastResult) {
    std::filesystem::create_directories(rig->path("/var/run"));  // as on the device
    const std::string file = rig->path("/var/run/kzrndiserr");
    int refusal = -1;
    auto refused_dial = [&](const std::string& cause) {
        if (refusal >= 0) rig->control().remove_rule(refusal);
        refusal = rig->control().add_rule("AT+CGDATA=*", {"+CME ERROR: " + cause});
        ASSERT_GE(refusal, 0);
        ASSERT_TRUE(state_is("4"));
        ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
        ASSERT_TRUE(rtest::eventually([&] {
            return matches("COMPLETE * 21 0 * strs:\"1\",*", client->request("REQ 21"));
        })) << "PS registered";
        client->send("REQS 27 16 0 internet \\e \\e 0 IP");
    };
    ASSERT_NO_FATAL_FAILURE(refused_dial("33"));
    EXPECT_TRUE(matches("COMPLETE * 27 2 0 -", client->wait_line("COMPLETE ", 15000)));
    EXPECT_EQ(read_file(file), "5(33)\n");

    host.terminate(2000);
    ASSERT_NO_FATAL_FAILURE(start_host(kr_test::die_writing_env("kzrndiserr")));
    ASSERT_NO_FATAL_FAILURE(refused_dial("29"));
    common::RunResult end = host.wait(15000);
    ASSERT_EQ(end.status, common::RunStatus::Signaled) << "rild-host did not die in the write";
    EXPECT_EQ(end.signal, SIGKILL);
    EXPECT_EQ(read_file(file), "5(33)\n");

    ASSERT_NO_FATAL_FAILURE(start_host());
    ASSERT_NO_FATAL_FAILURE(refused_dial("29"));
    EXPECT_TRUE(matches("COMPLETE * 27 2 0 -", client->wait_line("COMPLETE ", 15000)));
    EXPECT_EQ(read_file(file), "5(29)\n");
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
}

// The attach profile is compared with the modem's and with the stored one as
// they stand: a profile with credentials re-attaches once, not on every repeat,
// and a repeat leaves a data call on cid 1 up; changed or removed credentials
// are stored and re-attach.
TEST_F(RildHostModemsim, InitialAttachReattachesOnlyForAChangedProfile) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    auto attach = [&](const std::string& credentials) {
        std::string r = client->request("REQR 111 s:internet s:IP " + credentials);
        EXPECT_TRUE(matches("COMPLETE * 111 0 0 -", r)) << credentials << ": " << r;
        return rig->control().state("reattach.count");
    };
    auto registered = [&] {
        return rtest::eventually(
            [&] { return matches("COMPLETE * 21 0 * strs:\"1\",*", client->request("REQ 21")); });
    };

    EXPECT_EQ(attach("i:1 s:user s:secret"), "1");
    EXPECT_EQ(attach("i:1 s:user s:secret"), "1") << "unchanged";

    // A data call on cid 1 without credentials: the modem's profile differs, the
    // stored one does not, and the call stays up.
    ASSERT_TRUE(registered());
    std::string up = client->request("REQS 27 16 0 internet \\e \\e 0 IP");
    ASSERT_TRUE(matches("COMPLETE * 27 0 * calls:{0,-1,1,1,*}", up)) << up;
    EXPECT_EQ(attach("i:1 s:user s:secret"), "1");
    std::string list = client->request("REQ 57");
    EXPECT_TRUE(matches("COMPLETE * 57 0 * calls:{0,-1,1,1,*}", list)) << list;
    EXPECT_TRUE(matches("COMPLETE * 41 0 0 -", client->request("REQS 41 1")));

    EXPECT_EQ(attach("i:1 s:user2 s:secret"), "2") << "another user";
    EXPECT_EQ(attach("i:1 s:user2 s:secret2"), "3") << "another password";
    EXPECT_EQ(attach("i:2 s:user2 s:secret2"), "4") << "another authentication";
    EXPECT_EQ(attach("i:0 s:\\e s:\\e"), "5") << "credentials removed";
    EXPECT_EQ(attach("i:0 s:\\e s:\\e"), "5") << "still none";
    EXPECT_EQ(attach("i:1 s:user2 s:secret2"), "6") << "the same credentials again";
}

// No user name or password of the attach and data-call paths reaches the log,
// as text, as hex or as the stored digest: not in the profile comparisons (the
// modem's and the stored one, digests), the profile and setup lines, the AT
// traces or the credentials the modem reads back.
TEST_F(RildHostModemsim, NoCredentialOrItsDigestReachesTheLog) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    auto registered = [&] {
        return rtest::eventually(
            [&] { return matches("COMPLETE * 21 0 * strs:\"1\",*", client->request("REQ 21")); });
    };
    std::string nulls;  // the words of the extended record that are no text
    for (int i = 0; i < 40; ++i) nulls += " s:\\0";
    struct Path {
        const char* what;
        std::string user, password;
        std::function<void(const std::string&, const std::string&)> run;
    };
    const std::vector<Path> paths = {
        {"initial attach, then the same again (stored digest compared)", "kr-attach-user7",
         "Att4ch-pw-s3cret",
         [&](const std::string& u, const std::string& p) {
             for (int i = 0; i < 2; ++i) {
                 std::string r = client->request("REQR 111 s:internet s:IP i:1 s:" + u + " s:" + p);
                 EXPECT_TRUE(matches("COMPLETE * 111 0 0 -", r)) << r;
             }
         }},
        {"data call", "kr-call-user3", "C4ll-pw-9qx",
         [&](const std::string& u, const std::string& p) {
             ASSERT_TRUE(registered());
             std::string r = client->request("REQS 27 16 0 internet " + u + " " + p + " 1 IP");
             EXPECT_TRUE(matches("COMPLETE * 27 0 * calls:{0,-1,1,1,*}", r)) << r;
             EXPECT_TRUE(matches("COMPLETE * 41 0 0 -", client->request("REQS 41 1")));
         }},
        {"data call on a given cid", "kr-spec-user5", "Sp3c-pw-k2w",
         [&](const std::string& u, const std::string& p) {
             std::string r = client->request("REQS 27 16 0 internet " + u + " " + p + " 1 IP 1");
             EXPECT_TRUE(matches("COMPLETE * 27 0 * calls:{0,-1,1,1,*}", r)) << r;
             EXPECT_TRUE(matches("COMPLETE * 41 0 0 -", client->request("REQS 41 1")));
         }},
        {"extended setup", "kr-ext-user8", "Ext-pw-7hz3",
         [&](const std::string& u, const std::string& p) {
             std::string r = client->request(
                 "REQR 4052 s:\\0 s:\\0 s:\\0 s:\\0 s:\\0 s:internet s:IP s:\\0 i:1 s:" + u +
                 " s:" + p + nulls + " s:\\e");
             EXPECT_TRUE(matches("COMPLETE * 4052 0 * calls:{0,-1,*,1,*}", r)) << r;
         }},
        {"IMS attach", "kr-ims-user4", "Ims-pw-6tb2",
         [&](const std::string& u, const std::string& p) {
             std::string r = client->request("REQR 2009 s:ims s:IPV4V6 i:1 s:" + u + " s:" + p);
             EXPECT_TRUE(matches("COMPLETE * 2009 0 0 -", r)) << r;
         }},
        {"refused data call", "kr-refused-user2", "R3fused-pw-m4",
         [&](const std::string& u, const std::string& p) {
             int rule = rig->control().add_rule("AT+CGDATA=*", {"+CME ERROR: 33"});
             ASSERT_GE(rule, 0);
             std::string r = client->request("REQS 27 16 0 internet " + u + " " + p + " 1 IP");
             EXPECT_TRUE(matches("COMPLETE * 27 2 0 -", r)) << r;
             rig->control().remove_rule(rule);
         }},
        {"initial attach while cid 1 is up (the modem's profile read back)", "kr-active-user6",
         "Act1ve-pw-r8n",
         [&](const std::string& u, const std::string& p) {
             ASSERT_TRUE(registered());
             std::string r = client->request("REQS 27 16 0 internet " + u + " " + p + " 1 IP 1");
             EXPECT_TRUE(matches("COMPLETE * 27 0 * calls:{0,-1,1,1,*}", r)) << r;
             r = client->request("REQR 111 s:internet s:IP i:1 s:" + u + " s:" + p);
             EXPECT_TRUE(matches("COMPLETE * 111 0 0 -", r)) << r;
             EXPECT_TRUE(matches("COMPLETE * 41 0 0 -", client->request("REQS 41 1")));
         }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.what);
        path.run(path.user, path.password);
    }
    // every line of those requests is written before the marker's
    ASSERT_TRUE(matches("COMPLETE * 60 0 *", client->request("REQS 60 AT+CGMI")));
    const std::string log_file = rig->path("/var/log/rild-host.log");
    std::string log;
    ASSERT_TRUE(rtest::eventually([&] {
        log = read_file(log_file + ".0") + read_file(log_file);
        return log.find("AT> AT+CGMI") != std::string::npos;
    }));
    log = kr_test::log_texts(log);
    EXPECT_NE(log.find("compareApnProfile ret"), std::string::npos) << "the comparisons ran";
    for (const Path& path : paths)
        for (const std::string& secret : {path.user, path.password})
            for (const std::string& shown : shown_forms(secret))
                EXPECT_EQ(log.find(shown), std::string::npos) << path.what << ": " << shown;
}

// Two SET_INITIAL_ATTACH_APN at once leave one profile whole, in the modem (cid
// 1's context and credentials) and in the store alike; a round of 20 pairs on
// one connection. A request for the profile the modem does not hold then
// re-attaches, and a profile the modem refuses fails and is not stored, so that
// it is pushed, stored and attached with once the modem takes it.
TEST_F(RildHostModemsim, OverlappingInitialAttachRequestsLeaveOneProfileEverywhere) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    const AttachProfile a{"internet", "IP", "1", "ua", "pa"},
        b{"other.net", "IPV6", "2", "ub", "pb"};
    auto held = [&] { return profile_held(*client, a, b); };
    std::string last;
    for (int round = 0; round < 20; ++round) {
        client->send(a.request());
        client->send(b.request());
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(matches("TOKEN * 111", client->wait_line("TOKEN ")));
            ASSERT_TRUE(matches("COMPLETE * 111 0 0 -", client->wait_line("COMPLETE ", 60000)))
                << "round " << round;
        }
        last = held();
        ASSERT_TRUE(last == "A / A" || last == "B / B") << "round " << round << ": " << last;
    }
    const AttachProfile& other = last == "A / A" ? b : a;
    std::string before = rig->control().state("reattach.count");
    ASSERT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(other.request())));
    EXPECT_EQ(std::stoi(rig->control().state("reattach.count")), std::stoi(before) + 1)
        << "the module attaches with the profile it now holds";
    const std::string now = &other == &a ? "A / A" : "B / B";
    EXPECT_EQ(held(), now);

    // Refused credentials: the store keeps the profile it had and nothing
    // re-attaches; the same request once the modem takes it stores and attaches.
    const AttachProfile& next = &other == &a ? b : a;
    before = rig->control().state("reattach.count");
    int refusal = rig->control().add_rule("AT+CGPCO=0,*", {"+CME ERROR: 4"});
    ASSERT_GE(refusal, 0);
    ASSERT_TRUE(matches("COMPLETE * 111 2 0 -", client->request(next.request())));
    EXPECT_EQ(rig->control().state("reattach.count"), before);
    EXPECT_EQ(held(), now);
    rig->control().remove_rule(refusal);
    ASSERT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(next.request())));
    EXPECT_EQ(std::stoi(rig->control().state("reattach.count")), std::stoi(before) + 1);
    EXPECT_EQ(held(), &next == &a ? "A / A" : "B / B");
}

// A user name or password that differs from the modem's only in case is another
// credential: it is sent to the modem and stored, while a data call on cid 1
// has the modem's profile read and compared.
TEST_F(RildHostModemsim, ACredentialThatDiffersOnlyInCaseIsSentAndStored) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    AttachProfile held{"internet", "IP", "1", "ua", "secret"};
    ASSERT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(held.request())));
    struct Case {
        const char* what;
        std::string user, password;
    } cases[] = {{"password", "ua", "SECRET"}, {"user name", "UA", "SECRET"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(rtest::eventually([&] {
            return matches("COMPLETE * 21 0 * strs:\"1\",*", client->request("REQ 21"));
        })) << "PS registered";
        // cid 1 up with the modem holding the stored profile
        std::string up =
            client->request("REQS 27 16 0 internet " + held.user + " " + held.password + " 1 IP 1");
        ASSERT_TRUE(matches("COMPLETE * 27 0 * calls:{0,-1,1,1,*}", up)) << up;
        std::string before = rig->control().state("reattach.count");
        AttachProfile next = held;
        next.user = c.user;
        next.password = c.password;
        ASSERT_TRUE(rig->control().clear_transcript());
        EXPECT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(next.request())));
        EXPECT_TRUE(wait_pool_command("AT+CGPCO=0,\"" + c.user + "\",\"" + c.password + "\",1,1"));
        EXPECT_EQ(profile_held(*client, next, held), "A / A");
        EXPECT_EQ(std::stoi(rig->control().state("reattach.count")), std::stoi(before) + 1);
        client->request("REQS 41 1");
        held = next;
    }
}

// A profile the modem refuses in part (its context, or its credentials once the
// context is taken) leaves the modem with the profile it held, stores nothing,
// re-attaches with nothing, and fails.
TEST_F(RildHostModemsim, AProfileTheModemRefusesLeavesItAsItWasAndFails) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    const AttachProfile a{"internet", "IP", "1", "ua", "pa"};
    // the simulator takes credentials up to 64 characters
    const AttachProfile b{"other.net", "IPV6", "2", "ub", std::string(65, 'p')};
    const AttachProfile c{"third.net", "IPV4V6", "1", "uc", "pc"};
    struct Case {
        const char* what;
        const AttachProfile& refused;
        std::string rule;  // a refusal of the simulator's own, or this rule's
        bool defined;      // cid 1 is defined before
    } cases[] = {
        {"credentials refused", b, "", true},
        {"context refused", c, "AT+CGDCONT=1,*", true},
        {"credentials refused, cid 1 undefined before", b, "", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(a.request())));
        if (!k.defined) {
            ASSERT_TRUE(matches("COMPLETE * 60 0 *", client->request("REQS 60 AT+CGDCONT=1")));
        }
        int rule = -1;
        if (!k.rule.empty()) {
            rule = rig->control().add_rule(k.rule, {"+CME ERROR: 4"});
            ASSERT_GE(rule, 0);
        }
        std::string before = rig->control().state("reattach.count");
        ASSERT_TRUE(rig->control().clear_transcript());
        EXPECT_TRUE(matches("COMPLETE * 111 2 0 -", client->request(k.refused.request())));
        if (rule >= 0) rig->control().remove_rule(rule);
        EXPECT_EQ(rig->control().state("reattach.count"), before);
        EXPECT_TRUE(a.stored());
        std::string context = client->request("REQS 60 AT+CGDCONT?");
        std::string credentials = client->request("REQS 60 AT+CGPCO?");
        if (k.defined) {
            EXPECT_NE(context.find(a.context()), std::string::npos) << context;
        } else {
            EXPECT_EQ(context.find("+CGDCONT: 1,"), std::string::npos) << context;
        }
        EXPECT_NE(credentials.find(a.credentials()), std::string::npos) << credentials;
        if (k.rule.empty()) {
            EXPECT_TRUE(wait_pool_command("AT+CGDCONT=1,\"IPV6\",\"other.net\"*"))
                << "the context was taken before the credentials";
        } else {
            for (const char* ch : {"lte1", "lte2", "lte3"})
                for (const auto& l : rig->control().transcript(ch))
                    EXPECT_NE(l.text.rfind("AT+CGPCO=", 0), 0u) << "credentials sent: " << l.text;
        }
    }
}

// An extended setup on cid 1 beside a SET_INITIAL_ATTACH_APN, sent at once on
// one connection: the call comes up on its own profile whole, never on its APN
// with the other request's credentials; a bounded loop of 20 rounds.
TEST_F(RildHostModemsim, AnExtendedSetupBesideAnInitialAttachKeepsItsProfileWhole) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    const AttachProfile a{"internet", "IP", "1", "ua", "pa"},
        b{"other.net", "IPV6", "2", "ub", "pb"};
    std::string nulls;
    for (int i = 0; i < 40; ++i) nulls += " s:\\0";
    const std::string setup = "REQR 4052 s:\\0 s:\\0 s:\\0 s:\\0 s:\\0 s:" + a.apn +
                              " s:" + a.protocol + " s:\\0 i:" + a.auth + " s:" + a.user +
                              " s:" + a.password + nulls + " s:\\e";
    // stored first, so that no round re-attaches under the call
    ASSERT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(b.request())));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(rtest::eventually([&] {
            return matches("COMPLETE * 21 0 * strs:\"1\",*", client->request("REQ 21"));
        })) << "PS registered";
        client->send(setup);
        client->send(b.request());
        std::string call, attach;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(matches("TOKEN *", client->wait_line("TOKEN ")));
            std::string done = client->wait_line("COMPLETE ", 60000);
            (matches("COMPLETE * 4052 *", done) ? call : attach) = done;
        }
        ASSERT_TRUE(matches("COMPLETE * 4052 0 * calls:{0,-1,1,1,*}", call)) << call;
        std::string context = client->request("REQS 60 AT+CGDCONT?");
        std::string credentials = client->request("REQS 60 AT+CGPCO?");
        EXPECT_NE(context.find(a.context()), std::string::npos) << context;
        EXPECT_NE(credentials.find(a.credentials()), std::string::npos) << credentials;
        // the attach ran before the call (stored) or beside it on the active cid 1
        // the modem refuses to define again (failed, nothing stored)
        if (matches("COMPLETE * 111 0 0 -", attach)) {
            EXPECT_TRUE(b.stored());
        } else {
            EXPECT_TRUE(matches("COMPLETE * 111 2 0 -", attach)) << attach;
        }
        ASSERT_TRUE(matches("COMPLETE * 41 0 0 -", client->request("REQS 41 1")));
    }
}

// A stop after the re-attach command has gone and before the new profile is
// stored leaves the old one stored, so that the next request for the new one
// re-attaches again.
TEST_F(RildHostModemsim, AStopAfterTheReattachCommandLeavesTheNextRequestToReattach) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    const AttachProfile a{"internet", "IP", "1", "ua", "pa"},
        b{"other.net", "IPV6", "2", "ub", "pb"};
    ASSERT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(a.request())));
    ASSERT_TRUE(a.stored());
    modemsim::RuleOptions once;
    once.times = 1;
    ASSERT_GE(rig->control().add_silent_rule("AT+SPREATTACH", once), 0);
    ASSERT_TRUE(rig->control().clear_transcript());
    client->send(b.request());
    ASSERT_TRUE(wait_pool_command("AT+SPREATTACH", 15000));
    EXPECT_TRUE(a.stored()) << "stored before the re-attach has been answered";
    ASSERT_EQ(kill(host.pid(), SIGKILL), 0);
    common::RunResult end = host.wait(15000);
    ASSERT_EQ(end.status, common::RunStatus::Signaled);
    EXPECT_TRUE(a.stored());

    ASSERT_NO_FATAL_FAILURE(start_host());
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    std::string before = rig->control().state("reattach.count");
    ASSERT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(b.request())));
    EXPECT_EQ(std::stoi(rig->control().state("reattach.count")), std::stoi(before) + 1);
    EXPECT_TRUE(b.stored());
}

// A setup that fails on an answer that brings no cause of its own (the modem
// busy to the last try, a cid it cannot use, IPv4 only and then busy on the
// IPv4 retry) reports this setup's cause, unspecified, not the cause an earlier
// failed setup left: the general run, a given cid and the extended setup.
TEST_F(RildHostModemsim, ABusyModemToTheLastTryGivesThisSetupsCause) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    ASSERT_TRUE(rtest::eventually(
        [&] { return matches("COMPLETE * 21 0 * strs:\"1\",*", client->request("REQ 21")); }));
    std::string nulls;
    for (int i = 0; i < 40; ++i) nulls += " s:\\0";
    auto extended = [&](const std::string& type) {
        return "REQR 4052 s:\\0 s:\\0 s:\\0 s:\\0 s:\\0 s:internet s:" + type +
               " s:\\0 i:0 s:\\e s:\\e" + nulls + " s:\\e";
    };
    using Answers = std::vector<std::pair<std::string, int>>;  // in the order given, times
    const Answers busy{{"+CME ERROR: 288", 6}};
    const Answers ipv4ThenBusy{{"+CME ERROR: 128", 1}, {"+CME ERROR: 288", 1}};
    struct Case {
        const char* what;
        std::string request, cgdata;
        bool record;  // the failure carries a data-call record with the cause
        Answers answers;
    } cases[] = {
        {"general run", "REQS 27 16 0 internet \\e \\e 0 IP", "AT+CGDATA=\"M-ETHER\",1", false,
         busy},
        {"general run, IPv4 only, then busy", "REQS 27 16 0 internet \\e \\e 0 IPV4V6",
         "AT+CGDATA=\"M-ETHER\",1", false, ipv4ThenBusy},
        {"given cid", "REQS 27 16 0 internet \\e \\e 0 IP 3", "AT+CGDATA=\"M-ETHER\",3", false,
         busy},
        {"given cid, IPv4 only",
         "REQS 27 16 0 internet \\e \\e 0 IPV4V6 3",
         "AT+CGDATA=\"M-ETHER\",3",
         false,
         {{"+CME ERROR: 128", 1}}},
        {"given cid, unusable",
         "REQS 27 16 0 internet \\e \\e 0 IP 3",
         "AT+CGDATA=\"M-ETHER\",3",
         false,
         {{"+CME ERROR: 253", 1}}},
        {"extended setup", extended("IP"), "AT+CGDATA=\"M-ETHER\",1", true, busy},
        {"extended setup, IPv4 only, then busy", extended("IPV4V6"), "AT+CGDATA=\"M-ETHER\",1",
         true, ipv4ThenBusy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [answers, cause] : {std::make_pair(Answers{{"+CME ERROR: 8", 1}}, "8"),
                                             std::make_pair(c.answers, "65535")}) {
            // the rule added last answers first
            for (auto a = answers.rbegin(); a != answers.rend(); ++a) {
                modemsim::RuleOptions limited;
                limited.times = a->second;
                ASSERT_GE(rig->control().add_rule(c.cgdata, {a->first}, limited), 0);
            }
            std::string r = client->request(c.request);
            std::string id = c.record ? "4052" : "27";
            EXPECT_TRUE(matches("COMPLETE * " + id + " 2 *", r)) << cause << ": " << r;
            if (c.record) {
                EXPECT_TRUE(matches("* calls:{" + std::string(cause) + ",-1,*", r)) << r;
            }
            std::string last = client->request("REQ 56");
            EXPECT_TRUE(matches("COMPLETE * 56 0 4 ints:" + std::string(cause), last))
                << cause << ": " << last;
            ASSERT_TRUE(rig->control().clear_rules());
        }
    }
}

// A setup run that has not failed leaves the cause of the failure before it,
// whether LAST_DATA_CALL_FAIL_CAUSE asks in the middle of the run (as a host
// that starts its next setup at once does) or after it, and whether or not a
// second context of the run was refused.
TEST_F(RildHostModemsim, ASetupThatHasNotFailedLeavesTheLastCause) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    ASSERT_TRUE(rtest::eventually(
        [&] { return matches("COMPLETE * 21 0 * strs:\"1\",*", client->request("REQ 21")); }));
    struct Case {
        const char* what;
        std::string type;
        std::string refused;  // a command of the run refused with CME 29
    } cases[] = {
        {"one context", "IP", ""},
        {"its second context refused", "IPV4+IPV6", "AT+CGDATA=\"M-ETHER\",2"},
    };
    for (const char* define :
         {"AT+CGDCONT=1,\"IP\",\"internet\"", "AT+CGDCONT=2,\"IPV6\",\"internet\""})
        ASSERT_TRUE(
            matches("COMPLETE * 60 0 *", client->request(std::string("REQS 60 ") + define)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        modemsim::RuleOptions once;
        once.times = 1;
        ASSERT_GE(rig->control().add_rule("AT+CGDATA=*", {"+CME ERROR: 33"}, once), 0);
        ASSERT_TRUE(
            matches("COMPLETE * 27 2 0 -", client->request("REQS 27 16 0 internet \\e \\e 0 IP")));
        ASSERT_TRUE(matches("COMPLETE * 56 0 4 ints:33", client->request("REQ 56")));

        // the next run held at its QoS command until the check in its middle
        modemsim::RuleOptions held = once;
        held.hold = true;
        int hold = rig->control().add_rule("AT+CGEQREQ=1,*", {"OK"}, held);
        ASSERT_GE(hold, 0);
        if (!c.refused.empty()) {
            ASSERT_GE(rig->control().add_rule(c.refused, {"+CME ERROR: 29"}, once), 0);
        }
        ASSERT_TRUE(rig->control().clear_transcript());
        client->send("REQS 27 16 0 internet \\e \\e 0 " + c.type);
        ASSERT_TRUE(matches("TOKEN * 27", client->wait_line("TOKEN ")));
        ASSERT_TRUE(wait_pool_command("AT+CGEQREQ=1,*", 15000));
        EXPECT_TRUE(matches("COMPLETE * 56 0 4 ints:33", client->request("REQ 56")))
            << "in the middle of the run";
        EXPECT_EQ(client->wait_line("COMPLETE ", 0), "") << "the run was still held";
        ASSERT_TRUE(rig->control().release_rule(hold));
        std::string up = client->wait_line("COMPLETE ", 60000);
        EXPECT_TRUE(matches("COMPLETE * 27 0 * calls:{0,-1,1,1,*}", up)) << up;
        if (!c.refused.empty()) {
            EXPECT_TRUE(wait_pool_command(c.refused));
        }
        EXPECT_TRUE(matches("COMPLETE * 56 0 4 ints:33", client->request("REQ 56")))
            << "after the run";
        for (const char* cid : {"1", "2"}) client->request(std::string("REQS 41 ") + cid);
        ASSERT_TRUE(rig->control().clear_rules());
    }
}

// A host's SETUP_DATA_CALL uses the contexts the modem holds: one that holds
// its APN as it is, else an undefined one or one without an APN (as the hub
// defines them at start) defined for it. A context that holds another APN (cid
// 1 the initial attach's, another one an AT client's through the hub) is never
// defined again: the run passes it by, and with none left, or with such a cid
// asked by number, the request fails with cause 27 (missing or unknown APN)
// rather than a retryable 65535. The cases run in turn, each on what the one
// before left.
TEST_F(RildHostModemsim, AHostSetupUsesTheContextsTheModemHolds) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    auto registered = [&] {
        return rtest::eventually(
            [&] { return matches("COMPLETE * 21 0 * strs:\"1\",*", client->request("REQ 21")); });
    };
    auto defined = [&](int cid, const std::string& type, const std::string& apn) {
        std::string all = client->request("REQS 60 AT+CGDCONT?");
        return all.find("+CGDCONT: " + std::to_string(cid) + ",\\\"" + type + "\\\",\\\"" + apn +
                        "\\\",") != std::string::npos;
    };
    auto sent = [&](const std::string& pattern) {
        for (const char* ch : {"lte1", "lte2", "lte3"})
            for (const std::string& l : commands(ch))
                if (matches(pattern, l)) return true;
        return false;
    };
    ASSERT_TRUE(registered());
    std::string up = client->request("REQS 27 16 0 internet \\e \\e 0 IP");
    EXPECT_TRUE(matches("COMPLETE * 27 0 * calls:{0,-1,1,1,*}", up)) << "nothing defined: " << up;
    EXPECT_TRUE(defined(1, "IP", "internet"));
    client->request("REQS 41 1");
    ASSERT_TRUE(matches("COMPLETE * 111 0 0 -",
                        client->request("REQR 111 s:corp.apn s:IP i:0 s:\\e s:\\e")));
    ASSERT_TRUE(registered());

    struct Definition {
        int cid;
        std::string type, apn;
    };
    const std::string internet = "REQS 27 16 0 internet \\e \\e 0 IP";
    struct Case {
        const char* what;
        std::vector<Definition> before;  // defined first, as an AT client does through the hub
        std::string request;
        int cid;  // the call's, 0 for a failure with cause 27
        std::vector<Definition> after;
        std::vector<std::string> unsent;
    } cases[] = {
        {"beside the attach",
         {},
         internet,
         2,
         {{1, "IP", "corp.apn"}, {2, "IP", "internet"}},
         {"AT+CGDCONT=1,*", "AT+CGACT=0,1"}},
        {"the attach's APN", {}, "REQS 27 16 0 corp.apn \\e \\e 0 IP", 1, {}, {"AT+CGDCONT=*"}},
        {"an AT client's context",
         {{2, "IP", "corp2.apn"}},
         internet,
         3,
         {{2, "IP", "corp2.apn"}, {3, "IP", "internet"}},
         {"AT+CGDCONT=2,*"}},
        {"a context without APN", {{3, "IPV4V6", ""}}, internet, 3, {{3, "IP", "internet"}}, {}},
        {"a cid by number that holds another APN",
         {},
         internet + " 2",
         0,
         {{2, "IP", "corp2.apn"}},
         {"AT+CGDCONT=*", "AT+CGDATA=*"}},
        {"none left",
         {{3, "IP", "c3.apn"}, {4, "IP", "c4.apn"}, {5, "IP", "c5.apn"}, {6, "IP", "c6.apn"}},
         internet,
         0,
         {{1, "IP", "corp.apn"}, {2, "IP", "corp2.apn"}, {6, "IP", "c6.apn"}},
         {"AT+CGDCONT=*", "AT+CGDATA=*"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Definition& d : c.before)
            ASSERT_TRUE(matches("COMPLETE * 60 0 *",
                                client->request("REQS 60 AT+CGDCONT=" + std::to_string(d.cid) +
                                                ",\"" + d.type + "\",\"" + d.apn + "\"")));
        ASSERT_TRUE(rig->control().clear_transcript());
        up = client->request(c.request);
        if (c.cid > 0) {
            EXPECT_TRUE(
                matches("COMPLETE * 27 0 * calls:{0,-1," + std::to_string(c.cid) + ",1,*}", up))
                << up;
        } else {
            EXPECT_TRUE(matches("COMPLETE * 27 2 0 -", up)) << up;
            EXPECT_TRUE(matches("COMPLETE * 56 0 4 ints:27", client->request("REQ 56")));
        }
        for (const Definition& d : c.after) EXPECT_TRUE(defined(d.cid, d.type, d.apn)) << d.cid;
        for (const std::string& u : c.unsent) EXPECT_FALSE(sent(u)) << u;
        if (c.cid > 0) client->request("REQS 41 " + std::to_string(c.cid));
    }
}

// An IPV4V6 context serves an IP request on its APN, whichever reader asks: a
// host's setup on the context the initial attach defined (the general run and
// the cid given by number), the default-PDN pass and the extended setup on
// that PDN once it is up (taken over as it is: neither taken down nor defined
// again).
TEST_F(RildHostModemsim, AnIpv4v6ContextServesAnIpRequestOnItsApn) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    ASSERT_TRUE(matches("COMPLETE * 111 0 0 -",
                        client->request("REQR 111 s:internet s:IPV4V6 i:0 s:\\e s:\\e")));
    ASSERT_TRUE(rtest::eventually(
        [&] { return matches("COMPLETE * 21 0 * strs:\"1\",*", client->request("REQ 21")); }));
    std::string nulls;
    for (int i = 0; i < 40; ++i) nulls += " s:\\0";
    struct Case {
        const char* what;
        bool pdnUp;  // cid 1 is up in the modem, its slot free in the library
        std::string request;
        std::vector<std::string> unsent;
    } cases[] = {
        {"general run", false, "REQS 27 16 0 internet \\e \\e 0 IP", {"AT+CGDCONT=*"}},
        {"cid 1 by number", false, "REQS 27 16 0 internet \\e \\e 0 IP 1", {"AT+CGDCONT=*"}},
        {"default PDN",
         true,
         "REQS 27 16 0 internet \\e \\e 0 IP",
         {"AT+CGDCONT=*", "AT+CGACT=0,1"}},
        {"extended setup",
         true,
         "REQR 4052 s:\\0 s:\\0 s:\\0 s:\\0 s:\\0 s:internet s:IP s:\\0 i:0 s:\\e s:\\e" + nulls +
             " s:\\e",
         {"AT+CGDCONT=*", "AT+CGACT=0,1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.pdnUp) {
            modemsim::Reply up = rig->control().command("pdp activate 1");
            ASSERT_TRUE(up.ok) << up.value;
        }
        ASSERT_TRUE(rig->control().clear_transcript());
        std::string r = client->request(c.request);
        EXPECT_TRUE(matches("COMPLETE * 0 * calls:{0,-1,1,1,*}", r)) << r;
        for (const char* ch : {"lte1", "lte2", "lte3"})
            for (const std::string& l : commands(ch))
                for (const std::string& unsent : c.unsent) EXPECT_FALSE(matches(unsent, l)) << l;
        client->request("REQS 41 1");
    }
    std::string all = client->request("REQS 60 AT+CGDCONT?");
    EXPECT_NE(all.find("+CGDCONT: 1,\\\"IPV4V6\\\",\\\"internet\\\","), std::string::npos) << all;
}

// The IMS and emergency APNs sent again while their PDN is up succeed: the
// context already holds them and is not defined again (which the modem would
// refuse); another APN for it then fails, as the modem refuses it.
TEST_F(RildHostModemsim, AnImsOrEmergencyApnSentAgainWhileItsPdnIsUpSucceeds) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    ASSERT_TRUE(rtest::eventually(
        [&] { return matches("COMPLETE * 21 0 * strs:\"1\",*", client->request("REQ 21")); }));
    struct Case {
        const char* id;
        const char* cid;
        const char* apn;
    } cases[] = {{"2009", "11", "ims"}, {"2019", "9", "sos"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string id = c.id, cid = c.cid;
        const std::string request = "REQR " + id + " s:" + c.apn + " s:IPV4V6 i:0 s:\\e s:\\e";
        ASSERT_TRUE(matches("COMPLETE * " + id + " 0 0 -", client->request(request)));
        modemsim::Reply up = rig->control().command("pdp activate " + cid);
        ASSERT_TRUE(up.ok) << up.value;
        ASSERT_TRUE(rig->control().clear_transcript());
        std::string again = client->request(request);
        EXPECT_TRUE(matches("COMPLETE * " + id + " 0 0 -", again)) << again;
        EXPECT_TRUE(wait_pool_command("AT+CGPCO=0,\"\",\"\"," + cid + ",0"));
        for (const char* ch : {"lte1", "lte2", "lte3"})
            for (const std::string& l : commands(ch))
                EXPECT_FALSE(matches("AT+CGDCONT=" + cid + ",*", l)) << l;
        std::string other = client->request("REQR " + id + " s:other.apn s:IPV4V6 i:0 s:\\e s:\\e");
        EXPECT_TRUE(matches("COMPLETE * " + id + " 2 0 -", other)) << other;
        std::string all = client->request("REQS 60 AT+CGDCONT?");
        EXPECT_NE(all.find("+CGDCONT: " + cid + ",\\\"IPV4V6\\\",\\\"" + c.apn + "\\\","),
                  std::string::npos)
            << all;
    }
}

// The other requests that define an APN answer what the modem took: an IMS APN
// longer than 100 characters, an emergency APN the modem refuses, and an extended
// setup whose definition is refused (it does not come up on the context's
// earlier APN).
TEST_F(RildHostModemsim, AnApnTheModemDoesNotTakeFailsItsRequest) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    ASSERT_TRUE(rtest::eventually(
        [&] { return matches("COMPLETE * 21 0 * strs:\"1\",*", client->request("REQ 21")); }));
    ASSERT_TRUE(matches("COMPLETE * 60 0 *",
                        client->request("REQS 60 AT+CGDCONT=1,\"IP\",\"earlier.apn\"")));
    std::string nulls;
    for (int i = 0; i < 40; ++i) nulls += " s:\\0";
    struct Case {
        const char* what;
        std::string request, refused, answer, unsent;
    } cases[] = {
        {"IMS APN of 101 characters",
         "REQR 2009 s:" + std::string(101, 'i') + " s:IP i:0 s:\\e s:\\e", "",
         "COMPLETE * 2009 2 0 -", "AT+CGDCONT=11,*"},
        {"emergency APN refused", "REQR 2019 s:sos s:IP i:0 s:\\e s:\\e", "AT+CGDCONT=9,*",
         "COMPLETE * 2019 2 0 -", "AT+CGPCO=*"},
        {"extended setup, its definition refused",
         "REQR 4052 s:\\0 s:\\0 s:\\0 s:\\0 s:\\0 s:internet s:IP s:\\0 i:0 s:\\e s:\\e" + nulls +
             " s:\\e",
         "AT+CGDCONT=1,\"IP\",\"internet\"*", "COMPLETE * 4052 2 * calls:{65535,-1,*",
         "AT+CGDATA=*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int rule = -1;
        if (!c.refused.empty()) {
            rule = rig->control().add_rule(c.refused, {"+CME ERROR: 4"});
            ASSERT_GE(rule, 0);
        }
        ASSERT_TRUE(rig->control().clear_transcript());
        std::string r = client->request(c.request);
        EXPECT_TRUE(matches(c.answer, r)) << r;
        for (const char* ch : {"lte1", "lte2", "lte3"})
            for (const std::string& l : commands(ch)) EXPECT_FALSE(matches(c.unsent, l)) << l;
        if (rule >= 0) rig->control().remove_rule(rule);
    }
}

// A re-attach the modem refuses fails the request and stores nothing, so that
// the same request again re-attaches; the re-attach request itself answers what
// the modem did.
TEST_F(RildHostModemsim, ARefusedReattachFailsAndStaysDue) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    const AttachProfile c{"ccc.apn", "IP", "1", "uc", "pc"}, d{"ddd.apn", "IP", "1", "ud", "pd"};
    ASSERT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(c.request())));
    ASSERT_EQ(prop("net.zor_cgdcont.apn"), c.apn);
    modemsim::RuleOptions once;
    once.times = 1;
    int before = std::stoi(rig->control().state("reattach.count"));
    ASSERT_GE(rig->control().add_rule("AT+SPREATTACH", {"ERROR"}, once), 0);
    EXPECT_TRUE(matches("COMPLETE * 111 2 0 -", client->request(d.request())));
    EXPECT_EQ(std::stoi(rig->control().state("reattach.count")), before);
    EXPECT_EQ(prop("net.zor_cgdcont.apn"), c.apn);
    EXPECT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(d.request())));
    EXPECT_EQ(std::stoi(rig->control().state("reattach.count")), before + 1) << "still due";
    EXPECT_EQ(prop("net.zor_cgdcont.apn"), d.apn);
    EXPECT_TRUE(d.stored());

    ASSERT_GE(rig->control().add_rule("AT+SPREATTACH", {"ERROR"}, once), 0);
    EXPECT_TRUE(matches("COMPLETE * 4039 2 0 -", client->request("REQ 4039")));
    EXPECT_TRUE(matches("COMPLETE * 4039 0 0 -", client->request("REQ 4039")));
}

// An initial-attach APN up to 100 characters (the longest TS 23.003 allows is
// 99, a length octet before its first label making 100) is defined as asked,
// for every PDP type; one too long for the property store is stored in a form
// that compares as the APN does, so that the same APN again (in other case) is
// quiet. A longer one fails, defines nothing and re-attaches with nothing.
TEST_F(RildHostModemsim, AnApnUpTo100CharactersIsDefinedAndStoredOrTheRequestFails) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    auto apn_of = [](size_t n) {  // labels of nine letters
        std::string apn;
        for (size_t i = 0; i < n; ++i)
            apn += i % 10 == 9 && i + 1 < n ? '.' : static_cast<char>('a' + i % 7);
        return apn;
    };
    struct Case {
        size_t length;
        std::string type;
        bool defined;
    } cases[] = {{91, "IP", true},      {92, "IP", true},     {95, "IPV6", true},
                 {96, "IPV4V6", true},  {99, "IPV4V6", true}, {100, "IP", true},
                 {100, "IPV4V6", true}, {101, "IP", false}};
    const AttachProfile reset{"reset.apn", "IP", "0", "", ""};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " " + c.type);
        ASSERT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(reset.request())));
        const AttachProfile asked{apn_of(c.length), c.type, "0", "", ""};
        AttachProfile again = asked;
        again.apn = cased(asked.apn, ::toupper);
        int before = std::stoi(rig->control().state("reattach.count"));
        std::string first = client->request(asked.request());
        std::string second = client->request(again.request());
        std::string context = client->request("REQS 60 AT+CGDCONT?");
        if (c.defined) {
            EXPECT_TRUE(matches("COMPLETE * 111 0 0 -", first)) << first;
            EXPECT_TRUE(matches("COMPLETE * 111 0 0 -", second)) << second;
            EXPECT_EQ(std::stoi(rig->control().state("reattach.count")), before + 1);
            EXPECT_NE(context.find(again.context()), std::string::npos) << context;
        } else {
            EXPECT_TRUE(matches("COMPLETE * 111 2 0 -", first)) << first;
            EXPECT_TRUE(matches("COMPLETE * 111 2 0 -", second)) << second;
            EXPECT_EQ(std::stoi(rig->control().state("reattach.count")), before);
            EXPECT_NE(context.find(reset.context()), std::string::npos) << context;
            EXPECT_EQ(prop("net.zor_cgdcont.apn"), reset.apn);
        }
    }
}

// The stored credentials are keyed digests in files no other user can read,
// not properties; the comparison with them still finds a repeat (also after a
// restart of the library) and a changed password.
TEST_F(RildHostModemsim, StoredCredentialsAreKeyedAndReadableByTheLibraryAlone) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    const AttachProfile a{"internet", "IP", "1", "kr-user", "pw1"};
    ASSERT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(a.request())));
    EXPECT_TRUE(a.stored());
    EXPECT_EQ(read_file(secret_path("attach.key")).size(), 32u);
    auto mode = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    };
    EXPECT_EQ(mode(secret_path("")), 0700);
    EXPECT_EQ(mode(secret_path("attach.key")), 0600);
    EXPECT_EQ(mode(secret_path("attach.credentials")), 0600);
    for (const char* dir : {"/run/property", "/data/property"}) {
        if (!std::filesystem::exists(rig->path(dir))) continue;
        for (const auto& e : std::filesystem::directory_iterator(rig->path(dir)))
            for (const std::string& shown : {a.user, a.password, sha256_hex(a.password)})
                EXPECT_EQ(read_file(e.path()).find(shown), std::string::npos) << e.path();
    }

    std::string before = rig->control().state("reattach.count");
    ASSERT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(a.request())));
    EXPECT_EQ(rig->control().state("reattach.count"), before) << "the same profile";
    host.terminate(2000);
    ASSERT_NO_FATAL_FAILURE(start_host());
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    ASSERT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(a.request())));
    EXPECT_EQ(rig->control().state("reattach.count"), before) << "the same, once restarted";
    AttachProfile b = a;
    b.password = "pw2";
    ASSERT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(b.request())));
    EXPECT_EQ(std::stoi(rig->control().state("reattach.count")), std::stoi(before) + 1);
    EXPECT_TRUE(b.stored());
}

// Where the library's folder cannot be made, the key and the digests are kept
// for the process: the same profile again is quiet, with or without
// credentials, and nothing is logged as lost.
TEST_F(RildHostModemsim, WithoutItsFolderTheLibraryKeepsTheKeyAndAProfileRepeatIsQuiet) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    std::filesystem::create_directories(rig->path("/var/run"));
    std::ofstream(rig->path("/var/run/kestrel")).put('x');
    const AttachProfile profiles[] = {{"internet", "IP", "1", "kr-user", "pw1"},
                                      {"plain.apn", "IP", "0", "", ""}};
    for (const AttachProfile& a : profiles) {
        SCOPED_TRACE(a.apn);
        int before = std::stoi(rig->control().state("reattach.count"));
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(a.request())));
        EXPECT_EQ(std::stoi(rig->control().state("reattach.count")), before + 1);
        EXPECT_EQ(prop("net.zor_cgdcont.apn"), a.apn);
    }
    std::string log = kr_test::root_logs(rig->root());
    for (const char* lost : {"no key", "not stored whole"})
        EXPECT_EQ(log.find(lost), std::string::npos) << lost;
}

// After an upgrade without a reboot, the properties an earlier version kept the
// credentials in (the user name in clear, the password as its unsalted SHA-256
// digest, readable by any user) are emptied when the library starts, taken
// over in the keyed form: the same profile again is quiet, another password is
// not.
TEST_F(RildHostModemsim, TheOldCredentialPropertiesAreTakenOverAndEmptiedAtStart) {
    ASSERT_TRUE(state_is("4"));
    host.terminate(2000);
    const AttachProfile a{"old.apn", "IP", "1", "kr-user", "pw1"};
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"apn", a.apn},
                                     {"protocol", a.protocol},
                                     {"authtype", a.auth},
                                     {"username", a.user},
                                     {"password", sha256_hex(a.password)}})
        ASSERT_EQ(property_set(("net.zor_cgdcont." + key).c_str(), value.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(start_host());
    ASSERT_TRUE(state_is("4"));
    for (const char* key : {"net.zor_cgdcont.username", "net.zor_cgdcont.password"})
        EXPECT_EQ(prop(key), "") << key;
    EXPECT_TRUE(a.stored());
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    std::string before = rig->control().state("reattach.count");
    ASSERT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(a.request())));
    EXPECT_EQ(rig->control().state("reattach.count"), before) << "the same profile";
    AttachProfile b = a;
    b.password = "pw2";
    ASSERT_TRUE(matches("COMPLETE * 111 0 0 -", client->request(b.request())));
    EXPECT_EQ(std::stoi(rig->control().state("reattach.count")), std::stoi(before) + 1);
    EXPECT_TRUE(b.stored());
}

}  // namespace
