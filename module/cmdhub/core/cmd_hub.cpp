#include "cmd_hub.h"

#include "at_main.h"
#include "at_port.h"
#include "at_session.h"
#include "cmdbase/at_request.h"
#include "common/log.h"
#include "common/mask.h"
#include "libat_transport.h"
#include "session_queue.h"
#include "uart_channel.h"

CmdHub::CmdHub(ATMain* main)
    : main_(main),
      uart_dev_(main->GetUartChannel()),
      cp_chnl1_(main->GetCpChannel1()),
      session_(std::make_unique<ATSession>(this)),
      transport_(std::make_unique<LibatTransport>()),
      uart_(std::make_unique<UartChannel>(this)),
      input_(std::make_unique<SessionQueue>()),
      output_(std::make_unique<SessionQueue>(kHostOutputLimit)) {}

CmdHub::~CmdHub() = default;

void CmdHub::InitializeRouter() {
    LOG_D("CmdHub::InitializeRouter");
    cp_chnl1_ = main_->GetCpChannel1();
    uart_dev_ = main_->GetUartChannel();
}

void CmdHub::Start() {
    InitializeRouter();
    transport_->Init();
    session_->createSessionloop();
    uart_->Start();
}

void CmdHub::SendToCP(ATRequest* req, ATResponse* rsp) { transport_->SendToCPandWaitResponse(req, rsp); }

void CmdHub::HandleMiniAP(ATRequest* req, ATResponse* rsp) {
    const ATPluginRoute& route = main_->GetPluginRoute();
    if (route.handle) {
        route.handle(req, rsp);
    } else {
        rsp->BuildCommonResponse(RSP_TYPE_ERROR, 0);
        rsp->SetResultType(RSP_TYPE_ERROR);
    }
}

int CmdHub::GetEditMode() const { return session_->GetEditMode(); }

void CmdHub::SendIndicationToUart(std::string text) {
    LOG_D("SendIndicationToUart %s", common::mask_secrets(text).c_str());
    if (zor_at_urc_process(text.c_str(), this)) {
        LOG_D("ZOR URC BLOCK THE IND");
    } else {
        output_->WriteData(text, true);  // a URC: may make room for replies
    }
    main_->SendUrcToSockets(text);
}
