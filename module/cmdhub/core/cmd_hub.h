// The router object: owns the session, the modem transport, the host port and
// the two queues between them, and is the road of every URC to the host.
#pragma once

#include <functional>
#include <memory>
#include <string>

class ATSession;
class LibatTransport;
class UartChannel;
class SessionQueue;
class ATRequest;
class ATResponse;

struct ATPortLinks;

// What the hub needs of the AT plug-in host (without one, lines no table
// takes go to the modem).
struct ATPluginRoute {
    // 6 when the line names a plug-in command.
    std::function<int(const std::string& line)> list_check;
    std::function<void(ATRequest*, ATResponse*)> handle;
};

// What the owner hands the hub when it makes it.
struct CmdHubSetup {
    std::string uart_dev;  // the host port
    std::string cp_chnl1;  // the modem channel
    ATPluginRoute plugins;
    // Every URC, filtered or not, for the local socket's clients.
    std::function<void(const std::string& text)> socket_urcs;
};

class CmdHub {
public:
    explicit CmdHub(CmdHubSetup setup);
    virtual ~CmdHub();

    // InitializeRouter, modem link, session thread, host port; returns once
    // the host port is open.
    void Start();
    void InitializeRouter();

    SessionQueue* GetInputQueue() { return input_.get(); }
    SessionQueue* GetOutputQueue() { return output_.get(); }
    ATSession* GetSession() { return session_.get(); }
    const std::string& GetUartDevice() const { return uart_dev_; }
    const ATPluginRoute& GetPluginRoute() const { return plugins_; }
    // What the port record is bound with: host output, session wake-up,
    // the modem link and the SMS edit mode, all of this hub.
    ATPortLinks PortLinks();

    void SendToCP(ATRequest* req, ATResponse* rsp);
    void HandleMiniAP(ATRequest* req, ATResponse* rsp);
    // 1 while SMS text entry is open on the session.
    int GetEditMode() const;

    // URC output step: URC path, then the host port, then the socket clients.
    void SendIndicationToUart(std::string text);

private:
    std::string uart_dev_;
    std::string cp_chnl1_;
    ATPluginRoute plugins_;
    std::function<void(const std::string&)> socket_urcs_;
    std::unique_ptr<ATSession> session_;
    std::unique_ptr<LibatTransport> transport_;
    std::unique_ptr<UartChannel> uart_;
    std::unique_ptr<SessionQueue> input_;
    std::unique_ptr<SessionQueue> output_;
};
