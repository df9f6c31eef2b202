// The downloader's log through the follower, growing a line at a time as the
// download thread reads it; the same bytes as +KZOTA and +KZUD arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"
#include "zor_kzota.h"
#include "zor_kzud.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    KzotaFollow follow;
    follow.limit = size % 2 ? ZOR_KZOTA_MAX_LOCAL : ZOR_KZOTA_MAX_MOBILE;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', nl + 1)) {
        if (follow.scan(text.substr(0, nl + 1)) != KzotaFollow::kMore) break;
        follow.out.clear();
    }

    std::string first = text.substr(0, text.find('\n'));
    for (int kind : {1, 3, 7, 15, 31}) kzota_arg_check(first.c_str(), kind);
    std::vector<std::string> fields = common::split_fields(first);
    std::vector<char*> argv;
    for (auto& f : fields) argv.push_back(&f[0]);
    KzotaRequest req;
    if (kzota_request_parse(static_cast<int>(argv.size()), argv.data(), req)) kzota_wget_args(req);
    uint64_t n = 0;
    for (const auto& f : fields) zor_kzud_number(f.c_str(), UINT32_MAX, n);
    return 0;
}
