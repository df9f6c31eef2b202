#include "at_session.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "at_cmd_table.h"
#include "at_dispatch.h"
#include "at_port.h"
#include "at_reply.h"
#include "cmd_hub.h"
#include "cmdbase/at_request.h"
#include "common/log.h"
#include "session_queue.h"

namespace {

enum Route { kModemRoute, kPluginRoute };

}  // namespace

ATSession::ATSession(CmdHub* hub) : hub_(hub) {}
ATSession::~ATSession() = default;

void ATSession::createSessionloop() {
    LOG_D("createSessionloop");
    std::thread([this] { sessionthreadfunc(); }).detach();
}

void ATSession::sessionthreadfunc() {
    // Lines dispatched on this thread are the host port's own.
    zor_at_set_host_line(true);
    zor_at_run_init_hooks(hub_);
    LOG_D("sessionthreadfunc");
    for (;;) HandleSession();
}

void ATSession::TakeInput(const std::string& chunk) {
    m_cur_input_ = stored_ + chunk;
    stored_.clear();
}

int ATSession::GetNextATCmd(std::string& cmd) {
    cmd.clear();
    if (after_bare_cr_ && !m_cur_input_.empty()) {
        if (m_edit_mode_ == 0 && m_cur_input_[0] == '\n') m_cur_input_.erase(0, 1);
        after_bare_cr_ = false;
    }
    if (m_cur_input_.empty()) return 0;
    LOG_D("GetNextATCmd");
    if (m_edit_mode_ == 1) {
        size_t end = m_cur_input_.find_first_of("\x1a\x1b");
        if (end == std::string::npos) {
            stored_ = m_cur_input_;
            return 0;
        }
        LOG_D("GetNextATCmd. m_edit_mode_ found the end char");
        cmd = m_cur_input_.substr(0, end + 1);
        LOG_D("GetNextATCmd. m_edit_mode_ found the first AT is %s", cmd.c_str());
        m_cur_input_.erase(0, end + 1);
        LOG_D("GetNextATCmd. m_edit_mode_ left is %s", m_cur_input_.c_str());
        m_cur_input_.clear();
        return 1;
    }
    size_t crlf = m_cur_input_.find("\r\n");
    if (crlf != std::string::npos) {
        LOG_D("GetNextATCmd. found the end char");
        cmd = m_cur_input_.substr(0, crlf + 2);
        LOG_D("GetNextATCmd. found the first AT is %s", cmd.c_str());
        m_cur_input_.erase(0, crlf + 2);
        LOG_D("GetNextATCmd. left is %s", m_cur_input_.c_str());
        m_cur_input_.clear();
        return 1;
    }
    size_t cr = m_cur_input_.find('\r');
    if (cr == std::string::npos) {
        LOG_D("GetNextATCmd. Can't find end char, store them");
        stored_ = m_cur_input_;
        return 0;
    }
    LOG_D("GetNextATCmd. endchar is r");
    cmd = m_cur_input_.substr(0, cr + 1);
    m_cur_input_.erase(0, cr + 1);
    after_bare_cr_ = true;
    return 1;
}

void ATSession::HandleCommand(const std::string& cmd, int& route) {
    ATRequest req(cmd);
    ATResponse rsp;
    int type = req.GetRequestType();
    const ATPluginRoute& plugins = hub_->GetPluginRoute();
    if (plugins.list_check && plugins.list_check(cmd) == 6)
        route = kPluginRoute;
    else if (type >= 2 && type <= 6)
        route = kModemRoute;
    if (m_edit_mode_ == 1)
        route = kModemRoute;
    else if (type == 0)
        route = kPluginRoute;

    zor_at_urc_buffer_begin(hub_);
    if (zor_at_cmd_dispatch(hub_, &req, &rsp)) {
        LOG_D("ZOR AT Handle");
    } else if (route == kModemRoute) {
        hub_->SendToCP(&req, &rsp);
    } else if (type != 0) {
        hub_->HandleMiniAP(&req, &rsp);
    } else {
        rsp.BuildCommonResponse(RSP_TYPE_ERROR, 0);
        rsp.SetResultType(RSP_TYPE_ERROR);
    }

    int result = rsp.GetResultType();
    if (result == RSP_TYPE_PROMPT) {
        m_edit_mode_ = 1;
        LOG_D("Sms pdu mode ");
    } else {
        m_edit_mode_ = 0;
    }
    std::string reply = rsp.GetReponse();
    LOG_D("HandleSession, Response is %s", reply.c_str());
    reply = zor_at_reply_postprocess(reply, result, zor_at_cmee_current());
    if (!reply.empty()) hub_->GetOutputQueue()->WriteData(reply);
    if (m_edit_mode_ == 0) zor_at_urc_buffer_end(hub_);
    zor_at_sms_entry_set(hub_, m_edit_mode_ == 1);
}

void ATSession::HandleSession() {
    LOG_D("HandleSession");
    std::string chunk;
    hub_->GetInputQueue()->ReadData(chunk);
    TakeInput(chunk);
    int route = kModemRoute;
    std::string cmd;
    while (GetNextATCmd(cmd)) {
        LOG_D("HandleSession m_cur_input_ is %s", m_cur_input_.c_str());
        HandleCommand(cmd, route);
    }
    if (m_edit_mode_ == 0) zor_at_idle_proc_run(hub_);
}
