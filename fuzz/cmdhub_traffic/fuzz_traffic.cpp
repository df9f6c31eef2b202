// The input is a /proc/net/dev text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "traffic_counters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    zor_netdev_counters table[ZOR_NETDEV_MAX];
    int n = zor_netdev_counters_parse(text, table, ZOR_NETDEV_MAX);
    if (n < 0 || n > ZOR_NETDEV_MAX) std::abort();
    for (int i = 0; i < n; ++i)
        if (std::strlen(table[i].name) >= sizeof table[i].name || !table[i].name[0]) std::abort();
    return 0;
}
