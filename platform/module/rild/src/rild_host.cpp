// rild-host: the radio daemon's stand-in. It loads the vendor library, calls
// RIL_Init with its environment, runs timed callbacks on an event thread, and
// takes requests as text lines on stdin and on a control socket (README.md).
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/device_path.h"
#include "common/log.h"
#include "host_lines.h"
#include "rild/ril_records.h"
#include "rild/ril_support.h"
#include "rild/rild_host_state.h"

namespace {

using namespace rild_host;
using Clock = std::chrono::steady_clock;

const RilCallbackTable* g_table = nullptr;
int g_signal_pipe[2] = {-1, -1};

// ---- output: every event line goes to stdout and to every control client ----

// A control connection. One whose input has ended stays open (draining) until
// the requests it sent have completed, it hangs up, or the longest request
// time-out of the library has passed.
struct Client {
    int fd;
    long id;
    bool draining = false;
    Clock::time_point drain_until{};
};
constexpr std::chrono::seconds kDrainLimit{600};

std::mutex g_out_mutex;  // guards g_clients and the writes; taken before g_token_mutex
std::vector<Client> g_clients;

void emit(const std::string& line) {
    std::lock_guard<std::mutex> lk(g_out_mutex);
    std::string text = line + "\n";
    ssize_t ignored = write(STDOUT_FILENO, text.data(), text.size());
    (void)ignored;
    for (const Client& c : g_clients) {
        ignored = send(c.fd, text.data(), text.size(), MSG_NOSIGNAL);
        (void)ignored;
    }
}

std::string hex_of(const void* data, size_t len) {
    static const char kDigits[] = "0123456789ABCDEF";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out = "hex:";
    for (size_t i = 0; i < len; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

enum class Shape {
    Raw,
    String,
    Strings,
    Ints,
    CellPairs,
    ScanResult,
    DataCalls,
    Calls,
    FailCause,
    VideoCall,
    CardStatus,
    Capability,
    SmsResponse,
    Broadcast,
    CallForward,
    CallForwardUri,
    SuppSvc,
    SimRefresh,
    SimIo
};

// How the responses of some requests are laid out (everything else is shown raw).
Shape response_shape(int request) {
    switch (request) {
        case 11:
        case 38:
        case 39:
        case 51:
        case 98:
        case 100:
        case 4044:
        case 4045:
        case 4046:
            return Shape::String;
        case 20:
        case 21:
        case 22:
        case 48:
        case 60:
        case 4050:
            return Shape::Strings;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 19:
        case 42:
        case 43:
        case 45:
        case 74:
        case 81:
        case 112:
        case 2017:
        case 4053:
        case 4054:
            return Shape::Ints;
        // the data family's
        case 27:
        case 57:
        case 4052:
            return Shape::DataCalls;
        case 56:
            return Shape::Ints;
        case 2035:
            return Shape::String;
        case 2038:
            return Shape::Strings;
        case 75:
            return Shape::CellPairs;
        case 9:
        case 2001:
            return Shape::Calls;
        case 18:
            return Shape::FailCause;
        case 1:
        case 4037:
            return Shape::CardStatus;
        case 130:
            return Shape::Capability;
        // the SMS and supplementary-service families'
        case 25:
        case 26:
        case 113:
            return Shape::SmsResponse;
        case 89:
            return Shape::Broadcast;
        case 33:
            return Shape::CallForward;
        case 2010:
            return Shape::CallForwardUri;
        case 4020:
            return Shape::Strings;
        case 4022:
            return Shape::String;
        case 31:
        case 35:
        case 44:
        case 55:
        case 63:
        case 4033:
        case 4034:
            return Shape::Ints;
        // the SIM family's card access and locks
        case 28:
        case 114:
        case 117:
        case 125:
            return Shape::SimIo;
        case 115:
        case 4019:
        case 2004:
        case 4023:
        case 4025:
        case 4026:
            return Shape::Ints;
        case 4018:
        case 4027:
            return Shape::String;
        // the toolkit's
        case 67:
        case 4017:
            return Shape::String;
        // the misc family's
        case 54:
            return Shape::Ints;
        case 4029:
            return Shape::String;
        default:
            return Shape::Raw;
    }
}

// How unsolicited responses are laid out.
Shape unsolicited_shape(int id) {
    switch (id) {
        case RIL_UNSOL_RAW_AT_LINE:
        case RIL_UNSOL_ECC_NETWORK_LIST:
            return Shape::String;
        case RIL_UNSOL_VIDEO_CALL_STATUS:
            return Shape::VideoCall;
        case 1009:
        case 5025:
        case 5013:
            return Shape::Ints;
        case 1013:
        case 1014:
        case 1044:
            return Shape::String;
        // the misc and data families'
        case 1008:
        case 5014:
            return Shape::String;
        case 3001:
            return Shape::Ints;
        case 1010:
            return Shape::DataCalls;
        case 5024:
            return Shape::ScanResult;
        case 1003:
        case 1004:
            return Shape::String;
        case 1005:
            return Shape::Ints;
        case 1006:
            return Shape::Strings;
        case 1011:
            return Shape::SuppSvc;
        case 1017:
            return Shape::SimRefresh;
        default:
            return Shape::Raw;
    }
}

std::string ints_text(const int* v, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(v[i]);
    return out;
}

// A record's text field: quoted, or null.
std::string quoted(const char* s) {
    return s ? "\"" + escape(s, std::strlen(s)) + "\"" : "null";
}

std::string format_payload(Shape shape, const void* data, size_t len) {
    if (data == nullptr || len == 0) return "-";
    switch (shape) {
        case Shape::String: {
            const char* s = static_cast<const char*>(data);
            return "str:\"" + escape(s, strnlen(s, len)) + "\"";
        }
        case Shape::Strings: {
            auto* const* v = static_cast<char* const*>(data);
            std::string out = "strs:";
            for (size_t i = 0; i < len / sizeof(char*); ++i) {
                if (i) out += ",";
                out += v[i] ? "\"" + escape(v[i], std::strlen(v[i])) + "\"" : "null";
            }
            return out;
        }
        case Shape::Ints:
            return "ints:" + ints_text(static_cast<const int*>(data), len / sizeof(int));
        case Shape::CellPairs: {
            auto* const* v = static_cast<RIL_NeighboringCell* const*>(data);
            std::string out = "pairs:";
            for (size_t i = 0; i < len / sizeof(RIL_NeighboringCell*); ++i) {
                if (i) out += ",";
                out += "\"" + escape(v[i]->cid, std::strlen(v[i]->cid)) +
                       "\"=" + std::to_string(v[i]->rssi);
            }
            return out;
        }
        case Shape::ScanResult: {
            if (len < sizeof(RIL_NetworkScanResult)) break;
            const auto* r = static_cast<const RIL_NetworkScanResult*>(data);
            std::string out = "scan:" + std::to_string(r->result) + "," + std::to_string(r->count);
            if (r->cells != nullptr && r->count > 0)
                out += ":" + ints_text(r->cells, static_cast<size_t>(r->count) * 20);
            return out;
        }
        case Shape::DataCalls: {
            // {status,retry,cid,active,"type","ifname","addresses","dnses","gateways","pcscf",mtu}
            const auto* r = static_cast<const RIL_Data_Call_Response_v11*>(data);
            auto text = [](const char* t) {
                return t ? "\"" + escape(t, std::strlen(t)) + "\"" : std::string("null");
            };
            std::string out = "calls:";
            for (size_t i = 0; i < len / sizeof *r; ++i) {
                const RIL_Data_Call_Response_v11& c = r[i];
                if (i) out += ";";
                out += "{" + std::to_string(c.status) + "," + std::to_string(c.suggestedRetryTime) +
                       "," + std::to_string(c.cid) + "," + std::to_string(c.active) + "," +
                       text(c.type) + "," + text(c.ifname) + "," + text(c.addresses) + "," +
                       text(c.dnses) + "," + text(c.gateways) + "," + text(c.pcscf) + "," +
                       std::to_string(c.mtu) + "}";
            }
            return out;
        }
        case Shape::Calls: {
            auto* const* v = static_cast<RIL_Call_VoLTE* const*>(data);
            std::string out = "calls:";
            for (size_t i = 0; i < len / sizeof(RIL_Call_VoLTE*); ++i) {
                const RIL_Call_VoLTE& c = *v[i];
                if (i) out += ",";
                int head[] = {c.index, c.isMT, c.negStatusPresent, c.negStatus};
                int mid[] = {c.mode, c.state, c.mpty, c.numberType, c.toa};
                int tail[] = {c.prioritypresent, c.priority, c.CliValidityPresent,
                              c.numberPresentation};
                out += "{" + ints_text(head, 4) + "," + quoted(c.mediaDescription) + "," +
                       ints_text(mid, 5) + "," + quoted(c.number) + "," + ints_text(tail, 4) + "}";
            }
            return out;
        }
        case Shape::FailCause: {
            if (len < sizeof(RIL_LastCallFailCauseInfo)) break;
            const auto* c = static_cast<const RIL_LastCallFailCauseInfo*>(data);
            return "cause:" + std::to_string(c->cause_code) + "," + quoted(c->vendor_cause);
        }
        case Shape::VideoCall: {
            if (len < sizeof(RIL_VideoCallStatus)) break;
            const auto* d = static_cast<const RIL_VideoCallStatus*>(data);
            int head[] = {d->id, d->direction, d->stat, d->type, d->mpty};
            int tail[] = {d->numberType, d->bearerType, d->cause, d->location};
            return "dsci:" + ints_text(head, 5) + "," + quoted(d->number) + "," +
                   ints_text(tail, 4);
        }
        case Shape::CardStatus: {
            if (len < sizeof(RIL_CardStatus)) break;
            const auto* c = static_cast<const RIL_CardStatus*>(data);
            int head[] = {c->card_state,
                          c->universal_pin_state,
                          c->gsm_umts_subscription_app_index,
                          c->cdma_subscription_app_index,
                          c->ims_subscription_app_index,
                          c->num_applications};
            std::string out = "card:" + ints_text(head, 6);
            for (int i = 0; i < c->num_applications && i < RIL_CARD_MAX_APPS; ++i) {
                const RIL_AppStatus& a = c->applications[i];
                int app[] = {a.app_type,      a.app_state, a.perso_substate,
                             a.pin1_replaced, a.pin1,      a.pin2};
                out += ",{" + ints_text(app, 6) + "}";
            }
            return out;
        }
        case Shape::Capability: {
            if (len < sizeof(RIL_RadioCapability)) break;
            const auto* c = static_cast<const RIL_RadioCapability*>(data);
            int head[] = {c->version, c->session, c->phase, c->rat};
            return "cap:" + ints_text(head, 4) + ",\"" +
                   escape(c->logicalModemUuid,
                          strnlen(c->logicalModemUuid, sizeof c->logicalModemUuid)) +
                   "\"," + std::to_string(c->status);
        }
        case Shape::SmsResponse: {
            if (len < sizeof(RIL_SMS_Response)) break;
            const auto* r = static_cast<const RIL_SMS_Response*>(data);
            return "sms:" + std::to_string(r->messageRef) + "," + quoted(r->ackPDU) + "," +
                   std::to_string(r->errorCode);
        }
        case Shape::Broadcast: {
            auto* const* v = static_cast<RIL_GSM_BroadcastSmsConfigInfo* const*>(data);
            std::string out = "cb:";
            for (size_t i = 0; i < len / sizeof(void*); ++i) {
                int f[] = {v[i]->fromServiceId, v[i]->toServiceId, v[i]->fromCodeScheme,
                           v[i]->toCodeScheme, v[i]->selected};
                out += (i ? ",{" : "{") + ints_text(f, 5) + "}";
            }
            return out;
        }
        case Shape::CallForward: {
            auto* const* v = static_cast<RIL_CallForwardInfo* const*>(data);
            std::string out = "cf:";
            for (size_t i = 0; i < len / sizeof(void*); ++i) {
                const RIL_CallForwardInfo& c = *v[i];
                int head[] = {c.status, c.reason, c.serviceClass, c.toa};
                out += (i ? ",{" : "{") + ints_text(head, 4) + "," + quoted(c.number) + "," +
                       std::to_string(c.timeSeconds) + "}";
            }
            return out;
        }
        case Shape::CallForwardUri: {
            auto* const* v = static_cast<RIL_CallForwardInfoUri* const*>(data);
            std::string out = "cfu:";
            for (size_t i = 0; i < len / sizeof(void*); ++i) {
                const RIL_CallForwardInfoUri& c = *v[i];
                int head[] = {c.status, c.reason, c.serviceType, c.toa};
                out += (i ? ",{" : "{") + ints_text(head, 4) + "," + quoted(c.number) + "," +
                       std::to_string(c.serviceClass) + "," + quoted(c.ruleset) + "," +
                       std::to_string(c.timeSeconds) + "}";
            }
            return out;
        }
        case Shape::SuppSvc: {
            if (len < sizeof(RIL_SuppSvcNotification)) break;
            const auto* n = static_cast<const RIL_SuppSvcNotification*>(data);
            int head[] = {n->notificationType, n->code, n->index, n->type};
            return "ssn:" + ints_text(head, 4) + "," + quoted(n->number);
        }
        case Shape::SimRefresh: {
            if (len < sizeof(RIL_SimRefreshResponse_v7)) break;
            const auto* r = static_cast<const RIL_SimRefreshResponse_v7*>(data);
            return "refresh:" + std::to_string(r->result) + "," + quoted(r->ef_id) + "," +
                   quoted(r->aid);
        }
        case Shape::SimIo: {
            if (len < sizeof(RIL_SIM_IO_Response)) break;
            const auto* r = static_cast<const RIL_SIM_IO_Response*>(data);
            return "io:" + std::to_string(r->sw1) + "," + std::to_string(r->sw2) + "," +
                   quoted(r->simResponse);
        }
        case Shape::Raw:
            break;
    }
    return hex_of(data, len);
}

// ---- tokens ----

struct Token {
    long serial;
    int request;
    long client;  // the connection that sent it, 0 for stdin
};
std::mutex g_token_mutex;  // guards g_tokens, g_pending and g_next_serial
std::map<Token*, bool> g_tokens;
std::map<long, int> g_pending;  // per connection: requests not yet completed
long g_next_serial = 1;

int pending_of(long client) {
    std::lock_guard<std::mutex> lk(g_token_mutex);
    auto it = g_pending.find(client);
    return it == g_pending.end() ? 0 : it->second;
}

void on_request_complete(RIL_Token t, int e, void* response, size_t len) {
    auto* token = static_cast<Token*>(t);
    bool known;
    {
        std::lock_guard<std::mutex> lk(g_token_mutex);
        known = g_tokens.erase(token) > 0;
    }
    if (!known) {
        emit("COMPLETE ? ? " + std::to_string(e) + " " + std::to_string(len) + " " +
             format_payload(Shape::Raw, response, len));
        return;
    }
    emit("COMPLETE " + std::to_string(token->serial) + " " + std::to_string(token->request) + " " +
         std::to_string(e) + " " + std::to_string(len) + " " +
         format_payload(response_shape(token->request), response, len));
    {
        // Only once sent: a draining connection may be closed when none is left.
        std::lock_guard<std::mutex> lk(g_token_mutex);
        if (--g_pending[token->client] <= 0) g_pending.erase(token->client);
    }
    delete token;
}

void on_unsolicited(int id, const void* data, size_t len) {
    emit("UNSOL " + std::to_string(id) + " " + std::to_string(len) + " " +
         format_payload(unsolicited_shape(id), data, len));
}

// ---- timed callbacks, run in time order on one event thread ----

struct Timed {
    RIL_TimedCallback fn;
    void* param;
};
std::mutex g_timer_mutex;  // guards g_timers
std::condition_variable g_timer_cv;
std::multimap<Clock::time_point, Timed> g_timers;

void request_timed_callback(RIL_TimedCallback fn, void* param, const struct timeval* rel) {
    auto when = Clock::now();
    if (rel) when += std::chrono::seconds(rel->tv_sec) + std::chrono::microseconds(rel->tv_usec);
    {
        std::lock_guard<std::mutex> lk(g_timer_mutex);
        g_timers.emplace(when, Timed{fn, param});
    }
    g_timer_cv.notify_one();
}

void event_thread() {
    std::unique_lock<std::mutex> lk(g_timer_mutex);
    for (;;) {
        if (g_timers.empty()) {
            g_timer_cv.wait(lk);
            continue;
        }
        auto it = g_timers.begin();
        if (it->first > Clock::now()) {
            g_timer_cv.wait_until(lk, it->first);
            continue;
        }
        Timed t = it->second;
        g_timers.erase(it);
        lk.unlock();
        t.fn(t.param);
        lk.lock();
    }
}

const RilHostEnv g_env = {on_request_complete, on_unsolicited, request_timed_callback};

// ---- requests ----

void run_request(RequestJob* job) {
    void* data = nullptr;
    size_t len = 0;
    request_data(job, &data, &len);
    g_table->onRequest(job->id, data, len, job->token);
    delete job;  // request data lives only for the call, as on the device
}

void submit(RequestJob* job, long client) {
    auto* token = new Token;
    job->token = token;
    {
        std::lock_guard<std::mutex> lk(g_token_mutex);
        token->serial = g_next_serial++;
        token->request = job->id;
        token->client = client;
        g_tokens[token] = true;
        ++g_pending[client];
    }
    emit("TOKEN " + std::to_string(token->serial) + " " + std::to_string(job->id));
    std::thread(run_request, job).detach();
}

// Returns false when the host should stop.
bool handle_line(const std::string& raw, long client) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    std::vector<std::string> w = split(line);
    if (w.empty() || w[0][0] == '#') return true;
    const std::string& cmd = w[0];
    long v = 0;
    if (cmd == "QUIT" || cmd == "EXIT") return false;
    if (cmd == "HELP") {
        emit(
            "HELP REQ id [hex] | REQS id [str...] | REQI id [int...] | REQR id i:n|s:str... | "
            "REQT id str | STATE | VERSION | "
            "SUPPORTS id | HUB 0|1 | CHANNELSTATE | QUIT");
    } else if (cmd == "STATE") {
        emit("STATE " + std::to_string(g_table->currentState()));
    } else if (cmd == "VERSION") {
        emit("VERSION " + std::to_string(g_table->version) + " " + g_table->getVersion());
    } else if (cmd == "SUPPORTS" && w.size() == 2 && parse_int(w[1], v)) {
        emit("SUPPORTS " + w[1] + " " + std::to_string(g_table->supports(static_cast<int>(v))));
    } else if (cmd == "HUB" && w.size() == 2 && (w[1] == "0" || w[1] == "1")) {
        __atomic_store_n(&g_cmd_hub_connected, static_cast<char>(w[1] == "1"), __ATOMIC_RELEASE);
        emit("HUB " + w[1]);
    } else if (cmd == "CHANNELSTATE") {
        emit("CHANNELSTATE " + std::to_string(rild_channel_state_get()));
    } else if (is_request_line(w)) {
        auto* job = new RequestJob;
        bool ok = parse_request(w, job);
        if (!ok) {
            delete job;
            emit("ERROR bad arguments: " + escape(line.data(), line.size()));
        } else {
            submit(job, client);
        }
    } else {
        emit("ERROR unknown command: " + escape(line.data(), line.size()));
    }
    return true;
}

int open_control_socket(const std::string& path) {
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, 8) < 0) {
        close(fd);
        return -1;
    }
    chmod(path.c_str(), 0600);  // requests reach the modem: owner only
    return fd;
}

void on_signal(int) {
    ssize_t ignored = write(g_signal_pipe[1], "x", 1);
    (void)ignored;
}

void usage() {
    std::fprintf(stderr,
                 "usage: rild-host [--lib PATH] [--socket PATH] [--no-stdin]\n"
                 "                 [--modem-config N] [--multimode-sim N]\n"
                 "  --lib            the vendor library (default libkestrel.so)\n"
                 "  --socket         control socket (default <root>/run/rild-host.sock)\n"
                 "  --modem-config   s_modemConfig before RIL_Init (default 0)\n"
                 "  --multimode-sim  s_multiModeSim before RIL_Init (default 0)\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string lib = "libkestrel.so";
    std::string sock_path = device_path("/run/rild-host.sock");
    bool use_stdin = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--lib" && i + 1 < argc)
            lib = argv[++i];
        else if (a == "--socket" && i + 1 < argc)
            sock_path = argv[++i];
        else if (a == "--no-stdin")
            use_stdin = false;
        else if ((a == "--modem-config" || a == "--multimode-sim") && i + 1 < argc) {
            long n = 0;
            if (!parse_int(argv[++i], n) || n < 0 || n > 15) {
                usage();
                return 2;
            }
            (a == "--modem-config" ? s_modemConfig : s_multiModeSim) = static_cast<int>(n);
        } else {
            usage();
            return 2;
        }
    }
    common::log_init("rild-host");
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(g_signal_pipe, O_CLOEXEC) < 0) return 1;
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);

    mkdir(device_path("/run").c_str(), 0755);
    int listen_fd = open_control_socket(sock_path);
    if (listen_fd < 0) {
        std::fprintf(stderr, "rild-host: cannot listen on %s\n", sock_path.c_str());
        return 1;
    }
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "rild-host: %s\n", dlerror());
        return 1;
    }
    auto init = reinterpret_cast<RIL_InitFunction>(dlsym(handle, "RIL_Init"));
    if (init == nullptr) {
        std::fprintf(stderr, "rild-host: no RIL_Init in %s\n", lib.c_str());
        return 1;
    }
    std::thread(event_thread).detach();
    char* ril_argv[] = {argv[0], nullptr};
    g_table = init(&g_env, 1, ril_argv);
    if (g_table == nullptr) {
        std::fprintf(stderr, "rild-host: RIL_Init returned no table\n");
        return 1;
    }
    emit("READY " + std::to_string(g_table->version));

    std::map<int, std::string> partial;  // per descriptor: text after the last line end
    long next_client = 1;
    auto client_of = [](int fd) -> Client* {
        for (Client& c : g_clients)
            if (c.fd == fd) return &c;
        return nullptr;
    };
    bool running = true;
    while (running) {
        std::vector<struct pollfd> fds = {{g_signal_pipe[0], POLLIN, 0}, {listen_fd, POLLIN, 0}};
        if (use_stdin) fds.push_back({STDIN_FILENO, POLLIN, 0});
        bool draining = false;
        {
            std::lock_guard<std::mutex> lk(g_out_mutex);
            auto now = Clock::now();
            for (auto it = g_clients.begin(); it != g_clients.end();) {
                if (it->draining && (pending_of(it->id) == 0 || now >= it->drain_until)) {
                    close(it->fd);
                    it = g_clients.erase(it);
                    continue;
                }
                // A draining connection is watched only for its hang-up.
                fds.push_back({it->fd, static_cast<short>(it->draining ? 0 : POLLIN), 0});
                draining = draining || it->draining;
                ++it;
            }
        }
        // While a connection drains its completions are looked for now and then.
        if (poll(fds.data(), fds.size(), draining ? 100 : -1) < 0) continue;
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                std::lock_guard<std::mutex> lk(g_out_mutex);
                g_clients.push_back(Client{c, next_client++});
            }
        }
        for (size_t i = 2; i < fds.size() && running; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int fd = fds[i].fd;
            long client = 0;
            if (fd != STDIN_FILENO) {
                std::lock_guard<std::mutex> lk(g_out_mutex);
                Client* c = client_of(fd);
                if (c == nullptr) continue;
                if (c->draining) {  // hung up: nobody is left to read the rest
                    close(fd);
                    g_clients.erase(g_clients.begin() + (c - g_clients.data()));
                    continue;
                }
                client = c->id;
            }
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
                partial.erase(fd);
                if (fd == STDIN_FILENO) {
                    use_stdin = false;  // keep serving the socket
                } else {
                    std::lock_guard<std::mutex> lk(g_out_mutex);
                    Client* c = client_of(fd);
                    if (c != nullptr) {
                        c->draining = true;
                        c->drain_until = Clock::now() + kDrainLimit;
                    }
                }
                continue;
            }
            std::string& acc = partial[fd];
            acc.append(buf, static_cast<size_t>(n));
            if (acc.size() > 65536) acc.clear();  // no line end in sight: drop it
            size_t pos;
            while (running && (pos = acc.find('\n')) != std::string::npos) {
                std::string line = acc.substr(0, pos);
                acc.erase(0, pos + 1);
                running = handle_line(line, client);
            }
        }
    }
    unlink(sock_path.c_str());
    std::fflush(stdout);
    // The library's threads never end: leave without running static destructors.
    common::log_flush();
    _exit(0);
}
