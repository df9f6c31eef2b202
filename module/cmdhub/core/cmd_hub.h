// The router object: owns the session, the modem transport, the host port and
// the two queues between them, and is the road of every URC to the host.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "at_session.h"

class LibatTransport;
class UartChannel;
class SessionQueue;
class ATRequest;
class ATResponse;

struct ATPortLinks;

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
    // What the host port's output may hold while the host does not read.
    static constexpr size_t kHostOutputLimit = 256 * 1024;
    ATSession* GetSession() { return session_.get(); }
    // What the port record is bound with: host output, session wake-up,
    // the modem link and the SMS edit mode, all of this hub.
    ATPortLinks PortLinks();

    void SendToCP(ATRequest* req, ATResponse* rsp);
    // 1 while SMS text entry is open on the session.
    int GetEditMode() const;

    // URC output step: URC path, then the host port, then the socket clients.
    void SendIndicationToUart(std::string text);

private:
    // What the session is made with: the queues, the tables, the modem link
    // and the plug-in route.
    ATSessionLinks SessionLinks(ATPluginRoute plugins);

    std::string cp_chnl1_;
    std::function<void(const std::string&)> socket_urcs_;
    // The queues come first: the session and the host port are made with them.
    std::unique_ptr<SessionQueue> input_;
    std::unique_ptr<SessionQueue> output_;
    std::unique_ptr<ATSession> session_;
    std::unique_ptr<LibatTransport> transport_;
    std::unique_ptr<UartChannel> uart_;
};
