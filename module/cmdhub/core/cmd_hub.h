// The router object: owns the session, the modem transport, the host port and
// the two queues between them, and is the road of every URC to the host.
#pragma once

#include <functional>
#include <memory>
#include <string>

class ATMain;
class ATSession;
class LibatTransport;
class UartChannel;
class SessionQueue;
class ATRequest;
class ATResponse;

class CmdHub {
public:
    explicit CmdHub(ATMain* main);
    virtual ~CmdHub();

    // InitializeRouter, modem link, session thread, host port; returns once
    // the host port is open.
    void Start();
    void InitializeRouter();

    SessionQueue* GetInputQueue() { return input_.get(); }
    SessionQueue* GetOutputQueue() { return output_.get(); }
    // What the host port's output may hold while the host does not read.
    static constexpr size_t kHostOutputLimit = 256 * 1024;
    ATSession* GetSession() { return session_.get(); }
    ATMain* GetMain() { return main_; }
    const std::string& GetUartDevice() const { return uart_dev_; }

    void SendToCP(ATRequest* req, ATResponse* rsp);
    void HandleMiniAP(ATRequest* req, ATResponse* rsp);
    // 1 while SMS text entry is open on the session.
    int GetEditMode() const;

    // URC output step: URC path, then the host port, then the socket clients.
    void SendIndicationToUart(std::string text);

private:
    ATMain* main_;
    std::string uart_dev_;
    std::string cp_chnl1_;
    std::unique_ptr<ATSession> session_;
    std::unique_ptr<LibatTransport> transport_;
    std::unique_ptr<UartChannel> uart_;
    std::unique_ptr<SessionQueue> input_;
    std::unique_ptr<SessionQueue> output_;
};
