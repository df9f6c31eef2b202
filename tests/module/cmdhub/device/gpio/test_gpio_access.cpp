// The GPIO access layer on a plain tree: the exact bytes each call writes,
// what it reads back and how it fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpio_root.h"

namespace {

using namespace std::string_literals;

class GpioAccess : public GpioRootTest {};

TEST_F(GpioAccess, WritesTheKernelsByteFormats) {
    add_gpio(58);
    EXPECT_EQ(zor_gpio_set_direction(58, true), 0);
    EXPECT_EQ(zor_gpio_set_direction(58, false), 0);
    EXPECT_EQ(zor_gpio_set_value(58, true), 0);
    EXPECT_EQ(zor_gpio_set_value(58, false), 0);
    EXPECT_EQ(zor_gpio_set_trigger_edge(58, "both"), 0);
    EXPECT_EQ(zor_gpio_unexport(58), 0);
    std::vector<std::string> want = {
        gpio_write(58, "direction", "out\0"s), gpio_write(58, "direction", "in\0"s),
        gpio_write(58, "value", "1\0"s),       gpio_write(58, "value", "0\0"s),
        gpio_write(58, "edge", "both\0"s),     "/sys/class/gpio/unexport=58",
    };
    EXPECT_EQ(writes(), want);
    // Each write replaces the file, as on sysfs.
    EXPECT_EQ(get(zor_gpio_file(58, "direction")), "in\0"s);
}

TEST_F(GpioAccess, ExportWritesOnlyWhenTheGpioIsAbsent) {
    add_gpio(58);
    EXPECT_EQ(zor_gpio_export(58), 0);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(zor_gpio_export(142), 0);
    EXPECT_EQ(writes(), std::vector<std::string>{"/sys/class/gpio/export=142"});
    remove("/sys/class/gpio/export");
    EXPECT_LT(zor_gpio_export(142), 0);
    EXPECT_EQ(zor_gpio_export(58), 0);  // present: the export file is not needed
}

TEST_F(GpioAccess, ReadsDirectionAndValue) {
    struct Case {
        std::string text;
        int want;
    } dirs[] = {{"out", 1}, {"out\0"s, 1}, {"out\n", 1}, {"in", 0},  {"in\n", 0},
                {"i", -1},  {"", -1},      {"high", -1}, {"ou", -1}, {"IN", -1}};
    add_gpio(58);
    for (const auto& c : dirs) {
        put(zor_gpio_file(58, "direction"), c.text);
        EXPECT_EQ(zor_gpio_get_direction(58), c.want) << c.text;
    }
    struct VCase {
        std::string text;
        int want;
    } values[] = {{"1", 1}, {"1\n", 1}, {"0", 0}, {"0\n", 0}, {"7", 1}, {"", 0}};
    for (const auto& c : values) {
        put(zor_gpio_file(58, "value"), c.text);
        EXPECT_EQ(zor_gpio_get_value(58), c.want) << c.text;
    }
}

TEST_F(GpioAccess, AnAbsentGpioFailsEveryCall) {
    remove("/sys/class/gpio/unexport");
    testing::internal::CaptureStderr();
    EXPECT_EQ(zor_gpio_get_value(99), -1);
    EXPECT_EQ(zor_gpio_get_direction(99), -1);
    EXPECT_EQ(zor_gpio_set_value(99, true), -1);
    EXPECT_EQ(zor_gpio_set_direction(99, true), -1);
    EXPECT_EQ(zor_gpio_set_trigger_edge(99, "both"), -1);
    EXPECT_EQ(zor_gpio_unexport(99), -1);
    std::string err = testing::internal::GetCapturedStderr();
    for (const char* fn :
         {"zor_gpio_get_value", "zor_gpio_get_direction", "zor_gpio_set_value",
          "zor_gpio_set_direction", "zor_gpio_set_trigger_edge", "zor_gpio_unexport"})
        EXPECT_NE(err.find(std::string(fn) + " File open error"), std::string::npos) << fn;
    EXPECT_TRUE(writes().empty());
}

TEST_F(GpioAccess, CommandHelpersExportDriveAndUnexport) {
    add_gpio(122, "1");
    EXPECT_EQ(zor_at_gpio_get_value(122), 1);
    EXPECT_EQ(writes(), std::vector<std::string>{"/sys/class/gpio/unexport=122"});
    clear_writes();
    EXPECT_EQ(zor_at_gpio_set_value(122, false), 0);
    std::vector<std::string> want = {gpio_write(122, "direction", "out\0"s),
                                     gpio_write(122, "value", "0\0"s),
                                     "/sys/class/gpio/unexport=122"};
    EXPECT_EQ(writes(), want);

    remove("/sys/class/gpio/export");
    clear_writes();
    testing::internal::CaptureStderr();
    EXPECT_EQ(zor_at_gpio_get_value(99), -1);
    EXPECT_EQ(zor_at_gpio_set_value(99, true), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(writes().empty());
}

}  // namespace
