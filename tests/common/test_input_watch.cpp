// One event per arming; a disarmed watch sleeps through input but not
// through a hang-up; arming again wakes at once for input that came meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/input_watch.h"
#include "common/unique_fd.h"

namespace {

void put(const common::PipePair& p) {
    ASSERT_EQ(write(p.write.get(), "x", 1), 1);
}

TEST(InputWatch, OneEventPerArming) {
    common::PipePair p;
    ASSERT_TRUE(common::make_pipe(p, O_CLOEXEC | O_NONBLOCK));
    common::InputWatch w;
    ASSERT_TRUE(w.watch(p.read.get()));
    EXPECT_EQ(w.watched(), p.read.get());
    EXPECT_EQ(w.wait(0), 0);
    put(p);
    EXPECT_EQ(w.wait(0), 1);
    EXPECT_EQ(w.wait(0), 0);  // still unread, but the one event was taken
    w.arm();
    EXPECT_EQ(w.wait(0), 1);
}

TEST(InputWatch, DisarmedSleepsThroughInputUntilArmed) {
    common::PipePair p;
    ASSERT_TRUE(common::make_pipe(p, O_CLOEXEC | O_NONBLOCK));
    common::InputWatch w;
    ASSERT_TRUE(w.watch(p.read.get()));
    w.disarm();
    put(p);
    EXPECT_EQ(w.wait(0), 0);
    char c;
    ASSERT_EQ(read(p.read.get(), &c, 1), 1);  // another thread took the byte
    w.arm();
    EXPECT_EQ(w.wait(0), 0);  // nothing left: nobody is woken
    w.disarm();
    put(p);
    w.arm();
    EXPECT_EQ(w.wait(0), 1);  // what came while disarmed
}

TEST(InputWatch, HangUpWakesEvenWhenDisarmed) {
    common::PipePair p;
    ASSERT_TRUE(common::make_pipe(p, O_CLOEXEC | O_NONBLOCK));
    common::InputWatch w;
    ASSERT_TRUE(w.watch(p.read.get()));
    w.disarm();
    p.write.reset();
    EXPECT_EQ(w.wait(0), 1);
    EXPECT_EQ(w.wait(0), 0);  // once, not in a spin
}

TEST(InputWatch, WatchReplacesTheDescriptor) {
    common::PipePair a, b;
    ASSERT_TRUE(common::make_pipe(a, O_CLOEXEC | O_NONBLOCK));
    ASSERT_TRUE(common::make_pipe(b, O_CLOEXEC | O_NONBLOCK));
    common::InputWatch w;
    ASSERT_TRUE(w.watch(a.read.get()));
    ASSERT_TRUE(w.watch(b.read.get()));
    put(a);
    EXPECT_EQ(w.wait(0), 0);
    put(b);
    EXPECT_EQ(w.wait(0), 1);
    ASSERT_TRUE(w.watch(-1));
    EXPECT_EQ(w.watched(), -1);
    w.arm();  // nothing watched: no effect
    EXPECT_EQ(w.wait(0), 0);
    EXPECT_FALSE(w.watch(12345));  // not a descriptor
    EXPECT_EQ(w.watched(), -1);
}

TEST(InputWatch, WakeDescriptorIsToldFromInputAndStaysArmed) {
    common::PipePair in, wake;
    ASSERT_TRUE(common::make_pipe(in, O_CLOEXEC | O_NONBLOCK));
    ASSERT_TRUE(common::make_pipe(wake, O_CLOEXEC | O_NONBLOCK));
    common::InputWatch w;
    ASSERT_TRUE(w.watch(in.read.get()));
    ASSERT_TRUE(w.add_wake(wake.read.get()));
    w.disarm();
    put(wake);
    EXPECT_EQ(w.wait(0), common::InputWatch::kWake);
    EXPECT_EQ(w.wait(0), common::InputWatch::kWake);  // until it is read
    char c;
    ASSERT_EQ(read(wake.read.get(), &c, 1), 1);
    EXPECT_EQ(w.wait(0), 0);
    w.arm();
    put(in);
    EXPECT_EQ(w.wait(0), common::InputWatch::kInput);
}

}  // namespace
