// Socket frames as the mobile service reads them from its clients.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cellsvc/proto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string buf(reinterpret_cast<const char*>(data), size);
    std::string payload;
    bool bad = false;
    while (cellsvc::take_frame(buf, payload, bad)) {
        cellsvc::Message m;
        if (cellsvc::parse_message(payload, m)) {
            cellsvc::valid_store(m.op);
            auto kv = cellsvc::parse_pairs(m.body);
            auto again = cellsvc::parse_pairs(cellsvc::format_pairs(kv));
            if (again != kv) __builtin_trap();
        }
    }
    cellsvc::classify_final(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
