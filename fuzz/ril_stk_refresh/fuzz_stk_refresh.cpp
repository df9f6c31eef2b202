// The modem's +SPUSATREFRESH line through its parser.
#include <cstdint>
#include <string>

#include "fuzz_root.h"
#include "kestrel/ril_stk_refresh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    kr_fuzz_use_own_root();
    std::string line(reinterpret_cast<const char*>(data), size);
    int result = 0;
    std::string files;
    if (kestrel::parse_refresh_line(line.c_str(), result, files) && files.size() > 127)
        __builtin_trap();
    return 0;
}
