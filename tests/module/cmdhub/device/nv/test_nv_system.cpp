// The NV and IMEI commands through the host port of a real cmdhub, against the
// modem simulator.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hub_fixture.h"
#include "kr_stubs/stubs.h"
#include "wait_until.h"

namespace {

// The hub whose waits run twenty times faster.
kr_test::HubOptions fast_hub() {
    kr_test::HubOptions o;
    o.binary = CMDHUB_TESTCLOCK_BINARY;
    return o;
}

class NvSystem : public ::testing::Test {
protected:
    kr_test::HubRun hub{fast_hub()};
    void SetUp() override {
        ASSERT_TRUE(hub.started()) << hub.log();
        ASSERT_TRUE(hub.settle()) << hub.log();
    }
    // The modem's items ("<id> <hex>") backed up into an empty volume by the
    // item list given; the backup's answer.
    std::string back_up(const std::string& list, const std::vector<std::string>& items) {
        hub.write_file("etc/cmdhub/nvm_id.ini", list);
        hub.write_file("dev/ubi0_zornv", "");
        for (const auto& item : items)
            if (!hub.modem().control("diag set " + item).ok) return "diag set " + item + " refused";
        hub.send("AT+BACKUPRFNV\r\n");
        return hub.read_reply(30000);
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
        {"AT+BACKUPRFNV=?", "\r\nERROR\r\n"},
        {"AT+BACKUPRFNV?", "\r\nOK\r\n"},
        {"AT+ERRFATAL=?", "\r\nERROR\r\n"},
        {"AT+ERRFATAL?", "\r\nOK\r\n"},
        {"AT+KZBACKUPDUT=?", "\r\nERROR\r\n"},
        {"AT+KZBACKUPDUT?", "\r\nERROR\r\n"},
        {"AT+NVMRECORD=?", "\r\nERROR\r\n"},
        {"AT+NVMRECORD?", "\r\nOK\r\n"},
        {"AT+KZCSNUM=?", "\r\nERROR\r\n"},
        {"AT+KZCSNUM?", "\r\nOK\r\n"},
        {"AT+NVMRECORD", "\r\nbackup: 0\r\nauto: 0\r\nmanual: 0\r\n\r\nOK\r\n"},
    };
    // the start-up check ran in phase 2 and found no volume
    EXPECT_TRUE(
        hub.wait_log("[NVM] check_zornv_partition_thread_func: Check /dev/ubi0_zornv partition is "
                     "damaged or NULL!"))
        << hub.log();
    hub.modem().clear();
    for (const auto& c : cases) EXPECT_EQ(hub.command(c.line), c.reply) << c.line;
    EXPECT_TRUE(hub.modem().commands().empty());
}

TEST_F(NvSystem, RestoreWritesBackTheItemsOfTheBackupAndReboots) {
    ASSERT_EQ(
        back_up("imei 0x5\ncalib 0x7\nmissing 0x9\n", {"0005 01027E7D03", "0007 0A0B0C0D0E0F"}),
        "\r\nOK\r\n");
    EXPECT_EQ(hub.command("AT+KZBACKUPDUT?"), "\r\nOK\r\n");

    ASSERT_TRUE(hub.modem().control("diag set 0005 FF").ok);
    ASSERT_TRUE(hub.modem().control("diag set 0007 00").ok);
    hub.send("AT+ERRFATAL\r\n");
    // two waits of 5 s (a quarter second here) before the answer
    ASSERT_EQ(hub.read_reply(30000), "\r\nOK\r\n");
    // byte for byte what the backup read, the missing item left out
    EXPECT_EQ(hub.modem().control("diag written").lines,
              (std::vector<std::string>{"0005 01027E7D03", "0007 0A0B0C0D0E0F"}));
    EXPECT_EQ(hub.modem().control("diag get 0005").value, "01027E7D03");
    const std::string root = hub.root();
    auto reboots = [&] {
        int n = 0;
        for (const auto& l : kr_stubs::read_argv_log(root)) n += l == "reboot";
        return n;
    };
    ASSERT_TRUE(kr_test::wait_until([&] { return reboots() > 0; }));
    EXPECT_EQ(reboots(), 1);
    EXPECT_EQ(hub.command("AT+NVMRECORD"), "\r\nbackup: 1\r\nauto: 0\r\nmanual: 1\r\n\r\nOK\r\n");
}

// Ids whose bytes are the frame's flag or escape are read as any other: the
// request escapes them, and the backup holds them.
TEST_F(NvSystem, ItemsWhoseIdsHoldFlagOrEscapeBytesAreBackedUp) {
    const std::vector<std::string> items = {"007E 0102", "5D7D 0304", "7E05 7E7D", "0005 0A"};
    ASSERT_EQ(back_up("low 0x007E\nescape 0x5D7D\nhigh 0x7E05\nplain 0x5\n", items), "\r\nOK\r\n");
    ASSERT_TRUE(hub.modem().control("diag clear").ok);
    hub.send("AT+ERRFATAL\r\n");
    ASSERT_EQ(hub.read_reply(30000), "\r\nOK\r\n");
    EXPECT_EQ(hub.modem().control("diag written").lines, items);
}

namespace {

// A backup volume as the module writes one, around an image given whole.
std::string volume_of(const std::string& image) {
    uint32_t sum = 0;
    for (size_t i = 0; i < image.size(); i += 2) {
        uint32_t lo = static_cast<unsigned char>(image[i]);
        sum += i + 1 < image.size() ? lo | static_cast<unsigned char>(image[i + 1]) << 8 : lo;
    }
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    const uint32_t words[4] = {0x4E56, static_cast<uint32_t>(image.size()), ~sum & 0xFFFF, 101};
    std::string head(512, '\0');
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) head[w * 4 + b] = static_cast<char>(words[w] >> (8 * b));
    return head + image;
}

}  // namespace

// A restore that finds none of the listed items in its backup writes nothing:
// it answers ERROR at once, counts no restore and schedules no reboot.
TEST_F(NvSystem, ARestoreThatFindsNoListedItemAnswersError) {
    ASSERT_EQ(back_up("imei 0x5\ncalib 0x7\n", {"0005 0102", "0007 0304"}), "\r\nOK\r\n");
    const std::string backup = hub.read_file("dev/ubi0_zornv");
    // the image's stamp, then item 5 whose length runs past the image
    const std::string overrun("\x57\x4E\x00\x00\x05\x00\x00\x01\x01\x02", 10);
    struct Case {
        const char* list;
        std::string volume;
    } cases[] = {{"other 0x9\n", backup}, {"imei 0x5\n", volume_of(overrun)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        hub.write_file("etc/cmdhub/nvm_id.ini", c.list);
        hub.write_file("dev/ubi0_zornv", c.volume);
        ASSERT_TRUE(hub.modem().control("diag clear").ok);
        kr_stubs::clear_argv_log(hub.root());
        hub.send("AT+ERRFATAL\r\n");
        EXPECT_EQ(hub.read_reply(30000), "\r\nERROR\r\n");
        EXPECT_TRUE(hub.modem().control("diag written").lines.empty());
        EXPECT_EQ(hub.command("AT+NVMRECORD"),
                  "\r\nbackup: 1\r\nauto: 0\r\nmanual: 0\r\n\r\nOK\r\n");
        for (const auto& l : kr_stubs::read_argv_log(hub.root())) {
            EXPECT_NE(l, "reboot");
            EXPECT_EQ(l.rfind("fw_setenv manu_errfatal", 0), std::string::npos) << l;
        }
    }
}

}  // namespace
