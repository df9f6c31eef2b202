// +KZOTA: the module downloads an update package itself, over the cellular
// data connection or from a server on the host's USB network, follows the
// downloader's log, reports progress to the host port and hands the package
// to recovery.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "at_cmd_table.h"

// The download thread's files beside the package.
#define ZOR_KZOTA_URL_FILE "/mnt/data/recovery/.delta.url"
#define ZOR_KZOTA_WGETRC "/mnt/data/recovery/.wgetrc"
// The length the downloader announced for that URL: what a partial file
// refused as already whole must hold.
#define ZOR_KZOTA_LENGTH_FILE "/mnt/data/recovery/.delta.len"
// The firewall rules local upgrades inserted and have not taken away yet, one
// "<chain> <server>" a line; run-time state, gone with the rules at a reboot.
#define ZOR_KZOTA_RULES_FILE "/var/run/cmdhub.kzota_rules"

// Shared between the handler and the download thread.
extern std::atomic<int> ota_download_state;  // 1 while the download thread runs
extern std::atomic<int> ota_data_connected;  // we connected the data service (or the local route)
extern std::atomic<int> ota_start_count;     // downloads since start-up or the last bad network

// Package size limits announced by the downloader's "Length".
constexpr long long ZOR_KZOTA_MAX_MOBILE = 20971520;
constexpr long long ZOR_KZOTA_MAX_LOCAL = 29360128;

// One download, as +KZOTA checked it.
struct KzotaRequest {
    int mode = 0;
    bool ftp = false;
    bool local = false;
    int port = 0;          // where progress goes
    std::string url;       // what the downloader fetches, scheme included
    std::string user;      // empty without credentials
    std::string password;  // reaches the downloader only in its private configuration file
    std::string server;    // local upgrade: the server's IPv4 address
    std::vector<std::string> rules;  // local upgrade: the firewall rules it inserted
};

int zor_at_kzota_syscmd(ATCmdContext* ctx);

// Argument checks of the raw argument (quotes kept); kind 1, 3, 7, 15 or 31.
int kzota_arg_check(const char* text, int kind);
// Checks a set form's arguments (as received) into a request; false: ERROR.
bool kzota_request_parse(int argc, char** argv, KzotaRequest& req);
// The downloader's arguments (with argv[0]); the password is left out.
std::vector<std::string> kzota_wget_args(const KzotaRequest& req);

int ota_is_ipv4(const char* text);
int ota_is_ipv6(const char* text);
int ota_ping_once(const char* address);
int ota_ping6_once(const char* address);
int is_ip_all(const char* ipv4, const char* ipv6);
int is_online_all(const char* ipv4, const char* ipv6);
// The route to a local server, its rules kept in `req`; 1 when the server
// answers, 0 (ERROR) otherwise.
int local_upgrade(const char* url_arg, KzotaRequest& req);
// Takes the firewall rules of a local upgrade away again.
void local_upgrade_done(KzotaRequest& req);
// Takes away what downloads of a run that ended without it left (the firewall
// rules it recorded, the password's file); once a start, at the start-up step
// or the first +KZOTA, whichever comes first.
void kzota_start_cleanup();

// The probe addresses (settings; IP literals).
std::string ota_probe_ipv4_primary();
std::string ota_probe_ipv6();
std::string ota_probe_ipv4_secondary();

// Following the downloader's log.
struct KzotaFollow {
    // kRetrieved: the file to continue is whole already (or longer than the
    // package), so the downloader fetched nothing. kWrongSize: it saved a file
    // of another size than it announced (a continuation from past the end).
    enum Result { kMore, kSaved, kFailed, kError, kStalled, kRetrieved, kWrongSize };
    bool connecting = false, connected = false, size = false, saving = false;
    bool length = false, started = false, saved = false;
    bool reporting = true;
    long long length_value = 0;
    long long size_value = 0;  // what an FTP server's SIZE answered; 0: not known
    // The package's length as the log announced it (the "Length" line, or
    // before it FTP's SIZE); 0 until it does.
    long long announced() const { return length ? length_value : size_value; }
    long long limit = ZOR_KZOTA_MAX_MOBILE;
    int reported = 0;  // the last percentage written
    // What to write to the host port, in order.
    std::vector<std::string> out;
    // The log's complete lines so far, scanned again from the start with the
    // marks of the scans before kept.
    Result scan(const std::string& text);
};

// Follows the log file until it ends in saved, FAILED, ERROR (it shrank) or
// a stall (16 passes without growth); `pause` runs between passes that found
// nothing new (1 s on the device). A log not made yet is waited for while
// `alive` says the downloader runs. Texts for the host go to `port` as they
// come; `announced` gets the package's length once the log shows it.
KzotaFollow::Result kzota_follow_log(const std::string& log_path, KzotaFollow& follow, int port,
                                     void (*pause)(unsigned ms),
                                     const std::function<bool()>& alive = nullptr,
                                     const std::function<void(long long)>& announced = nullptr);

// The download thread; it owns the request.
void recv_wget_from_mobilenet(KzotaRequest* req);
