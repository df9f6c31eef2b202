// Whoever dials a context (the host, a socket client, the hub's re-dial task),
// one dial or hang-up of it runs at a time and the second is answered from
// what the first left: the modem gets one AT+CGDATA, every LAN-side rule goes
// in once and comes out once. And a session marked for re-dial comes back
// whenever registration returns: behind the hold-back of a new initial APN,
// behind the host's SMS entry, and when registration goes again while it
// comes up. Through the host port and the socket of a real cmdhub (its
// data-command waits on the test clock) against the modem simulator, with the
// connmanctl double and the recording stubs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connman_sim/connman_sim.h"
#include "hub_fixture.h"
#include "kr_stubs/stubs.h"
#include "kzrndis_listing.h"
#include "modem_contexts.h"
#include "modemsim/control.h"
#include "property.h"
#include "sock_client.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kTools = {"ifconfig", "iptables", "killall", "sync",
                                         "vconfig",  "brctl",    "ip",      "route",
                                         "dnsmasq",  "radvd",    "dhcp6s"};

// The listing with both sessions down and marked for a re-dial, and with both up.
const std::vector<std::string> kBothMarked = {"+KZRNDIS: 0,2,\"\",\"\",\"\",1",
                                              "+KZRNDIS: 0,3,\"\",\"\",\"\",1"};
const std::vector<std::string> kBothUp = {"+KZRNDIS: 1,2,\"10.0.0.3\"",
                                          "+KZRNDIS: 1,3,\"10.0.0.4\""};

// A hub in VLAN mode or connman mode with cids 2 and 3 defined ("IP"), mapped
// to VLANs 200 and 300 in VLAN mode.
struct Rig {
    kr_test::HubRun hub{testclock()};
    std::unique_ptr<modemsim::Control> ctl;

    static kr_test::HubOptions testclock() {
        kr_test::HubOptions o;
        o.binary = CMDHUB_TESTCLOCK_BINARY;
        return o;
    }
    explicit Rig(bool vlan) {
        if (!hub.started()) {
            ADD_FAILURE() << hub.log();
            return;
        }
        setenv("DEVICE_ROOT", hub.root().c_str(), 1);
        EXPECT_TRUE(connman_sim::install(hub.root()));
        EXPECT_TRUE(kr_stubs::install(hub.root(), kTools));
        mkdir((hub.root() + "/var/run").c_str(), 0755);
        ctl = std::make_unique<modemsim::Control>(hub.root());
        // the modem reports +CGREG to the hub, and the hub to the host
        EXPECT_TRUE(ctl->set_state("cgreg.mode.hub", "1"));
        EXPECT_TRUE(hub.settle());
        std::vector<std::string> setup = {"AT+CGDCONT=2,\"IP\",\"internet\"",
                                          "AT+CGDCONT=3,\"IP\",\"corp\"", "AT+CGREG=1",
                                          "AT+CMGF=1"};
        if (vlan)
            for (const char* c : {"AT+KZMPDN=1", "AT+KZMAPVLAN=2,200", "AT+KZMAPVLAN=3,300"})
                setup.push_back(c);
        for (const auto& cmd : setup)
            EXPECT_NE(at(cmd).find("\r\nOK\r\n"), std::string::npos) << cmd;
    }
    ~Rig() { unsetenv("DEVICE_ROOT"); }
    bool ok() const { return hub.started() && ctl; }

    std::string at(const std::string& line, int timeout_ms = 30000) {
        hub.send(line + "\r\n");
        return hub.read_reply(timeout_ms);
    }
    std::vector<std::string> argv() { return kr_stubs::read_argv_log(hub.root()); }
    int logged(const std::string& prefix) {
        auto l = argv();
        return static_cast<int>(std::count_if(
            l.begin(), l.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
    }
    bool tool_ran(const std::string& line) {
        return kr_test::wait_until([&] { return logged(line) > 0; });
    }
    // The lines the modem got since the last skip_received that are exactly cmd.
    int sent(const std::string& cmd) {
        auto c = hub.modem().commands();
        return static_cast<int>(std::count(c.begin(), c.end(), cmd));
    }
    bool listing_holds(const std::vector<std::string>& lines) {
        return kr_test::kzrndis_listing_holds([this](const std::string& l) { return at(l); },
                                              lines);
    }
    // Both sessions dialled by the host, then registration lost: both down, marked.
    bool both_up_then_lost() {
        for (const char* dial : {"AT+KZRNDIS=1,2", "AT+KZRNDIS=1,3"})
            if (at(dial) != "\r\nOK\r\n") {
                ADD_FAILURE() << dial << "\n" << hub.log();
                return false;
            }
        return ctl->set_state("reg.ps", "0") && listing_holds(kBothMarked);
    }
    bool active(int cid) { return kr_test::modem_context(*ctl, cid).active; }
    bool log_holds_since(const kr_test::LogMark& mark, const std::vector<std::string>& any) {
        return kr_test::wait_until(
            [&] {
                const std::string l = hub.log_since(mark);
                for (const auto& t : any)
                    if (l.find(t) != std::string::npos) return true;
                return false;
            },
            60000ms);
    }
    // What the modem and the tools got from the point of clear(): the
    // LAN-side rules each added as often as removed, one dial's worth.
    void expect_one_dial_and_balanced_rules(int cid) {
        const std::string n = std::to_string(cid);
        EXPECT_EQ(sent("AT+CGDATA=\"M-ETHER\"," + n), 1);
        const struct {
            const char *add, *del;
            int once;  // by one dial
        } pairs[] = {
            {"ip rule add", "ip rule del", 2},
            {"ip route add default", "ip route del", 2},
            {"iptables -t nat -A", "iptables -t nat -D", -1},
            {"brctl addbr", "brctl delbr", 1},
            {"brctl addif", "brctl delif", 1},
            {"vconfig add", "vconfig rem", 1},
        };
        for (const auto& p : pairs) {
            EXPECT_EQ(logged(p.add), logged(p.del)) << p.add;
            if (p.once > 0) {
                EXPECT_EQ(logged(p.add), p.once) << p.add;
            }
        }
    }
    void clear() {
        kr_stubs::clear_argv_log(hub.root());
        hub.modem().skip_received();
    }
};

// The first runs of a tool wait at a gate (a FIFO of the root) until the test
// opens it: a dial held inside its LAN set-up, its context's turn taken.
class ToolGate {
public:
    ToolGate(const std::string& root, const std::string& tool) : fifo_(root + "/run/gate") {
        unlink(fifo_.c_str());
        ok_ =
            mkfifo(fifo_.c_str(), 0600) == 0 &&
            kr_stubs::install_stub(root, "usr/sbin/" + tool,
                                   {"", 0, "[ -p '" + fifo_ + "' ] && read -r x <'" + fifo_ + "'"});
    }
    ~ToolGate() { unlink(fifo_.c_str()); }
    bool ok() const { return ok_; }
    // Lets the waiting run go on; later runs pass at once.
    bool open() {
        int fd = -1;
        kr_test::wait_until([&] {
            fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0;
        });
        if (fd < 0) return false;
        unlink(fifo_.c_str());
        const bool written = write(fd, "\n", 1) == 1;
        close(fd);
        return written;
    }

private:
    std::string fifo_;
    bool ok_ = false;
};

const char* const kWaits = "cid 2 waits for the dial or hang-up under way";

enum class Meet {
    RedialThenHost,  // the re-dial task's dial, then the host's
    HostThenRedial,  // the host's dial, then the re-dial task's
    HostThenSocket,  // the host's and a socket client's dial
};

// Two dials of cid 2 meet, the second while the first is inside its LAN
// set-up (or, in connman mode, inside its registration wait): one dial runs,
// the other is answered from the state it left and changes nothing.
TEST(DialRoad, OneDialOfAContextAtATime) {
    struct Case {
        const char* name;
        Meet meet;
        bool pass_through;
    } cases[] = {
        {"re-dial task, then the host", Meet::RedialThenHost, false},
        {"the host, then the re-dial task", Meet::HostThenRedial, false},
        {"the host and a socket client", Meet::HostThenSocket, false},
        {"the host and a socket client under pass-through", Meet::HostThenSocket, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(true);
        ASSERT_TRUE(r.ok());
        if (c.pass_through) {
            ASSERT_EQ(r.at("AT+KZIPPASS=1"), "\r\nOK\r\n");
        }
        std::string first, second;  // the answers of the host (and the socket)
        if (c.meet == Meet::HostThenSocket) {
            ToolGate gate(r.hub.root(), "vconfig");
            ASSERT_TRUE(gate.ok());
            r.clear();
            const kr_test::LogMark mark = r.hub.log_mark();
            r.hub.send("AT+KZRNDIS=1,2\r\n");
            ASSERT_TRUE(r.tool_ran("vconfig add usb0 200"));
            kr_test::SockClient sock(r.hub.root());
            ASSERT_TRUE(sock.ok());
            ASSERT_TRUE(sock.send_command("AT+KZRNDIS=1,2", 1));
            EXPECT_TRUE(r.hub.wait_log(kWaits, mark));
            ASSERT_TRUE(gate.open());
            first = r.hub.read_reply(60000);
            second = sock.read_reply(1, 60000);
            EXPECT_NE(first.find("\r\nOK\r\n"), std::string::npos) << first;
            EXPECT_NE(second.find("ERROR"), std::string::npos) << second;
        } else {
            ASSERT_EQ(r.at("AT+KZRNDIS=1,2"), "\r\nOK\r\n") << r.hub.log();
            ASSERT_TRUE(r.ctl->set_state("reg.ps", "0"));
            ASSERT_TRUE(r.listing_holds({"+KZRNDIS: 0,2,\"\",\"\",\"\",1"}));
            ToolGate gate(r.hub.root(), "vconfig");
            ASSERT_TRUE(gate.ok());
            r.clear();
            const kr_test::LogMark mark = r.hub.log_mark();
            if (c.meet == Meet::RedialThenHost) {
                ASSERT_TRUE(r.ctl->set_state("reg.ps", "1"));
                ASSERT_TRUE(r.tool_ran("vconfig add usb0 200"));
                // the host's command under way: it has cleared the result file
                const std::string result = r.hub.root() + "/var/run/kzrndiserr";
                unlink(result.c_str());
                r.hub.send("AT+KZRNDIS=1,2\r\n");
                EXPECT_TRUE(kr_test::wait_until(
                    [&] { return r.hub.read_file("var/run/kzrndiserr") == "0\n"; }));
                ASSERT_TRUE(gate.open());
                first = r.hub.read_reply(60000);
                // the re-dial had brought it up when the host's turn came
                EXPECT_NE(first.find("ERROR"), std::string::npos) << first;
            } else {
                // registration back unseen by the hub: the host dials first
                ASSERT_TRUE(r.ctl->set_state("cgreg.mode.hub", "0"));
                ASSERT_TRUE(r.ctl->set_state("reg.ps", "1"));
                r.hub.send("AT+KZRNDIS=1,2\r\n");
                ASSERT_TRUE(r.tool_ran("vconfig add usb0 200"));
                r.hub.modem().inject("+CGREG: 1");
                EXPECT_TRUE(r.hub.wait_log(kWaits, mark));
                ASSERT_TRUE(gate.open());
                first = r.hub.read_reply(60000);
                EXPECT_NE(first.find("\r\nOK\r\n"), std::string::npos) << first;
                // the re-dial found it up
                EXPECT_TRUE(r.hub.wait_log("cid 2 is up already", mark, 60000));
            }
        }
        EXPECT_TRUE(r.listing_holds({"+KZRNDIS: 1,2,\"10.0.0.3\""}));
        EXPECT_TRUE(r.active(2));
        EXPECT_EQ(r.at("AT+KZRNDIS=0,2"), "\r\nOK\r\n");
        EXPECT_FALSE(r.active(2));
        r.expect_one_dial_and_balanced_rules(2);
    }
}

// connman mode: one connection for one context. A dial while another dial
// runs answers ERROR and publishes nothing; the one connection is the first's.
TEST(DialRoad, ConnmanModeDialsOneAtATime) {
    Rig r(false);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.at("AT+CGDCONT=1,\"IP\",\"internet\""), "\r\nOK\r\n");
    r.clear();
    // the host's dial held once connman connects, until the socket's is answered
    ToolGate gate(r.hub.root(), "ifconfig");
    ASSERT_TRUE(gate.ok());
    r.hub.send("AT+KZRNDIS=1,1\r\n");
    ASSERT_TRUE(r.tool_ran("ifconfig usb0 up"));
    kr_test::SockClient sock(r.hub.root());
    ASSERT_TRUE(sock.ok());
    const std::string second = sock.call("AT+KZRNDIS=1,2");
    ASSERT_TRUE(gate.open());
    const std::string first = r.hub.read_reply(60000);
    EXPECT_NE(first.find("\r\nOK\r\n"), std::string::npos) << first;
    EXPECT_NE(second.find("ERROR"), std::string::npos) << second;
    EXPECT_EQ(r.logged("connmanctl connect"), 1);
    char v[PROP_VALUE_MAX];
    property_get("connman.cellular.active_cid", v, "");
    EXPECT_EQ(std::string(v).rfind("1,", 0), 0u) << v;
    EXPECT_TRUE(r.active(1));
    EXPECT_FALSE(r.active(2));
    EXPECT_EQ(r.at("AT+KZRNDIS=0,1"), "\r\nOK\r\n");
    EXPECT_EQ(r.logged("connmanctl disconnect"), 1);
    EXPECT_FALSE(r.active(1));
}

// A new initial APN while VLAN sessions run: the re-attach ends both
// contexts, and the registration that comes back (held back from the host
// while the new APN settles) brings both back; the host sees none of it.
TEST(DialRoad, ANewInitialApnBringsTheSessionsBack) {
    Rig r(true);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.at("AT+KZRNDIS=1,2"), "\r\nOK\r\n") << r.hub.log();
    ASSERT_EQ(r.at("AT+KZRNDIS=1,3"), "\r\nOK\r\n") << r.hub.log();
    r.clear();
    const size_t from = r.hub.transcript().size();
    EXPECT_EQ(r.at("AT+CGDCONT=1,\"IP\",\"newapn\""), "\r\nOK\r\n");
    EXPECT_TRUE(r.hub.modem().wait_command("AT+CGACT=0,2", 60000));
    EXPECT_TRUE(r.hub.modem().wait_command("AT+CGDATA=\"M-ETHER\",2", 60000));
    EXPECT_TRUE(r.hub.modem().wait_command("AT+CGDATA=\"M-ETHER\",3", 60000));
    EXPECT_TRUE(r.listing_holds(kBothUp));
    EXPECT_TRUE(r.active(2));
    EXPECT_TRUE(r.active(3));
    const std::string host = r.hub.transcript().substr(from);
    EXPECT_EQ(host.find("+CGREG:"), std::string::npos) << host;
}

// Registration back while the host's or a socket client's SMS entry is open:
// the re-dial waits for the entry to end and dials every marked session then.
TEST(DialRoad, ARedialWaitsForTheSmsEntry) {
    struct Case {
        const char* name;
        bool socket;
        const char* end;  // of the entry
    } cases[] = {
        {"host, sent", false, "hello\x1a"},
        {"host, cancelled", false, "hel\x1b"},
        {"socket client, sent", true, "hello\x1a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(true);
        ASSERT_TRUE(r.ok());
        ASSERT_TRUE(r.both_up_then_lost());
        std::unique_ptr<kr_test::SockClient> sock;
        if (c.socket) {
            sock = std::make_unique<kr_test::SockClient>(r.hub.root());
            ASSERT_TRUE(sock->ok());
            ASSERT_NE(sock->call("AT+CMGS=\"+4930123\"", 1).find("> "), std::string::npos);
        } else {
            r.hub.send("AT+CMGS=\"+4930123\"\r");
            ASSERT_NE(r.hub.read_until("> "), "");
        }
        r.clear();
        const kr_test::LogMark mark = r.hub.log_mark();
        ASSERT_TRUE(r.ctl->set_state("reg.ps", "1"));
        // the re-dial has met the entry
        EXPECT_TRUE(r.log_holds_since(
            mark, {"the host's text entry is open", "waits for the text entry", "dial failed"}))
            << r.hub.log_since(mark);
        if (c.socket) {
            EXPECT_NE(sock->call(c.end, 2).find("OK"), std::string::npos);
        } else {
            r.hub.send(c.end);
            EXPECT_NE(r.hub.read_reply().find("OK"), std::string::npos);
        }
        EXPECT_TRUE(r.listing_holds(kBothUp));
        EXPECT_EQ(r.sent("AT+CGDATA=\"M-ETHER\",2"), 1);
        EXPECT_EQ(r.sent("AT+CGDATA=\"M-ETHER\",3"), 1);
        EXPECT_EQ(r.hub.log_since(mark).find("dial failed"), std::string::npos);
    }
}

// Registration lost while the re-dial task brings cid 2 up, before its LAN
// side is up and after, and lost and back before the dial ends: when that
// dial ends the context is taken down and marked, the rest is not dialled,
// and the return (the one that came meanwhile, or the next) brings both back.
TEST(DialRoad, ALossWhileADialRunsIsActedOnWhenItEnds) {
    struct Case {
        const char* name;
        const char* gate;  // the tool the dial is held at
        const char* run;   // its line
        bool back;         // registration back before the dial ends
    } cases[] = {
        {"before the bridge is up", "vconfig", "vconfig add usb0 200", false},
        {"after the bridge is up", "dnsmasq", "dnsmasq", false},
        {"lost and back before the bridge is up", "vconfig", "vconfig add usb0 200", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(true);
        ASSERT_TRUE(r.ok());
        ASSERT_TRUE(r.both_up_then_lost());
        ToolGate gate(r.hub.root(), c.gate);
        ASSERT_TRUE(gate.ok());
        r.clear();
        ASSERT_TRUE(r.ctl->set_state("reg.ps", "1"));
        ASSERT_TRUE(r.tool_ran(c.run));
        const kr_test::LogMark mark = r.hub.log_mark();
        const size_t from = r.hub.transcript().size();
        ASSERT_TRUE(r.ctl->set_state("reg.ps", "0"));
        EXPECT_TRUE(r.hub.wait_log("registration lost: sessions marked", mark));
        if (c.back) {
            ASSERT_TRUE(r.ctl->set_state("reg.ps", "1"));
            // the hub has seen it come back: the host has it too
            EXPECT_TRUE(kr_test::wait_until(
                [&] { return r.hub.transcript().find("+CGREG: 1", from) != std::string::npos; }));
        }
        ASSERT_TRUE(gate.open());
        EXPECT_TRUE(r.hub.modem().wait_command("AT+CGACT=0,2", 60000));
        if (!c.back) {
            EXPECT_TRUE(r.listing_holds(kBothMarked));
            EXPECT_EQ(r.sent("AT+CGDATA=\"M-ETHER\",3"), 0);
            EXPECT_FALSE(r.active(2));
            EXPECT_FALSE(r.active(3));
            ASSERT_TRUE(r.ctl->set_state("reg.ps", "1"));
        }
        EXPECT_TRUE(r.listing_holds(kBothUp));
        EXPECT_TRUE(r.active(2));
        EXPECT_TRUE(r.active(3));
        if (c.back) {
            EXPECT_EQ(r.sent("AT+CGDATA=\"M-ETHER\",2"), 2);  // the lost dial and its re-dial
        }
    }
}

// The network ends cid 2 (^CEND) while a dial of it sets up its LAN side:
// the dial answers ERROR with the context taken down and marked, whether
// pass-through is off or on (end status 104), and no rule of it is left.
TEST(DialRoad, AContextEndedWhileItIsDialledIsTakenDown) {
    for (bool pass_through : {false, true}) {
        SCOPED_TRACE(pass_through ? "pass-through" : "no pass-through");
        Rig r(true);
        ASSERT_TRUE(r.ok());
        if (pass_through) {
            ASSERT_EQ(r.at("AT+KZIPPASS=1"), "\r\nOK\r\n");
        }
        ToolGate gate(r.hub.root(), "vconfig");
        ASSERT_TRUE(gate.ok());
        r.clear();
        const kr_test::LogMark mark = r.hub.log_mark();
        r.hub.send("AT+KZRNDIS=1,2\r\n");
        ASSERT_TRUE(r.tool_ran("vconfig add usb0 200"));
        ASSERT_TRUE(r.ctl->command("pdp drop 2").ok);
        EXPECT_TRUE(r.hub.wait_log("^CEND: 2", mark));
        ASSERT_TRUE(gate.open());
        const std::string reply = r.hub.read_reply(60000);
        EXPECT_NE(reply.find("ERROR"), std::string::npos) << reply;
        EXPECT_TRUE(r.listing_holds({"+KZRNDIS: 0,2,\"\",\"\",\"\",1"}));
        EXPECT_FALSE(r.active(2));
        r.expect_one_dial_and_balanced_rules(2);
    }
}

// A dial the modem refuses at AT+CGDATA leaves the record as it was: its
// DHCP-server choice too, which the re-dial of the marked session keeps.
TEST(DialRoad, ARefusedDialKeepsTheDhcpServerChoice) {
    Rig r(true);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.at("AT+KZRNDIS=1,2"), "\r\nOK\r\n") << r.hub.log();
    ASSERT_TRUE(r.ctl->set_state("reg.ps", "0"));
    ASSERT_TRUE(r.listing_holds({"+KZRNDIS: 0,2,\"\",\"\",\"\",1"}));
    // registration back unseen by the hub: the host's dial is refused first
    ASSERT_TRUE(r.ctl->set_state("cgreg.mode.hub", "0"));
    ASSERT_TRUE(r.ctl->set_state("reg.ps", "1"));
    modemsim::RuleOptions once;
    once.channel = "hub";
    once.times = 1;
    r.ctl->add_rule("AT+CGDATA=\"M-ETHER\",2", {"+CME ERROR: 30"}, once);
    EXPECT_NE(r.at("AT+KZRNDIS=1,2,0").find("ERROR"), std::string::npos);
    EXPECT_FALSE(r.active(2));
    r.hub.modem().inject("+CGREG: 1");
    // re-dialled with the choice it had before the refused dial
    EXPECT_TRUE(r.listing_holds({"+KZRNDIS: 1,2,\"10.0.0.3\",\"10.0.0.250\",\"10.0.0.251\",1"}));
}

// A socket client's SMS entry open while registration comes back: the
// re-dial waits for it, and meanwhile another socket client is answered at
// once and the entry's own text goes; then both sessions come back.
TEST(DialRoad, ASocketClientsEntryHoldsNoOtherClientBack) {
    Rig r(true);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r.both_up_then_lost());
    kr_test::SockClient a(r.hub.root()), b(r.hub.root());
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_NE(a.call("AT+CMGS=\"+4930123\"", 1).find("> "), std::string::npos);
    r.clear();
    const kr_test::LogMark mark = r.hub.log_mark();
    ASSERT_TRUE(r.ctl->set_state("reg.ps", "1"));
    EXPECT_TRUE(r.hub.wait_log("waits for the text entry", mark));
    // answered while the entry is open (nothing to hang up: ERROR)
    ASSERT_TRUE(b.send_command("AT+KZRNDIS=0,3", 7));
    EXPECT_NE(b.read_reply(7, 60000).find("ERROR"), std::string::npos);
    EXPECT_EQ(r.hub.log_since(mark).find("sent nothing more"), std::string::npos);
    EXPECT_NE(a.call("hello\x1a", 2).find("OK"), std::string::npos);
    EXPECT_TRUE(r.listing_holds(kBothUp));
    EXPECT_EQ(r.hub.log_since(mark).find("dial failed"), std::string::npos);
}

// Registration lost and back again and again while the host's SMS entry is
// open: each return finds the entry, and one re-dial after the entry brings
// both sessions back.
TEST(DialRoad, ManyReturnsDuringOneEntryDialOnceAfterIt) {
    Rig r(true);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r.both_up_then_lost());
    r.hub.send("AT+CMGS=\"+4930123\"\r");
    ASSERT_NE(r.hub.read_until("> "), "");
    r.clear();
    const kr_test::LogMark start = r.hub.log_mark();
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE("return " + std::to_string(i));
        const kr_test::LogMark mark = r.hub.log_mark();
        ASSERT_TRUE(r.ctl->set_state("reg.ps", "1"));
        ASSERT_TRUE(r.hub.wait_log("the host's text entry is open", mark));
        const kr_test::LogMark lost = r.hub.log_mark();
        ASSERT_TRUE(r.ctl->set_state("reg.ps", "0"));
        ASSERT_TRUE(r.hub.wait_log("registration lost: sessions marked", lost));
    }
    ASSERT_TRUE(r.ctl->set_state("reg.ps", "1"));
    r.hub.send("hello\x1a");
    EXPECT_NE(r.hub.read_reply().find("OK"), std::string::npos);
    EXPECT_TRUE(r.listing_holds(kBothUp));
    EXPECT_EQ(r.hub.log_since(start).find("no room"), std::string::npos);
}

}  // namespace
