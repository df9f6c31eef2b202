// The NV and IMEI commands through the host port of a real cmdhub, against the
// modem simulator.
#include <gtest/gtest.h>

#include <string>

#include "hub_fixture.h"

namespace {

class NvSystem : public ::testing::Test {
protected:
    kr_test::HubRun hub;
    void SetUp() override {
        ASSERT_TRUE(hub.started()) << hub.log();
        ASSERT_TRUE(hub.settle()) << hub.log();
    }
};

TEST_F(NvSystem, ImeiWrittenIsTheImeiRead) {
    EXPECT_EQ(hub.command("AT+KZCSNUM=0,7"), "\r\n+KZCSNUM: \"860000000000017\"\r\n\r\nOK\r\n");
    hub.send("AT+KZCSNUM=1,7,\"355001112223333\"\r\n");
    EXPECT_EQ(hub.read_reply(8000), "\r\nOK\r\n");
    EXPECT_EQ(hub.command("AT+KZCSNUM=0,7"), "\r\n+KZCSNUM: \"355001112223333\"\r\n\r\nOK\r\n");
    EXPECT_EQ(hub.command("AT+CGSN"), "\r\n355001112223333\r\n\r\nOK\r\n");
    EXPECT_EQ(hub.command("AT+KZCSNUM=0,5"), "\r\nOK\r\n");
    hub.modem().clear();
    // a quote or a comma would change the modem command: refused before it
    EXPECT_EQ(hub.command("AT+KZCSNUM=1,7,\"35500111222333\",\"1\""), "\r\nERROR\r\n");
    EXPECT_EQ(hub.command("AT+KZCSNUM=1,7,\"35500111222333\"\"\""), "\r\nERROR\r\n");
    EXPECT_EQ(hub.command("AT+KZCSNUM=1,5,\"355001112223333\""), "\r\nERROR\r\n");
    EXPECT_TRUE(hub.modem().commands().empty());
}

TEST_F(NvSystem, ReadAndTestFormsAnswerAtOnce) {
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"AT+BACKUPRFNV=?", "\r\nERROR\r\n"}, {"AT+BACKUPRFNV?", "\r\nOK\r\n"},
        {"AT+ERRFATAL=?", "\r\nERROR\r\n"},   {"AT+ERRFATAL?", "\r\nOK\r\n"},
        {"AT+KZBACKUPDUT=?", "\r\nERROR\r\n"}, {"AT+KZBACKUPDUT?", "\r\nERROR\r\n"},
        {"AT+NVMRECORD=?", "\r\nERROR\r\n"},  {"AT+NVMRECORD?", "\r\nOK\r\n"},
        {"AT+KZCSNUM=?", "\r\nERROR\r\n"},    {"AT+KZCSNUM?", "\r\nOK\r\n"},
        {"AT+NVMRECORD", "\r\nbackup: 0\r\nauto: 0\r\nmanual: 0\r\n\r\nOK\r\n"},
    };
    hub.modem().clear();
    for (const auto& c : cases) EXPECT_EQ(hub.command(c.line), c.reply) << c.line;
    EXPECT_TRUE(hub.modem().commands().empty());
}

}  // namespace
