// First byte: which command the host sends; the rest is the reply the modem
// gives to every command on the way, as the modem AT library hands it over.
// The reply reaching the host always ends in a line end; the PLMN lock check
// takes the same bytes as a stored lock.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "at_dispatch.h"
#include "at_port.h"
#include "cmd_hub.h"
#include "cmdbase/at_request.h"
#include "zor_dial.h"
#include "zor_nwmode_cmds.h"

namespace {

std::string g_reply;

CmdHub* bound_hub() {
    static std::unique_ptr<CmdHub> hub = [] {
        auto h = std::make_unique<CmdHub>(CmdHubSetup{});
        ATPortLinks links;
        links.host_output = [](const std::string&) {};
        links.host_urc_output = [](const std::string&) {};
        links.wake_session = [] {};
        links.send_to_modem = [](ATRequest*, ATResponse* rsp) {
            rsp->AppendResponse(g_reply.c_str());
        };
        links.edit_mode = [] { return 0; };
        zor_at_port_bind(h.get(), links);
        zor_nwmode_set_sleep([](unsigned) {});
        ims_reg_state = 1;
        ut_proc_enable = 1;
        return h;
    }();
    return hub.get();
}

const char* const kLines[] = {"AT+CEER", "AT+CSCON?", "AT+CCFC=0,2", "AT+CLIP?"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bound_hub();
    g_reply.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    if (g_reply.find('\0') != std::string::npos) return 0;
    zor_plmnlock_params_valid(g_reply.c_str());
    ATRequest req(kLines[data[0] % (sizeof kLines / sizeof kLines[0])]);
    ATResponse rsp;
    if (zor_at_cmd_dispatch(&req, &rsp)) {
        std::string out = rsp.GetReponse();
        if (!out.empty() && out.back() != '\n') std::abort();
    }
    return 0;
}
