// "reload" of the configuration sections with whatever the mobile service's
// store holds: each input line is a value, taken in turn by the items of both
// sections and of the profile the switch reads, then both sections reloaded and
// applied; the first byte says how the module answers the commands that follow.
#include <stdlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_root.h"
#include "libcellsvc/scripted.h"
#include "mc_mobile/mc_log.h"
#include "mc_mobile/mc_registry.h"

namespace {

// A fresh service for each input: its store and its rows are the input's.
std::shared_ptr<cellsvc::ScriptedBackend> g_service;

struct Setup {
    Setup() {
        // uci files, logs and the console land in a root of our own
        const std::string& root = kr_fuzz::device_root();
        if (root.empty()) abort();
        mc_printf_on = 0;
    }
};

const char* const kItems[] = {"item.6", "item.7", "item.8", "item.116", "item.117", "item.118"};
const char* const kProfile[] = {"count",  "active", "1.apn", "1.user", "1.pwd",
                                "1.auth", "1.ip",   "2.apn", "2.auth"};
const char* const kReplies[] = {"OK", "ERROR", "+CME ERROR: 3", "+KZRNDIS: 1,1\r\nOK",
                                "+KZRNDIS: 0\r\nOK"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size < 1 || size > 4096) return 0;
    std::vector<std::string> values;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t p = 0;
    while (p <= text.size()) {
        size_t q = text.find('\n', p);
        if (q == std::string::npos) q = text.size();
        values.push_back(text.substr(p, q - p));
        p = q + 1;
    }
    g_service = std::make_shared<cellsvc::ScriptedBackend>();
    const uint8_t how = data[0];
    if (how & 0x80) g_service->on("AT+KZRNDIS?", kReplies[3 + (how & 1)]);
    if ((how & 0x40) == 0) g_service->on("*", kReplies[how % 3]);  // else no answer
    cellsvc::set_default_backend(g_service);
    size_t next = 0;
    auto take = [&]() { return next < values.size() ? values[next++] : std::string(); };
    std::map<std::string, std::string> cfg, prof;
    for (const char* k : kItems) cfg[k] = take();
    for (const char* k : kProfile) prof[k] = take();
    g_service->set_store("cfg", cfg);
    g_service->set_store("prof", prof);
    if (init_mobile_config() != 0) abort();
    // the rest of the lines: further snapshots, one section after the other
    while (next < values.size()) {
        for (const char* k : kItems) cfg[k] = take();
        g_service->set_store("cfg", cfg);
        if (how & 0x20) g_service->fail_store_reads("cfg", next % 2 == 0);
        handle_config_change("mobile_config");
        handle_config_change("profile_action");
    }
    handle_config_change("mobile_config");
    handle_config_change("profile_action");
    return 0;
}
