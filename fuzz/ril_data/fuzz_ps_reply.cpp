// Modem replies of the PS service: the input's lines become one reply, read as
// a +CGCONTRDP answer, an active-PDN answer and +CGDCONT lines; each line is
// also an address field and a command text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_root.h"
#include "kestrel/ps_service.h"
#include "kestrel/ril_pdp.h"
#include "reply_of_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    kr_fuzz_use_own_root();
    std::string text(reinterpret_cast<const char*>(data), size);
    AtResponseRecord* r = reply_of_lines(text, [](const char* line) {
        char addr[PS_ADDR_TEXT_MAX];
        readIPAddr(line, addr);
        calc_netmask_len(line);
        char out[PS_CGDCONT_CMD_MAX];
        cgdcont_set_cmd_req(line, out);
        cgdata_set_cmd_req(line);
    });
    cgcontrdp_set_cmd_rsp(r);
    pdn_rows_from_reply(r);
    AtResponseRecord* rewritten = nullptr;
    cgdcont_read_cmd_rsp(r, &rewritten);
    at_response_free(rewritten);
    at_response_free(r);
    return 0;
}
