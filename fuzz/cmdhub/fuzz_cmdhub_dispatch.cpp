// Every command row of the hub through the session and the dispatcher, the
// modem answering from a small table (hub_rows.h). The input is a run of
// records: a byte that picks a row (or, with its top bit set, raw host bytes
// instead), a byte for the form (exec, "=", "?", "=?"), a length byte and that
// many bytes of arguments or host input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hub_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hub_fuzz::setup_once();
    const auto& rows = hub_fuzz::command_rows();
    zor_at_set_host_line(true);
    ATSession session;
    size_t i = 0;
    while (i + 3 <= size) {
        uint8_t pick = data[i], form = data[i + 1];
        size_t len = std::min<size_t>(data[i + 2], size - i - 3);
        std::string text(reinterpret_cast<const char*>(data + i + 3), len);
        i += 3 + len;
        if (pick & 0x80) {
            hub_fuzz::run_host_bytes(session, text);
            continue;
        }
        static const char* const kForms[] = {"", "=", "?", "=?"};
        const ATCmdEntry* row = rows[(size_t(pick) << 8 | form) % rows.size()];
        std::string line = std::string("AT") + row->name + kForms[(form >> 6) & 3] + text + "\r";
        hub_fuzz::run_host_bytes(session, line);
    }
    hub_fuzz::end_input();
    return 0;
}
