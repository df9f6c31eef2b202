// onRequest with any data for every request id. The four AT channels are
// pseudo-terminals whose other ends a modem thread serves: each command line
// gets a reply from a small table by its first characters ("OK" for the rest;
// an SMS command its prompt, each part of the message text the prompt again,
// and the text's end a result). Timed callbacks run
// after the request, a bounded number per input.
//
// The input: two bytes pick the request (every id of the families' ranges),
// the rest is the data as rild-host's line interface takes it (REQ, REQS,
// REQI, REQR or REQT arguments, README of platform/module/rild), of the form
// the request takes as the daemon hands it over: a string array (or nothing)
// for any, a text only where one is taken, ints only where no pointer is, a
// record in its own layout.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fuzz_root.h"
#include "host_lines.h"
#include "kestrel/atchannel.h"
#include "kestrel/ril_frame.h"

namespace {

// The ids the families take: the standard requests, the vendor ranges.
int request_id(unsigned pick) {
    static const int kRanges[][2] = {{1, 140}, {2000, 2045}, {4000, 4060}};
    pick %= 140 + 46 + 61;
    for (const auto& r : kRanges) {
        unsigned n = static_cast<unsigned>(r[1] - r[0] + 1);
        if (pick < n) return r[0] + static_cast<int>(pick);
        pick -= n;
    }
    return 1;
}

bool in(const int* first, size_t n, int id) {
    for (size_t i = 0; i < n; i++)
        if (first[i] == id) return true;
    return false;
}
template <size_t N>
bool in(const int (&table)[N], int id) {
    return in(table, N, id);
}

// Requests whose data holds pointers: a string array, or a record.
const int kPointers[] = {2,    3,    4,    5,    6,    7,    10,   22,   25,   26,   27,   28,
                         33,   34,   41,   42,   43,   44,   45,   46,   47,   48,   60,   63,
                         90,   113,  114,  117,  125,  2004, 2010, 2011, 2014, 2015, 2016, 2017,
                         2022, 2033, 2036, 4001, 4014, 4019, 4024, 4038, 4051, 4052};
// Requests whose data is one text (each checks that its NUL is inside).
const int kText[] = {24,   29,   49,   69,   70,   73,   101,  115,  2002, 2005, 2006, 2007,
                     2008, 2012, 2013, 2018, 2020, 2021, 2023, 2025, 2026, 2027, 2029, 2030,
                     2031, 2032, 4002, 4004, 4005, 4006, 4007, 4028, 4035, 4040, 4042, 4043};
// The records whose layout the daemon's interface documents: 'i' an int, 's' a text.
struct RecordForm {
    int id;
    const char* fields;
};
const RecordForm kRecords[] = {
    {10, "si"},
    {28, "iisiiisss"},
    {114, "iiiiiis"},
    {125, "iss"},
    {4051, "iiiiisssssiiiisiisissss"},
};

// The words of a request line of the form the request takes; false for none.
bool shape_words(int id, std::vector<std::string>& w) {
    std::string& kind = w[0];
    for (const RecordForm& r : kRecords) {
        if (r.id != id) continue;
        if (kind != "REQR") return kind == "REQ" && w.size() == 1;
        // the record's own layout, the values from the line in order
        std::vector<std::string> out{"REQR"};
        for (size_t i = 0; r.fields[i]; i++) {
            std::string v = i + 1 < w.size() ? w[i + 1] : "0";
            size_t colon = v.find(':');
            if (colon != std::string::npos && colon == 1) v = v.substr(2);
            out.push_back(std::string(1, r.fields[i]) + ":" + v);
        }
        w = out;
        return true;
    }
    if (kind == "REQS" || (kind == "REQ" && w.size() == 1)) return true;
    if (in(kPointers, id)) return false;  // an int or a text would be taken for a pointer
    if (kind == "REQT") return in(kText, id);
    return kind == "REQI" || kind == "REQ";
}

struct Reply {
    const char* prefix;
    const char* text;
};
const Reply kReplies[] = {
    {"AT+CPIN?", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
    {"AT+CREG?", "\r\n+CREG: 2,1,\"1A2B\",\"00C3D4E5\",7\r\n\r\nOK\r\n"},
    {"AT+CEREG?", "\r\n+CEREG: 2,1,\"1A2B\",\"00C3D4E5\",7\r\n\r\nOK\r\n"},
    {"AT+CGREG?", "\r\n+CGREG: 2,1,\"1A2B\",\"00C3D4E5\",7\r\n\r\nOK\r\n"},
    {"AT+COPS?", "\r\n+COPS: 0,2,\"26201\",7\r\n\r\nOK\r\n"},
    {"AT+CSQ", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n"},
    {"AT+CESQ", "\r\n+CESQ: 99,99,255,255,20,50\r\n\r\nOK\r\n"},
    {"AT+CIMI", "\r\n262011234567890\r\n\r\nOK\r\n"},
    {"AT+CGSN", "\r\n356938035643809\r\n\r\nOK\r\n"},
    {"AT+CLCC", "\r\n+CLCC: 1,0,0,0,0,\"+4912345\",145\r\n\r\nOK\r\n"},
    {"AT+CGACT?", "\r\n+CGACT: 1,1\r\n\r\nOK\r\n"},
    {"AT+CGDCONT?", "\r\n+CGDCONT: 1,\"IP\",\"internet\",\"10.0.0.2\",0,0\r\n\r\nOK\r\n"},
    {"AT+CGCONTRDP",
     "\r\n+CGCONTRDP: 1,5,\"internet\",\"10.0.0.2.255.255.255.0\",\"10.0.0.1\"\r\n\r\nOK\r\n"},
    {"AT+CRSM", "\r\n+CRSM: 144,0,\"62178202412183022F05\"\r\n\r\nOK\r\n"},
    {"AT+CPOL?", "\r\n+CPOL: 1,2,\"26201\"\r\n\r\nOK\r\n"},
    {"AT+CLCK", "\r\n+CLCK: 0\r\n\r\nOK\r\n"},
    {"AT+CCFC", "\r\n+CCFC: 1,1,\"+4912345\",145\r\n\r\nOK\r\n"},
    {"AT+CUSD", "\r\nOK\r\n"},
    {"AT+CSCA?", "\r\n+CSCA: \"+491720000\",145\r\n\r\nOK\r\n"},
    {"AT+SPTESTMODE?", "\r\n+SPTESTMODE: 21,254\r\n\r\nOK\r\n"},
    {"AT+CHLD", "\r\n+CME ERROR: 3\r\n"},
    {"ATD", "\r\nOK\r\n"},
    {"AT+CSIM", "\r\nERROR\r\n"},
};

const char* reply_to(const std::string& cmd) {
    for (const Reply& r : kReplies)
        if (cmd.compare(0, std::strlen(r.prefix), r.prefix) == 0) return r.text;
    return "\r\nOK\r\n";
}

bool wants_prompt(const std::string& cmd) {
    return cmd.rfind("AT+CMGS=", 0) == 0 || cmd.rfind("AT+CMGW=", 0) == 0 ||
           cmd.rfind("AT+SNVM=", 0) == 0;
}

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// A channel whose modem side takes message text (after a prompt) until Ctrl-Z or Esc.
std::atomic<bool> g_pdu[MAX_AT_CHANNELS];

// Serves the other ends of the channels for the whole run.
void modem_thread(std::vector<int> masters) {
    std::vector<std::string> in(masters.size());
    std::atomic<bool>* pdu = g_pdu;
    for (;;) {
        std::vector<pollfd> p;
        for (int fd : masters) p.push_back(pollfd{fd, POLLIN, 0});
        if (poll(p.data(), p.size(), -1) <= 0) continue;
        for (size_t i = 0; i < masters.size(); i++) {
            if (!(p[i].revents & POLLIN)) continue;
            char buf[4096];
            ssize_t n = read(masters[i], buf, sizeof buf);
            if (n <= 0) continue;
            in[i].append(buf, static_cast<size_t>(n));
            for (;;) {
                if (pdu[i]) {
                    // the PDU ends at Ctrl-Z (or Esc, which cancels it); a
                    // part of the text before it gets the prompt again
                    size_t z = in[i].find_first_of("\x1a\x1b");
                    if (z == std::string::npos) {
                        in[i].clear();
                        write_all(masters[i], "\r\n> ", 4);
                        break;
                    }
                    in[i].erase(0, z + 1);
                    pdu[i] = false;
                    write_all(masters[i], "\r\n+CMGS: 7\r\n\r\nOK\r\n", 18);
                    continue;
                }
                size_t cr = in[i].find_first_of("\r\x1a");
                if (cr == std::string::npos) break;
                std::string cmd = in[i].substr(0, cr);
                in[i].erase(0, cr + 1);
                size_t start = cmd.find_first_not_of("\n");
                cmd = start == std::string::npos ? "" : cmd.substr(start);
                if (cmd.empty()) continue;
                if (wants_prompt(cmd)) {
                    pdu[i] = true;
                    write_all(masters[i], "\r\n> ", 4);
                    continue;
                }
                const char* r = reply_to(cmd);
                write_all(masters[i], r, std::strlen(r));
            }
        }
    }
}

std::mutex g_timed_mutex;  // guards g_timed
std::deque<std::pair<RIL_TimedCallback, void*>> g_timed;

void on_complete(RIL_Token, int, void*, size_t) {}
void on_unsol(int, const void*, size_t) {}
void on_timed(RIL_TimedCallback fn, void* param, const struct timeval*) {
    std::lock_guard<std::mutex> lk(g_timed_mutex);
    g_timed.emplace_back(fn, param);
}
const RilHostEnv kEnv = {on_complete, on_unsol, on_timed};

// A raw text can leave the modem taking message text while the channel layer thinks
// it is not, or the other way round (a prompt taken for a reply, a text's end inside a
// text); the next command then waits out its whole time-out. So each request, and
// the callbacks after it, start with both sides out of text entry and every channel
// free, and a time-out of the table's costs a second.
void end_text_entry() {
    setSmsEditMode(0);
    setSmsEditModeUseChannel(-1);
    for (int i = 1; i < MAX_AT_CHANNELS; ++i) putChannel(i);  // one held for the text
    for (auto& p : g_pdu) p = false;
}

const RilCallbackTable* setup() {
    kr_fuzz_use_own_root();
    s_rilEnv = &kEnv;
    const RilCallbackTable* table = RIL_Init(&kEnv, 0, nullptr);
    init_channels(0);
    std::vector<int> masters;
    for (int i = 0; i < MAX_AT_CHANNELS; ++i) {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
        termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
        s_channelInfo[i].fd = slave;
        if (at_open(slave, i, ("Channel" + std::to_string(i)).c_str(), dispatchUnsolicitedLine) ==
            nullptr)
            std::abort();
        masters.push_back(master);
    }
    std::thread(modem_thread, masters).detach();
    if (start_reader(0) != 0) std::abort();
    __atomic_store_n(&s_channelsOpened[0], 1, __ATOMIC_RELEASE);
    setRadioState(1, RADIO_STATE_ON);
    for (int i = 0; i < s_ATTableSize; i++) s_ATTimeoutTable[i].timeoutSec = 1;
    return table;
}

// What earlier requests and callbacks left to run, a few per input.
void run_timed(int budget) {
    while (budget-- > 0) {
        std::pair<RIL_TimedCallback, void*> next;
        {
            std::lock_guard<std::mutex> lk(g_timed_mutex);
            if (g_timed.empty()) return;
            next = g_timed.front();
            g_timed.pop_front();
        }
        next.first(next.second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const RilCallbackTable* table = setup();
    if (size < 2 || size > 4096) return 0;
    int id = request_id(static_cast<unsigned>(data[0]) << 8 | data[1]);
    std::string line(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::vector<std::string> w = rild_host::split(line.substr(0, line.find('\n')));
    if (w.empty()) w.push_back("REQ");
    if (!shape_words(id, w)) return 0;
    w.insert(w.begin() + 1, std::to_string(id));
    rild_host::RequestJob job;
    if (!rild_host::parse_request(w, &job)) return 0;
    void* req = nullptr;
    size_t len = 0;
    rild_host::request_data(&job, &req, &len);
    static char token;
    table->onRequest(id, req, len, &token);
    end_text_entry();
    run_timed(16);
    end_text_entry();
    return 0;
}
