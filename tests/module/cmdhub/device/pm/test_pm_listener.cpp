// The host-wake listener: a thread of its own that follows GPIO 289 (a plain
// file in the root; writing it makes the edge) while +CSCLK allows sleep.
#include <gtest/gtest.h>

#include "pm_rig.h"

namespace {

using Lines = std::vector<std::string>;
const char kOk[] = "\r\nOK\r\n";

class Listener : public PmRig {
protected:
    void SetUp() override {
        PmRig::SetUp();
        init();
    }
    void level(const char* v) { write(zor_gpio_file(ZOR_PM_LISTEN_GPIO, "value"), v); }
    // The PM wake lock's writes since the last look ("lock" / "unlock").
    Lines locks() {
        Lines out;
        for (auto& e : events({"lock", "unlock"})) {
            std::string what = e.substr(e.find(' ') + 1);
            if (what == "lock" || what == "unlock") out.push_back(what);
        }
        return out;
    }
    int extint_writes() {
        int n = 0;
        std::string path = zor_gpio_file(ZOR_PM_LISTEN_GPIO, "extint_config");
        for (auto& e : events({path})) n += e.empty() ? 0 : 1;
        return n;
    }
    bool running() const { return zor_pm_state_get()->listener_running != 0; }
    bool stopped() {
        return kr_test::wait_until([this] { return !running(); });
    }
};

struct PolarityCase {
    const char* sub;
    const char* level;
    const char* lock;  // the listener's first decision
};

TEST_F(Listener, ThePolarityDecidesTheLock) {
    const PolarityCase cases[] = {
        {"0", "0", "lock"}, {"0", "1", "unlock"}, {"1", "1", "lock"}, {"1", "0", "unlock"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("sub ") + c.sub + " level " + c.level);
        level(c.level);
        ASSERT_EQ(at(std::string("AT+KZLPMMODE=1,") + c.sub), kOk);
        events();
        ASSERT_EQ(at("AT+CSCLK=1"), kOk);
        ASSERT_TRUE(wait_event(c.lock));
        EXPECT_EQ(file(zor_gpio_file(ZOR_PM_LISTEN_GPIO, "extint_config")),
                  std::string(c.sub) + '\0');
        ASSERT_EQ(at("AT+CSCLK=0"), kOk);
        ASSERT_TRUE(stopped());
    }
}

TEST_F(Listener, TheLockFollowsTheHostUntilCsclk0) {
    ASSERT_EQ(at("AT+CSCLK=1"), kOk);
    EXPECT_EQ(zor_pm_state_get()->csclk.load(), 1);
    ASSERT_TRUE(wait_event("unlock"));  // level 1, polarity 0: the host lets it sleep
    EXPECT_TRUE(running());
    events();
    level("0");  // the host wants it awake
    ASSERT_TRUE(wait_event("lock"));
    EXPECT_TRUE(kr_test::wait_until([] { return zor_pm_state_get()->awake != 0; }));
    // the temporary lock is held while the listener works, released while it waits
    ASSERT_TRUE(wait_event("unlock zor_pm_wake_lock_temp"));
    Lines ev = events({"lock zor_pm_wake_lock_temp"});
    EXPECT_FALSE(ev.empty());

    // +KZLPMMODE switches the polarity from the next pass on
    ASSERT_EQ(at("AT+KZLPMMODE=1,1"), kOk);
    ASSERT_TRUE(wait_event("unlock"));
    events();
    level("1");
    ASSERT_TRUE(wait_event("lock"));

    events();
    ASSERT_EQ(at("AT+CSCLK=0"), kOk);
    EXPECT_EQ(locks().front(), "lock");  // taken at once by the command
    ASSERT_TRUE(stopped());
    EXPECT_EQ(file("/sys/class/gpio/unexport"), "289");
    EXPECT_EQ(zor_pm_state_get()->awake.load(), 1);
}

TEST_F(Listener, OneListenerHoweverTheAppliesCome) {
    ASSERT_EQ(at("AT+CSCLK=1"), kOk);
    ASSERT_EQ(at("AT+CSCLK=1"), kOk);  // pokes the running one
    ASSERT_TRUE(wait_event("unlock"));
    zor_pm_listener_apply();
    zor_pm_listener_apply();
    EXPECT_TRUE(running());
    // on, off, on at once, over and over: one listener at the end, and it listens
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(at("AT+CSCLK=0"), kOk);
        ASSERT_EQ(at("AT+CSCLK=1"), kOk);
    }
    EXPECT_TRUE(running());
    events();
    level("0");
    ASSERT_TRUE(wait_event("lock"));
    ASSERT_EQ(at("AT+CSCLK=0"), kOk);
    ASSERT_TRUE(stopped());
    // each listener arms the input once when it opens it: more than one
    // running together would have armed it more often than they started
    events();
    ASSERT_EQ(at("AT+CSCLK=1"), kOk);
    ASSERT_TRUE(wait_event("lock"));  // the line is still 0
    EXPECT_EQ(extint_writes(), 1);
}

TEST_F(Listener, AStoredSubMode2NeverArmsTheInput) {
    ASSERT_EQ(at("AT+CSCLK=0"), kOk);
    ASSERT_EQ(property_set("persist.zor_pm.kzlpmmode", "12"), 0);
    ASSERT_EQ(property_set("zor_at.zor_pm.csclk", "1"), 0);
    zor_pm_reset_for_test();
    events();
    zor_pm_kzlpm_init();  // csclk 1: the listener starts, but cannot open sub-mode 2
    EXPECT_TRUE(running());
    EXPECT_EQ(zor_pm_state_get()->lpm_sub.load(), 2);
    level("0");
    zor_pm_listener_poke();  // another pass at once
    EXPECT_FALSE(kr_test::wait_until([this] { return seen("extint_config"); },
                                     std::chrono::milliseconds(300)));
    Lines ev = events();
    for (const auto& e : ev) {
        EXPECT_EQ(e.find("extint_config"), std::string::npos) << e;
        EXPECT_EQ(e.find(" lock"), std::string::npos) << e;  // the lock stays as start-up left it
    }
    // +CSCLK=0 still ends it, without waiting out its pause
    ASSERT_EQ(at("AT+CSCLK=0"), kOk);
    ASSERT_TRUE(stopped());
}

}  // namespace
