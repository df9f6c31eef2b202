// Binds the host port to a stand-in modem: `answer` gets each command as it is
// sent (CR LF included) and returns the modem's reply text.
#pragma once

#include <functional>
#include <string>

#include "at_port.h"
#include "cmdbase/at_request.h"

inline void bind_stand_in_modem(std::function<std::string(const std::string& cmd)> answer) {
    alignas(void*) static char router_tag[1];  // only its address is used, as the bound router
    ATPortLinks links;
    links.host_output = [](const std::string&) {};
    links.host_urc_output = [](const std::string&) {};
    links.wake_session = [] {};
    links.send_to_modem = [answer](ATRequest* req, ATResponse* rsp) {
        rsp->AppendResponse(answer(req->GetCommandText()).c_str());
    };
    links.edit_mode = [] { return 0; };
    zor_at_port_bind(reinterpret_cast<CmdHub*>(router_tag), links);
}
