#include "cmd_hub.h"

#include "at_dispatch.h"
#include "at_port.h"
#include "at_reply.h"
#include "at_urc.h"
#include "cmdbase/at_request.h"
#include "common/log.h"
#include "libat_transport.h"
#include "modem_restart.h"
#include "session_queue.h"
#include "uart_channel.h"

CmdHub::CmdHub(CmdHubSetup setup)
    : cp_chnl1_(std::move(setup.cp_chnl1)),
      socket_urcs_(std::move(setup.socket_urcs)),
      input_(std::make_unique<SessionQueue>()),
      output_(std::make_unique<SessionQueue>(kHostOutputLimit)),
      session_(std::make_unique<ATSession>(SessionLinks(std::move(setup.plugins)))),
      transport_(std::make_unique<LibatTransport>()),
      uart_(std::make_unique<UartChannel>(std::move(setup.uart_dev), input_.get(), output_.get())) {
}

CmdHub::~CmdHub() = default;

void CmdHub::InitializeRouter() {
    LOG_D("CmdHub::InitializeRouter");
}

ATSessionLinks CmdHub::SessionLinks(ATPluginRoute plugins) {
    ATSessionLinks links;
    links.input = input_.get();
    links.output = output_.get();
    links.dispatch = [](ATRequest* req, ATResponse* rsp, const ATCommandForward& others) {
        return zor_at_cmd_dispatch(req, rsp, others);
    };
    links.send_to_modem = [this](ATRequest* req, ATResponse* rsp) { SendToCP(req, rsp); };
    links.plugins = std::move(plugins);
    return links;
}

ATPortLinks CmdHub::PortLinks() {
    ATPortLinks links;
    links.host_output = [this](const std::string& text) { output_->WriteData(text); };
    links.host_urc_output = [this](const std::string& text) { output_->WriteData(text, true); };
    links.host_echo = [this](const std::string& text) { uart_->Echo(text); };
    links.wake_session = [this] { input_->WriteData(std::string()); };
    links.send_to_modem = [this](ATRequest* req, ATResponse* rsp) { SendToCP(req, rsp); };
    // The hub's own lines wait out the host's entry, unless the modem has
    // left it (it restarted): the channel's settings go then.
    links.edit_mode = [this] {
        return GetEditMode() == 1 && !libat_entry_left(LIBAT_CLIENT_HOST) ? 1 : 0;
    };
    // in the order the host's bytes go: the port, the queue and the session
    links.host_input_pending = [this] { return uart_->HostBytesUnread() || input_->Holds(); };
    return links;
}

void CmdHub::Start() {
    InitializeRouter();
    transport_->Init();
    zor_modem_restart_watch_start();
    session_->createSessionloop();
    uart_->Start();
    // The socket serves once an entry an earlier run left open is ended.
    session_->WaitStartProbe();
}

void CmdHub::SendToCP(ATRequest* req, ATResponse* rsp) {
    transport_->SendToCPandWaitResponse(req, rsp);
}

int CmdHub::GetEditMode() const {
    return session_->GetEditMode();
}

void CmdHub::SendIndicationToUart(std::string modem_text) {
    LOG_D("SendIndicationToUart %s", modem_text.c_str());
    // A +CMT in the host's +CSDH form, for the rows that hold it as well.
    const std::string text = zor_at_message_headers_for_host(modem_text);
    // The road writes what reaches the host, in one piece with its line end.
    if (zor_at_urc_process(text.c_str())) LOG_D("ZOR URC BLOCK THE IND");
    if (socket_urcs_) socket_urcs_(text);
}
