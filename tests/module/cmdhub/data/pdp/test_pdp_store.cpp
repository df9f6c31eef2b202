// The PDP context store: both loaders, the conversions and gprs_ex.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "at_timer.h"
#include "common/log.h"
#include "kv_storage.h"
#include "kv_test_root.h"
#include "open_store_fixture.h"
#include "pdp_store.h"

namespace {

const char* kGprsEx = "/home/root/lib/ofono/gprs_ex";

class PdpStore : public OpenStoreTest {
protected:
    void TearDown() override {
        gprs_ex_close_for_test();
        OpenStoreTest::TearDown();
    }
    // Writes the group of cid: a null value leaves the key out.
    static void put(int cid, const char* type, const char* auth, const char* apn = "web",
                    const char* user = "alice", const char* pwd = "s3cret") {
        char group[PDP_GROUP_NAME_SIZE];
        pdp_group_name(cid, group, sizeof group);
        zor_kv_storage_usr_remove(group, nullptr);
        zor_kv_storage_usr_set(group, CID_KEY, "%d", cid);
        if (type) zor_kv_storage_usr_set(group, PDP_TYPE_KEY, "%s", type);
        if (auth) zor_kv_storage_usr_set(group, AUTH_KEY, "%s", auth);
        if (apn) zor_kv_storage_usr_set(group, APN_KEY, "%s", apn);
        if (user) zor_kv_storage_usr_set(group, USER_NAME_KEY, "%s", user);
        if (pwd) zor_kv_storage_usr_set(group, PWD_KEY, "%s", pwd);
    }
    std::string gprs_ex(const char* group, const char* key) {
        GKeyFile* kf = g_key_file_new();
        std::string v = "<missing>";
        if (g_key_file_load_from_file(kf, root.path(kGprsEx).c_str(), G_KEY_FILE_NONE, nullptr)) {
            gchar* s = g_key_file_get_string(kf, group, key, nullptr);
            if (s) v = s;
            g_free(s);
        }
        g_key_file_free(kf);
        return v;
    }
    std::string logs() {
        common::log_flush();
        std::string all;
        std::error_code ec;
        for (auto& e : std::filesystem::recursive_directory_iterator(root.path("/var/log"), ec))
            if (e.is_regular_file()) all += root.read("/var/log/" + e.path().filename().string());
        return all;
    }
};

TEST(PdpConversions, NumberingsAndNames) {
    struct Auth {
        const char* text;
        int type;
    } auths[] = {{"0", 2}, {"1", 1}, {"2", 0}, {"3", 2}, {"x", 2}, {"", 2}, {"-1", 2}};
    for (const auto& a : auths) EXPECT_EQ(gprs_auth_string_to_type(a.text), a.type) << a.text;
    EXPECT_EQ(gprs_proto_string_to_type("IP"), 0);
    EXPECT_EQ(gprs_proto_string_to_type("IPV6"), 1);
    EXPECT_EQ(gprs_proto_string_to_type("IPV4V6"), 2);
    EXPECT_EQ(gprs_proto_string_to_type("ip"), -1);
    EXPECT_EQ(gprs_proto_string_to_type("PPP"), -1);
    EXPECT_STREQ(gprs_auth_type_name(0), "chap");
    EXPECT_STREQ(gprs_auth_type_name(1), "pap");
    EXPECT_STREQ(gprs_auth_type_name(2), "2");
    EXPECT_EQ(gprs_auth_type_name(3), nullptr);
    EXPECT_STREQ(gprs_proto_type_name(0), "ip");
    EXPECT_STREQ(gprs_proto_type_name(1), "ipv6");
    EXPECT_STREQ(gprs_proto_type_name(2), "dual");
    EXPECT_EQ(gprs_proto_type_name(-1), nullptr);
}

TEST_F(PdpStore, BothLoadersForEveryAuthAndType) {
    struct Case {
        const char* type;  // nullptr: key missing
        const char* auth;
        int protocol;      // -1: the loaders give up
        int load_auth;     // gprs_load_apn
        int default_auth;  // gprs_set_default_apn_from_ap, as written into gprs_ex
    } cases[] = {
        {"IP", nullptr, 0, 2, 2}, {"IP", "", 0, 1, 2},   {"IP", "0", 0, 2, 2},
        {"IP", "1", 0, 1, 1},     {"IP", "2", 0, 0, 0},  {"IP", "3", 0, 2, 2},
        {nullptr, "1", 0, 1, 1},  {"", "1", 0, 1, 1},    {"IPV6", "1", 1, 1, 1},
        {"IPV4V6", "2", 2, 0, 0}, {"ip", "1", -1, 0, 0}, {"PPP", "1", -1, 0, 0},
    };
    const char* proto_names[] = {"ip", "ipv6", "dual"};
    const char* auth_names[] = {"chap", "pap", "2"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type ? c.type : "<none>") + "/" + (c.auth ? c.auth : "<none>"));
        put(3, c.type, c.auth);
        gprs_apn_record rec;
        std::memset(&rec, 0x5a, sizeof rec);
        gprs_load_apn(3, &rec);
        gprs_ex_close_for_test();
        std::filesystem::remove(root.path(kGprsEx));
        gprs_set_default_apn_from_ap(3);
        if (c.protocol < 0) {
            EXPECT_EQ(rec.auth, 0x5a5a5a5a);  // left as the caller prepared it
            EXPECT_FALSE(root.exists(kGprsEx));
            continue;
        }
        EXPECT_STREQ(rec.apn, "web");
        EXPECT_STREQ(rec.username, "alice");
        EXPECT_STREQ(rec.password, "s3cret");
        EXPECT_EQ(rec.protocol, c.protocol);
        EXPECT_EQ(rec.auth, c.load_auth);
        EXPECT_EQ(gprs_ex("userDefultApn", "Protocol"), proto_names[c.protocol]);
        EXPECT_EQ(gprs_ex("userDefultApn", "AuthenticationMethod"), auth_names[c.default_auth]);
    }
    EXPECT_EQ(logs().find("s3cret"), std::string::npos);
    EXPECT_EQ(logs().find("alice"), std::string::npos);
}

TEST_F(PdpStore, MissingGroupAndLongTexts) {
    gprs_apn_record rec;
    std::memset(&rec, 0x5a, sizeof rec);
    gprs_load_apn(9, &rec);
    EXPECT_STREQ(rec.apn, "");
    EXPECT_STREQ(rec.username, "");
    EXPECT_STREQ(rec.password, "");
    EXPECT_EQ(rec.protocol, 0);
    EXPECT_EQ(rec.auth, 2);
    // texts are cut to their fields
    std::string apn(150, 'a'), user(80, 'u');
    put(4, "IP", "1", apn.c_str(), user.c_str(), user.c_str());
    gprs_load_apn(4, &rec);
    EXPECT_EQ(std::string(rec.apn), apn.substr(0, 101));
    EXPECT_EQ(std::string(rec.username), user.substr(0, 64));
    EXPECT_EQ(std::string(rec.password), user.substr(0, 64));
}

TEST_F(PdpStore, GprsExIsCreatedPrivateAndKeepsItsImsi) {
    put(1, "IPV4V6", "1", "internet", "bob", "pw1");
    gprs_set_default_apn_from_ap(1);
    ASSERT_TRUE(root.exists(kGprsEx));
    EXPECT_EQ(root.mode(kGprsEx), 0600u);
    EXPECT_EQ(root.mode("/home/root/lib/ofono"), 0700u);
    EXPECT_EQ(gprs_ex("IMSI", "IMSI"), "0");
    EXPECT_EQ(gprs_ex("userDefultApn", "AccessPointName"), "internet");
    EXPECT_EQ(gprs_ex("userDefultApn", "Username"), "bob");
    EXPECT_EQ(gprs_ex("userDefultApn", "Password"), "pw1");
    EXPECT_EQ(gprs_ex("userDefultApn", "AuthenticationMethod"), "pap");
    EXPECT_EQ(gprs_ex("userDefultApn", "Protocol"), "dual");

    // the telephony daemon's IMSI survives a later write by a fresh process
    gprs_ex_close_for_test();
    std::string text = root.read(kGprsEx);
    size_t at = text.find("IMSI=0");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 6, "IMSI=001010123456789");
    root.write(kGprsEx, text);
    put(1, nullptr, nullptr, "other", nullptr, nullptr);
    gprs_set_default_apn_from_ap(1);
    EXPECT_EQ(gprs_ex("IMSI", "IMSI"), "001010123456789");
    EXPECT_EQ(gprs_ex("userDefultApn", "AccessPointName"), "other");
    EXPECT_EQ(gprs_ex("userDefultApn", "Username"), "");
    EXPECT_EQ(gprs_ex("userDefultApn", "AuthenticationMethod"), "2");
    EXPECT_EQ(gprs_ex("userDefultApn", "Protocol"), "ip");
    EXPECT_EQ(root.mode(kGprsEx), 0600u);
    EXPECT_EQ(logs().find("pw1"), std::string::npos);
}

TEST_F(PdpStore, TwoWritersAtOnceLeaveOneWholeRecord) {
    put(1, "IP", "1", "first", "u1", "p1");
    gprs_set_default_apn_from_ap(1);
    auto writer = [](const char* apn, const char* user) {
        gprs_apn_record rec;
        std::memset(&rec, 0, sizeof rec);
        std::snprintf(rec.apn, sizeof rec.apn, "%s", apn);
        std::snprintf(rec.username, sizeof rec.username, "%s", user);
        std::snprintf(rec.password, sizeof rec.password, "%s", user);
        rec.protocol = 2;
        rec.auth = 0;
        for (int i = 0; i < 40; ++i) gprs_write_default_apn(&rec);
    };
    std::thread a(writer, "apn-a", "user-a"), b(writer, "apn-b", "user-b");
    a.join();
    b.join();
    std::string apn = gprs_ex("userDefultApn", "AccessPointName");
    ASSERT_TRUE(apn == "apn-a" || apn == "apn-b") << apn;
    std::string who = apn == "apn-a" ? "user-a" : "user-b";
    EXPECT_EQ(gprs_ex("userDefultApn", "Username"), who);
    EXPECT_EQ(gprs_ex("userDefultApn", "Password"), who);
    EXPECT_EQ(gprs_ex("IMSI", "IMSI"), "0");
    EXPECT_FALSE(root.exists(std::string(kGprsEx) + ".tmp"));
}

}  // namespace
