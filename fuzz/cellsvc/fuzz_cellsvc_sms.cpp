// JSON requests of the SMS database: any text as a request, against a service whose
// module answers the store commands with a few messages.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "libcellsvc/mobile_client.h"
#include "libcellsvc/scripted.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string request(reinterpret_cast<const char*>(data), size);
    auto svc = std::make_shared<cellsvc::ScriptedBackend>();
    svc->on("AT+CMGL=4",
            "+CMGL: 1,0,,25\r\n"
            "07911326040000F0040D91683108000000F000004250102100002305E8329BFD06\r\nOK",
            1);
    svc->on("*", "OK");
    svc->set_store("sms", {{"next_id", "3"},
                           {"draft.ids", "1,2"},
                           {"draft.1.text", "a\"b"},
                           {"in.ids", "x,,7"},
                           {"last.id", "2"}});
    CMobileClient c;
    c.SetBackend(svc);
    static char reply[MP_SMS_REPLY_MAX];
    c.smsHandler(request.c_str(), reply);
    // The reply is always one NUL-terminated text within the buffer.
    size_t n = 0;
    while (n < sizeof(reply) && reply[n]) ++n;
    if (n == sizeof(reply)) __builtin_trap();
    return 0;
}
