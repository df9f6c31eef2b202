// First byte picks the target; the rest is the host's parameters (split at
// commas, as the parser gives them) or a modem reply.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "at_rsp.h"
#include "cgcontrdp_cids.h"
#include "cgdcont.h"
#include "ipv6_forms.h"
#include "pdp_auth.h"
#include "pdp_readback.h"

namespace {

// The read-backs rebuilt from the same reply, in forms and mappings the first
// byte picks; every text must stay within its buffer.
void readbacks(ATRspRecord* rsp, uint8_t pick) {
    const int addr_form = 1 + (pick >> 2) % 4, mask_form = 1 + (pick >> 4) % 3;
    ApnMapView map;
    map.applies = pick & 0x40;
    map.requested = 2 + (pick >> 5) % 3;
    const bool mpdn = pick & 0x80;
    std::string text;
    int32_t state = 0;
    cgact_query_text("+CGACT", rsp, map, mpdn, &state, &text);
    cgqmin_query_text("+CGQMIN", rsp, &text);
    // the addresses of every cid come from this reply too
    PdpAddrLookup lookup = [rsp](const char*, char* v4, char* v6) {
        pdp_addr_from_rsp(rsp, v4, v6);
        if (std::strlen(v4) >= PDP_IPV4_TEXT_SIZE || std::strlen(v6) >= PDP_IPV6_TEXT_SIZE)
            std::abort();
        return 0;
    };
    cgdcont_query_text("+CGDCONT", rsp, map, mpdn, addr_form, lookup, &text);
    cgpaddr_text("+CGPADDR", {1, 2, 3}, rsp, addr_form, lookup, &text);
    char out[512];
    cgcontrdp_rebuild(rsp, map.applies ? "2" : nullptr, addr_form, mask_form, out, sizeof out);
    if (std::strlen(out) >= sizeof out) std::abort();
    cgcontrdp_link_local_fill(out, sizeof out, addr_form);
    if (std::strlen(out) >= sizeof out) std::abort();
    kzdns_line("1", rsp, out, sizeof out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();
    std::vector<std::string> fields;
    size_t p = 0;
    while (true) {
        size_t q = text.find(',', p);
        fields.push_back(text.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos || fields.size() == 20) break;
        p = q + 1;
    }
    std::vector<char*> argv;
    for (auto& f : fields) argv.push_back(f.data());
    int argc = static_cast<int>(argv.size());
    switch (data[0] % 4) {
        case 0: {
            CgdcontParams params;
            if (cgdcont_cmd_parameter_parser(argc, argv.data(), &params)) {
                char line[CGDCONT_LINE_SIZE];
                // a valid context always gives a whole line
                if (!cgdcont_parameter_package(argc, line, sizeof line, params, 0, 0)) std::abort();
                size_t n = std::strlen(line);
                if (n < 2 || std::strcmp(line + n - 2, "\r\n") != 0) std::abort();
                if (std::strpbrk(line, "\r\n") != line + n - 2) std::abort();
            }
            break;
        }
        case 1: {
            PdpAuthParams params;
            char line[256];
            if (mgauth_cmd_parameter_parser(argc, argv.data(), &params) &&
                !mgauth_cgpco_build(argc, line, sizeof line, params))
                std::abort();
            if (cgauth_cmd_parameter_parser(argc, argv.data(), &params) &&
                !cgauth_cmd_build(argc, line, sizeof line, params))
                std::abort();
            break;
        }
        default: {
            ATRspRecord rsp;
            zor_at_rsp_clear(&rsp);
            if (zor_at_rsp_parse(&rsp, false, text.c_str())) {
                char out[4096];
                mgauth_query_text("+MGAUTH", &rsp, out, sizeof out);
                cgauth_query_text("+CGAUTH", &rsp, out, sizeof out);
                int count = 0;
                char cids[CGCONTRDP_CID_MAX][CGCONTRDP_CID_TEXT];
                cgcontrdp_cid_list_parse(&rsp, &count, cids);
                readbacks(&rsp, data[0]);
            }
            zor_at_rsp_free(&rsp);
            break;
        }
    }
    return 0;
}
