// +KZCSNUM's arguments as the host types them and the modem's reply to the
// IMEI read: whatever they hold, a write goes to the modem only as
// AT+SGMR=0,1,1,"<16 digits>", and a read's reply is the one quoted field.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "at_api.h"
#include "at_port.h"
#include "cmdbase/at_request.h"
#include "fuzz_root.h"
#include "zor_nv_cmds.h"

namespace {

alignas(void*) char g_router_tag[1];  // only its address is used, as the bound router
std::string g_reply;
std::vector<std::string> g_sent;

void no_wait(unsigned) {}

void bind_once() {
    static bool bound = [] {
        kr_fuzz_use_own_root();
        zor_nv_set_sleep(no_wait);
        ATPortLinks links;
        links.host_output = [](const std::string&) {};
        links.host_urc_output = [](const std::string&) {};
        links.wake_session = [] {};
        links.send_to_modem = [](ATRequest* req, ATResponse* rsp) {
            g_sent.push_back(req->GetCommandText());
            rsp->AppendResponse(g_reply.c_str());
        };
        links.edit_mode = [] { return 0; };
        zor_at_port_bind(reinterpret_cast<CmdHub*>(g_router_tag), links);
        return true;
    }();
    (void)bound;
}

bool is_imei_write(const std::string& cmd) {
    const std::string head = "AT+SGMR=0,1,1,\"";
    if (cmd.size() != head.size() + 16 + 3 || cmd.compare(0, head.size(), head) != 0) return false;
    for (size_t i = head.size(); i < head.size() + 16; i++)
        if (cmd[i] < '0' || cmd[i] > '9') return false;
    return cmd.compare(head.size() + 16, 3, "\"\r\n") == 0;
}

}  // namespace

// Lines: the modem's reply (with \r for its line breaks), then up to four arguments.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bind_once();
    std::string in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t p = 0;
    while (p <= in.size() && lines.size() < 5) {
        size_t q = in.find('\n', p);
        if (q == std::string::npos) q = in.size();
        lines.push_back(in.substr(p, q - p));
        p = q + 1;
    }
    g_reply = lines[0];
    for (auto& l : lines) l = l.c_str();  // an argument ends at its first NUL
    std::vector<char*> argv;
    for (size_t i = 1; i < lines.size(); i++) argv.push_back(&lines[i][0]);
    ATResponse rsp;
    ATCmdContext ctx{};
    ctx.name = "+KZCSNUM";
    ctx.mode = ZOR_AT_MODE_SET;
    ctx.argc = static_cast<int>(argv.size());
    ctx.argv = argv.data();
    ctx.response = &rsp;
    ctx.self = &ctx;
    g_sent.clear();
    zor_at_exec_kzcsnum(&ctx);
    for (const auto& cmd : g_sent)
        if (cmd != "AT+SPIMEI?\r\n" && !is_imei_write(cmd)) __builtin_trap();
    return 0;
}
