// The daemon's bounded text copies: never a byte past the size, always terminated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mc_mobile/mc_text.h"

namespace {

// A destination of `size` bytes inside a guarded buffer: the guard bytes must survive.
struct Guarded {
    static constexpr size_t kGuard = 8;
    char buf[64 + 2 * kGuard];
    size_t size;
    explicit Guarded(size_t n, const char* initial = "") : size(n) {
        memset(buf, '#', sizeof buf);
        if (n > 0) {
            size_t len = strnlen(initial, n);
            memcpy(dst(), initial, len);
            if (len < n) dst()[len] = '\0';
        }
    }
    char* dst() { return buf + kGuard; }
    bool guards_intact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (buf[i] != '#' || buf[kGuard + size + i] != '#') return false;
        return true;
    }
};

struct CopyCase {
    size_t size;
    const char* src;
    const char* want;  // nullptr: destination untouched (size 0)
    size_t ret;
};

TEST(McText, StrlcpyStaysInsideAndTerminates) {
    const CopyCase cases[] = {
        {0, "abc", nullptr, 3}, {1, "abc", "", 3},     {3, "abc", "ab", 3},
        {4, "abc", "abc", 3},   {16, "abc", "abc", 3}, {5, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " <- " + c.src);
        Guarded g(c.size);
        EXPECT_EQ(strlcpy(g.dst(), c.src, c.size), c.ret);
        if (c.want) {
            EXPECT_STREQ(g.dst(), c.want);
        }
        EXPECT_TRUE(g.guards_intact());
    }
}

struct CatCase {
    size_t size;
    const char* initial;  // the first `size` bytes of it stand in the destination
    const char* src;
    const char* want;  // nullptr: nothing to read back (no terminator in range)
    size_t ret;
};

TEST(McText, StrlcatStaysInsideAndTerminates) {
    const CatCase cases[] = {
        {0, "", "xyz", nullptr, 3},         // no room at all
        {4, "abcdefg", "xyz", nullptr, 7},  // destination already full, no NUL in range
        {4, "abc", "xyz", "abc", 6},        // only the terminator fits
        {6, "abc", "xyz", "abcxy", 6},      // cut to the room left
        {7, "abc", "xyz", "abcxyz", 6},     // exact fit
        {16, "", "xyz", "xyz", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + c.initial + " + " + c.src);
        Guarded g(c.size, c.initial);
        EXPECT_EQ(strlcat(g.dst(), c.src, c.size), c.ret);
        if (c.want) {
            EXPECT_STREQ(g.dst(), c.want);
        }
        EXPECT_TRUE(g.guards_intact());
    }
}

TEST(McText, StrcpySAbsentSourceGivesEmptyText) {
    Guarded g(8, "old");
    EXPECT_EQ(strcpy_s(g.dst(), g.size, nullptr), 0u);
    EXPECT_STREQ(g.dst(), "");
    Guarded none(0);
    strcpy_s(none.dst(), 0, nullptr);
    EXPECT_TRUE(none.guards_intact());
    Guarded cut(4);
    strcpy_s(cut.dst(), cut.size, "123456");
    EXPECT_STREQ(cut.dst(), "123");
    EXPECT_TRUE(cut.guards_intact());
}

}  // namespace
