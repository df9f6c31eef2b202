// The module's store as the SMS database takes it over: any text as the PDU-mode
// listing, or (first byte odd) messages given as raw PDU octets, each of which
// is listed as hex with its length, so that the decoder and the putting
// together of parts are reached directly. Nothing is deleted that was not
// listed, and the inbox page is one well-formed JSON text.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "libcellsvc/mobile_client.h"
#include "libcellsvc/scripted.h"

namespace {

// Chunks split at 0xFF: a stat byte, then the PDU octets.
std::string listing_of(const uint8_t* data, size_t size, std::set<std::string>& indexes) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    size_t i = 0;
    int index = 1;
    while (i < size) {
        size_t end = i;
        while (end < size && data[end] != 0xFF) ++end;
        if (end > i) {
            unsigned stat = data[i] % 4;
            std::string hex;
            for (size_t k = i + 1; k < end; ++k) {
                hex += d[data[k] >> 4];
                hex += d[data[k] & 15];
            }
            size_t octets = end - i - 1;
            long length = octets > 0 ? long(octets) - 1 - long(data[i + 1]) : 0;
            out += "+CMGL: " + std::to_string(index) + "," + std::to_string(stat) + ",," +
                   std::to_string(length) + "\r\n" + hex + "\r\n";
            indexes.insert(std::to_string(index++));
        }
        i = end + 1;
    }
    return out + "OK";
}

// Every text the decoder gives is UTF-8, whatever the PDU held.
bool valid_utf8(const char* s, size_t n) {
    for (size_t i = 0; i < n;) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        size_t extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
        if ((b & 0xC0) == 0x80 || b >= 0xF8 || i + extra >= n + (extra ? 0 : 1)) return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::set<std::string> listed;
    std::string listing;
    if (data[0] % 2) {
        listing = listing_of(data + 1, size - 1, listed);
    } else {
        listing.assign(reinterpret_cast<const char*>(data + 1), size - 1);
        listed.insert("*");  // any index the text names
    }
    auto svc = std::make_shared<cellsvc::ScriptedBackend>();
    svc->on("AT+CMGF=0", "OK");
    svc->on("AT+CMGL=4", listing, 1);
    svc->on("AT+CMGL=4", "OK");
    svc->on("AT+CMGD=*", "OK");
    CMobileClient c;
    c.SetBackend(svc);
    static char reply[MP_SMS_REPLY_MAX];
    c.smsHandler("{\"module\":\"message\",\"action\":8}", reply);
    c.smsHandler(
        "{\"module\":\"message\",\"action\":2,\"pageNumber\":1,\"amountPerPage\":20,"
        "\"box\":0}",
        reply);
    size_t n = strnlen(reply, sizeof reply);
    if (n == sizeof reply) __builtin_trap();
    cJSON* page = cJSON_ParseWithLength(reply, n);
    if (!page || (data[0] % 2 && !valid_utf8(reply, n))) __builtin_trap();
    cJSON_Delete(page);
    if (!listed.count("*")) {
        for (const auto& l : svc->sent())
            if (l.rfind("AT+CMGD=", 0) == 0 && !listed.count(l.substr(8))) __builtin_trap();
    }
    return 0;
}
