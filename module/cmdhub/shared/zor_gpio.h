// The GPIO access layer that every pin user of the hub shares: the kernel's
// sysfs GPIO files and the pin controller. Each call opens its file (through
// device_path), does one read or write and closes it; nothing is cached and no
// lock is taken.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

constexpr const char* ZOR_GPIO_EXPORT = "/sys/class/gpio/export";
constexpr const char* ZOR_GPIO_UNEXPORT = "/sys/class/gpio/unexport";
constexpr const char* ZOR_PINCTRL_VALUE =
    "/sys/devices/platform/soc/soc:aon/402a0000.pinctrl/pinctrl_value";
constexpr const char* ZOR_GPIOCTRL_VALUE =
    "/sys/devices/platform/soc/soc:aon/402a0000.pinctrl/gpioctrl_value";
constexpr const char* ZOR_VDDLDO_CTRL =
    "/sys/devices/platform/soc/soc:aon/403c0000.spi/spi_master/spi5/spi5.0/"
    "403c0000.spi:pmic@0:power-controller@810/regulator/regulator.11/vddldo_ctrl";

// "/sys/class/gpio/gpio<gpio>/<file>" (a device path, not yet mapped).
std::string zor_gpio_file(int gpio, const char* file);

// 0; negative when the export file cannot be opened. Nothing is written when
// the GPIO's value file already exists.
int zor_gpio_export(int gpio);
int zor_gpio_unexport(int gpio);
// "out" or "in" with its NUL byte.
int zor_gpio_set_direction(int gpio, bool out);
// 1 "out", 0 "in", -1 otherwise (also fewer than 2 bytes or an open failure).
int zor_gpio_get_direction(int gpio);
// "1" or "0" with its NUL byte.
int zor_gpio_set_value(int gpio, bool value);
// 1 non-zero, 0 zero, -1 when the value file cannot be opened.
int zor_gpio_get_value(int gpio);
int zor_gpio_set_trigger_edge(int gpio, const char* edge);
// Export, read, unexport: the value, or -1.
int zor_at_gpio_get_value(int gpio);
// Export, direction "out", value, unexport: 0, or -1 when the export fails.
int zor_at_gpio_set_value(int gpio, bool value);

// Writes len bytes to a device file (truncating it, as a fresh open for
// writing does): 0, or -1 when it cannot be opened. Short writes are not
// reported, as sysfs gives all or nothing.
int zor_dev_write(const char* path, const void* data, size_t len);

// The same on a descriptor kept open (the ADC's files): the file is rewritten
// from its start.
void zor_dev_fd_write(int fd, const char* path, const void* data, size_t len);

// A device file opened for writing as zor_dev_write opens it (its content is
// replaced by the next zor_dev_fd_put), for callers that keep it open between
// their check that it opens and the write; -1 when it cannot be opened.
int zor_dev_open_write(const char* path);
// Writes len bytes on such a descriptor; reported as zor_dev_write's writes are.
void zor_dev_fd_put(int fd, const char* path, const void* data, size_t len);

// Tests: sees every write that reached an opened file, in order, with the
// device path (before mapping) and the bytes. An empty function removes it.
using ZorDevWriteObserver = std::function<void(const std::string& path, const std::string& bytes)>;
void zor_dev_set_write_observer(ZorDevWriteObserver observer);
