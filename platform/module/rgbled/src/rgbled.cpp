// Build-host LED: the current colour of LED n is the text of /run/rgbled/led<n>,
// and every change is appended to /run/rgbled/history as "<led> <colour>".
#include "rgbled.h"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "common/device_path.h"

namespace {

std::mutex g_led_mutex;  // serialises the two file writes of one change

bool write_file(const std::string& path, const char* mode, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), mode);
    if (f == nullptr) return false;
    bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int set_rgb(int led, int colour) {
    if (led < 0 || colour < 0) return -1;
    std::lock_guard<std::mutex> lk(g_led_mutex);
    std::string dir = device_path("/run/rgbled");
    mkdir(device_path("/run").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    std::string value = std::to_string(colour) + "\n";
    if (!write_file(dir + "/led" + std::to_string(led), "w", value)) return -1;
    if (!write_file(dir + "/history", "a", std::to_string(led) + " " + value)) return -1;
    return 0;
}
