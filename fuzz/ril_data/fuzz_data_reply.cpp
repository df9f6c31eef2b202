// Modem replies the data-call engine reads: each input line as a +CGACT?,
// +CGDCONT?, +CGPCO? and +CGCONTRDP line, and the lines together as one
// +CGDCONT? reply rewritten by the PS service and read again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_root.h"
#include "kestrel/ps_service.h"
#include "kestrel/ril_data.h"
#include "reply_of_lines.h"

namespace {

void read_line(const char* line) {
    int cid = 0, state = 0;
    kestrel::parse_cgact_line(line, cid, state);
    std::string type, apn;
    kestrel::parse_cgdcont_line(line, cid, type, apn);
    kestrel::PcoLine pco;
    kestrel::parse_cgpco_line(line, pco);
    std::string pcscf;
    kestrel::parse_cgcontrdp_pcscf(line, pcscf);
    getOrgApnlen(apn.c_str(), line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    kr_fuzz_use_own_root();
    std::string text(reinterpret_cast<const char*>(data), size);
    AtResponseRecord* r = reply_of_lines(text, read_line);
    AtResponseRecord* rewritten = nullptr;
    if (cgdcont_read_cmd_rsp(r, &rewritten) == 0 && rewritten != nullptr)
        for (AtResponseLine* p = rewritten->p_intermediates; p != nullptr; p = p->p_next)
            read_line(p->line);
    at_response_free(rewritten);
    at_response_free(r);
    return 0;
}
