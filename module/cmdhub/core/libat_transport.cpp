#include "libat_transport.h"

#include <atomic>
#include <cstring>

#include "cmdbase/at_request.h"
#include "common/log.h"
#include "modem_at/cmd_hub.h"

namespace {
std::atomic<LibatIndication*> g_indication{nullptr};
constexpr size_t kReplyBuffer = 4096;
}  // namespace

LibatTransport::~LibatTransport() = default;

void LibatTransport::Init() {
    Init_CmdHub(&LibatIndication::IndicationCallback);
}

void LibatTransport::SendToCPandWaitResponse(ATRequest* req, ATResponse* rsp) {
    LOG_D("LibatTransport begin");
    char reply[kReplyBuffer];
    memset(reply, 0, sizeof reply);
    std::string cmd = req->GetCommandText();
    sendAtcmd(cmd.c_str(), reply);
    reply[kReplyBuffer - 1] = '\0';
    LOG_D("LibatTransport get response %s", reply);
    rsp->AppendResponse(reply);
    LOG_D("LibatTransport SendToCPandWaitResponse end");
}

LibatIndication::LibatIndication(std::function<void(std::string)> receiver)
    : receiver_(std::move(receiver)) {
    g_indication = this;
}

LibatIndication::~LibatIndication() {
    LibatIndication* self = this;
    g_indication.compare_exchange_strong(self, nullptr);
}

LibatIndication* LibatIndication::GetInstance() {
    return g_indication;
}

void LibatIndication::IndicationCallback(char* text) {
    if (!text) return;
    LOG_D("cmd str: %s\n", text);
    LibatIndication* self = GetInstance();
    if (self) self->OnIndication(text);
}

void LibatIndication::OnIndication(char* text) {
    if (receiver_) receiver_(std::string(text));
}
