// +TGPIO, +GPIO and +MMAD called as the dispatcher calls them, on a plain
// tree, with the ordered log of every device write.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "at_api.h"
#include "call_context.h"
#include "cmdbase/at_request.h"
#include "gpio_root.h"
#include "zor_gpio_flags.h"
#include "zor_pin_cmds.h"

namespace {

using namespace std::string_literals;
using Writes = std::vector<std::string>;

const std::string kPinctrl = ZOR_PINCTRL_VALUE;
const std::string kGpioctrl = ZOR_GPIOCTRL_VALUE;
const std::string kVddldo = ZOR_VDDLDO_CTRL;

class PinCmds : public GpioRootTest {
protected:
    void SetUp() override {
        GpioRootTest::SetUp();
        for (const auto& row : tgpio_pin_table) add_gpio(row.gpio);
    }
    int run(int (*fn)(ATCmdContext*), const char* name, int mode, std::vector<std::string> args,
            std::string* out = nullptr) {
        Call c(name, mode, std::move(args));
        int rc = fn(&c.ctx);
        if (out) *out = c.out();
        return rc;
    }
    int tgpio(std::vector<std::string> args, std::string* out = nullptr) {
        return run(zor_at_exec_tgpio, "+TGPIO", ZOR_AT_MODE_SET, std::move(args), out);
    }
    int gpio(std::vector<std::string> args, std::string* out = nullptr) {
        return run(zor_at_exec_gpio, "+GPIO", ZOR_AT_MODE_SET, std::move(args), out);
    }
};

TEST_F(PinCmds, TableIsPinned) {
    std::string pins;
    std::set<int> seen;
    for (const auto& row : tgpio_pin_table) {
        pins += std::to_string(row.pin) + ",";
        EXPECT_TRUE(seen.insert(row.pin).second) << row.pin;
    }
    EXPECT_EQ(pins,
              "3,5,25,36,42,43,47,48,49,50,51,52,53,56,57,58,59,60,61,62,65,66,67,68,71,73,77,78,"
              "79,80,136,137,138,139,140,143,144,145,146,147,149,150,151,152,159,160,161,163,164,"
              "165,166,169,170,171,172,");
    struct Row {
        int pin, gpio, reg;
    } spots[] = {{3, 56, 0x238},   {61, 65, 0x220},  {62, 64, 0x21c},  {137, 70, 0x18c},
                 {140, 70, 0x18c}, {145, 10, 0x26c}, {146, 11, 0x270}, {151, 142, 0xec},
                 {170, 58, 0x240}, {172, 93, 0x110}, {52, 78, 0x19c},  {25, 144, 0x20}};
    for (const auto& s : spots) {
        const ZorTgpioPin* found = nullptr;
        for (const auto& row : tgpio_pin_table)
            if (row.pin == s.pin) found = &row;
        ASSERT_NE(found, nullptr) << s.pin;
        EXPECT_EQ(found->gpio, s.gpio) << s.pin;
        EXPECT_EQ(found->pinctrl, s.reg) << s.pin;
    }
}

TEST_F(PinCmds, TgpioWritesInOrder) {
    auto dir_out = gpio_write(0, "direction", "out\0"s);
    struct Case {
        std::vector<std::string> args;
        int gpio;
        Writes want;
    } cases[] = {
        {{"52", "1"},
         78,
         {kPinctrl + "=0x19c", "D=out\0"s, "V=1\0"s, "U", kGpioctrl + "=0x4e01\n"}},
        {{"52", "0"},
         78,
         {kPinctrl + "=0x19c", "D=out\0"s, "V=0\0"s, "U", kGpioctrl + "=0x4e00\n"}},
        {{"25", "0"},
         144,
         {kPinctrl + "=0x20", "D=out\0"s, "V=0\0"s, "U", kGpioctrl + "=0x9000\n"}},
        {{"25", "1"},
         144,
         {kPinctrl + "=0x20", "D=out\0"s, "V=1\0"s, "U", kGpioctrl + "=0x9001\n"}},
        {{"25", "2"}, 144, {kPinctrl + "=0x20", "U"}},
        {{"47", "1"}, 149, {kPinctrl + "=0x118", kVddldo + "=1\n", "D=out\0"s, "V=1\0"s, "U"}},
        {{"53", "0"}, 153, {kPinctrl + "=0x128", kVddldo + "=1\n", "D=out\0"s, "V=0\0"s, "U"}},
        {{"47", "2"}, 149, {kPinctrl + "=0x118", "U"}},
        {{"3", "1"}, 56, {kPinctrl + "=0x238", "D=out\0"s, "V=1\0"s, "U"}},
    };
    for (const auto& c : cases) {
        clear_writes();
        std::string out;
        EXPECT_EQ(tgpio(c.args, &out), ZOR_AT_OK) << c.args[0];
        Writes want;
        for (const auto& w : c.want) {
            if (w == "U")
                want.push_back("/sys/class/gpio/unexport=" + std::to_string(c.gpio));
            else if (w.rfind("D=", 0) == 0)
                want.push_back(gpio_write(c.gpio, "direction", w.substr(2)));
            else if (w.rfind("V=", 0) == 0)
                want.push_back(gpio_write(c.gpio, "value", w.substr(2)));
            else
                want.push_back(w);
        }
        EXPECT_EQ(writes(), want) << c.args[0] << "," << c.args[1];
    }
    // The files hold what the kernel would have been told last.
    EXPECT_EQ(get(ZOR_PINCTRL_VALUE), "0x238");
    EXPECT_EQ(get(zor_gpio_file(56, "value")), "1\0"s);
}

TEST_F(PinCmds, TgpioReadsAndRefuses) {
    put(zor_gpio_file(90, "value"), "1");
    std::string out;
    EXPECT_EQ(tgpio({"159", "2"}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, "+TGPIO: 1");
    clear_writes();
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{{"1", "0"},
                                                                              {"3", "3"},
                                                                              {"3"},
                                                                              {"3", "1", "0"},
                                                                              {"3", "-1"},
                                                                              {"x", "1"},
                                                                              {"3", " 1x"},
                                                                              {"3", "0x1"},
                                                                              {"", "1"}}) {
        EXPECT_EQ(tgpio(bad, &out), ZOR_AT_ERROR) << bad[0];
        EXPECT_EQ(out, "");
    }
    struct Form {
        int mode;
        int rc;
    } forms[] = {{ZOR_AT_MODE_EXEC, ZOR_AT_ERROR}, {ZOR_AT_MODE_READ, ZOR_AT_OK}};
    for (const auto& f : forms) {
        EXPECT_EQ(run(zor_at_exec_tgpio, "+TGPIO", f.mode, {}, &out), f.rc);
        EXPECT_EQ(out, "");
    }
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(run(zor_at_exec_tgpio, "+TGPIO", ZOR_AT_MODE_TEST, {}, &out), ZOR_AT_OK);
    EXPECT_EQ(out.rfind("+TGPIO:(3,5,25,36,", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - 15), ",170,171,172)\r\n");
}

TEST_F(PinCmds, TgpioFailedExportOrPinctrlWritesNothing) {
    remove(zor_gpio_file(56, "value"));
    remove("/sys/class/gpio/export");
    testing::internal::CaptureStderr();
    EXPECT_EQ(tgpio({"3", "1"}), ZOR_AT_ERROR);
    EXPECT_TRUE(writes().empty());
    remove(ZOR_PINCTRL_VALUE);
    EXPECT_EQ(tgpio({"5", "1"}), ZOR_AT_ERROR);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(writes().empty());
    // Once the pin-control write is done, later failures still answer OK.
    put(ZOR_PINCTRL_VALUE, "");
    remove(zor_gpio_file(57, "direction"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(tgpio({"5", "1"}), ZOR_AT_OK);
    testing::internal::GetCapturedStderr();
}

// The override flags are never cleared in a run, so this one test walks them
// in order: reading W_DISABLE takes nothing, an LED read takes the LEDs,
// driving W_DISABLE takes it.
TEST_F(PinCmds, TgpioTakesPinsFromTheirThreads) {
    EXPECT_EQ(tgpio({"151", "2"}), ZOR_AT_OK);
    EXPECT_EQ(zor_tgpio_led_taken_get(), 0);
    EXPECT_EQ(zor_tgpio_wdisable_taken_get(), 0);
    put(zor_gpio_file(58, "value"), "1");
    std::string out;
    EXPECT_EQ(tgpio({"170", "2"}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, "+TGPIO: 1");
    EXPECT_EQ(zor_tgpio_led_taken_get(), 1);
    EXPECT_EQ(zor_tgpio_wdisable_taken_get(), 0);
    EXPECT_EQ(tgpio({"151", "0"}), ZOR_AT_OK);
    EXPECT_EQ(zor_tgpio_wdisable_taken_get(), 1);
    EXPECT_EQ(get(zor_gpio_file(142, "value")), "0\0"s);
}

TEST_F(PinCmds, Gpio) {
    std::string out;
    for (std::vector<std::string> bad :
         std::vector<std::vector<std::string>>{{"138", "1"},
                                               {"138", "2", "1"},
                                               {"138", "0", "5"},
                                               {"140", "2"},
                                               {"138"},
                                               {"138", "3"},
                                               {"138", "1", "2"},
                                               {"138", "1", "1", "1"},
                                               {"138", "a"}}) {
        EXPECT_EQ(gpio(bad, &out), ZOR_AT_ERROR) << bad[0] << "," << (bad.size() > 1 ? bad[1] : "");
        EXPECT_EQ(out, "");
    }
    EXPECT_TRUE(writes().empty());

    EXPECT_EQ(gpio({"138", "0"}), ZOR_AT_OK);  // input, left exported
    EXPECT_EQ(writes(), Writes{gpio_write(122, "direction", "in\0"s)});
    EXPECT_EQ(gpio({"138", "0", "1"}), ZOR_AT_OK);  // the value is checked, not used
    clear_writes();
    EXPECT_EQ(gpio({"172", "1", "1"}), ZOR_AT_OK);
    Writes want = {gpio_write(93, "direction", "out\0"s), gpio_write(93, "value", "1\0"s),
                   "/sys/class/gpio/unexport=93"};
    EXPECT_EQ(writes(), want);
    put(zor_gpio_file(90, "value"), "1");
    EXPECT_EQ(gpio({"159", "2"}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, "+GPIO: 1");
    EXPECT_EQ(run(zor_at_exec_gpio, "+GPIO", ZOR_AT_MODE_TEST, {}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, "+GPIO: (138,139,159,161,172),(0-2),(0,1)");
    EXPECT_EQ(run(zor_at_exec_gpio, "+GPIO", ZOR_AT_MODE_EXEC, {}, &out), ZOR_AT_ERROR);

    remove(zor_gpio_file(123, "value"));
    remove("/sys/class/gpio/export");
    clear_writes();
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpio({"139", "1", "0"}), ZOR_AT_ERROR);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(writes().empty());
}

TEST(MmadInfo, TakesTheVoltageField) {
    struct Case {
        const char* info;
        int want;
    } cases[] = {
        {"adc_chan=3,adc_scale=0,adc_vol=1800,", 1800},
        {"adc_vol=42", 42},
        {"adc_vol=123456,", 1234},  // at most four characters
        {"adc_vol =77,x", 77},
        {"adc_vol: 5, a=9", 9},  // the first "=" after the name
        {"adc_chan=3,", 0},
        {"adc_vol,", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(zor_mmad_parse_info(c.info), c.want) << c.info;
}

TEST_F(PinCmds, Mmad) {
    put(ZOR_ADC_CHANNEL, "");
    put(ZOR_ADC_SCALE, "");
    put(ZOR_ADC_INFO, "adc_chan=3,adc_vol=1800,");
    std::string out;
    for (int mode : {ZOR_AT_MODE_EXEC, ZOR_AT_MODE_READ}) {
        clear_writes();
        EXPECT_EQ(run(zor_at_exec_mmad, "+MMAD", mode, {}, &out), ZOR_AT_OK);
        EXPECT_EQ(out, "+MMAD: 1,1800\r\n+MMAD: 2,1800");
        Writes want = {std::string(ZOR_ADC_CHANNEL) + "=3\0"s, std::string(ZOR_ADC_SCALE) + "=0\0"s,
                       std::string(ZOR_ADC_CHANNEL) + "=4\0"s,
                       std::string(ZOR_ADC_SCALE) + "=0\0"s};
        EXPECT_EQ(writes(), want);
    }
    EXPECT_EQ(run(zor_at_exec_mmad, "+MMAD", ZOR_AT_MODE_SET, {""}, &out), ZOR_AT_OK);
    put(ZOR_ADC_INFO, "adc_chan=4,");
    EXPECT_EQ(run(zor_at_exec_mmad, "+MMAD", ZOR_AT_MODE_EXEC, {}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, "+MMAD: 1,0\r\n+MMAD: 2,0");
    EXPECT_EQ(run(zor_at_exec_mmad, "+MMAD", ZOR_AT_MODE_TEST, {}, &out), ZOR_AT_ERROR);
    EXPECT_EQ(run(zor_at_exec_mmad, "+MMAD", ZOR_AT_MODE_SET, {"1"}, &out), ZOR_AT_ERROR);
    remove(ZOR_ADC_INFO);
    clear_writes();
    EXPECT_EQ(run(zor_at_exec_mmad, "+MMAD", ZOR_AT_MODE_EXEC, {}, &out), ZOR_AT_ERROR);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(writes().empty());
}

}  // namespace
