// +KZRNDIS's arguments and the modem replies its dial reads (registration,
// contexts, credentials, the mapped context's APN): the input's first line
// follows "AT+KZRNDIS=", the rest are the replies (hub_rows.h,
// script_replies); then the read forms of +KZRNDIS and +KZRNDISERR. The
// argument parser never takes a value out of its range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/text.h"
#include "hub_rows.h"
#include "kzrndis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    hub_fuzz::setup_once();
    std::string args = hub_fuzz::line_then_replies(data, size);
    std::vector<std::string> fields;
    size_t p = 0;
    while (fields.size() < 5) {
        size_t q = args.find(',', p);
        fields.push_back(args.substr(p, q == std::string::npos ? q : q - p));
        if (q == std::string::npos) break;
        p = q + 1;
    }
    std::vector<const char*> argv;
    for (const auto& f : fields) argv.push_back(f.c_str());
    for (bool vlan : {false, true}) {
        kzrndis_args a;
        if (kzrndis_parse_args(static_cast<int>(argv.size()), argv.data(), vlan, &a) &&
            (a.op < 0 || a.op > 1 || a.cid < 1 || a.cid > 6 || a.dhcp < 0 || a.dhcp > 1))
            std::abort();
    }
    (void)apn_map_base(args);
    zor_at_set_host_line(true);
    ATSession session;
    hub_fuzz::run_host_bytes(session, "AT+KZRNDIS=" + args + "\r");
    hub_fuzz::run_host_bytes(session, "AT+KZRNDIS?\r");
    hub_fuzz::run_host_bytes(session, "AT+KZRNDISERR?\r");
    hub_fuzz::modem_reply = nullptr;
    hub_fuzz::end_input();
    return 0;
}
