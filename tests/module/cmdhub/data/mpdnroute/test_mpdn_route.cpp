// The private route table against a test root: the file, the texts and the
// route tool's recorded calls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device_root_test.h"
#include "kr_stubs/stubs.h"
#include "multipdn_route.h"

namespace {

class MpdnRoute : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        std::filesystem::create_directories(root_ + "/home/root");
        ASSERT_TRUE(kr_stubs::install(root_, {"route"}));
        ASSERT_EQ(ZOR_MultPDN_CfgRecover(), 1);
        ZOR_MultPDN_Trace = 0;
    }
    void TearDown() override {
        mpdn_set_resolver(nullptr);
        DeviceRootTest::TearDown();
    }
    std::string file() const { return root_ + "/home/root/multipdnroutetable.conf"; }
    Pri_RouteTable table() {
        Pri_RouteTable t{};
        EXPECT_EQ(ZOR_MultPDN_PriRtTb_ReadFile(&t), 0);
        return t;
    }
    std::string raw() {
        std::ifstream f(file(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), {});
    }
    void write_raw(const std::string& bytes) {
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
    }
    // One +MPAD set form: result and text.
    std::pair<int, std::string> mpad(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        std::string reply;
        int rc = mpad_set("+MPAD", static_cast<int>(argv.size()), argv.data(), &reply);
        return {rc, reply};
    }
    std::pair<int, std::string> mpspg(const char* gw) {
        std::string reply;
        int rc = mpspg_set("+MPSPG", gw, &reply);
        return {rc, reply};
    }
    std::vector<std::string> routes() { return kr_stubs::read_argv_log(root_); }
};

const char kNoGw[] =
    "+MPAD: The configuration takes effect after specifying a private gateway \r\n";

TEST_F(MpdnRoute, AddSetGatewayAndDelete) {
    struct stat st;
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 404);
    EXPECT_EQ(st.st_mode & 0222, 0200);  // writable by its owner only
    std::string list;
    ASSERT_EQ(mpdn_route_list("+MPAD", true, &list), 0);
    EXPECT_EQ(list,
              "+MPAD: Multiple PDN private route table \r\n entry number:0\r\nGateway :  \r\n");

    EXPECT_EQ(mpad({"1", "10.0.0.5"}), std::make_pair(0, std::string(kNoGw)));
    EXPECT_TRUE(routes().empty());
    EXPECT_EQ(mpad({"1", "10.0.0.5"}), std::make_pair(0, std::string()));  // a duplicate
    EXPECT_EQ(table().RouteTableNum, 1u);
    EXPECT_EQ(mpspg("192.168.1.1"),
              std::make_pair(0, std::string("route add 10.0.0.5 gw 192.168.1.1\r\n")));
    EXPECT_EQ(routes(), (std::vector<std::string>{"route add 10.0.0.5 gw 192.168.1.1"}));
    EXPECT_EQ(mpspg("192.168.1.1"), std::make_pair(0, std::string()));  // the same gateway
    EXPECT_EQ(routes().size(), 1u);
    EXPECT_EQ(mpad({"1", "10.0.0.6"}),
              std::make_pair(0, std::string("route add 10.0.0.6 gw 192.168.1.1\r\n")));
    EXPECT_EQ(mpad({"1", "10.0.0.7"}).first, 0);
    // a new gateway moves every route
    kr_stubs::clear_argv_log(root_);
    auto r = mpspg("192.168.1.2");
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.second.rfind("Gateway 192.168.1.1 change to 192.168.1.2!\r\n", 0), 0u) << r.second;
    EXPECT_EQ(routes(),
              (std::vector<std::string>{
                  "route del 10.0.0.5 gw 192.168.1.1", "route del 10.0.0.6 gw 192.168.1.1",
                  "route del 10.0.0.7 gw 192.168.1.1", "route add 10.0.0.5 gw 192.168.1.2",
                  "route add 10.0.0.6 gw 192.168.1.2", "route add 10.0.0.7 gw 192.168.1.2"}));
    // deleting the first of three compacts the slots and zeroes the last one
    EXPECT_EQ(mpad({"0", "10.0.0.5"}),
              std::make_pair(0, std::string("route del 10.0.0.5 gw 192.168.1.2\r\n")));
    Pri_RouteTable t = table();
    EXPECT_EQ(t.RouteTableNum, 2u);
    EXPECT_STREQ(t.DstIP[0], "10.0.0.6");
    EXPECT_STREQ(t.DstIP[1], "10.0.0.7");
    EXPECT_EQ(std::string(t.DstIP[2], 16), std::string(16, '\0'));
    EXPECT_EQ(mpad({"0", "10.0.0.99"}), std::make_pair(0, std::string()));  // not stored
    list.clear();
    ASSERT_EQ(mpdn_route_list("+MPSPG", false, &list), 0);
    EXPECT_EQ(list,
              "+MPSPG: Multiple PDN private route table\r\nGateway : 192.168.1.2 \r\n"
              "index 0: 10.0.0.6 \r\nindex 1: 10.0.0.7 \r\n");
    // the count is stored little-endian
    EXPECT_EQ(raw().substr(0, 4), std::string("\x02\0\0\0", 4));
}

TEST_F(MpdnRoute, BadInputChangesNothing) {
    ASSERT_EQ(mpspg("192.168.1.1").first, 0);
    const std::string before = raw();
    const std::string invalid =
        "+MPAD: Input parameters are not valid. "
        "+MPAD=<option>,<IP>;option:<0-1>,ip:xxx.xxx.xxx.xxx \r\n";
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"5", "10.0.0.5"}, invalid},
        {{"1"}, invalid},
        {{}, invalid},
        {{"-1", "10.0.0.5"}, invalid},
        {{"1", "10.0.0.x"},
         "+MPAD: Ip address format 10.0.0.x is wrong, eg: xxx.xxx.xxx.xxx  \r\n"},
        {{"1", "10.0.0.256"},
         "+MPAD: Ip address format 10.0.0.256 is wrong, eg: xxx.xxx.xxx.xxx  \r\n"},
        {{"1", "0010.000.000.001"},
         "+MPAD: Ip address format 0010.000.000.001 is wrong, eg: xxx.xxx.xxx.xxx  \r\n"},
        {{"1", "\"10.0.0.5\""},
         "+MPAD: Ip address format \"10.0.0.5\" is wrong, eg: xxx.xxx.xxx.xxx  \r\n"},
        {{"0", "1.2.3.4;reboot"},
         "+MPAD: Ip address format 1.2.3.4;reboot is wrong, eg: xxx.xxx.xxx.xxx  \r\n"},
    };
    for (const auto& c : cases) {
        auto r = mpad(c.args);
        EXPECT_EQ(r.first, 1) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(r.second, c.text);
        EXPECT_EQ(raw(), before);
    }
    EXPECT_EQ(mpspg("300.1.1.1"),
              std::make_pair(1, std::string("+MPSPG: Ip address format 300.1.1.1 is wrong, eg: "
                                            "xxx.xxx.xxx.xxx ")));
    EXPECT_TRUE(routes().empty());
    EXPECT_EQ(raw(), before);
}

TEST_F(MpdnRoute, FullTableAndHostNames) {
    mpdn_set_resolver([](const std::string& host) {
        if (host == "two.example") return std::vector<std::string>{"192.0.2.1", "192.0.2.2"};
        return std::vector<std::string>{};
    });
    auto r = mpad({"3", "two.example"});
    EXPECT_EQ(r, std::make_pair(0, std::string(kNoGw) + kNoGw));
    EXPECT_EQ(table().RouteTableNum, 2u);
    EXPECT_EQ(mpad({"3", "nowhere.example"}), std::make_pair(1, std::string()));
    EXPECT_EQ(mpad({"2", "two.example"}).first, 0);
    EXPECT_EQ(table().RouteTableNum, 0u);
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(mpad({"1", "10.1.0." + std::to_string(i)}).first, 0) << i;
    const std::string before = raw();
    EXPECT_EQ(mpad({"1", "10.1.1.1"}),
              std::make_pair(1, std::string("+MPAD: multipdnroutetable is full ! \r\n")));
    EXPECT_EQ(raw(), before);
}

TEST_F(MpdnRoute, StartReplacesAFileOfTheWrongSize) {
    for (size_t size : {400u, 500u}) {
        write_raw(std::string(size, '\x7f'));
        ASSERT_EQ(ZOR_MultPDN_CfgRecover(), 1);
        EXPECT_EQ(raw(), std::string(404, '\0')) << size;
    }
    // a 404-byte file keeps its content and nothing is applied
    ASSERT_EQ(mpspg("192.168.1.1").first, 0);
    ASSERT_EQ(mpad({"1", "10.0.0.5"}).first, 0);
    kr_stubs::clear_argv_log(root_);
    const std::string before = raw();
    ASSERT_EQ(ZOR_MultPDN_CfgRecover(), 1);
    EXPECT_EQ(raw(), before);
    EXPECT_TRUE(routes().empty());
    std::filesystem::remove(file());
    std::string list;
    EXPECT_EQ(mpdn_route_list("+MPAD", true, &list), 1);
    EXPECT_EQ(mpad({"1", "10.0.0.6"}).first, 1);
}

TEST_F(MpdnRoute, ACorruptTableIsReadWithinItsBounds) {
    // a count of 1000 and texts that fill their fields without an end
    std::string bytes(404, 'A');
    bytes.replace(0, 4, std::string("\xe8\x03\0\0", 4));
    bytes.replace(4, 11, "192.168.1.1");
    bytes[15] = '\0';
    write_raw(bytes);
    Pri_RouteTable t = table();
    EXPECT_EQ(t.RouteTableNum, 24u);
    EXPECT_EQ(std::strlen(t.DstIP[23]), 15u);
    std::string list;
    ASSERT_EQ(mpdn_route_list("+MPAD", true, &list), 0);
    EXPECT_NE(list.find("entry number:24\r\n"), std::string::npos);
    EXPECT_NE(list.find("index 23: AAAAAAAAAAAAAAA \r\n"), std::string::npos);
    // the stored texts are no addresses: no route line is run for them
    auto r = mpspg("192.168.1.2");
    EXPECT_EQ(r.first, 0);
    EXPECT_TRUE(routes().empty());
    EXPECT_EQ(mpad({"1", "10.0.0.1"}).first, 1);  // still full
    EXPECT_EQ(mpad({"0", "10.0.0.1"}).first, 0);  // the delete walk stays within the slots
    uint8_t raw_bytes[404];
    std::memcpy(raw_bytes, bytes.data(), 404);
    Pri_RouteTable d;
    EXPECT_FALSE(mpdn_route_table_decode(raw_bytes, &d));
}

TEST_F(MpdnRoute, TwoThreadsAddingAtOnceKeepBoth) {
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(mpad({"0", "10.2.0.1"}).first, 0);
        ASSERT_EQ(mpad({"0", "10.2.0.2"}).first, 0);
        std::thread a([&] { mpad({"1", "10.2.0.1"}); });
        std::thread b([&] { mpad({"1", "10.2.0.2"}); });
        a.join();
        b.join();
        ASSERT_EQ(table().RouteTableNum, 2u) << round;
    }
}

}  // namespace
