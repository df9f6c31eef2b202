// Secret masking runs on every AT line and modem reply that is logged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string once = common::mask_secrets(in);
    // Masking what is already masked changes nothing.
    if (common::mask_secrets(once) != once) std::abort();
    return 0;
}
