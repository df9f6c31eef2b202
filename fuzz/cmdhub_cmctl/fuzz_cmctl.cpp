// connmanctl replies and modem replies through the connman control layer's parsers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "connman_ctl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    cmctl_reply r;
    std::memset(&r, 0, sizeof r);
    cmctl_capture_lines(text, &r);
    char out[CMCTL_SERVICE_SIZE];
    if (cmctl_parse_find_service(r, "cellular", out) == 0) cmctl_valid_service_id(out);
    cmctl_parse_find_context_service(r, 1, out);
    cmctl_parse_service_state(r);
    cmctl_parse_context_active(r);
    cmctl_parse_connect_state(r);
    cmctl_ipconfig ip;
    cmctl_parse_service_ipconfig(r, &ip);
    cmctl_parse_cgreg_stat(text);
    // the first half as the +CGDCONT? reply, the rest as +CGAUTH?
    std::string cgdcont = text.substr(0, size / 2), cgauth = text.substr(size / 2);
    cmctl_pdp_info info;
    for (int cid = 1; cid <= 2; cid++)
        if (cmctl_parse_pdp_context(cgdcont, &cgauth, cid, &info) == 0) {
            std::string published;
            cmctl_format_active_cid(info, published);
        }
    return 0;
}
