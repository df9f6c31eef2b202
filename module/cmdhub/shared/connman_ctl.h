// connman control layer: runs connmanctl, reads its replies, queries interface
// flags, and publishes a context to connman's cellular plug-in through
// properties. Shared by +KZRNDIS, +KZMPDN, the power and dial commands and the
// traffic counters. The operations keep no state and may run on any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

constexpr int CMCTL_REPLY_LINES = 20;
constexpr int CMCTL_LINE_SIZE = 256;  // 255 characters and the NUL
constexpr int CMCTL_SERVICE_SIZE = 128;

// The captured output of one command, each line as read (newline kept).
struct cmctl_reply {
    int32_t count;
    char lines[CMCTL_REPLY_LINES][CMCTL_LINE_SIZE];
};

// connman service states.
enum cmctl_service_state {
    CMCTL_STATE_NONE = 0,
    CMCTL_STATE_IDLE,
    CMCTL_STATE_ASSOCIATION,
    CMCTL_STATE_CONFIGURATION,
    CMCTL_STATE_READY,
    CMCTL_STATE_ONLINE,
    CMCTL_STATE_DISCONNECT,
    CMCTL_STATE_FAILURE,
};

// PDP types of cmctl_pdp_info.
enum { CMCTL_PDP_IP = 0, CMCTL_PDP_IPV6 = 1, CMCTL_PDP_IPV4V6 = 2 };

struct cmctl_pdp_info {
    uint8_t cid;
    char apn[101];
    char username[64];
    char password[64];
    int32_t pdp_type;
    int32_t auth_type;  // 0..3
};

// Addresses and name servers of a service ("" when not found).
struct cmctl_ipconfig {
    char ipv4[16];
    int has_ipv4;
    char ipv6[40];
    int has_ipv6;
    char ipv4_dns1[64], ipv4_dns2[64];
    char ipv6_dns1[64], ipv6_dns2[64];
};

// Runs argv (no shell) and captures its standard output; 0, or -1 when it
// cannot be started (reply then as the caller cleared it).
int excute_cmd_with_reply(const std::vector<std::string>& argv, cmctl_reply* reply);

// --- reply parsers (pure; the operations below run the command first) ---
// Cuts output into the reply as the capture does: at most 20 lines of at most
// 255 characters, a longer line going on in the next.
void cmctl_capture_lines(const std::string& output, cmctl_reply* reply);
// Letters, digits and underscores, 1..127 of them.
bool cmctl_valid_service_id(const char* id);
int cmctl_parse_find_service(const cmctl_reply& r, const char* pattern,
                             char out[CMCTL_SERVICE_SIZE]);
int cmctl_parse_find_context_service(const cmctl_reply& r, int cid, char out[CMCTL_SERVICE_SIZE]);
int cmctl_parse_service_state(const cmctl_reply& r);
int cmctl_parse_context_active(const cmctl_reply& r);
// 0 or 1: the connection state the first line reports.
int cmctl_parse_connect_state(const cmctl_reply& r);
void cmctl_parse_service_ipconfig(const cmctl_reply& r, cmctl_ipconfig* out);
// The modem's AT+CGREG? reply: its stat field, 0 when missing.
int cmctl_parse_cgreg_stat(const std::string& reply);
// Fills info from the modem's AT+CGDCONT? reply and, when cgauth is given, its
// AT+CGAUTH? reply: the lines whose cid field is cid. 0 when found, else -1.
int cmctl_parse_pdp_context(const std::string& cgdcont, const std::string* cgauth, int cid,
                            cmctl_pdp_info* info);
// The "cid,type,auth,cred,apn,end" text; false when it does not fit in 90
// characters (it is then not published at all).
bool cmctl_format_active_cid(const cmctl_pdp_info& info, std::string& out);

// --- operations ---
int cmctl_find_service(const char* pattern, char out[CMCTL_SERVICE_SIZE]);
int cmctl_find_context_service(int cid, char out[CMCTL_SERVICE_SIZE]);
int cmctl_get_service_state(const char* service);
int cmctl_get_context_state(int cid);
int cmctl_context_active();
int cmctl_service_connect(const char* service, int connect);
int cmctl_set_online(int on);
int cmctl_enable_cellular(int on);
int cmctl_enable_gadget(int on);
int cmctl_tether_gadget(int on);
int cmctl_set_dnsproxy(int on);
int cmctl_get_service_ipconfig(const char* service, cmctl_ipconfig* out);
// The modem's packet registration status (AT+CGREG?, port 0).
int cmctl_get_cgreg_stat();
// A context from the modem's AT+CGDCONT? (and AT+CGAUTH? with credentials 1).
int cmctl_read_pdp_context(int cid, cmctl_pdp_info* info, int credentials);
// Publishes a context to connman's plug-in; -1 when it does not fit or the
// property store refuses it.
int cmctl_publish_pdp_info(const cmctl_pdp_info& info);
int netif_is_running(const char* name);
// Where netif_is_running asks: the kernel, or a test's probe (nullptr restores
// the kernel).
void netif_set_running_probe(int (*probe)(const char* name));
int seth_active_cid();

// --- shared settings ---
int zor_mpdn_enabled();
int publicip_is_active();
int publicip_get_realip(char out[16]);

// --- waits: an injectable clock so tests need not sleep ---
class CmctlClock {
public:
    virtual ~CmctlClock() = default;
    virtual void sleep_ms(int ms) = 0;
    virtual time_t now() = 0;
    // Microseconds for measured intervals; a clock without its own follows now().
    virtual int64_t now_us() { return static_cast<int64_t>(now()) * 1000000; }
};
CmctlClock& cmctl_clock();
// nullptr restores the real clock.
void cmctl_set_clock(CmctlClock* clock);

// Up to 15 tries, 200 ms apart, until stat() is 1 or 5; true when registered.
bool cmctl_wait_registered(const std::function<int()>& stat);
// +KZMPDN's switch of connman's DNS proxy: off is tried up to 50 times, on up to
// 30, 200 ms apart; true once connmanctl answered.
bool cmctl_dnsproxy_retry(int on);
