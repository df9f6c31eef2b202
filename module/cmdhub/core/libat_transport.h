// The hub's link to the modem through the modem AT library.
#pragma once

#include <functional>
#include <string>

class ATRequest;
class ATResponse;

class LibatTransport {
public:
    LibatTransport() = default;
    virtual ~LibatTransport();

    // Registers the URC callback with the library.
    void Init();
    // Sends the request's text and appends the modem's reply to the response.
    void SendToCPandWaitResponse(ATRequest* req, ATResponse* rsp);
};

// Receives the library's URCs and hands each to its receiver; there is one
// instance.
class LibatIndication {
public:
    explicit LibatIndication(std::function<void(std::string text)> receiver);
    virtual ~LibatIndication();

    static LibatIndication* GetInstance();
    static void IndicationCallback(char* text);
    void OnIndication(char* text);

private:
    std::function<void(std::string)> receiver_;
};
