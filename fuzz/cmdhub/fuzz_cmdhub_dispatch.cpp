// Raw host bytes through the session's line cutting and the dispatcher to the
// hub's own rows; the modem is a stand-in that answers from a small set of
// replies, so whatever a row sends gets an answer at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "at_dispatch.h"
#include "at_port.h"
#include "at_reply.h"
#include "at_session.h"
#include "at_urc.h"
#include "cmdbase/at_request.h"
#include "fuzz_root.h"
#include "host_chunks.h"

namespace {

const char* const kModemReplies[] = {
    "\r\nOK\r\n",
    "\r\nERROR\r\n",
    "\r\n+CME ERROR: 10\r\n",
    "\r\n+CMS ERROR: 500\r\n",
    "\r\n+CREG: 2,1,\"1A2B\",\"00C3D4E5\",7\r\n\r\nOK\r\n",
    "\r\n> ",
    "\r\nNO CARRIER\r\n",
};

// Only its address is used: the dispatcher hands it down as the bound router.
alignas(void*) char g_router_tag[1];

void modem(ATRequest* req, ATResponse* rsp) {
    size_t h = std::hash<std::string>{}(req->GetCommandText());
    rsp->AppendResponse(kModemReplies[h % (sizeof kModemReplies / sizeof *kModemReplies)]);
}

void bind_once(CmdHub* hub) {
    static bool bound = [hub] {
        ATPortLinks links;
        links.host_output = [](const std::string&) {};
        links.host_urc_output = [](const std::string&) {};
        links.wake_session = [] {};
        links.send_to_modem = modem;
        links.edit_mode = [] { return 0; };
        zor_at_port_bind(hub, links);
        return true;
    }();
    (void)bound;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kr_fuzz_use_own_root();
    CmdHub* hub = reinterpret_cast<CmdHub*>(g_router_tag);
    bind_once(hub);
    zor_at_set_host_line(true);
    ATSession session(nullptr);
    for_each_host_chunk(data, size, [&](const std::string& chunk) {
        session.TakeInput(chunk);
        std::string cmd;
        while (session.GetNextATCmd(cmd)) {
            ATRequest req(cmd);
            ATResponse rsp;
            if (!zor_at_cmd_dispatch(hub, &req, &rsp)) modem(&req, &rsp);
            (void)zor_at_reply_postprocess(rsp.GetReponse(), rsp.GetResultType(), 1);
        }
    });
    // Whatever a line left open (data mode, SMS entry, hooks) ends with it.
    zor_at_datamode_reset(0);
    zor_at_sms_entry_set(hub, false);
    return 0;
}
