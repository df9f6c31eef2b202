#include "data_link.h"

#include "link_slot.h"

namespace {

const ZorDataLink kNone = {
    [](int) {}, [] {}, [] {}, [](const char*, const char*) {}, [] { return 0; },
};

ZorLinkSlot<ZorDataLink> g_link{&kNone};

}  // namespace

bool zor_data_link_install(const ZorDataLink* link) {
    return g_link.install(link);
}

const ZorDataLink& zor_data_link() {
    return g_link.get();
}
