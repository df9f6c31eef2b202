// The edge wait under a device root: a write of the value file is an edge.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <string>

#include "gpio_root.h"
#include "zor_gpio_edge.h"

namespace {

class GpioEdge : public GpioRootTest {};

TEST_F(GpioEdge, AWriteOfTheLevelIsAnEdge) {
    add_gpio(142, "1");
    ZorGpioEdge edge(142);
    ASSERT_TRUE(edge.ok());
    auto waited = std::async(std::launch::async, [&] { return edge.wait(); });
    put(zor_gpio_file(142, "value"), "0");
    EXPECT_EQ(waited.get(), ZorGpioEdge::kEdge);
    char c = 0;
    ASSERT_EQ(::pread(edge.value_fd(), &c, 1, 0), 1);
    EXPECT_EQ(c, '0');
}

TEST_F(GpioEdge, TheExtraDescriptorEndsTheWait) {
    add_gpio(142, "1");
    ZorGpioEdge edge(142);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    auto waited = std::async(std::launch::async, [&] { return edge.wait(p[0]); });
    ASSERT_EQ(::write(p[1], "x", 1), 1);
    EXPECT_EQ(waited.get(), ZorGpioEdge::kExtra);
    ::close(p[0]);
    ::close(p[1]);
}

TEST_F(GpioEdge, AnAbsentGpioIsNotWaitedOn) {
    ZorGpioEdge edge(99);
    EXPECT_FALSE(edge.ok());
    EXPECT_EQ(edge.wait(), ZorGpioEdge::kError);
}

}  // namespace
