#include "zor_gpio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/device_path.h"
#include "common/log.h"

namespace {

std::mutex g_observer_mu;
ZorDevWriteObserver g_observer;

void report_write(const char* path, const void* data, size_t len) {
    std::lock_guard<std::mutex> lock(g_observer_mu);
    if (g_observer) g_observer(path, std::string(static_cast<const char*>(data), len));
}

int open_device(const std::string& path, int flags) {
    return ::open(device_path(path).c_str(), flags | O_CLOEXEC);
}

// The open failure as the functions report it: their own name on stderr.
int open_error(const char* fn) {
    std::string what = std::string(fn) + " File open error\n";
    perror(what.c_str());
    return -1;
}

int write_file(const char* fn, const std::string& path, const void* data, size_t len) {
    if (zor_dev_write(path.c_str(), data, len) < 0) return open_error(fn);
    return 0;
}

// Up to size bytes of a device file; -1 when it cannot be opened.
int read_file(const std::string& path, char* buf, size_t size) {
    int fd = open_device(path, O_RDONLY);
    if (fd < 0) return -1;
    ssize_t n = ::read(fd, buf, size);
    ::close(fd);
    return n < 0 ? 0 : static_cast<int>(n);
}

}  // namespace

std::string zor_gpio_file(int gpio, const char* file) {
    return "/sys/class/gpio/gpio" + std::to_string(gpio) + "/" + file;
}

int zor_dev_open_write(const char* path) {
    // Under a device root the files are plain ones: cut after the write rather
    // than truncating at the open, which costs the host filesystem a flush of
    // every rewritten file (ext4's replace-by-truncate rule).
    return open_device(path, common::on_build_host() ? O_WRONLY : O_WRONLY | O_TRUNC);
}

int zor_dev_write(const char* path, const void* data, size_t len) {
    int fd = zor_dev_open_write(path);
    if (fd < 0) return -1;
    zor_dev_fd_put(fd, path, data, len);
    ::close(fd);
    return 0;
}

void zor_dev_fd_write(int fd, const char* path, const void* data, size_t len) {
    report_write(path, data, len);
    if (::ftruncate(fd, 0) < 0) {
        // sysfs attributes need no truncation
    }
    ssize_t n = ::pwrite(fd, data, len, 0);
    (void)n;
}

void zor_dev_fd_put(int fd, const char* path, const void* data, size_t len) {
    report_write(path, data, len);
    ssize_t n = ::write(fd, data, len);
    if (n >= 0 && common::on_build_host() && ::ftruncate(fd, n) < 0) {
        // a plain file that cannot be cut keeps its old tail; the value is in front
    }
}

void zor_dev_set_write_observer(ZorDevWriteObserver observer) {
    std::lock_guard<std::mutex> lock(g_observer_mu);
    g_observer = std::move(observer);
}

int zor_gpio_export(int gpio) {
    if (::access(device_path(zor_gpio_file(gpio, "value")).c_str(), F_OK) == 0) return 0;
    std::string num = std::to_string(gpio);
    return write_file(__func__, ZOR_GPIO_EXPORT, num.data(), num.size());
}

int zor_gpio_unexport(int gpio) {
    std::string num = std::to_string(gpio);
    return write_file(__func__, ZOR_GPIO_UNEXPORT, num.data(), num.size());
}

int zor_gpio_set_direction(int gpio, bool out) {
    const char* text = out ? "out" : "in";
    return write_file(__func__, zor_gpio_file(gpio, "direction"), text, out ? 4 : 3);
}

int zor_gpio_get_direction(int gpio) {
    char buf[6] = {};
    int n = read_file(zor_gpio_file(gpio, "direction"), buf, 5);
    if (n < 0) return open_error(__func__);
    if (n < 2) return -1;
    if (n >= 3 && buf[0] == 'o' && buf[1] == 'u' && buf[2] == 't') return 1;
    if (buf[0] == 'i' && buf[1] == 'n') return 0;
    return -1;
}

int zor_gpio_set_value(int gpio, bool value) {
    return write_file(__func__, zor_gpio_file(gpio, "value"), value ? "1" : "0", 2);
}

int zor_gpio_get_value(int gpio) {
    char buf[2] = {};
    if (read_file(zor_gpio_file(gpio, "value"), buf, 1) < 0) {
        LOG_E("open gpio%d fail", gpio);
        return open_error(__func__);
    }
    return atoi(buf) != 0 ? 1 : 0;
}

int zor_gpio_set_trigger_edge(int gpio, const char* edge) {
    return write_file(__func__, zor_gpio_file(gpio, "edge"), edge, strlen(edge) + 1);
}

int zor_at_gpio_get_value(int gpio) {
    if (zor_gpio_export(gpio) < 0) return -1;
    int v = zor_gpio_get_value(gpio);
    zor_gpio_unexport(gpio);
    return v;
}

int zor_at_gpio_set_value(int gpio, bool value) {
    if (zor_gpio_export(gpio) < 0) return -1;
    zor_gpio_set_direction(gpio, true);
    LOG_I("%s: gpio_num = %d, gpio_value = %d", __func__, gpio, value ? 1 : 0);
    zor_gpio_set_value(gpio, value);
    zor_gpio_unexport(gpio);
    return 0;
}
