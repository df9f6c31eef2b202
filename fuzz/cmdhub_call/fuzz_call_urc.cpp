// The input is one URC text as the modem library hands it to the URC rows;
// the first byte picks the build (the call record one, the automatic-APN one,
// another).
#include <cstdint>
#include <string>

#include "at_port.h"
#include "at_urc.h"
#include "fuzz_root.h"
#include "property.h"
#include "zor_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static bool started = [] {
        kr_fuzz_use_own_root();
        return true;
    }();
    (void)started;
    static const char* const kBuilds[] = {"PELLOKAR", "1", "0"};
    static int build = -1;
    int want = data[0] % 3;
    if (want != build) {
        // ro. properties are set once: the build is chosen per run of the root
        zor_call_reset_for_test();
        build = want;
    }
    char current[PROP_VALUE_MAX];
    property_get("ro.zor.customer_type", current, "");
    if (current[0] == '\0') property_set("ro.zor.customer_type", kBuilds[want]);
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();
    zor_at_urc_rows_offer(text.c_str(), 0);
    zor_at_idle_proc_run();  // the deferred calls the rows queued
    return 0;
}
