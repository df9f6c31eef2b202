#include "zor_kzota.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "at_api.h"
#include "at_port.h"
#include "common/device_path.h"
#include "common/file_replace.h"
#include "common/log.h"
#include "common/runner.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "connman_ctl.h"
#include "kv_storage.h"
#include "property.h"
#include "zor_fota.h"

std::atomic<int> ota_download_state{0};
std::atomic<int> ota_data_connected{0};
std::atomic<int> ota_start_count{0};

namespace {

constexpr size_t kMaxQuoted = 255;  // between the double quotes of a URL or file name
constexpr size_t kMaxCredential = 255;
constexpr size_t kMaxLogText = 1 << 20;  // a log this long is not the downloader's
constexpr int kStallPasses = 15;
constexpr int kMissingLogPasses = 60;  // a downloader that makes no log in a minute is stuck

bool has_control(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

bool quoted(const std::string& s) {
    return s.size() > 1 && s.front() == '"' && s.back() == '"';
}

// A pair of enclosing double quotes taken off; anything else stays.
std::string unpaired(const std::string& s) {
    return quoted(s) ? s.substr(1, s.size() - 2) : s;
}

bool run_quiet(const std::vector<std::string>& argv) {
    common::RunOptions q;
    q.quiet = true;
    return common::run_program(argv, q).ok();
}

void write_port(int port, const char* text) {
    zor_at_port_write(port, text, -1);
}

// An unsolicited line, behind its blank line as every URC.
void write_urc(int port, const std::string& text) {
    write_port(port, ("\r\n" + text).c_str());
}

// A small file's text; "" when it cannot be read.
std::string small_file(const std::string& path) {
    std::string text;
    return fota_read_file(path, text, 1024) ? text : "";
}

bool write_private(const std::string& path, const std::string& text) {
    ::unlink(path.c_str());
    common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    return fd && common::write_all(fd.get(), text.data(), text.size());
}

}  // namespace

std::string ota_probe_ipv4_primary() {
    return zor_at_property_text("ro.zor.ota_probe_ipv4_primary", "8.8.8.8");
}
std::string ota_probe_ipv6() {
    return zor_at_property_text("ro.zor.ota_probe_ipv6", "2001:4860:4860::8888");
}
std::string ota_probe_ipv4_secondary() {
    return zor_at_property_text("ro.zor.ota_probe_ipv4_secondary", "1.1.1.1");
}

int ota_is_ipv4(const char* text) {
    struct in_addr a {};
    return text && strlen(text) <= 15 && inet_pton(AF_INET, text, &a) == 1 ? 1 : 0;
}

int ota_is_ipv6(const char* text) {
    struct in6_addr a {};
    return text && strlen(text) <= 45 && inet_pton(AF_INET6, text, &a) == 1 ? 1 : 0;
}

// The exit status tells: a shell line's "&& echo 1 || echo 0" would say 1
// whatever ping did.
int ota_ping_once(const char* address) {
    if (!ota_is_ipv4(address)) return 0;
    return run_quiet({"ping", "-w", "1", "-c", "1", address}) ? 1 : 0;
}

int ota_ping6_once(const char* address) {
    if (!ota_is_ipv6(address)) return 0;
    return run_quiet({"ping6", "-w", "1", "-c", "1", address}) ? 1 : 0;
}

int is_ip_all(const char* ipv4, const char* ipv6) {
    return ota_is_ipv4(ipv4) || ota_is_ipv6(ipv6) ? 1 : 0;
}

int is_online_all(const char* ipv4, const char* ipv6) {
    if (!ipv4 || !ipv6 || !is_ip_all(ipv4, ipv6)) {
        LOG_E("%s ----> input parm err \n", __func__);
        return 0;
    }
    if (ota_ping_once(ipv4)) {
        LOG_D("%s ----> ping IPV4 OK \n", __func__);
        return 1;
    }
    if (ota_ping6_once(ipv6)) {
        LOG_D("%s ----> ping IPV6 OK \n", __func__);
        return 1;
    }
    LOG_E("%s ----> ping IPV4V6 fail \n", __func__);
    return 0;
}

int kzota_arg_check(const char* text, int kind) {
    if (!text) return 0;
    size_t quotes = 0;
    for (const char* p = text; *p; ++p) quotes += *p == '"';
    if (quotes % 2) return 0;
    if (kind == 1) return 1;
    if (strchr(text, '\\')) return 0;
    if (kind == 3) return 1;
    const char* scheme = strstr(text, "://");
    const char* host = scheme ? scheme + 3 : text;
    const char* slash = strchr(host, '/');
    if (kind == 7) return slash ? 0 : 1;
    if (kind == 31) return slash && slash[1] != '"' ? 1 : 0;
    if (kind != 15) return 0;
    const char* end = strchr(host, ':');
    if (!end) end = slash;
    if (!end)
        end = host + strlen(host);
    else if (end == host)
        return 0;
    const char* first = host;
    const char* last = end;  // one past the host part
    if (first < last && *first == '"') ++first;
    if (last > first && last[-1] == '"') --last;
    return last - first >= 2 ? 1 : 0;
}

bool kzota_request_parse(int argc, char** argv, KzotaRequest& req) {
    if (argc != 2 && argc != 3 && argc != 5) return false;
    for (int i = 0; i < argc; ++i)
        if (!argv[i]) return false;
    std::string mode_text = argv[0], url = argv[1];
    if (mode_text.empty() || url.empty()) return false;
    if (!quoted(url) || url.size() - 2 > kMaxQuoted || has_control(url)) return false;
    long mode = -1;
    if (!common::decimal_in(mode_text, 0, 2, mode)) return false;
    if (mode == 0 && (argc != 2 || !kzota_arg_check(url.c_str(), 31))) return false;
    if (mode == 1 && (argc < 3 || !kzota_arg_check(url.c_str(), 7))) return false;
    if (!kzota_arg_check(url.c_str(), 15)) return false;
    bool ftp = false, has_scheme = url.find("://") != std::string::npos;
    if (has_scheme) {
        if (url.find("http://") != std::string::npos) {
            if (mode != 0 && mode != 2) return false;
        } else if (url.find("ftp://") != std::string::npos) {
            if (mode != 1) return false;
            ftp = true;
        } else {
            return false;
        }
    } else {
        ftp = mode == 1;
    }
    std::string file;
    if (argc >= 3) {
        file = argv[2];
        if (file.empty() || has_control(file)) return false;
        if (quoted(file) && file.size() - 2 > kMaxQuoted) return false;
        if (!kzota_arg_check(file.c_str(), 3)) return false;
    }
    if (mode == 1 && argc == 3) return false;
    std::string user, password;
    if (argc == 5) {
        user = argv[3];
        password = argv[4];
        if (user.empty() || password.empty() || user.size() > kMaxCredential ||
            password.size() > kMaxCredential)
            return false;
        if (!kzota_arg_check(user.c_str(), 1) || !kzota_arg_check(password.c_str(), 1))
            return false;
        // both go into the downloader's configuration file, one line each
        if (has_control(user) || has_control(password)) return false;
        user = unpaired(user);
        password = unpaired(password);
        if (user.empty() || password.empty()) return false;
    }
    req = KzotaRequest{};
    req.mode = static_cast<int>(mode);
    req.ftp = ftp;
    req.url = (has_scheme ? "" : ftp ? "ftp://" : "http://") + unpaired(url);
    if (argc >= 3) req.url += "/" + unpaired(file);
    req.user = user;
    req.password = password;
    return true;
}

std::vector<std::string> kzota_wget_args(const KzotaRequest& req) {
    std::vector<std::string> argv = {"/usr/bin/wget",
                                     "-c",
                                     "-O",
                                     device_path(ZOR_FOTA_DELTA_TMP),
                                     "-o",
                                     device_path(ZOR_FOTA_DELTA_LOG),
                                     "-t",
                                     "1",
                                     "-T",
                                     "15",
                                     req.url};
    if (!req.user.empty()) {
        argv.push_back((req.ftp ? "--ftp-user=" : "--http-user=") + req.user);
        // the password is in the private configuration file, not in the arguments
        argv.push_back("--config=" + device_path(ZOR_KZOTA_WGETRC));
    }
    return argv;
}

namespace {

// A local upgrade's rule: "INPUT <server>" lets the server in on the bridge,
// "OUTPUT <server>" the module's packets out to it. Empty when malformed.
std::vector<std::string> rule_argv(const char* op, const std::string& rule) {
    const size_t blank = rule.find(' ');
    if (blank == std::string::npos) return {};
    const std::string chain = rule.substr(0, blank), server = rule.substr(blank + 1);
    if (!ota_is_ipv4(server.c_str())) return {};
    if (chain == "INPUT")
        return {"iptables", op, "INPUT", "-i", "tether", "-s", server, "-j", "ACCEPT"};
    if (chain == "OUTPUT")
        return {"iptables", op, "OUTPUT", "-o", "tether", "-d", server, "-j", "ACCEPT"};
    return {};
}

// Guards g_rules, g_rules_closed and their record; taken alone.
std::mutex g_rules_mu;
std::vector<std::string> g_rules;  // inserted and not taken away, as recorded
bool g_rules_closed = false;       // the exit path took them away: none goes in any more
std::once_flag g_cleanup_once;

void record_rules_locked() {
    const std::string path = device_path(ZOR_KZOTA_RULES_FILE);
    if (g_rules.empty()) {
        ::unlink(path.c_str());
        return;
    }
    std::string text;
    for (const auto& r : g_rules) text += r + "\n";
    if (common::replace_file(path, text.data(), text.size(), 0600) != common::ReplaceResult::Done)
        LOG_E("kzota: cannot record the firewall rules in %s\n", ZOR_KZOTA_RULES_FILE);
}

// Inserted, then recorded: a stop between the two leaves the rule open rather
// than have a later start delete one the hub did not insert.
bool insert_rule(const std::string& rule) {
    std::lock_guard<std::mutex> lock(g_rules_mu);
    if (g_rules_closed || !run_quiet(rule_argv("-I", rule))) return false;
    g_rules.push_back(rule);
    record_rules_locked();
    return true;
}

// Off the record, then deleted, for the same reason; only a rule recorded.
void delete_rule_locked(const std::string& rule) {
    auto it = std::find(g_rules.begin(), g_rules.end(), rule);
    if (it == g_rules.end()) return;
    g_rules.erase(it);
    record_rules_locked();
    run_quiet(rule_argv("-D", rule));
}

void delete_all_rules_locked() {
    while (!g_rules.empty()) delete_rule_locked(std::string(g_rules.back()));
}

// The hub ends through its exit path: the rules and the password's file go with it.
void kzota_on_exit() {
    std::lock_guard<std::mutex> lock(g_rules_mu);
    g_rules_closed = true;
    delete_all_rules_locked();
    ::unlink(device_path(ZOR_KZOTA_WGETRC).c_str());
}

[[maybe_unused]] const bool g_exit_hooked = zor_kv_storage_at_exit(kzota_on_exit) == 1;

}  // namespace

void kzota_start_cleanup() {
    std::call_once(g_cleanup_once, [] {
        std::lock_guard<std::mutex> lock(g_rules_mu);
        std::string text;
        if (fota_read_file(device_path(ZOR_KZOTA_RULES_FILE), text, 1 << 16)) {
            for (size_t at = 0; at < text.size();) {
                size_t end = std::min(text.find('\n', at), text.size());
                std::string line = text.substr(at, end - at);
                if (!rule_argv("-D", line).empty()) g_rules.push_back(line);
                at = end + 1;
            }
            if (!g_rules.empty())
                LOG_I("kzota: %zu firewall rules of an earlier run taken away\n", g_rules.size());
            delete_all_rules_locked();
            ::unlink(device_path(ZOR_KZOTA_RULES_FILE).c_str());
        }
        if (ota_download_state == 0) ::unlink(device_path(ZOR_KZOTA_WGETRC).c_str());
    });
}

void local_upgrade_done(KzotaRequest& req) {
    std::lock_guard<std::mutex> lock(g_rules_mu);
    for (const auto& rule : req.rules) delete_rule_locked(rule);
    req.rules.clear();
}

int local_upgrade(const char* url_arg, KzotaRequest& req) {
    LOG_D("local_upgrade: %s\n", url_arg ? url_arg : "");
    if (!url_arg) return 0;
    std::string rest = url_arg;
    if (!rest.empty() && rest.front() == '"') rest.erase(0, 1);
    if (!rest.empty() && rest.back() == '"') rest.pop_back();
    size_t scheme = rest.find("://");
    if (rest.size() > 3 && scheme != std::string::npos) rest.erase(0, scheme + 3);
    std::string server, own;
    if (rest.size() > 7) {
        server = rest.substr(0, rest.find('/'));
        if (server.size() > 15) server.clear();
    }
    if (ota_is_ipv4(server.c_str())) {
        size_t dot = server.rfind('.');
        // the module takes .1 for itself: a server there would be the module
        if (server.compare(dot + 1, std::string::npos, "1") != 0)
            own = server.substr(0, dot) + ".1";
    }
    if (own.empty()) {
        LOG_E("local_upgrade: no server address in %s\n", url_arg);
        return 0;
    }
    if (!netif_is_running("tether")) {
        run_quiet({"brctl", "addbr", "tether"});
        run_quiet({"brctl", "addif", "tether", "usb0"});
    }
    zor_fota_sleep_ms(100);
    // only the server is let in on the bridge, for the download's time
    KzotaRequest mine;
    for (const std::string& rule : {"INPUT " + server, "OUTPUT " + server})
        if (insert_rule(rule)) mine.rules.push_back(rule);
    run_quiet({"ifconfig", "tether", own, "netmask", "255.255.255.255"});
    run_quiet({"route", "del", server, "dev", "tether"});
    run_quiet({"route", "add", server, "dev", "tether"});
    int ret = 0;
    for (int i = 0; i < 6 && !ret; ++i) {
        zor_fota_sleep_ms(1000);
        ret = ota_ping_once(server.c_str());
    }
    LOG_D("local_upgrade: ret %d, %s,srv:%s\n", ret, own.c_str(), server.c_str());
    if (!ret) {
        local_upgrade_done(mine);
        return 0;
    }
    req.local = true;
    req.server = server;
    req.rules = std::move(mine.rules);
    ota_data_connected = 1;
    return 1;
}

namespace {

// Searches `what` in text from `from`; npos when absent.
size_t at(const std::string& text, const char* what, size_t from) {
    return from > text.size() ? std::string::npos : text.find(what, from);
}

}  // namespace

// One pass over the log text so far (complete lines), marks kept from the
// passes before; repeated while a pass sets a new mark, since the
// downloader's lines do not come in the marks' order ("Length" before
// "Saving" over HTTP).
KzotaFollow::Result KzotaFollow::scan(const std::string& text) {
    const size_t npos = std::string::npos;
    for (bool again = true; again;) {
        again = false;
        size_t pos = 0;
        auto mark = [&](bool& flag, size_t p) {
            flag = true;
            pos = p;
            again = true;
        };
        if (!connecting) {
            size_t p = at(text, "Connecting", pos);
            if (p == npos) return at(text, "failed", pos) != npos ? kFailed : kMore;
            mark(connecting, p);
        }
        if (!connected) {
            size_t p = at(text, "connected.", pos);
            if (p == npos) return at(text, "failed:", pos) != npos ? kFailed : kMore;
            mark(connected, p);
        }
        // a continuation that the server refused as past the end (416)
        if (!saving && at(text, "The file is already fully retrieved", pos) != npos)
            return kRetrieved;
        if (!size) {
            if (at(text, "ERROR", pos) != npos) return kFailed;
            size_t t = at(text, "TYPE", pos);
            if (t != npos) {
                if (at(text, "No such", t) != npos) return kFailed;
                size_t z = at(text, "SIZE", t);
                if (z != npos) {
                    mark(size, z);
                    // "==> SIZE <file> ... <bytes>" ("done." when the server
                    // does not say)
                    size_t end = std::min(text.find('\n', z), text.size());
                    size_t dots = text.rfind("... ", end);
                    long n = 0;
                    if (dots != npos && dots > z &&
                        common::decimal_in(text.substr(dots + 4, end - dots - 4), 1, LONG_MAX, n)) {
                        if (n > limit) return kFailed;
                        size_value = n;
                    }
                }
            } else if (at(text, "incorrect.", pos) != npos) {
                return kFailed;
            }
        }
        // FTP's word for the same: the file is as long as SIZE says
        if (!saving && size && at(text, "File has already been retrieved.", pos) != npos)
            return kRetrieved;
        if (!saving) {
            size_t p = at(text, "Saving", pos);
            if (p != npos) {
                mark(saving, p);
            } else if ((p = at(text, "RETR", pos)) != npos) {
                mark(saving, p);
                if (at(text, "No such", p) != npos && reported == 0) return kFailed;
            }
        }
        if (saving && !length) {
            size_t p = at(text, "Length", pos);
            if (p != npos) {
                mark(length, p);
                long long n = 0;
                if (sscanf(text.c_str() + p, "%*s %lld", &n) != 1) n = 0;
                length_value = n;
                if (n <= 0 || n > limit) return kFailed;
            }
        }
        if (length && !started) {
            out.push_back("KZOTA DOWNLOAD START\r\n");
            started = true;
        }
        if (!started) continue;
        if (size_t p = at(text, "saved", pos); p != npos) {
            // "saved [<bytes>/<length>]" over HTTP, "saved [<bytes>]" over FTP
            long long got = 0;
            size_t b = at(text, "saved [", p);
            if (b == p && sscanf(text.c_str() + b + 7, "%lld", &got) == 1 && got != length_value)
                return kWrongSize;
            if (reported < 98) out.push_back("KZOTA DOWNLOADING: 98%\r\n");
            if (reported < 100) out.push_back("KZOTA DOWNLOADING: 100%\r\n");
            out.push_back("KZOTA DOWNLOAD COMPLETE\r\n");
            saved = true;
            return kSaved;
        }
        // progress lines of the dot style: six words (the offset and five
        // groups of dots), the percentage, the speed, the time left; the
        // last line shows the total time after a '='
        for (size_t b = text.find('%', pos); b != npos && reporting;) {
            size_t start = text.rfind('\n', b);
            start = start == npos ? 0 : start + 1;
            size_t end = text.find('\n', b);
            std::string one = text.substr(start, end == npos ? npos : end - start);
            size_t pct = one.find('%');
            if (one.find('=', pct) != npos) {
                reporting = false;
                break;
            }
            int n = 0;
            if (sscanf(one.c_str(), "%*s %*s %*s %*s %*s %*s %d%%", &n) == 1 && n > reported &&
                n <= 100) {
                char buf[48];
                snprintf(buf, sizeof buf, "KZOTA DOWNLOADING: %d%%\r\n", n);
                out.push_back(buf);
                reported = n;
            }
            b = end == npos ? npos : text.find('%', end);
        }
    }
    return kMore;
}

KzotaFollow::Result kzota_follow_log(const std::string& log_path, KzotaFollow& follow, int port,
                                     void (*pause)(unsigned ms), const std::function<bool()>& alive,
                                     const std::function<void(long long)>& announced) {
    std::string text;
    long long told = 0;  // the length last handed to `announced`
    long long last_size = 0;
    int stall = 0, missing = 0;
    for (;;) {
        common::UniqueFd fd(::open(log_path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0) {
            // a downloader still starting may not have made it yet
            if (errno != ENOENT || !alive || !alive() || ++missing > kMissingLogPasses) {
                LOG_E("kzota: cannot open %s\n", log_path.c_str());
                return KzotaFollow::kFailed;
            }
            pause(1000);
            continue;
        }
        long long size = st.st_size;
        if (size > last_size) {
            last_size = size;
            stall = 0;
        } else if (size < last_size) {
            LOG_E("kzota: %s shrank\n", log_path.c_str());
            return KzotaFollow::kError;
        } else if (++stall > kStallPasses) {
            return KzotaFollow::kStalled;
        }
        char buf[1024];
        ssize_t n;
        while ((n = ::pread(fd.get(), buf, sizeof buf, static_cast<off_t>(text.size()))) > 0) {
            text.append(buf, static_cast<size_t>(n));
            if (text.size() > kMaxLogText) return KzotaFollow::kFailed;
        }
        size_t lines = text.rfind('\n');
        KzotaFollow::Result r = lines == std::string::npos ? KzotaFollow::kMore
                                                           : follow.scan(text.substr(0, lines + 1));
        if (r != KzotaFollow::kFailed && follow.announced() > 0 && follow.announced() != told &&
            announced) {
            told = follow.announced();
            announced(told);
        }
        for (const auto& t : follow.out) write_urc(port, t);
        follow.out.clear();
        if (r != KzotaFollow::kMore) return r;
        pause(1000);
    }
}

namespace {

// The partial package is continued only for the URL it was started with; the
// length announced for it goes with it.
void prepare_continuation(const KzotaRequest& req) {
    fota_handover_begun();
    std::string url_file = device_path(ZOR_KZOTA_URL_FILE);
    if (small_file(url_file) != req.url) {
        ::unlink(device_path(ZOR_FOTA_DELTA_TMP).c_str());
        write_private(url_file, req.url);
    }
    if (::access(device_path(ZOR_FOTA_DELTA_TMP).c_str(), F_OK) != 0)
        ::unlink(device_path(ZOR_KZOTA_LENGTH_FILE).c_str());
}

bool write_wgetrc(const KzotaRequest& req) {
    std::string rc = device_path(ZOR_KZOTA_WGETRC);
    ::unlink(rc.c_str());
    if (req.user.empty()) return true;
    return write_private(
        rc, std::string(req.ftp ? "ftp_password" : "http_password") + " = " + req.password + "\n");
}

void record_length(long long length) {
    write_private(device_path(ZOR_KZOTA_LENGTH_FILE), std::to_string(length));
    fota_sync_file(ZOR_KZOTA_LENGTH_FILE);
}

// The length recorded for the partial package; 0 when none is.
long long recorded_length() {
    long n = 0;
    return common::decimal_in(small_file(device_path(ZOR_KZOTA_LENGTH_FILE)), 1, LONG_MAX, n) ? n
                                                                                              : 0;
}

// The thread's connectivity test: 29 tries, the data service reconnected
// once after the 14th.
bool network_ready() {
    std::string v4 = ota_probe_ipv4_primary(), v6 = ota_probe_ipv6();
    for (int i = 1; i <= 29; ++i) {
        if (is_online_all(v4.c_str(), v6.c_str())) {
            LOG_D("%s ----> NETWORK IS OK!!! \n", __func__);
            return true;
        }
        if (i == 14) {
            char service[CMCTL_SERVICE_SIZE] = {};
            bool found = cmctl_find_service("cellular", service) == 0;
            LOG_D(found && cmctl_service_connect(service, 0) == 0 ? "close context_connect OK"
                                                                  : "close context_connect fail");
            zor_fota_sleep_ms(2000);
            bool up = found && cmctl_service_connect(service, 1) == 0;
            LOG_D(up ? "The second time set_context_connect connect OK"
                     : "The second time set_context_connect connect fail");
            ota_data_connected = up ? 1 : 0;
        }
        if (i < 29) zor_fota_sleep_ms(1000);
    }
    ota_start_count = 0;
    ota_data_connected = 0;
    LOG_E("%s ----> NETWORK IS bad!!! \n", __func__);
    return false;
}

enum class Ending { kDone, kFailed, kError };

// The downloaded package (of `length` bytes) put in place and recovery armed;
// ERROR when the package file itself is missing.
Ending install(const KzotaRequest& req, long long length) {
    std::string tmp = device_path(ZOR_FOTA_DELTA_TMP);
    common::UniqueFd fd(::open(tmp.c_str(), O_RDWR | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Ending::kError;
    if (st.st_size != length) {
        LOG_E("kzota: package is %lld bytes, announced %lld\n", static_cast<long long>(st.st_size),
              length);
        return Ending::kFailed;
    }
    const char* package = req.local ? ZOR_FOTA_FULL_OTA : ZOR_FOTA_OTA_SWU;
    ::fchmod(fd.get(), 0600);
    if (::rename(tmp.c_str(), device_path(package).c_str()) != 0) return Ending::kFailed;
    ::fsync(fd.get());
    fd.reset();
    fota_sync_file(package);
    ::unlink(device_path(ZOR_KZOTA_URL_FILE).c_str());
    ::unlink(device_path(ZOR_KZOTA_LENGTH_FILE).c_str());
    if (!fota_recovery_ready(package) || !fota_boot_recovery_set()) return Ending::kFailed;
    if (!fota_marker_write()) return Ending::kFailed;
    fota_sync_file(ZOR_FOTA_RESULT);
    fota_reboot(false);
    return Ending::kDone;
}

// One run of the downloader, followed to its end; the downloader ends with
// this thread at the latest (so with the hub, however the hub ends), never
// writing on beside a later run. `finished`: it exited 0 after its last word.
KzotaFollow::Result fetch(const KzotaRequest& req, KzotaFollow& follow, bool* finished) {
    *finished = false;
    ::unlink(device_path(ZOR_FOTA_DELTA_LOG).c_str());
    std::vector<std::string> argv = kzota_wget_args(req);
    std::string shown;
    for (const auto& a : argv) shown += (shown.empty() ? "" : " ") + a;
    LOG_D("%s ----> ready: %s \n", "recv_wget_from_mobilenet", shown.c_str());
    common::BackgroundOptions opts;
    opts.quiet = true;
    opts.ends_with_thread = true;
    common::BackgroundProcess wget;
    if (!write_wgetrc(req) || !wget.start(argv, opts)) {
        LOG_E("kzota: cannot start %s\n", argv[0].c_str());
        return KzotaFollow::kFailed;
    }
    zor_fota_sleep_ms(1000);
    follow.limit = req.local ? ZOR_KZOTA_MAX_LOCAL : ZOR_KZOTA_MAX_MOBILE;
    KzotaFollow::Result r = kzota_follow_log(
        device_path(ZOR_FOTA_DELTA_LOG), follow, req.port, zor_fota_sleep_ms,
        [&wget] { return wget.running(); }, record_length);
    if (r == KzotaFollow::kSaved || r == KzotaFollow::kRetrieved || r == KzotaFollow::kWrongSize) {
        // the package is taken only when the downloader itself says it succeeded
        common::RunResult w = wget.wait(30000);
        *finished = w.ok();
        if (!w.ok())
            LOG_E("kzota: wget ended %s %d\n", common::run_status_name(w.status), w.exit_code);
    }
    if (wget.pid() > 0 && wget.running()) wget.terminate(2000);
    return r;
}

// The partial file and its length go: the next run fetches from the start.
void drop_partial() {
    ::unlink(device_path(ZOR_FOTA_DELTA_TMP).c_str());
    ::unlink(device_path(ZOR_KZOTA_LENGTH_FILE).c_str());
}

// The download and its install. A partial file that the server refuses to
// continue as whole already is installed when it is the length announced for
// it, else fetched again from the start (once); so is one whose continuation
// came out of another length than announced.
Ending download(const KzotaRequest& req) {
    for (int run = 0; run < 2; ++run) {
        KzotaFollow follow;
        bool finished = false;
        switch (fetch(req, follow, &finished)) {
            case KzotaFollow::kStalled: {
                std::string p1 = ota_probe_ipv4_primary(), p2 = ota_probe_ipv4_secondary();
                if (!ota_ping_once(p1.c_str()) && !ota_ping_once(p2.c_str()))
                    ota_data_connected = 0;
                return Ending::kFailed;
            }
            case KzotaFollow::kError:
                return Ending::kError;
            case KzotaFollow::kSaved:
                return finished ? install(req, follow.length_value) : Ending::kFailed;
            case KzotaFollow::kRetrieved: {
                if (!finished) return Ending::kFailed;
                struct stat st {};
                const long long length = recorded_length();
                if (length > 0 && ::stat(device_path(ZOR_FOTA_DELTA_TMP).c_str(), &st) == 0 &&
                    st.st_size == length) {
                    for (const char* t :
                         {"KZOTA DOWNLOAD START\r\n", "KZOTA DOWNLOADING: 98%\r\n",
                          "KZOTA DOWNLOADING: 100%\r\n", "KZOTA DOWNLOAD COMPLETE\r\n"})
                        write_urc(req.port, t);
                    return install(req, length);
                }
                LOG_E("kzota: the partial package (%lld bytes, %lld announced) is fetched again\n",
                      static_cast<long long>(st.st_size), length);
                drop_partial();
                break;
            }
            case KzotaFollow::kWrongSize:
                if (!finished) return Ending::kFailed;
                LOG_E("kzota: the package came out of another length than %lld, fetched again\n",
                      follow.length_value);
                drop_partial();
                break;
            default:
                return Ending::kFailed;
        }
    }
    return Ending::kFailed;
}

}  // namespace

void recv_wget_from_mobilenet(KzotaRequest* raw) {
    std::unique_ptr<KzotaRequest> req(raw);
    const int port = req->port;
    Ending end = Ending::kFailed;
    if (ota_start_count == 0) zor_fota_sleep_ms(8000);
    ++ota_start_count;
    if (req->local || network_ready()) {
        prepare_continuation(*req);
        end = download(*req);
    }
    ::unlink(device_path(ZOR_KZOTA_WGETRC).c_str());
    if (req->local) local_upgrade_done(*req);
    if (end == Ending::kFailed) {
        fota_sync_file(ZOR_FOTA_DELTA_TMP);
        write_urc(port, "KZOTA DOWNLOAD FAILED\r\n");
    } else if (end == Ending::kError) {
        write_port(port, "ERROR\n");
    }
    ota_download_state = 0;
}

int zor_at_kzota_syscmd(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST)
        return zor_at_test_reply(ctx,
                                 "(0,1),<\"url\">[,<\"filename\">,<\"username\">,<\"password\">]");
    if (ctx->mode != ZOR_AT_MODE_SET) return ZOR_AT_ERROR;
    kzota_start_cleanup();
    auto req = std::make_unique<KzotaRequest>();
    if (!kzota_request_parse(ctx->argc, ctx->argv, *req)) return ZOR_AT_ERROR;
    if (::access(device_path("/usr/bin/wget").c_str(), X_OK) != 0) return ZOR_AT_ERROR;
    if (ota_download_state == 1) return ZOR_AT_OK;
    req->port = zor_at_current_port();
    if (req->mode == 2) {
        if (!local_upgrade(ctx->argv[1], *req)) return ZOR_AT_ERROR;
    } else {
        std::string v4 = ota_probe_ipv4_primary(), v6 = ota_probe_ipv6();
        if (is_online_all(v4.c_str(), v6.c_str())) {
            LOG_D("%s ----> NETWORK IS OK!!! \n", __func__);
        } else if (ota_data_connected == 0) {
            char service[CMCTL_SERVICE_SIZE] = {};
            if (cmctl_find_service("cellular", service) == 0 &&
                cmctl_service_connect(service, 1) == 0) {
                LOG_D("set_context_connect connect OK");
                ota_data_connected = 1;
            } else {
                LOG_D("set_context_connect connect fail");
                ota_data_connected = 0;
            }
        }
    }
    // one download at a time, also against a second client of the hub
    int idle = 0;
    if (!ota_download_state.compare_exchange_strong(idle, 1)) {
        if (req->local) local_upgrade_done(*req);
        return ZOR_AT_OK;
    }
    std::string dir = device_path(ZOR_FOTA_DIR);
    ::rmdir(dir.c_str());  // only when empty
    if (!fota_recovery_dir_make()) {
        ota_download_state = 0;
        if (req->local) local_upgrade_done(*req);
        return ZOR_AT_ERROR;
    }
    fota_key_copy();  // made again, and checked, before the switch to recovery
    ::unlink(device_path(ZOR_FOTA_SWULOG).c_str());
    KzotaRequest* owned = req.release();
    try {
        std::thread(recv_wget_from_mobilenet, owned).detach();
    } catch (const std::system_error&) {
        ota_download_state = 0;
        if (owned->local) local_upgrade_done(*owned);
        delete owned;
        return ZOR_AT_ERROR;
    }
    return ZOR_AT_OK;
}
ZOR_AT_FIXED_ROW("+KZOTA", zor_at_kzota_syscmd);
