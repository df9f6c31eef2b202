// The input is the route file's 404 bytes (shorter input is padded with zeros).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "multipdn_route.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t bytes[sizeof(Pri_RouteTable)] = {};
    std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    Pri_RouteTable t;
    mpdn_route_table_decode(bytes, &t);
    if (t.RouteTableNum > MPDN_ROUTE_MAX) std::abort();
    if (!std::memchr(t.cGateWay, '\0', sizeof t.cGateWay)) std::abort();
    for (const auto& slot : t.DstIP)
        if (!std::memchr(slot, '\0', sizeof slot)) std::abort();
    // what was read is written back as read, and reads as sound
    uint8_t again[sizeof bytes];
    mpdn_route_table_encode(t, again);
    Pri_RouteTable u;
    if (!mpdn_route_table_decode(again, &u) || std::memcmp(&t, &u, sizeof t) != 0) std::abort();
    mpdn_ipv4_valid(t.cGateWay);
    return 0;
}
