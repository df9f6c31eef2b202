// +KZSET's arguments: the input's first line follows "AT+KZSET=", the rest are
// the modem's replies (hub_rows.h, script_replies). Each set is followed by
// the full listing, which reads every stored setting back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hub_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    hub_fuzz::setup_once();
    std::string args = hub_fuzz::line_then_replies(data, size);
    zor_at_set_host_line(true);
    ATSession session;
    hub_fuzz::run_host_bytes(session, "AT+KZSET=" + args + "\r");
    hub_fuzz::run_host_bytes(session, "AT+KZSET?\r");
    hub_fuzz::modem_reply = nullptr;
    hub_fuzz::end_input();
    return 0;
}
