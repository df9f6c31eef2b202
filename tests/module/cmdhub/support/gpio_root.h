// A device root with a few GPIOs and the pin-controller files, and the ordered
// log of every write the access layer makes.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "device_root_test.h"
#include "zor_gpio.h"

class GpioRootTest : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        put("/sys/class/gpio/export", "");
        put("/sys/class/gpio/unexport", "");
        put(ZOR_PINCTRL_VALUE, "");
        put(ZOR_GPIOCTRL_VALUE, "");
        put(ZOR_VDDLDO_CTRL, "0");
        zor_dev_set_write_observer([this](const std::string& path, const std::string& bytes) {
            std::lock_guard<std::mutex> lock(mu_);
            writes_.push_back(path + "=" + bytes);
        });
    }
    void TearDown() override {
        zor_dev_set_write_observer(nullptr);
        DeviceRootTest::TearDown();
    }
    // An exported GPIO as the kernel shows it.
    void add_gpio(int gpio, const std::string& value = "0", const std::string& dir = "in") {
        put(zor_gpio_file(gpio, "value"), value);
        put(zor_gpio_file(gpio, "direction"), dir);
        put(zor_gpio_file(gpio, "edge"), "none");
    }
    void put(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(root_ + path).parent_path());
        std::ofstream(root_ + path, std::ios::binary | std::ios::trunc) << text;
    }
    std::string get(const std::string& path) {
        std::ifstream f(root_ + path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    void remove(const std::string& path) { std::filesystem::remove(root_ + path); }
    std::vector<std::string> writes() {
        std::lock_guard<std::mutex> lock(mu_);
        return writes_;
    }
    void clear_writes() {
        std::lock_guard<std::mutex> lock(mu_);
        writes_.clear();
    }
    // "gpio58/value=1\0" style entries for the short forms tests compare.
    static std::string gpio_write(int gpio, const char* file, const std::string& bytes) {
        return zor_gpio_file(gpio, file) + "=" + bytes;
    }

private:
    std::mutex mu_;
    std::vector<std::string> writes_;
};
