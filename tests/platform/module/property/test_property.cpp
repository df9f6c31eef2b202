#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/log.h"
#include "common/runner.h"
#include "device_root_test.h"
#include "property.h"
#include "property_sim.h"

namespace {

std::string get(const char* key, const char* def = "<unset>") {
    char buf[PROP_VALUE_MAX];
    property_get(key, buf, def);
    return buf;
}

// Each test gets its own device root, with getprop and setprop in its bin folder.
class Property : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        ASSERT_EQ(mkdir((root_ + "/usr").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root_ + "/usr/bin").c_str(), 0755), 0);
        tool("getprop", GETPROP_BIN);
        tool("setprop", SETPROP_BIN);
        ASSERT_NE(prop_mem_init(0), 0);
    }
    void TearDown() override { DeviceRootTest::TearDown(); }
    void tool(const std::string& name, const std::string& bin) {
        std::string path = root_ + "/usr/bin/" + name;
#ifdef TOOL_EMULATOR
        std::ofstream(path) << "#!/bin/sh\nexec " TOOL_EMULATOR " " << bin << " \"$@\"\n";
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
#else
        ASSERT_EQ(symlink(bin.c_str(), path.c_str()), 0);
#endif
    }
    bool exists(const std::string& device_path) {
        struct stat st;
        return stat((root_ + device_path).c_str(), &st) == 0;
    }
};

TEST_F(Property, UnsetGivesTheDefaultAndSetValuesReadBack) {
    EXPECT_EQ(get("persist.zor.x"), "<unset>");
    char buf[PROP_VALUE_MAX];
    EXPECT_EQ(property_get("persist.zor.x", buf, nullptr), 0);
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(property_set("persist.zor.x", "12"), 0);
    ASSERT_EQ(property_set("zor.clcc.state", "1"), 0);
    EXPECT_EQ(property_get("persist.zor.x", buf, "0"), 2);
    EXPECT_STREQ(buf, "12");
    EXPECT_EQ(get("zor.clcc.state"), "1");
    ASSERT_EQ(property_set("zor.clcc.state", ""), 0);  // set to empty is still set
    EXPECT_EQ(get("zor.clcc.state"), "");
    EXPECT_EQ(ril_property_set("net.veth0.ip", "10.0.0.2"), 0);
    EXPECT_EQ(ril_property_get("net.veth0.ip", buf, ""), 8);
    EXPECT_STREQ(buf, "10.0.0.2");
}

TEST_F(Property, PersistSurvivesABootOthersDoNot) {
    ASSERT_EQ(property_set("persist.sms.id", "7"), 0);
    ASSERT_EQ(property_set("connman.cellular.active_cid", "1,0,0,0,apn,end"), 0);
    ASSERT_EQ(property_set("ro.zor.customer_type", "BRAVEL"), 0);
    EXPECT_TRUE(exists(std::string(PROP_PERSIST_DIR) + "/persist.sms.id"));
    EXPECT_TRUE(exists(std::string(PROP_RUNTIME_DIR) + "/connman.cellular.active_cid"));

    ASSERT_EQ(mkdir((root_ + "/etc").c_str(), 0755), 0);
    std::ofstream(root_ + PROP_BOOT_DEFAULTS) << "# defaults\nro.zor.customer_type = VASKO\n"
                                                 "bad name=x\nro.zor.customer_isLA=VASKO_LA\n";
    ASSERT_EQ(property_sim_boot(), 0);
    EXPECT_EQ(get("persist.sms.id"), "7");
    EXPECT_EQ(get("connman.cellular.active_cid"), "<unset>");
    EXPECT_EQ(get("ro.zor.customer_type"), "VASKO");
    EXPECT_EQ(get("ro.zor.customer_isLA"), "VASKO_LA");
}

TEST_F(Property, ReadOnlyIsSetOnce) {
    ASSERT_EQ(property_set("ro.zor.model.version", "1.0"), 0);
    errno = 0;
    EXPECT_EQ(property_set("ro.zor.model.version", "2.0"), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(get("ro.zor.model.version"), "1.0");
    // Of several processes setting the same one at once, exactly one wins.
    const int kProcs = 6;
    pid_t pids[kProcs];
    for (int i = 0; i < kProcs; ++i) {
        pids[i] = fork();
        ASSERT_GE(pids[i], 0);
        if (pids[i] == 0) _exit(property_set("ro.race", std::to_string(i).c_str()) == 0 ? 0 : 1);
    }
    int winners = 0;
    for (pid_t p : pids) {
        int st = 0;
        waitpid(p, &st, 0);
        if (WIFEXITED(st) && WEXITSTATUS(st) == 0) ++winners;
    }
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(get("ro.race").size(), 1u);
    // Not a prefix match on "ro" alone.
    ASSERT_EQ(property_set("rom.x", "1"), 0);
    EXPECT_EQ(property_set("rom.x", "2"), 0);
}

TEST_F(Property, LimitsAndBadNamesAreRefusedWhole) {
    std::string v91(91, 'v'), v92(92, 'v');
    std::string n63 = "persist." + std::string(55, 'n'), n64 = n63 + "n";
    ASSERT_EQ(n63.size(), 63u);
    EXPECT_EQ(property_set(n63.c_str(), v91.c_str()), 0);
    EXPECT_EQ(get(n63.c_str()), v91);
    ASSERT_EQ(property_set("persist.keep", "old"), 0);
    struct Case {
        std::string key, value;
        int err;
    } cases[] = {
        {"persist.keep", v92, E2BIG},
        {n64, "x", E2BIG},
        {"", "x", EINVAL},
        {"../etc/passwd", "x", EINVAL},
        {"persist/../../x", "x", EINVAL},
        {"a..b", "x", EINVAL},
        {".hidden", "x", EINVAL},
        {"trailing.", "x", EINVAL},
        {"sp ace", "x", EINVAL},
        {"new\nline", "x", EINVAL},
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(property_set(c.key.c_str(), c.value.c_str()), -1) << c.key;
        EXPECT_EQ(errno, c.err) << c.key;
    }
    EXPECT_EQ(get("persist.keep"), "old");
    EXPECT_EQ(property_set(nullptr, "x"), -1);
    EXPECT_EQ(get("../etc/passwd", "dflt"), "dflt");
    EXPECT_EQ(get("x.y", std::string(200, 'd').c_str()), std::string(91, 'd'));

    char small[4];
    ASSERT_EQ(property_set("persist.long", "123456"), 0);
    EXPECT_EQ(property_get_bounded("persist.long", small, sizeof small, ""), 3);
    EXPECT_STREQ(small, "123");
}

TEST_F(Property, CommandsShareTheStoreWithTheLibrary) {
    common::RunOptions cap;
    cap.capture = true;
    ASSERT_TRUE(common::run_program({"setprop", "persist.zor.atc.x", "a b \"c\""}).ok());
    EXPECT_EQ(get("persist.zor.atc.x"), "a b \"c\"");

    ASSERT_EQ(property_set("net.zorpublic.realip", "192.0.2.7"), 0);
    auto r = common::run_program({"getprop", "net.zorpublic.realip"}, cap);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, "192.0.2.7\n");
    r = common::run_program({"getprop", "unset.one", "dflt"}, cap);
    EXPECT_EQ(r.output, "dflt\n");
    r = common::run_program({"getprop"}, cap);
    EXPECT_EQ(r.output, "[persist.zor.atc.x]: [a b \"c\"]\n[net.zorpublic.realip]: [192.0.2.7]\n");

    r = common::run_program({"setprop", "bad name", "x"}, cap);
    EXPECT_EQ(r.status, common::RunStatus::Exited);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(common::run_program({"setprop", "only.name"}).exit_code, 2);
}

// Writers in other processes replace the value as fast as they can; every read
// must be one of the values written, never a mix or a cut.
TEST_F(Property, ConcurrentWritersNeverGiveATornValue) {
    const char* values[] = {"y", "x", "0123456789", "abcdefghijklmnopqrstuvwxyz0123456789"};
    std::string longest(91, 'L');
    ASSERT_EQ(property_set("race", "y"), 0);
    ASSERT_EQ(property_set("persist.race", "y"), 0);
    const int kWriters = 4;
    pid_t pids[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        pids[w] = fork();
        ASSERT_GE(pids[w], 0);
        if (pids[w] == 0) {
            for (int i = 0; i < 300; ++i) {
                const char* v = (i + w) % 5 == 4 ? longest.c_str() : values[(i + w) % 5];
                if (property_set(w % 2 ? "persist.race" : "race", v) != 0) _exit(1);
                if (property_set(w % 2 ? "race" : "persist.race", v) != 0) _exit(1);
            }
            _exit(0);
        }
    }
    int bad = 0, reads = 0;
    for (bool running = true; running;) {
        for (const char* key : {"race", "persist.race"}) {
            std::string v = get(key, "");
            ++reads;
            bool ok = v == longest;
            for (const char* good : values) ok = ok || v == good;
            if (!ok) ++bad;
        }
        running = false;
        for (pid_t p : pids) running = running || waitpid(p, nullptr, WNOHANG) == 0;
    }
    for (pid_t p : pids) waitpid(p, nullptr, 0);
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
}

TEST_F(Property, PerSimEntries) {
    char buf[PROP_VALUE_MAX];
    getProperty(0, "gsm.sim.pin.remaintimes", buf, "3");
    EXPECT_STREQ(buf, "3");
    setProperty(1, "gsm.sim.pin.remaintimes", "2");
    EXPECT_EQ(get("gsm.sim.pin.remaintimes"), ",2");
    getProperty(0, "gsm.sim.pin.remaintimes", buf, "3");
    EXPECT_STREQ(buf, "3");  // an empty entry reads as unset
    setProperty(0, "gsm.sim.pin.remaintimes", "1");
    getProperty(1, "gsm.sim.pin.remaintimes", buf, "");
    EXPECT_STREQ(buf, "2");
    EXPECT_EQ(get("gsm.sim.pin.remaintimes"), "1,2");
    getProperty(-1, "gsm.sim.pin.remaintimes", buf, "d");
    EXPECT_STREQ(buf, "d");

    // Two processes updating their own SIM's entry lose neither update.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    for (int i = 0; i < 100; ++i)
        setProperty(child == 0 ? 1 : 0, "ril.sim.count", std::to_string(i).c_str());
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(get("ril.sim.count"), "99,99");
}

// A write killed between its temporary and the rename leaves the temporary:
// the next start of the store removes it, and keeps the one a live writer
// holds (here a process stopped after it locked its temporary).
TEST_F(Property, AStartRemovesWhatKilledWritersLeft) {
    ASSERT_EQ(property_set("persist.kept", "1"), 0);
    for (const char* dir : {PROP_PERSIST_DIR, PROP_RUNTIME_DIR})
        std::ofstream(root_ + dir + "/.tmp-k1LLed") << "hal";
    const std::string live = root_ + PROP_PERSIST_DIR + "/.tmp-l1veWr";
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(release[1]);
        int fd = open(live.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        char c = 'r';
        if (write(ready[1], &c, 1) != 1) _exit(1);
        (void)!read(release[0], &c, 1);  // until the test lets go
        _exit(0);
    }
    close(release[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_NE(prop_mem_init(0), 0);
    EXPECT_FALSE(exists(std::string(PROP_PERSIST_DIR) + "/.tmp-k1LLed"));
    EXPECT_FALSE(exists(std::string(PROP_RUNTIME_DIR) + "/.tmp-k1LLed"));
    EXPECT_TRUE(exists(std::string(PROP_PERSIST_DIR) + "/.tmp-l1veWr"));
    EXPECT_EQ(get("persist.kept"), "1");
    close(release[1]);
    waitpid(writer, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

// A start of the store beside a live writer takes only what killed writers
// left: the writer's temporary is locked until its rename, so every write of
// one process succeeds while another starts the store over and over.
TEST_F(Property, AStartBesideALiveWriterLosesNoWrite) {
    const int kRounds = 20000;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    auto run = [&](bool writer) {
        pid_t pid = fork();
        if (pid != 0) return pid;
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) != 0) _exit(2);  // both begin when the test lets go
        int failed = 0;
        for (int i = 0; i < kRounds; ++i) {
            if (writer)
                failed += property_set("beside", std::to_string(i).c_str()) != 0;
            else
                failed += prop_mem_init(0) == 0;
        }
        _exit(failed > 255 ? 255 : failed);
    };
    pid_t writer = run(true), starter = run(false);
    ASSERT_GT(writer, 0);
    ASSERT_GT(starter, 0);
    close(go[0]);
    close(go[1]);
    int wst = 0, sst = 0;
    ASSERT_EQ(waitpid(writer, &wst, 0), writer);
    ASSERT_EQ(waitpid(starter, &sst, 0), starter);
    ASSERT_TRUE(WIFEXITED(wst) && WIFEXITED(sst));
    EXPECT_EQ(WEXITSTATUS(wst), 0) << "writes failed (255: that many or more)";
    EXPECT_EQ(WEXITSTATUS(sst), 0) << "starts failed";
    EXPECT_EQ(get("beside"), std::to_string(kRounds - 1));
}

TEST_F(Property, InitFailsWhileTheStoreCannotBeMade) {
    std::filesystem::remove_all(root_ + "/run");
    std::ofstream(root_ + "/run") << "not a folder";
    EXPECT_EQ(prop_mem_init(0), 0);
    EXPECT_EQ(property_set("zor.x", "1"), -1);
    EXPECT_EQ(get("zor.x"), "<unset>");
}

}  // namespace
