// One owner per descriptor: moved, released, reset and closed exactly once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>

#include "common/unique_fd.h"

namespace {

bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, OwnsMovesAndCloses) {
    common::PipePair p;
    ASSERT_TRUE(common::make_pipe(p, O_CLOEXEC));
    int r = p.read.get(), w = p.write.get();
    EXPECT_TRUE(is_open(r) && is_open(w));
    EXPECT_NE(fcntl(r, F_GETFD) & FD_CLOEXEC, 0);
    {
        common::UniqueFd moved(std::move(p.read));
        EXPECT_FALSE(p.read.valid());
        EXPECT_EQ(moved.get(), r);
        common::UniqueFd other;
        other = std::move(moved);
        EXPECT_EQ(other.get(), r);
        EXPECT_TRUE(is_open(r));
    }
    EXPECT_FALSE(is_open(r));  // closed once, by its last owner
    int kept = p.write.release();
    EXPECT_FALSE(p.write);
    EXPECT_TRUE(is_open(kept));
    common::UniqueFd again(kept);
    again.reset(kept);  // the same descriptor is not closed under its owner
    EXPECT_TRUE(is_open(kept));
    again.reset();
    EXPECT_FALSE(is_open(kept));
}

// More than a pipe holds at once goes out whole while the reader drains it; a
// descriptor that cannot be written is false.
TEST(WriteAll, WholeThroughAPipeAndFalseWhenClosed) {
    common::PipePair p;
    ASSERT_TRUE(common::make_pipe(p, O_CLOEXEC));
    std::string big(1 << 20, 'x');
    big[12345] = 'y';
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(p.read.get(), buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
    });
    EXPECT_TRUE(common::write_all(p.write.get(), big));
    p.write.reset();
    reader.join();
    EXPECT_EQ(got, big);
    EXPECT_FALSE(common::write_all(p.write.get(), "x", 1));
}

}  // namespace
