#include "at_main.h"

extern "C" {
#include <iniparser.h>
}

#include "at_port.h"
#include "at_service.h"
#include "cmd_hub.h"
#include "common/device_path.h"
#include "common/log.h"
#include "libat_transport.h"
#include "miniap_service.h"

ATMain::ATMain() = default;
ATMain::~ATMain() {
    // The socket thread never ends; it keeps its service.
    (void)service_.release();
}

int ATMain::GetConfig() {
    LOG_E("enter GetConfig");
    std::string path = device_path(CMDHUB_SYSTEM_INI);
    dictionary* ini = iniparser_load(path.c_str());
    if (!ini) {
        LOG_E("%s, open fail, file does not exist", "GetConfig");
        cp_chnl1_ = "/dev/stty_lte1";
        cp_chnl2_ = "/dev/stty_lte2";
        uart_chnl_ = "/dev/ttyGS2";
        level_ = 0;
        return 0;
    }
    // A key the file lacks takes its built-in default.
    cp_chnl1_ = iniparser_getstring(ini, "Settings:Cpchnl1", "/dev/stty_lte1");
    cp_chnl2_ = iniparser_getstring(ini, "Settings:Cpchnl2", "/dev/stty_lte2");
    uart_chnl_ = iniparser_getstring(ini, "Settings:Uartchnl", "/dev/ttyGS2");
    level_ = iniparser_getint(ini, "Settings:Level", 0);
    iniparser_freedict(ini);
    return 0;
}

int ATMain::Start() {
    // Modem URCs go to the hub once it is there.
    indication_ = std::make_unique<LibatIndication>([this](std::string text) {
        if (CmdHub* hub = hub_.get()) hub->SendIndicationToUart(std::move(text));
    });
    GetConfig();
    // Plug-ins are loaded before the hub is made, so it gets their route.
    miniap_ = std::make_unique<MiniAPService>();
    miniap_->AT_modules_load();
    MiniAPService* plugins = miniap_.get();
    CmdHubSetup setup;
    setup.uart_dev = uart_chnl_;
    setup.cp_chnl1 = cp_chnl1_;
    setup.plugins = {
        [plugins](const std::string& line) { return plugins->ATListCheck(line); },
        [plugins](ATRequest* req, ATResponse* rsp) { plugins->HandleminiAPATRquest(req, rsp); }};
    setup.socket_urcs = [this](const std::string& text) { SendUrcToSockets(text); };
    hub_ = std::make_unique<CmdHub>(std::move(setup));
    zor_at_port_bind(hub_.get(), hub_->PortLinks());
    hub_->Start();
    // The socket starts last, with the hub and its URC path in place.
    service_ = std::make_unique<ATService>(hub_.get());
    ATService* service = service_.get();
    SetUrcSink([service](const char* text, int len) { service->HandleUrcSend(text, len); });
    service_->StartWork();
    return 0;
}

void ATMain::SetUrcSink(std::function<void(const char*, int)> sink) {
    std::lock_guard<std::mutex> lk(sink_mutex_);
    sink_ = std::move(sink);
}

void ATMain::SendUrcToSockets(const std::string& text) {
    std::lock_guard<std::mutex> lk(sink_mutex_);
    if (sink_) sink_(text.c_str(), static_cast<int>(text.size()));
}
