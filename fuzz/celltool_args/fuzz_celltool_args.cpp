// celltool's arguments, one per input line (blanks and any other byte kept),
// against a mobile service that answers every command from a small table the
// first byte picks, with a store of profiles and settings.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "fuzz_root.h"
#include "libcellsvc/scripted.h"

namespace {

const char* const kReplies[] = {
    "OK",
    "ERROR",
    "+CME ERROR: 10",
    "+CPIN: SIM PIN\r\nOK",
    "+CSQ: 20,99\r\nOK",
    "+COPS: 0,0,\"Operator\",7\r\nOK",
    "+KZRNDIS: 1,1,\"10.0.0.2\",\"8.8.8.8\",\"8.8.4.4\"\r\nOK",
    "+CMGR: \"REC UNREAD\",\"+4912345\",,\"24/01/01,12:00:00+04\"\r\nhello\r\nOK",
};
constexpr size_t kReplyCount = sizeof kReplies / sizeof kReplies[0];

struct Setup {
    Setup() {
        // uci files, logs and the console land in a root of our own
        const std::string& root = kr_fuzz::device_root();
        if (root.empty()) abort();
        std::filesystem::create_directories(root + "/etc/config");
        // what celltool prints is of no interest here
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) dup2(null, STDOUT_FILENO);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size < 1 || size > 2048) return 0;
    auto service = std::make_shared<cellsvc::ScriptedBackend>();
    if (data[0] & 0x80) service->on("*", kReplies[data[0] % kReplyCount]);
    service->on("AT*", kReplies[(data[0] >> 3) % kReplyCount]);
    service->set_store("prof", {{"count", "2"},
                                {"active", "1"},
                                {"1.apn", "internet"},
                                {"1.name", "home"},
                                {"2.apn", "ims"},
                                {"2.user", "u"},
                                {"2.pwd", "p"},
                                {"2.auth", "1"}});
    service->set_store("cfg", {{"item.6", "1"}, {"item.7", "0"}, {"item.50", "7"}});
    cellsvc::set_default_backend(service);
    std::vector<std::string> words{"celltool"};
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t p = 0;
    while (p <= text.size() && words.size() < 16) {
        size_t q = text.find('\n', p);
        if (q == std::string::npos) q = text.size();
        words.push_back(text.substr(p, q - p));
        p = q + 1;
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    celltool_main(static_cast<int>(words.size()), argv.data());
    return 0;
}
