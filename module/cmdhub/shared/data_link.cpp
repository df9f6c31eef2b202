#include "data_link.h"

#include <atomic>

namespace {

const ZorDataLink kNone = {
    [](int) {},
    [] {},
    [] {},
    [](const char*, const char*) {},
};

std::atomic<const ZorDataLink*> g_link{&kNone};

}  // namespace

bool zor_data_link_install(const ZorDataLink* link) {
    g_link = link ? link : &kNone;
    return true;
}

const ZorDataLink& zor_data_link() {
    return *g_link.load();
}
