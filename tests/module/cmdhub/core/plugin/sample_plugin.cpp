// A plug-in for the tests. The default build answers +PLUG and stores with
// +KVSET=<group>,<key>,<value>; PLUGIN_OVERFLOW registers 40 entries.
#include <cstdio>
#include <cstring>
#include <string>

#include "cmdbase/at_request.h"
#include "miniap_plugin.h"

// The hub's key-value store, resolved from the hub when the plug-in loads.
int zor_kv_storage_common_set(const char* group, const char* key, const char* fmt, ...);

namespace {

int plug(ATRequest* req, ATResponse* rsp, int* index) {
    std::string line = req->GetCommandText();
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    rsp->AppendResponse(
        ("\r\n+PLUG: " + std::to_string(*index) + "," + line + "\r\n\r\nOK\r\n").c_str());
    return 0;
}

[[maybe_unused]] int kvset(ATRequest* req, ATResponse* rsp, int*) {
    std::string line = req->GetCommandText();
    size_t eq = line.find('=');
    char group[64] = "", key[64] = "", value[256] = "";
    if (eq == std::string::npos ||
        std::sscanf(line.c_str() + eq + 1, "%63[^,],%63[^,],%255[^\r\n]", group, key, value) != 3 ||
        !zor_kv_storage_common_set(group, key, "%s", value)) {
        rsp->AppendResponse("\r\nERROR\r\n");
        rsp->SetResultType(RSP_TYPE_ERROR);
        return 0;
    }
    rsp->AppendResponse("\r\nOK\r\n");
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int register_this_lib_ext(MiniAPEntry* table,
                                                                            int* count) {
#ifdef PLUGIN_OVERFLOW
    for (int i = 0; i < 40; ++i) {
        std::snprintf(table[i].name, MINIAP_NAME_LEN, "+OV%02d", i);
        table[i].handler = plug;
    }
    *count = 40;
#else
    std::strcpy(table[0].name, "+PLUG");
    table[0].handler = plug;
    std::strcpy(table[1].name, "+KVSET");
    table[1].handler = kvset;
    *count = 2;
#endif
    return 0;
}
