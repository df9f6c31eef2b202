// The top object of cmdhub: reads the configuration and creates everything.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class ATService;
class CmdHub;
class MiniAPService;
class LibatIndication;

class ATMain {
public:
    ATMain();
    virtual ~ATMain();

    int Start();
    int GetConfig();

    CmdHub* GetCmdHub() { return hub_.get(); }
    const std::string& GetUartChannel() const { return uart_chnl_; }
    const std::string& GetCpChannel1() const { return cp_chnl1_; }
    const std::string& GetCpChannel2() const { return cp_chnl2_; }
    int GetLevel() const { return level_; }

    // The local socket service's URC receiver (every URC, filtered or not).
    void SetUrcSink(std::function<void(const char* text, int len)> sink);
    void SendUrcToSockets(const std::string& text);

private:
    std::string uart_chnl_;
    std::string cp_chnl1_;
    std::string cp_chnl2_;
    int level_ = 0;
    std::unique_ptr<CmdHub> hub_;
    std::unique_ptr<LibatIndication> indication_;
    std::unique_ptr<MiniAPService> miniap_;
    std::unique_ptr<ATService> service_;
    std::mutex sink_mutex_;  // guards sink_; leaf lock
    std::function<void(const char*, int)> sink_;
};

// The configuration file and the copy main keeps for the host's tools.
#define CMDHUB_SYSTEM_INI "/etc/cmdhub/system.ini"
#define CMDHUB_INI_COPY "/home/root/cmdhub.ini"
// Held locked (flock) by the hub that runs: a second one refuses to start.
#define CMDHUB_LOCK_FILE "/var/run/cmdhub.lock"
