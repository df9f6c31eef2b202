// The argument reader of "mobileControl" on any message a caller can send: JSON
// text as the ubus command turns it into blobmsg, then read back as the methods do.
#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "mc_mobile/mc_ubus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    blob_buf b{};
    blob_buf_init(&b, 0);
    if (blobmsg_add_json_from_string(&b, text.c_str())) {
        for (const char* name : {"config", "get_type", "set_type"}) {
            for (size_t n : {size_t(1), size_t(8), size_t(64)}) {
                char out[64];
                memset(out, 0, sizeof out);
                if (getParamValue_ByName(b.head, name, out, n) == 0 && strnlen(out, n) >= n)
                    __builtin_trap();  // not terminated inside its size
            }
        }
    }
    blob_buf_free(&b);
    return 0;
}
