// First byte: the registration stats the modem reports (two bits each for
// +CEREG and +CREG: 1, 2, 8 or an error). The rest is the modem's reply to
// AT+KZCCINFO? and AT+KZCAINFO?, and a URC offered to the scan rows while a
// scan waits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "at_cmd_table.h"
#include "at_dispatch.h"
#include "at_port.h"
#include "at_urc.h"
#include "cmd_hub.h"
#include "cmdbase/at_request.h"
#include "fuzz_root.h"
#include "zor_cellinfo_cmds.h"

namespace {

std::string g_reply;
uint8_t g_stats = 0;

std::string stat_reply(const char* name, int bits) {
    static const char* const kStat[] = {"1", "2", "8", nullptr};
    const char* stat = kStat[bits & 3];
    if (!stat) return "ERROR\r\n";
    return std::string(name) + ": 0," + stat + "\r\nOK\r\n";
}

CmdHub* bound_hub() {
    static std::unique_ptr<CmdHub> hub = [] {
        // the other URC rows a line may reach write their state files here
        kr_fuzz_use_own_root();
        auto h = std::make_unique<CmdHub>(CmdHubSetup{});
        ATPortLinks links;
        links.host_output = [](const std::string&) {};
        links.host_urc_output = [](const std::string&) {};
        links.wake_session = [] {};
        links.send_to_modem = [](ATRequest* req, ATResponse* rsp) {
            const std::string cmd = req->GetCommandText();
            if (cmd.rfind("AT+CEREG?", 0) == 0)
                rsp->AppendResponse(stat_reply("+CEREG", g_stats).c_str());
            else if (cmd.rfind("AT+CREG?", 0) == 0)
                rsp->AppendResponse(stat_reply("+CREG", g_stats >> 2).c_str());
            else
                rsp->AppendResponse(g_reply.c_str());
        };
        links.edit_mode = [] { return 0; };
        zor_at_port_bind(h.get(), links);
        return h;
    }();
    return hub.get();
}

// The reply's text before the final line must fit the handler's buffer.
void run(const char* line, size_t max_text) {
    ATRequest req(line);
    ATResponse rsp;
    zor_at_cmd_dispatch(&req, &rsp);
    if (rsp.GetReponse().size() > max_text + 64) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bound_hub();
    g_stats = data[0];
    g_reply.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    g_reply = g_reply.c_str();
    run("AT+KZCCINFO?", 499);
    run("AT+KZCAINFO?", 255);

    ATRequest req("AT+SPNCELLSCAN=1");
    ATResponse rsp;
    ATCmdContext ctx{};
    ctx.name = "+SPNCELLSCAN";
    ctx.response = &rsp;
    ctx.self = &ctx;
    zor_scan_ctx = &ctx;
    zor_at_urc_rows_offer(g_reply.c_str(), 0);
    ATCmdContext* left = zor_scan_ctx.exchange(nullptr);
    if (left && left != &ctx) std::abort();
    if (rsp.GetReponse().size() > g_reply.size() + 16) std::abort();
    return 0;
}
