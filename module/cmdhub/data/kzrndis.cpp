#include "kzrndis.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "common/device_path.h"
#include "common/file_replace.h"
#include "common/log.h"
#include "common/runner.h"
#include "connman_ctl.h"
#include "kv_file.h"

int32_t kzrndis_busy = 0;
std::mutex kzrndis_busy_mutex;
std::atomic<int> kzrndis_link_state{0};
std::atomic<time_t> kzrndis_start_time{0};
std::atomic<time_t> kzrndis_stop_time{0};
std::atomic<int> apn_map_requested_cid{0};
const int apn_map_target_cid = 1;

namespace {

const char* const kErrFile = "/var/run/kzrndiserr";
// A temporary that a killed write left goes at start.
[[maybe_unused]] const bool err_file_named = zor_kv_saved_file(kErrFile);

long leading_decimal(const char* s) {
    long v = 0;
    for (int i = 0; s && std::isdigit(static_cast<unsigned char>(s[i])) && i < 9; i++)
        v = v * 10 + (s[i] - '0');
    return v;
}

}  // namespace

void kzrndis_set_busy(int busy) {
    std::lock_guard<std::mutex> lock(kzrndis_busy_mutex);
    kzrndis_busy = busy;
}

int kzrndis_get_busy() {
    std::lock_guard<std::mutex> lock(kzrndis_busy_mutex);
    return kzrndis_busy;
}

long get_kzrndis_connect_duration() {
    switch (kzrndis_link_state.load()) {
        case 1:
            return static_cast<long>(cmctl_clock().now() - kzrndis_start_time.load());
        case 2:
            return static_cast<long>(kzrndis_stop_time.load() - kzrndis_start_time.load());
        default:
            return 0;
    }
}

bool kzrndis_parse_args(int argc, const char* const* argv, bool vlan_mode, kzrndis_args* out) {
    if (argc < 2 || argc > (vlan_mode ? 3 : 2)) return false;
    kzrndis_args a;
    a.op = static_cast<int>(leading_decimal(argv[0]));
    a.cid = static_cast<int>(leading_decimal(argv[1]));
    if (argc == 3) a.dhcp = static_cast<int>(leading_decimal(argv[2]));
    if (a.op > 1 || a.cid < 1 || a.cid > 6 || a.dhcp > 1) return false;
    *out = a;
    return true;
}

bool kzrndiserr_write(const char* code) {
    const std::string text = std::string(code) + "\n";
    return common::replace_file(device_path(kErrFile), text.data(), text.size(), 0644) ==
           common::ReplaceResult::Done;
}

std::string kzrndiserr_read() {
    int fd = open(device_path(kErrFile).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "0";
    char buf[10];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n <= 0) return "0";
    return std::string(buf, static_cast<size_t>(n - 1));
}

std::string apn_map_base(const std::string& apn) {
    size_t p = apn.find(".MNC");
    if (p == std::string::npos) p = apn.find(".mnc");
    return p == std::string::npos ? apn : apn.substr(0, p);
}

void data_run_tool(const std::vector<std::string>& argv, const char* who) {
    common::RunOptions q;
    q.quiet = true;
    q.timeout_ms = 30000;
    common::RunResult r = common::run_program(argv, q);
    if (!r.ok()) LOG_W("[%s] %s: %s", who, argv[0].c_str(), common::run_status_name(r.status));
}
