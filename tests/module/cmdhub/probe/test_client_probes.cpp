// The opening exchanges that common AT clients send (identify, SIM and
// registration status, SMS capability, character set, signal), played through
// the host port of a running hub against the modem simulator: every reply must
// be the echo (when on), well-formed information lines and one final result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub_fixture.h"

using kr_test::HubRun;

namespace {

struct Step {
    const char* line;
    const char* info;  // the start of an information line the reply must hold; "" for none
};

struct Client {
    const char* name;
    std::vector<Step> steps;
};

const Client kClients[] = {
    {"gammu --identify",
     {{"AT", ""},
      {"ATE1", ""},
      {"AT+CMEE=1", ""},
      {"AT+CSCS?", "+CSCS: \"IRA\""},
      {"AT+CSCS=?", "+CSCS: (\"GSM\",\"IRA\",\"HEX\",\"UCS2\")"},
      {"AT+CSCS=\"GSM\"", ""},
      {"AT+CGMI", "Tarvex Wireless Inc."},
      {"AT+CGMM", "TX730-KT"},
      {"AT+CGMR", "TX730.01.00.01.01.01"},
      {"AT+CGSN", "860000000000017"},
      {"AT+CIMI", "001010123456789"},
      {"AT+CPMS=?", "+CPMS: (\"ME\",\"SM\")"},
      {"AT+CMGF=0", ""},
      {"AT+CPMS=\"SM\",\"SM\"", "+CPMS: "},
      {"AT+CSCS=\"IRA\"", ""}}},
    {"ModemManager",
     {{"ATZ", ""},
      {"ATE0 V1", ""},
      {"AT+CMEE=1", ""},
      {"ATX4 &C1", ""},
      {"AT+GCAP", "+GCAP: +CGSM"},
      {"ATI", "Manufacturer: Tarvex Wireless Inc."},
      {"AT+GMI", "Tarvex Wireless Inc."},
      {"AT+GSN", "860000000000017"},
      {"AT+WS46=?", "+WS46: ("},
      {"AT+CPIN?", "+CPIN: READY"},
      {"AT+CFUN?", "+CFUN: 1"},
      {"AT+CLCK=\"SC\",2", "+CLCK: "},
      {"AT+CLCK=?", "+CLCK: (\"PS\",\"SC\""},
      {"AT+CREG=2;+CGREG=2;+CEREG=2", ""},
      {"AT+CREG?", "+CREG: 2,1,"},
      {"AT+CEREG?", "+CEREG: 2,1,"},
      {"AT+COPS=3,2;+COPS?", "+COPS: 0,2,\"00101\""},
      {"AT+COPS=3,0", ""},
      {"AT+CIND=?", "+CIND: (\"battchg\""},
      {"AT+CIND?", "+CIND: "},
      {"AT+CMER=3,0,0,1", ""},
      {"AT+CSQ", "+CSQ: "},
      {"AT+CESQ", "+CESQ: "},
      {"AT+CNMI=?", "+CNMI: ("},
      {"AT+CMGF=?", "+CMGF: (0,1)"},
      {"AT+CSMS?", "+CSMS: 0,1,1,1"},
      {"AT+CNUM", "+CNUM: "},
      {"AT+CPOL?", "+CPOL: 1,2,"},
      {"AT+CLAC", "AT+CGMI"},
      {"AT+CMER=0", ""}}},
    {"terminal user",
     {{"AT", ""},
      {"AT+CPAS", "+CPAS: 0"},
      {"AT+CMUT?", "+CMUT: 0"},
      {"AT+CMOD?", "+CMOD: 0"},
      {"AT+CBC", "+CBC: "},
      {"AT+CCLK?", "+CCLK: \""},
      {"AT+CMGF=1", ""},
      {"AT+CSCA?", "+CSCA: \"+10000000000\",145"},
      {"AT+CSMP?", "+CSMP: 17,167,0,0"},
      {"AT+CNMI?", "+CNMI: 2,1,0,0,0"},
      {"AT+CPMS?", "+CPMS: \"SM\""},
      {"AT+CMGF=0", ""}}},
    {"script (atinout)",
     {{"AT+CGSN=1", "+CGSN: 860000000000017"},
      {"AT+CCID", "+CCID: 89860000000000000017"},
      {"AT+CGDCONT?", "+CGDCONT: "},  // the contexts the start-up replay defined
      {"AT+CSQ;+CREG?", "+CREG: "},
      {"AT+CGREG?", "+CGREG: "}}},
};

// Final results a refused command may get, by the error mode.
const Step kRefused[] = {{"AT+NOSUCH", ""},
                         {"AT+CMUT=7", ""},
                         {"AT+CSCS=\"8859-1\"", ""},
                         {"AT+CLCK=\"XX\",2", ""},
                         {"AT+CSMS=2", ""}};

// Information lines (each "\r\n<text>\r\n" in a block, then a blank line), then
// one final result: "\r\nOK\r\n", ERROR or a +CME/+CMS error.
bool well_formed(const std::string& reply) {
    if (reply.size() < 4 || reply.compare(0, 2, "\r\n") != 0 ||
        reply.compare(reply.size() - 2, 2, "\r\n") != 0)
        return false;
    std::vector<std::string> parts;
    std::string body = reply.substr(2, reply.size() - 4);
    for (size_t p = 0;;) {
        size_t q = body.find("\r\n", p);
        parts.push_back(body.substr(p, q == std::string::npos ? q : q - p));
        if (q == std::string::npos) break;
        p = q + 2;
    }
    for (const auto& part : parts)
        if (part.find_first_of("\r\n") != std::string::npos) return false;
    const std::string& final_line = parts.back();
    if (final_line != "OK" && final_line != "ERROR" &&
        final_line.compare(0, 12, "+CME ERROR: ") != 0 &&
        final_line.compare(0, 12, "+CMS ERROR: ") != 0)
        return false;
    if (parts.size() == 1) return true;
    if (parts.size() < 3 || !parts[parts.size() - 2].empty()) return false;
    // each command of a chained line frames its own information text, so one
    // blank line may part two of them, as V.250 frames them; never two in a row
    if (parts[0].empty()) return false;
    for (size_t k = 1; k + 2 < parts.size(); k++)
        if (parts[k].empty() && parts[k - 1].empty()) return false;
    return true;
}

// The reply without its echo; "" with a failure when the echo is not right.
std::string without_echo(const std::string& reply, const std::string& line, bool echo) {
    if (!echo) {
        EXPECT_NE(reply.compare(0, line.size(), line), 0) << "echoed although off: " << line;
        return reply;
    }
    // the line comes back as typed, up to its CR (the LF of CR LF is not echoed)
    std::string echoed = line + "\r";
    EXPECT_EQ(reply.compare(0, echoed.size(), echoed), 0) << "no echo: " << line << ": " << reply;
    return reply.compare(0, echoed.size(), echoed) == 0 ? reply.substr(echoed.size()) : reply;
}

class ClientProbes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(hub_.started()) << hub_.log(); }
    void play(const Step& s, bool echo, bool refused) {
        std::string reply = without_echo(hub_.command(s.line), s.line, echo);
        SCOPED_TRACE(std::string(s.line) + " -> " + reply);
        EXPECT_TRUE(well_formed(reply));
        bool ok = reply.size() >= 6 && reply.compare(reply.size() - 6, 6, "\r\nOK\r\n") == 0;
        EXPECT_EQ(ok, !refused) << "a refused form must not answer OK";
        if (*s.info) {
            EXPECT_NE(reply.find("\r\n" + std::string(s.info)), std::string::npos);
        } else if (!refused) {
            EXPECT_EQ(reply, "\r\nOK\r\n");
        }
    }
    HubRun hub_;
};

TEST_F(ClientProbes, EveryReplyIsWellFormedInEitherErrorModeAndEchoSetting) {
    for (const char* cmee : {"AT+CMEE=1", "AT+CMEE=2"}) {
        for (bool echo_on : {true, false}) {
            SCOPED_TRACE(std::string(cmee) + (echo_on ? ", echo on" : ", echo off"));
            for (const auto& client : kClients) {
                SCOPED_TRACE(client.name);
                // each client starts from the same settings
                hub_.command(echo_on ? "ATE1" : "ATE0");
                hub_.command(cmee);
                bool echo = echo_on;
                for (const auto& s : client.steps) {
                    // the echo setting when the line comes decides its echo
                    play(s, echo, false);
                    std::string l = s.line;
                    if (l.compare(0, 4, "ATE1") == 0) echo = true;
                    if (l.compare(0, 4, "ATE0") == 0) echo = false;
                    if (l == "ATZ") echo = true;  // the reset brings the echo back
                    if (l == "ATZ" || l == "AT+CMEE=1") hub_.command(cmee);
                }
                for (const auto& s : kRefused) play(s, echo, true);
            }
        }
    }
}

}  // namespace
