// First byte: the URC modes (+CREG, +CGREG, +CEREG two bits each, +CGEREP
// one); the rest is a URC as the modem AT library hands it over.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "at_dispatch.h"
#include "at_port.h"
#include "at_urc.h"
#include "cmd_hub.h"
#include "cmdbase/at_request.h"
#include "zor_netreg.h"

namespace {

void check_host(const std::string& t) {
    if (t.size() > 127) std::abort();
    if (t.size() < 2 || t.compare(t.size() - 2, 2, "\r\n") != 0) std::abort();
}

CmdHub* bound_hub() {
    static std::unique_ptr<CmdHub> hub = [] {
        auto h = std::make_unique<CmdHub>(CmdHubSetup{});
        ATPortLinks links;
        links.host_output = [](const std::string&) {};
        links.host_urc_output = check_host;
        links.wake_session = [] {};
        links.send_to_modem = [](ATRequest*, ATResponse* rsp) { rsp->AppendResponse("OK\r\n"); };
        links.edit_mode = [] { return 0; };
        zor_at_port_bind(h.get(), links);
        return h;
    }();
    return hub.get();
}

void set(const std::string& line) {
    ATRequest req(line);
    ATResponse rsp;
    zor_at_cmd_dispatch(&req, &rsp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bound_hub();
    set("AT+CREG=" + std::to_string(data[0] % 3));
    set("AT+CGREG=" + std::to_string((data[0] >> 2) % 3));
    set("AT+CEREG=" + std::to_string((data[0] >> 4) & 3));
    set(std::string("AT+CGEREP=") + ((data[0] & 0x40) ? "1" : "0"));
    // As the modem AT library hands a URC on: one line, no CR or LF inside, ending
    // in CR LF.
    std::string urc;
    for (size_t i = 1; i < size && data[i] != '\0'; ++i)
        if (data[i] != '\r' && data[i] != '\n') urc += static_cast<char>(data[i]);
    urc += "\r\n";
    zor_at_urc_rows_offer(urc.c_str(), 0);

    char buf[128];
    std::snprintf(buf, sizeof buf, "%s", urc.c_str());
    zor_at_urc_cgev_rewrite(buf, sizeof buf);
    if (std::strlen(buf) >= sizeof buf) std::abort();
    return 0;
}
