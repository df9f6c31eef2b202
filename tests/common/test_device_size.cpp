#include <gtest/gtest.h>

#include <cstdint>

#include "common/device_size.h"

#if defined(KR_DEVICE_TARGET)
// What the device builds are for: nothing below may hold on a 64-bit host only.
static_assert(sizeof(void*) == 4, "device targets are 32-bit");
static_assert(sizeof(long) == 4, "device targets are ILP32");
#endif

namespace {

struct WithPointer {
    int32_t tag;
    const char* text;
};
KR_ASSERT_DEVICE_SIZE(WithPointer, 8);

struct Fixed {
    uint8_t kind;
    uint8_t pad[3];
    int32_t value;
};
KR_ASSERT_DEVICE_SIZE(Fixed, 8);

TEST(DeviceSize, PointerWidthMatchesTheBuild) {
#if defined(KR_DEVICE_TARGET)
    EXPECT_EQ(sizeof(void*), 4u);
#endif
    EXPECT_EQ(sizeof(Fixed), 8u);
}

}  // namespace
