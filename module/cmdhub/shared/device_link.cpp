#include "device_link.h"

#include <atomic>

namespace {

const ZorDeviceLink kNone = {
    [](int) {}, [] {}, [] {}, [] {}, [] {}, [](bool) {}, [] {}, [] {}, [] { return false; }, [] {},
};

std::atomic<const ZorDeviceLink*> g_link{&kNone};

}  // namespace

bool zor_device_link_install(const ZorDeviceLink* link) {
    g_link = link ? link : &kNone;
    return true;
}

const ZorDeviceLink& zor_device_link() {
    return *g_link.load();
}
