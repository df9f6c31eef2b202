// The QoS and TFT commands and the maker's settings commands of the simulator.
#include <gtest/gtest.h>

#include "fake_io.h"

namespace modemsim {
namespace {

class Settings : public ::testing::Test {
protected:
    FakeIo io;
    Modem m{io};
    std::string hub(const std::string& line) { return at(m, io, kHub, line); }
};

TEST_F(Settings, AnswerAndKeepWhatTheyAreGiven) {
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"AT*FDY=1,30", "\r\nOK\r\n"},
        {"AT*FDY?", "\r\n*FDY: 1,30\r\n\r\nOK\r\n"},
        {"AT*FDY=1,0", "\r\n+CME ERROR: 50\r\n"},
        {"AT*FDY=2,30", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CALLBREAK=7,1", "\r\nOK\r\n"},
        {"AT+CALLBREAK=6,1", "\r\n+CME ERROR: 4\r\n"},
        {"AT+CALLBREAK=7,2", "\r\n+CME ERROR: 50\r\n"},
        {"AT+PDPRETRY=1", "\r\nOK\r\n"},
        {"AT+PDPRETRY=2,10,4", "\r\nOK\r\n"},
        {"AT+PDPRETRY=3,30,2", "\r\nOK\r\n"},
        {"AT+PDPRETRY?", "\r\n+PDPRETRY: 10,4,30,2\r\n\r\nOK\r\n"},
        {"AT+PDPRETRY=4,5,2,6,3", "\r\nOK\r\n"},
        {"AT+PDPRETRY=2,4,3", "\r\n+CME ERROR: 50\r\n"},
        {"AT+PDPRETRY=2,10", "\r\n+CME ERROR: 50\r\n"},
        {"AT+kzbwlimit=0", "\r\nOK\r\n"},
        {"AT+KZBWLIMIT?", "\r\n+KZBWLIMIT: 0\r\n\r\nOK\r\n"},
        {"AT+kzbwlimit=2", "\r\n+CME ERROR: 50\r\n"},
        // QoS and TFT replies come without a blank after the colon
        {"AT+CGEQREQ=1,2,64,64", "\r\nOK\r\n"},
        {"AT+CGEQREQ?", "\r\n+CGEQREQ:1,2,64,64\r\n\r\nOK\r\n"},
        {"AT+CGEQREQ=1", "\r\nOK\r\n"},
        {"AT+CGEQREQ?", "\r\nOK\r\n"},
        {"AT+CGQREQ=2,1,2,3,4,5", "\r\nOK\r\n"},
        {"AT+CGQREQ?", "\r\n+CGQREQ:2,1,2,3,4,5\r\n\r\nOK\r\n"},
        {"AT+CGEQMIN=0,1", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CGTFT=1,1,0,\"10.0.0.1.255.255.255.255\"", "\r\nOK\r\n"},
        {"AT+CGTFT?", "\r\n+CGTFT:1,1,0,\"10.0.0.1.255.255.255.255\"\r\n\r\nOK\r\n"},
        {"AT+CGTFTRDP=1", "\r\nOK\r\n"},  // context 1 is not active
    };
    for (const auto& c : cases) EXPECT_EQ(hub(c.line), c.reply) << c.line;
    EXPECT_EQ(m.state().get("callbreak.gprsfirst"), "1");
    EXPECT_EQ(m.state().get("pdpretry.act"), "5,2");
    EXPECT_EQ(m.state().get("pdpretry.deact"), "6,3");
    EXPECT_EQ(hub("AT+CGTFT=?").rfind("\r\n+CGTFT:\"IP\",(1-16)", 0), 0u);
}

}  // namespace
}  // namespace modemsim

namespace modemsim {
namespace {

// What the hub's start-up defaults, log switches and lock commands get.
TEST_F(Settings, DialLockAndLogCommands) {
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"AT+CLIR=2", "\r\nOK\r\n"},
        {"AT+CLIR?", "\r\n+CLIR: 2,4\r\n\r\nOK\r\n"},
        {"AT+CLIR=3", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CSSN=0,0", "\r\nOK\r\n"},
        {"AT+CSSN=1", "\r\nOK\r\n"},
        {"AT+CSSN?", "\r\n+CSSN: 1,0\r\n\r\nOK\r\n"},
        {"AT+CSSN=2,0", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CSCON?", "\r\n+CSCON: 0,1\r\n\r\nOK\r\n"},
        {"AT+CSCON=4", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CEER", "\r\n+CEER: 0,0,No cause information\r\n\r\nOK\r\n"},
        {"AT+KZCELLLOCK=1,0,100,1300,20", "\r\nOK\r\n"},
        {"AT+KZCELLLOCK?", "\r\n+KZCELLLOCK: 1,0,100,1300,20\r\n\r\nOK\r\n"},
        {"AT+KZCELLLOCK=1,\"x\"", "\r\n+CME ERROR: 50\r\n"},
        {"AT+KZPLMNLOCK=1,\"46001\",\"460011\"", "\r\nOK\r\n"},
        {"AT+KZPLMNLOCK?", "\r\n+KZPLMNLOCK: 1,46001,460011\r\n\r\nOK\r\n"},
        {"AT+KZPLMNLOCK=1,\"4600\"", "\r\n+CME ERROR: 50\r\n"},
        {"AT+SPCOMMLOCKFRQ=1,12,1,1300,7", "\r\nOK\r\n"},
        {"AT+SPCOMMLOCKFRQ?", "\r\n+SPCOMMLOCKFRQ: 1,12,1,1300,7\r\n\r\nOK\r\n"},
        {"AT+SPCOMMLOCKFRQ=1,12", "\r\n+CME ERROR: 50\r\n"},
        {"AT+SSAM=5", "\r\nOK\r\n"},
        {"AT+CEUS=1", "\r\nOK\r\n"},
        {"AT+SPLOGLEVEL=1,0,\"FFFF\",\"FFFF\"", "\r\nOK\r\n"},
        {"AT+SPLOGLEVEL?", "\r\n+SPLOGLEVEL: 0\r\n\r\nOK\r\n"},
        {"AT+ARMLOG=1", "\r\nOK\r\n"},
        {"AT+SPPCMDUMP=1,0,1,25166079", "\r\nOK\r\n"},
        {"AT+SPCAPLEN=x", "\r\n+CME ERROR: 50\r\n"},
        {"AT+XCAPIP?", "\r\n+XCAPIP: 0\r\n\r\nOK\r\n"},
        {"AT+XCAPIP=1,\"10.0.0.2,[]\"", "\r\nOK\r\n"},
        {"AT+XCAPIP?", "\r\n+XCAPIP: 1,10.0.0.2,[]\r\n\r\nOK\r\n"},
        {"ATDL", "\r\nERROR\r\n"},  // nothing dialled yet
    };
    for (const auto& c : cases) EXPECT_EQ(hub(c.line), c.reply) << c.line;
    EXPECT_EQ(m.state().get("cplog.arm"), "1");
    EXPECT_EQ(m.state().get("ssam"), "5");
}

}  // namespace
}  // namespace modemsim
