#include "zor_call.h"

#include <glib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "at_api.h"
#include "at_numbers.h"
#include "at_port.h"
#include "at_rsp.h"
#include "at_timer.h"
#include "common/log.h"
#include "data_link.h"
#include "device_link.h"
#include "kv_file.h"
#include "kv_storage.h"
#include "modem_reply.h"
#include "property.h"

std::atomic<int> chld_nocarrier_pending{0};
std::atomic<int> inner_Ring_Flag{0};
std::atomic<int> Clcc_idx{0};
std::atomic<int> chld_accept_id{0};

namespace {

// A call_recdb.tmp of a killed save goes at start.
[[maybe_unused]] const bool recdb_named = zor_kv_saved_file(ZOR_CALL_RECDB_PATH);

constexpr const char kOk[] = "\r\nOK\r\n";
constexpr int kRingPeriodSec = 5;
constexpr int64_t kRingPeriodUs = kRingPeriodSec * 1000000LL;
constexpr size_t kDsciMax = 128;
constexpr size_t kCcwaMax = 50;

// Guards s_call_info; taken alone.
std::mutex s_call_info_mutex;
ZorCallInfo s_call_info[ZOR_CALL_ROWS];

// The URC rows run on the modem library's callback thread only: these are
// theirs alone.
std::string dsci_last_urc;
std::string ccwa_last_urc;
int dsci_busy_cause = 0;
int Nocar_flag = 1;
int clip_report_count = 0;
uint8_t call_connected = 0;
struct timespec call_conn_time {};
std::string call_start_time_text;
// The status of each call (by id) at its last ^DSCI, -1 when none is known:
// a call that connects is told from one that is active again (retrieved
// from hold, joined to a conference).
std::array<int, ZOR_CALL_ROWS + 1> dsci_last_stat = [] {
    std::array<int, ZOR_CALL_ROWS + 1> a;
    a.fill(-1);
    return a;
}();

// Shared with the session thread (S0, A, the RING cycle).
std::atomic<uint8_t> ats0_ring_count{0};
// The call the host's ATA (or the hub's automatic answer) is for, 0 when
// none: its active ^DSCI then prints no OK of its own, and its end ends it.
std::atomic<int> ata_pending{0};
// The host's mark at the modem's ring that reached ATS0's count, for the
// answer it asked for.
std::atomic<ZorAtHostMark> answer_ring_mark{0};
// The host's voice dial has gone to the modem and no call of its has been
// seen yet; the next call the modem dials is then the host's (host_dial_id,
// 0 when none). Its ATD has had its one final result: its connect gives no
// OK of its own.
std::atomic<bool> host_dial_waiting{false};
std::atomic<int> host_dial_id{0};
// The RING cycle of an incoming call, armed by its ^DSCI. Each tick starts a
// ring period; one RING reaches the host per period, whichever comes first:
// the modem's own (whatever the modem's period, or only once) or the tick's.
// The period's other RINGs are swallowed, so a modem RING that comes while
// the tick waits for AT+CLCC is no second one. ring_count counts the RINGs
// the host got, for ATS0.
std::atomic<bool> ring_cycle_armed{false};
std::atomic<uint8_t> ring_count{0};
std::atomic<bool> period_rung{false};
// A period lasts from the ring the host got to the next tick: the timer is
// armed anew at every such ring, and a tick that runs late (queued behind a
// long command) waits for the rest of the period rather than ring twice.
// A ring held back behind a running command goes out with the command's
// reply; its period begins then.
std::atomic<int64_t> last_ring_us{0};
std::atomic<bool> ring_pending_flush{false};
// Whether the incoming call has rung for the host yet.
std::atomic<bool> ring_seen{false};
// Counts the armings by ^DSCI: a tick that waited for AT+CLCC while a new
// call armed its own cycle leaves that cycle alone.
std::atomic<unsigned> ring_cycle_gen{0};
// A modem ring the host got waits for its +CLIP, which follows it (27.007).
std::atomic<bool> clip_due{false};
// Guards ring_line and clip_line: the host's form of the incoming call's
// ring as the modem's last ring and +CLIP showed it (RING or +CRING: <type>,
// and +CLIP when the host has it on), which the hub's own rings repeat; a
// report the host turns off goes from them at once (zor_call_report_setting).
std::mutex ring_form_mutex;
std::string ring_line = "RING";
std::string clip_line;

// Guards s_call_info_file: written on the URC thread, read by +CALLINFO on
// the dispatching thread; the key file itself has no lock. Taken alone.
std::mutex s_call_info_file_mutex;
GKeyFile* s_call_info_file = nullptr;

bool valid_id(int32_t id) {
    return id >= 1 && id <= ZOR_CALL_ROWS;
}

const char* field(const ATUrcParams* p, int i) {
    return p && i < p->argc && p->argv[i] ? p->argv[i] : "";
}
bool field_is(const ATUrcParams* p, int i, const char* text) {
    return std::strcmp(field(p, i), text) == 0;
}

void output(int port, const char* text) {
    zor_at_urc_output(port, text, -1);
}

// A URC line without its line end.
std::string line_of(const char* urc) {
    std::string line = urc ? urc : "";
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

// A line the hub writes from the modem's text fits one host line, its line
// end kept. The ring line the hub writes for a ring of the modem's: RING is
// the word alone, whatever else the line held; +CRING: <type> is the line as
// it came while it fits (else the plain RING).
constexpr size_t kHostLineMax = 120;
std::string ring_text(const char* urc) {
    std::string line = line_of(urc);
    if (line.compare(0, 7, "+CRING:") == 0 && line.size() <= kHostLineMax) return line;
    return "RING";
}

int64_t clock_us() {
    struct timeval now {};
    zor_timer_now(&now);
    return now.tv_sec * 1000000LL + now.tv_usec;
}

void ring_timer_after(int64_t us);

// Text for the host as a URC; true when it is held behind a running command
// (the look and the write under the port mutex, so a command cannot begin
// between them).
bool output_urc_text(int port, const std::string& text) {
    std::lock_guard<std::recursive_mutex> lk(zor_at_port_mutex());
    const bool held = zor_at_port_urc_buffering(port) != 0;
    output(port, text.c_str());
    return held;
}

// Text that follows the ring the host got: behind the held ring while the
// wake cycle holds it, else as a URC.
void output_behind_ring(int port, const std::string& text) {
    if (!zor_device_link().pm_join_held(text, nullptr)) output_urc_text(port, text);
}

void ring_flushed_proc(intptr_t, int) {
    if (!ring_pending_flush.exchange(false)) return;
    last_ring_us = clock_us();
    if (ring_cycle_armed || inner_Ring_Flag) ring_timer_after(kRingPeriodUs);
}

// A ring of the cycle goes to the host: its period begins, stamped before
// the host can see the ring (and move the test clock on).
void ring_goes_out() {
    last_ring_us = clock_us();
    ring_timer_after(kRingPeriodUs);
}

// The ring waits behind a command (or in the wake cycle): its period begins
// again when it goes out, behind the command's reply, where the session runs
// the deferred calls.
void ring_held_back() {
    ring_pending_flush = true;  // before the deferred call can run
    if (!zor_at_idle_proc_add(ring_flushed_proc, 0)) ring_pending_flush = false;
}

// False while the period of the last ring the host got still runs (the tick
// then comes again at its end) or that ring still waits behind a command.
bool ring_period_over() {
    if (ring_pending_flush) return false;
    const int64_t last = last_ring_us;
    const int64_t left = last ? last + kRingPeriodUs - clock_us() : 0;
    if (left <= 0) return true;
    ring_timer_after(left);
    return false;
}

std::string local_time_text() {
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    char buf[32];
    if (!strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm)) buf[0] = '\0';
    return buf;
}

// Opens the record file once; the caller holds the file mutex.
GKeyFile* record_file_locked() {
    if (!s_call_info_file) s_call_info_file = zor_kv_file_open(ZOR_CALL_RECDB_PATH);
    return s_call_info_file;
}

// A key of the record group read as a base-10 number.
bool record_number(GKeyFile* kf, const char* key, int* out) {
    char* v = zor_kv_file_get(kf, ZOR_CALL_RECDB_GROUP, key);
    bool ok = v && zor_at_str_to_int(v, out, 10) == 1;
    zor_kv_storage_free(v);
    return ok;
}

// The record of a call at its connect and release ^DSCI lines (PELLOKAR build).
void call_record_step(const ATUrcParams* p) {
    if (field_is(p, 2, "0")) {
        call_start_time_text = local_time_text();
        clock_gettime(CLOCK_MONOTONIC, &call_conn_time);
        call_connected = 1;
        return;
    }
    if (!field_is(p, 2, "6")) return;
    long duration = 0;
    if (call_connected == 1) {
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        duration = now.tv_sec - call_conn_time.tv_sec;
        call_conn_time = {};
        call_connected = 0;
    }
    if (call_start_time_text.find('-') == std::string::npos)
        call_start_time_text = local_time_text();
    char record[128];
    std::snprintf(record, sizeof record, "\"%s\",\"%s\",\"%d\",\"%s\"\r\n", field(p, 1),
                  field(p, 5), static_cast<int>(duration), call_start_time_text.c_str());
    call_rec_save_db(record);
    call_start_time_text.clear();
}

// "+CLCC: " and the first fields of the ^DSCI line, at most seven, one host
// line: a long number is cut, never the line end.
void send_clcc_line(const ATUrcParams* p, int port) {
    int c = p->argc < 7 ? p->argc : 7;
    std::string line = "+CLCC: ";
    for (int i = 0; i < c; ++i) {
        if (i == c - 2)
            line += std::string("\"") + field(p, i) + "\",";
        else if (i == c - 1)
            line += field(p, i);
        else
            line += std::string(field(p, i)) + ",";
    }
    if (line.size() > kHostLineMax) line.resize(kHostLineMax);
    output(port, ("\r\n" + line + "\r\n").c_str());
}

void ring_timer_fired(void*) {
    zor_at_idle_proc_add(ring_idle_proc, 0);
}

// The call of the table that is incoming (not waiting), 0 when none is.
int table_incoming_id() {
    std::lock_guard<std::mutex> lk(s_call_info_mutex);
    for (const auto& r : s_call_info)
        if (valid_id(r.call_id) && r.call_status == 4) return r.call_id;
    return 0;
}

// The id of the incoming call when the modem lists one in the first line of
// AT+CLCC (-1 when its id does not read), else 0. A modem that gives no list
// (no answer in time, or a refusal) tells nothing of the call: the call of
// the table that is incoming, as its last ^DSCI left it, is taken instead.
int modem_incoming_call() {
    ModemReply rsp;
    if (rsp.send("AT+CLCC") != ZOR_AT_OK) {
        const int id = table_incoming_id();
        LOG_W("AT+CLCC without a list: the call table's incoming call %d", id);
        return id;
    }
    int incoming = 0;
    ATRspLine* first = rsp.line(0);
    const char* stat = rsp.field(0, 2);
    if (first && first->field_count >= 4 && stat && std::strcmp(stat, "4") == 0) {
        const char* f = rsp.field(0, 0);
        if (!f || zor_at_str_to_int(f, &incoming, 10) != 1 || !valid_id(incoming)) incoming = -1;
    }
    return incoming;
}

// The hub answers for the host as the host's ATA would: the call's active
// ^DSCI then prints no OK of its own beside the answer's. The OK follows the
// ring the host got, also one the wake cycle still holds; it answers no
// command of the host's, so it goes only while the host has none in flight
// (a command sent meanwhile would take it for its answer).
// `since`: the host's mark at the ring that reached ATS0's count; a command of
// the host's may run meanwhile, and the hub's ATA wait behind it.
void answer_incoming(int port, int id, ZorAtHostMark since) {
    ring_count = 0;
    ata_pending = id;
    if (zor_at_send_cp_on_port(0, "ATA", nullptr) != ZOR_AT_OK) {
        ata_pending = 0;
        return;
    }
    if (zor_device_link().pm_join_held(kOk, &since)) return;
    if (!zor_at_unsolicited_final(port, kOk, since))
        LOG_I("call %d answered by ATS0 while a host command was in flight: no OK", id);
}

// The call of the table that is incoming or waiting, 0 when none is.
int table_ringing_id() {
    std::lock_guard<std::mutex> lk(s_call_info_mutex);
    for (const auto& r : s_call_info)
        if (valid_id(r.call_id) && (r.call_status == 4 || r.call_status == 5)) return r.call_id;
    return 0;
}

// What becomes of a RING of the incoming call's cycle.
enum class RingTurn {
    kPass,     // no cycle armed: the RING goes on, uncounted
    kSwallow,  // the period has had its RING
    kRing,     // the period's RING
    kAnswer,   // the period's RING, and the one that reaches the count of ATS0
};

// Takes the current ring period's RING for the caller, if it is still free.
RingTurn ring_take_period() {
    if (!ring_cycle_armed) return RingTurn::kPass;
    if (period_rung.exchange(true)) return RingTurn::kSwallow;
    uint8_t n = ring_count;
    while (n < 255 && !ring_count.compare_exchange_weak(n, static_cast<uint8_t>(n + 1))) {
    }
    if (n < 255) ++n;
    uint8_t ats0 = ats0_ring_count;
    return ats0 != 0 && n >= ats0 ? RingTurn::kAnswer : RingTurn::kRing;
}

// Whether a call status is one a call connects from: dialling, alerting,
// incoming, waiting, or none seen yet.
bool connects_from(int stat) {
    return stat < 0 || (stat >= 2 && stat <= 5);
}

// The automatic answer a RING of the modem asked for, on the session thread.
void ring_answer_proc(intptr_t, int port) {
    uint8_t ats0 = ats0_ring_count;
    if (ats0 == 0 || ring_count < ats0) return;
    const int id = modem_incoming_call();
    if (id) answer_incoming(port, id > 0 ? id : 0, answer_ring_mark);
}

// ^DSCI: <id>,<dir>,<stat>,<type>,<mpty>,<number>,<toa>[,<bs_type>,<cause>]
int zor_at_urc_cause_is_report(const char* urc, ATUrcParams* p, int port) {
    if (!p) return 0;
    if (!urc) return 1;
    if (std::strlen(urc) >= kDsciMax) return 1;
    if (urc == dsci_last_urc) return 1;  // repeated: no effect
    if (p->argc < 5) {
        LOG_W("^DSCI with %d fields ignored", p->argc);
        return 1;
    }
    if (p->argc > 8 && field_is(p, 2, "6"))
        dsci_busy_cause = field_is(p, 8, "17") || field_is(p, 8, "27") ? 1 : 0;
    if (zor_at_customer_is("PELLOKAR")) call_record_step(p);
    dsci_last_urc = urc;
    int id = 0;
    const bool known_id = zor_at_str_to_int(field(p, 0), &id, 10) == 1 && valid_id(id);
    const int was = known_id ? dsci_last_stat[id] : -1;
    // Only a call that has just connected gets the unsolicited OK (or CONNECT):
    // not one retrieved from hold or joined, and not the call the host's own
    // +CHLD accepted, whose OK the host already has.
    bool connected = field_is(p, 2, "0") && connects_from(was);
    if (known_id && id == chld_accept_id && (field_is(p, 2, "0") || field_is(p, 2, "6"))) {
        if (field_is(p, 2, "0")) connected = false;
        chld_accept_id = 0;
    }
    if (known_id) {
        int stat = -1;
        if (zor_at_str_to_int(field(p, 2), &stat, 10) != 1 || stat < 0 || stat > 5) stat = -1;
        dsci_last_stat[id] = stat;  // a release (6) leaves the id free
    }
    if (field_is(p, 2, "4")) clip_report_count = 1;
    // The host's answer is for its call: the call's end ends it.
    if (known_id && field_is(p, 2, "6") && ata_pending == id) ata_pending = 0;
    // The first call dialled after the host's ATD is the host's.
    if (known_id && was < 0 && field_is(p, 1, "0") &&
        (field_is(p, 2, "2") || field_is(p, 2, "3")) && host_dial_waiting.exchange(false))
        host_dial_id = id;
    const bool host_dialled = known_id && id == host_dial_id;
    if (host_dialled && field_is(p, 2, "6")) host_dial_id = 0;
    Nocar_flag = p->argc > 5 && field(p, 5)[0] == '*' ? 0 : 1;
    if (chld_nocarrier_pending == 1 && field_is(p, 2, "6")) {
        zor_at_urc_final_output(port, "\r\nNO CARRIER\r\n");
        chld_nocarrier_pending = 0;
        ata_pending = 0;
    }
    if (zor_at_property_text("zor.clcc.state", "0") == "1" && Nocar_flag == 1)
        send_clcc_line(p, port);
    if (field_is(p, 2, "4")) {
        // whatever its <type>: a voice call (0) rings as a video call (1, 3) does;
        // the first period is the modem's first RING's
        ring_count = 0;
        period_rung = false;
        ring_pending_flush = false;
        last_ring_us = clock_us();  // the first period begins with the call
        ring_seen = false;
        clip_due = false;
        ++ring_cycle_gen;
        {
            std::lock_guard<std::mutex> lk(ring_form_mutex);
            ring_line = "RING";
            clip_line.clear();
        }
        ring_cycle_armed = true;
        zor_at_ring_timer_start();
    }
    // An unsolicited OK or CONNECT is a final result: where the host had a
    // command in flight (running, or its line on the port) since the ^DSCI
    // came, it would be read as that command's answer, and every reply after
    // it one command late. It then is left out: the call's state is the
    // host's to read (+CLCC).
    const bool answered_by_host = known_id && ata_pending == id;
    if (answered_by_host && field_is(p, 2, "0")) ata_pending = 0;
    const ZorAtHostMark since = zor_at_urc_mark();
    if (!answered_by_host && connected && field_is(p, 3, "0") && field_is(p, 1, "1") &&
        !zor_at_unsolicited_final(port, kOk, since))
        LOG_I("call %d answered elsewhere while a host command was in flight: no OK", id);
    if (!field_is(p, 2, "5")) ccwa_last_urc.clear();
    // A dialled call's connect report answers the host's own dial only: a
    // call another client dialled (a socket client, the radio library) answers
    // no command of the host's. The host's call had its OK from its ATD;
    // CONNECT it asked for (+MDC=1).
    if (field_is(p, 1, "0") && connected) {
        const bool connect = zor_at_property_text("persist.zor.atc.mdc.mode", "0") == "1";
        if (!host_dialled)
            LOG_I("call %d connected: dialled by another client, no connect report", id);
        else if (!connect)
            LOG_I("call %d connected: its ATD had its final result", id);
        else if (!zor_at_unsolicited_final(port, "\r\nCONNECT\r\n", since))
            LOG_I("call %d connected while a host command was in flight: no connect report", id);
    }
    // The inner ringing is for a call that stays incoming: it ends once that
    // call is answered, or released.
    if (known_id && id == Clcc_idx && (field_is(p, 2, "6") || field_is(p, 2, "0"))) {
        inner_Ring_Flag = 0;
        Clcc_idx = 0;
    }
    return 1;
}

int zor_at_urc_swallow(const char*, ATUrcParams*, int) {
    return 1;
}
int zor_at_urc_spcdip(const char* u, ATUrcParams* p, int port) {
    return zor_at_urc_swallow(u, p, port);
}
int zor_at_urc_scsfb(const char* u, ATUrcParams* p, int port) {
    return zor_at_urc_swallow(u, p, port);
}
int zor_at_urc_conn(const char* u, ATUrcParams* p, int port) {
    return zor_at_urc_swallow(u, p, port);
}
int zor_at_urc_spneedcsfb(const char* u, ATUrcParams* p, int port) {
    return zor_at_urc_swallow(u, p, port);
}

// "\r\n" and the URC text, in 128 bytes.
void output_behind_crlf(int port, const char* urc) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "\r\n%s", urc);
    output(port, buf);
}

// +CLIP follows each ring the host gets (27.007 7.6); the modem's +CLIP of a
// ring that was swallowed goes with it. One that comes before any ring is
// the call's first, passed once.
int zor_at_urc_clip(const char* urc, ATUrcParams*, int port) {
    const bool first = clip_report_count-- > 0;
    if (clip_report_count < 0) clip_report_count = 0;  // no debt for later calls
    if (!urc) return 1;
    if (ring_cycle_armed) {
        std::lock_guard<std::mutex> lk(ring_form_mutex);
        clip_line = line_of(urc).substr(0, kHostLineMax);
    }
    const bool behind_ring = clip_due.exchange(false);
    if (!behind_ring && !(first && !ring_seen)) return 1;
    // one host line, cut to fit rather than losing its line end
    const std::string framed = "\r\n" + line_of(urc).substr(0, kHostLineMax) + "\r\n";
    if (behind_ring)
        output_behind_ring(port, framed.c_str());
    else
        output(port, framed.c_str());
    return 1;
}

bool callbreak_set() {
    char* v = zor_kv_storage_common_get("ZORSETTING", "callbreak");
    int callbreak = 0;
    bool set = v && zor_at_str_to_int(v, &callbreak, 10) == 1 && callbreak == 1;
    zor_kv_storage_free(v);
    return set;
}

// A ring of the modem's, RING or +CRING: <type> (the host's form, +CRC). The
// period is taken before anything reads the ring, so that every reader (the
// host, its +CLIP, ATS0's count, the ring indicator and the wake cycle) sees
// the same one ring a period, and a tick that comes meanwhile adds none.
int modem_ring(const char* urc, ATUrcParams* params, int port) {
    if (callbreak_set()) {
        zor_at_idle_proc_add(zor_at_idle_callbreak_proc, 0);
        return 1;
    }
    if (!urc) return 1;
    const std::string line = ring_text(urc);
    if (ring_cycle_armed) {
        std::lock_guard<std::mutex> lk(ring_form_mutex);
        ring_line = line;
    }
    const RingTurn turn = ring_take_period();
    if (turn == RingTurn::kSwallow) {
        clip_due = false;
        return 1;
    }
    clip_due = true;
    ring_seen = true;
    const std::string framed = line + "\r\n";
    if (turn != RingTurn::kPass) ring_goes_out();
    // The wake cycle sends a ring it holds a little later, behind a command
    // that may begin meanwhile: its period begins at the session's next pause.
    bool held = true;
    if (!zor_device_link().pm_ring(framed.c_str(), params, port))
        held = output_urc_text(port, "\r\n" + framed);
    if (turn != RingTurn::kPass && held) ring_held_back();
    if (turn == RingTurn::kAnswer) {
        answer_ring_mark = zor_at_urc_mark();
        zor_at_idle_proc_add(ring_answer_proc, 0);
    }
    return 1;
}

int zor_at_urc_ring(const char* urc, ATUrcParams* params, int port) {
    return modem_ring(urc, params, port);
}

// +CRING: <type> is the modem's RING for a host that set +CRC=1.
int zor_at_urc_cring(const char* urc, ATUrcParams* params, int port) {
    return modem_ring(urc, params, port);
}

int zor_at_urc_ccwa(const char* urc, ATUrcParams*, int port) {
    if (!urc || std::strlen(urc) >= kCcwaMax || urc == ccwa_last_urc) return 1;
    ccwa_last_urc = urc;
    // framed as every other URC the hub writes: a blank line in front
    output_behind_crlf(port, urc);
    return 1;
}

// A call's end is a final result code: while the host has a command in
// flight it waits behind that command's final result (zor_at_urc_final_output).
int zor_at_urc_no_carrier(const char* urc, ATUrcParams*, int port) {
    ata_pending = 0;
    if (!urc || Nocar_flag != 1) return 1;
    if (dsci_busy_cause == 0) {
        zor_at_urc_final_output(port, "\r\nNO CARRIER\r\n");
    } else {
        dsci_busy_cause = 0;
        zor_at_urc_final_output(port, "\r\nBUSY\r\n");
    }
    return 1;
}

int zor_at_urc_no_answer(const char* urc, ATUrcParams*, int port) {
    if (urc) zor_at_urc_final_output(port, "\r\nNO ANSWER\r\n");
    return 1;
}

// +SPERROR: 3,27,"<mcc>","<mnc>" (the APN was refused): automatic APN selection.
int zor_at_urc_sperror(const char*, ATUrcParams* p, int) {
    if (!zor_at_customer_is("1")) return 1;
    int kind = 0, cause = 0;
    if (!p || p->argc != 4 || zor_at_str_to_int(field(p, 0), &kind, 10) != 1 || kind != 3 ||
        zor_at_str_to_int(field(p, 1), &cause, 10) != 1 || cause != 27 || !p->argv[2] ||
        !p->argv[3])
        return 1;
    std::string mcc = p->argv[2], mnc = p->argv[3];
    zor_data_link().apn_refused(zor_str_trim(&mcc[0], "\""), zor_str_trim(&mnc[0], "\""));
    return 1;
}

int zor_at_exec_s0(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_READ || ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_NOT_HANDLED;
    int v = 0;
    if (!zor_at_arg_int(ctx, 0, 0, 255, &v)) return ZOR_AT_ERROR;
    ats0_ring_count = static_cast<uint8_t>(v);
    return ZOR_AT_NOT_HANDLED;
}

// The answer is tied to the call before the modem answers (its active ^DSCI
// may come first) and undone when the modem refuses it: every form of the
// command (ATA;, ATA0, ata), sent to the modem as the host wrote it.
int zor_at_exec_ata(ATCmdContext* ctx) {
    if (!ctx->line) return ZOR_AT_NOT_HANDLED;
    int id = table_ringing_id();
    ata_pending = id;
    const int rc = zor_at_send_cp_or_refusal(ctx, (std::string(ctx->line) + "\r\n").c_str());
    if (rc != ZOR_AT_OK) ata_pending.compare_exchange_strong(id, 0);
    return rc;
}

}  // namespace

// The ^DSCI and RING rows stand behind the call-audio and ring-indicator rows.
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_URC_DSCI_CALL, ZOR_AT_URC, "^DSCI", zor_at_urc_cause_is_report);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+SPCDIP", zor_at_urc_spcdip);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+SCSFB", zor_at_urc_scsfb);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+CLIP", zor_at_urc_clip);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "^CONN", zor_at_urc_conn);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_URC_RING_CALL, ZOR_AT_URC, "RING", zor_at_urc_ring);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+CRING", zor_at_urc_cring);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+SPNEEDCSFB", zor_at_urc_spneedcsfb);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+CCWA", zor_at_urc_ccwa);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "NO CARRIER", zor_at_urc_no_carrier);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "S0", zor_at_exec_s0);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "A", zor_at_exec_ata);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "NO ANSWER", zor_at_urc_no_answer);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+SPERROR", zor_at_urc_sperror);

void call_info_update(const ZorCallInfo& info) {
    std::lock_guard<std::mutex> lk(s_call_info_mutex);
    ZorCallInfo* row = nullptr;
    for (auto& r : s_call_info)
        if (r.call_id == info.call_id) row = &r;
    if (!row)
        for (auto& r : s_call_info)
            if (!valid_id(r.call_id)) {
                row = &r;
                break;
            }
    if (row) *row = info;
}

int call_info_any_active() {
    std::lock_guard<std::mutex> lk(s_call_info_mutex);
    for (const auto& r : s_call_info)
        if (valid_id(r.call_id) && r.call_status >= 0 && r.call_status <= 5) return 1;
    return 0;
}

int call_info_all_released() {
    std::lock_guard<std::mutex> lk(s_call_info_mutex);
    for (const auto& r : s_call_info)
        if (valid_id(r.call_id) && r.call_status != 6) return 0;
    return 1;
}

void show_call_info() {
    std::lock_guard<std::mutex> lk(s_call_info_mutex);
    for (int i = 0; i < ZOR_CALL_ROWS; ++i) {
        const auto& r = s_call_info[i];
        if (valid_id(r.call_id))
            LOG_I("s_call_info[%d]: call_id = %d, call_direction = %d, call_status = %d", i,
                  r.call_id, r.call_direction, r.call_status);
    }
}

ZorCallInfo call_info_row(int i) {
    std::lock_guard<std::mutex> lk(s_call_info_mutex);
    return i >= 0 && i < ZOR_CALL_ROWS ? s_call_info[i] : ZorCallInfo{};
}

namespace {

void ring_timer_after(int64_t us) {
    // A tick already due still runs; its deferred call is queued once.
    zor_timer_cancel_callback(ring_timer_fired, nullptr);
    if (us < 1) us = 1;
    struct timeval later = {static_cast<time_t>(us / 1000000),
                            static_cast<suseconds_t>(us % 1000000)};
    if (!zor_timer_request_callback(ring_timer_fired, nullptr, &later))
        LOG_E("ring timer not started");
}

// The hub's own ring in the host's form, with its +CLIP when the host has it
// on, through the ring indicator or wake line.
void own_ring(int port) {
    std::string text;
    {
        std::lock_guard<std::mutex> lk(ring_form_mutex);
        text = "\r\n" + ring_line + "\r\n";
        if (!clip_line.empty()) text += "\r\n" + clip_line + "\r\n";
    }
    ring_seen = true;
    zor_device_link().pm_ring_repeat();
    ring_goes_out();
    if (output_urc_text(port, text)) ring_held_back();
}

}  // namespace

int zor_call_report_setting(ATCmdContext* ctx, bool clip) {
    int v = 0;
    if (ctx->mode != ZOR_AT_MODE_SET || !zor_at_arg_int(ctx, 0, 0, 1, &v) || v != 0)
        return ZOR_AT_NOT_HANDLED;
    const std::string cmd = std::string(ctx->line ? ctx->line : "") + "\r\n";
    const int rc = zor_at_send_cp_or_refusal(ctx, cmd.c_str());
    if (rc != ZOR_AT_OK) return rc;
    // The modem's own later rings come in the new form; the hub's repeat it.
    std::lock_guard<std::mutex> lk(ring_form_mutex);
    if (clip)
        clip_line.clear();
    else
        ring_line = "RING";
    return rc;
}

void zor_call_host_dial(bool sent) {
    host_dial_waiting = sent;
}

void zor_at_ring_timer_start() {
    ring_timer_after(kRingPeriodUs);
}

void ring_idle_proc(intptr_t, int port) {
    if (!ring_period_over()) return;
    // A new ring period: its ring is the tick's unless the modem's comes
    // first, also while the tick waits for AT+CLCC.
    period_rung = false;
    if (inner_Ring_Flag) {
        if (!period_rung.exchange(true))
            own_ring(port);
        else
            zor_at_ring_timer_start();
        return;
    }
    const unsigned gen = ring_cycle_gen;
    const ZorAtHostMark since = zor_at_host_mark();
    const int id = modem_incoming_call();
    if (gen != ring_cycle_gen) return;  // a new call armed its own cycle meanwhile
    if (!id) {
        ring_cycle_armed = false;
        return;
    }
    const RingTurn turn = ring_take_period();
    if (turn == RingTurn::kSwallow) return;  // the modem's ring restarted the period
    own_ring(port);
    if (turn == RingTurn::kAnswer) answer_incoming(port, id > 0 ? id : 0, since);
}

void zor_at_idle_callbreak_proc(intptr_t, int) {
    zor_at_send_cp_on_port(0, "AT+CHLD=0", nullptr);
}

void call_rec_save_db(const char* text) {
    if (!text) return;
    std::lock_guard<std::mutex> lk(s_call_info_file_mutex);
    GKeyFile* kf = record_file_locked();
    if (!kf) {
        LOG_E("call_rec_save_db: %s cannot be opened", ZOR_CALL_RECDB_PATH);
        return;
    }
    int r = 1, n = 1, rec = 0, next = 0;
    if (record_number(kf, "RecNum", &rec) && record_number(kf, "NextNum", &next)) {
        n = ((next % ZOR_CALL_RECDB_MAX) + 1) % ZOR_CALL_RECDB_MAX;
        r = rec + 1 > ZOR_CALL_RECDB_MAX ? ZOR_CALL_RECDB_MAX : rec + 1;
    }
    char key[16];
    std::snprintf(key, sizeof key, "R%d", n == 0 ? ZOR_CALL_RECDB_MAX : n);
    zor_kv_file_set(kf, ZOR_CALL_RECDB_GROUP, "RecNum", "%d", r);
    zor_kv_file_set(kf, ZOR_CALL_RECDB_GROUP, "NextNum", "%d", n);
    zor_kv_file_set(kf, ZOR_CALL_RECDB_GROUP, key, "%s", text);
    zor_kv_file_save(kf, ZOR_CALL_RECDB_PATH);
}

bool call_rec_list(std::string* out) {
    std::lock_guard<std::mutex> lk(s_call_info_file_mutex);
    GKeyFile* kf = record_file_locked();
    if (!kf || !zor_kv_file_has_group(kf, ZOR_CALL_RECDB_GROUP)) return false;
    int n = 0;
    if (!record_number(kf, "RecNum", &n)) n = 0;
    if (n > ZOR_CALL_RECDB_MAX) n = ZOR_CALL_RECDB_MAX;
    for (int i = 1; i <= n; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "R%d", i);
        char* v = zor_kv_file_get(kf, ZOR_CALL_RECDB_GROUP, key);
        *out += std::to_string(i) + "," + (v ? v : "");
        zor_kv_storage_free(v);
    }
    return true;
}

void zor_call_reset_for_test() {
    {
        std::lock_guard<std::mutex> lk(s_call_info_mutex);
        for (auto& r : s_call_info) r = ZorCallInfo{};
    }
    voice_call_active_set(0);
    zor_timer_cancel_callback(ring_timer_fired, nullptr);
    chld_nocarrier_pending = 0;
    inner_Ring_Flag = 0;
    Clcc_idx = 0;
    chld_accept_id = 0;
    for (int& stat : dsci_last_stat) stat = -1;
    dsci_last_urc.clear();
    ccwa_last_urc.clear();
    dsci_busy_cause = 0;
    Nocar_flag = 1;
    clip_report_count = 0;
    call_connected = 0;
    call_conn_time = {};
    call_start_time_text.clear();
    ats0_ring_count = 0;
    ata_pending = 0;
    answer_ring_mark = 0;
    host_dial_waiting = false;
    host_dial_id = 0;
    ring_cycle_armed = false;
    ring_count = 0;
    period_rung = false;
    last_ring_us = 0;
    ring_pending_flush = false;
    ring_seen = false;
    clip_due = false;
    {
        std::lock_guard<std::mutex> lk(ring_form_mutex);
        ring_line = "RING";
        clip_line.clear();
    }
    std::lock_guard<std::mutex> lk(s_call_info_file_mutex);
    if (s_call_info_file) zor_kv_file_free(s_call_info_file);
    s_call_info_file = nullptr;
}
