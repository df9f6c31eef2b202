// A reply frame from the modem's diagnostic channel: the parser, and the
// escaping both ways. The first two bytes are the requested id.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_root.h"
#include "zor_nv_diag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kr_fuzz_use_own_root();
    if (size < 2) return 0;
    uint16_t id = static_cast<uint16_t>(data[0] | data[1] << 8);
    const uint8_t* bytes = data + 2;
    uint32_t n = static_cast<uint32_t>(size - 2);
    NvOwned<NvItem> item(nv_data_frame_parse(id, n, bytes));
    if (item && (item->id != id || item->length + 12u > n)) std::abort();
    if (n == 0) return 0;
    NvOwned<NvFrame> plain(remove_escape(n, bytes));
    if (!plain || plain->length > n) std::abort();
    NvOwned<NvFrame> escaped(add_escape(n, bytes));
    if (!escaped || escaped->length > 2 * n) std::abort();
    NvOwned<NvFrame> back(remove_escape(escaped->length, escaped->data));
    if (!back || back->length != n || std::memcmp(back->data, bytes, n) != 0) std::abort();
    return 0;
}
