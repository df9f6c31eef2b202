// The card's PIN lock and its change (+CLCK="SC", +CPWD="SC") and USSD (+CUSD) in
// the simulator.
#include <gtest/gtest.h>

#include "fake_io.h"

namespace modemsim {
namespace {

class SimLock : public ::testing::Test {
protected:
    FakeIo io;
    Modem m{io};
    std::string hub(const std::string& line) { return at(m, io, kHub, line); }
    std::string state(const char* key) { return m.state().get(key); }
};

TEST_F(SimLock, LockAndChangeShareThePinCounter) {
    struct Case {
        const char* line;
        const char* reply;
        const char* enabled;  // sim.pin_enabled afterwards
        const char* left;     // sim.pin_left afterwards
        const char* lock;     // sim.lock afterwards
    } cases[] = {
        {"AT+CLCK=?",
         "\r\n+CLCK: "
         "(\"SC\",\"AO\",\"OI\",\"OX\",\"AI\",\"IR\",\"AB\",\"AG\",\"AC\",\"FD\",\"PN\")"
         "\r\n\r\nOK\r\n",
         "1", "3", "READY"},
        {"AT+CLCK=\"SC\",2", "\r\n+CLCK: 1\r\n\r\nOK\r\n", "1", "3", "READY"},
        {"AT+CLCK=\"SC\",0,\"9999\"", "\r\n+CME ERROR: 16\r\n", "1", "2", "READY"},
        {"AT+CLCK=\"SC\",0,\"1234\"", "\r\nOK\r\n", "0", "3", "READY"},
        {"AT+CLCK=\"SC\",2", "\r\n+CLCK: 0\r\n\r\nOK\r\n", "0", "3", "READY"},
        // Changing the PIN needs the lock on.
        {"AT+CPWD=\"SC\",\"1234\",\"4321\"", "\r\n+CME ERROR: 3\r\n", "0", "3", "READY"},
        {"AT+CLCK=\"SC\",1,\"1234\"", "\r\nOK\r\n", "1", "3", "READY"},
        {"AT+CLCK=\"SC\",1", "\r\n+CME ERROR: 50\r\n", "1", "3", "READY"},
        {"AT+CLCK=\"SC\",3,\"1234\"", "\r\n+CME ERROR: 50\r\n", "1", "3", "READY"},
        {"AT+CLCK=\"AO\",2", "\r\n+CLCK: 0,7\r\n\r\nOK\r\n", "1", "3", "READY"},
        {"AT+CPWD=\"P2\",\"5678\",\"4321\"", "\r\nOK\r\n", "1", "3", "READY"},
        {"AT+CPWD=\"SC\",\"1234\",\"12\"", "\r\n+CME ERROR: 50\r\n", "1", "3", "READY"},
        {"AT+CPWD=\"SC\",\"1111\",\"4321\"", "\r\n+CME ERROR: 16\r\n", "1", "2", "READY"},
        {"AT+CPWD=\"SC\",\"1234\",\"4321\"", "\r\nOK\r\n", "1", "3", "READY"},
        {"AT+CLCK=\"SC\",0,\"1234\"", "\r\n+CME ERROR: 16\r\n", "1", "2", "READY"},
        {"AT+CPWD=\"SC\",\"1234\",\"5678\"", "\r\n+CME ERROR: 16\r\n", "1", "1", "READY"},
        // The last wrong PIN blocks it; the card then wants the PUK.
        {"AT+CLCK=\"SC\",0,\"1234\"", "\r\n+CME ERROR: 16\r\n", "1", "0", "SIM PUK"},
        {"AT+CLCK=\"SC\",2", "\r\n+CME ERROR: 12\r\n", "1", "0", "SIM PUK"},
        {"AT+CPWD=\"SC\",\"4321\",\"1234\"", "\r\n+CME ERROR: 12\r\n", "1", "0", "SIM PUK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(hub(c.line), c.reply);
        EXPECT_EQ(state("sim.pin_enabled"), c.enabled);
        EXPECT_EQ(state("sim.pin_left"), c.left);
        EXPECT_EQ(state("sim.lock"), c.lock);
    }
    EXPECT_EQ(state("sim.pin"), "4321");
    m.state().set("sim.lock", "SIM PIN");
    EXPECT_EQ(hub("AT+CLCK=\"SC\",2"), "\r\n+CME ERROR: 11\r\n");
    m.state().set("sim.present", "0");
    m.settle();  // the card is out: its +ECIND goes before the next command
    EXPECT_EQ(hub("AT+CLCK=\"SC\",2"), "\r\n+CME ERROR: 10\r\n");
}

TEST_F(SimLock, UssdIsAnsweredByTheNetworkLater) {
    m.state().set("ussd.reply", "Balance: 5");
    m.state().set("ussd.delay_ms", "300");
    EXPECT_EQ(hub("AT+CUSD=1,\"*100#\",15"), "\r\nOK\r\n");
    EXPECT_EQ(state("cusd.mode"), "1");
    io.advance(m, 299);
    EXPECT_EQ(io.take(kLte0), "");
    io.advance(m, 1);
    // on the URC channels, in the asking channel's character set (IRA at start)
    EXPECT_EQ(io.take(kLte0), "\r\n+CUSD: 0,\"Balance: 5\",15\r\n");
    EXPECT_EQ(io.take(kHub), "\r\n+CUSD: 0,\"Balance: 5\",15\r\n");
    // Cancelled before the network answers: no answer comes.
    EXPECT_EQ(hub("AT+CUSD=1,\"*100#\",15"), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CUSD=2"), "\r\nOK\r\n");
    io.advance(m, 1000);
    EXPECT_EQ(io.take(kLte0), "");
    // A network that stays silent.
    m.state().set("ussd.reply", "");
    EXPECT_EQ(hub("AT+CUSD=1,\"*100#\",15"), "\r\nOK\r\n");
    io.advance(m, 1000);
    EXPECT_EQ(io.take(kLte0), "");
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"AT+CUSD?", "\r\n+CUSD: 1\r\n\r\nOK\r\n"},
        {"AT+CUSD=?", "\r\n+CUSD: (0-2)\r\n\r\nOK\r\n"},
        {"AT+CUSD=0", "\r\nOK\r\n"},
        {"AT+CUSD?", "\r\n+CUSD: 0\r\n\r\nOK\r\n"},
        {"AT+CUSD=1,\"\xC3\xA4\",15", "\r\n+CME ERROR: 50\r\n"},  // no IRA text
        {"AT+CUSD=1,\"\",15", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CUSD=3", "\r\n+CME ERROR: 50\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(hub(c.line), c.reply);
    }
    // No service, no session.
    m.state().set("cfun", "4");
    m.settle();
    EXPECT_EQ(hub("AT+CUSD=1,\"*100#\",15"), "\r\n+CME ERROR: 30\r\n");
}

}  // namespace
}  // namespace modemsim
