#include "device_link.h"

#include "link_slot.h"

namespace {

const ZorDeviceLink kNone = {
    [](int) {},
    [] {},
    [] {},
    [] {},
    [] {},
    [](bool) {},
    [] {},
    [] {},
    [](const char*, ATUrcParams*, int) { return 0; },
    [](const std::string&, const ZorAtHostMark*) { return false; },
    [] {},
};

ZorLinkSlot<ZorDeviceLink> g_link{&kNone};

}  // namespace

bool zor_device_link_install(const ZorDeviceLink* link) {
    return g_link.install(link);
}

const ZorDeviceLink& zor_device_link() {
    return g_link.get();
}
