// Lines of the hybrid-mesh peer: any bytes up to the first "\n" through the
// server's line handler, in a device root of the target's own. Nothing but the
// link's state files and its six transferred files may appear there.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_root.h"
#include "mc_dial/mc_peer_link.h"
#include "mc_mobile/mc_log.h"

namespace fs = std::filesystem;

namespace {

bool allowed(const std::string& name) {
    for (const char* f :
         {"socket6_msg", "socket6_heartbeat", "hybrid_dns", "hybrid_lan_ip", "sync.tar",
          "hybrid_dns.complete", "hybrid_lan_ip.complete", "sync.tar.complete"})
        if (name == f) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = [] {
        g_mc_dial_log_level = 0;  // no log line per input
        mc_printf_on = 0;
        fs::create_directories(kr_fuzz::device_root() + "/tmp");
        return kr_fuzz::device_root();
    }();
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.substr(0, line.find_first_of(std::string("\n\0", 2)));
    server_handle_line(line.c_str());
    for (const auto& e : fs::directory_iterator(root + "/tmp"))
        if (!allowed(e.path().filename().string())) __builtin_trap();
    return 0;
}
