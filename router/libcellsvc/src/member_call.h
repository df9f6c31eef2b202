// What the members of CMobileClient share inside the library: one call with its
// time-out and callback, and the steps that several members take.
#pragma once

#include <time.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "at_text.h"
#include "common/log.h"
#include "libcellsvc/backend.h"
#include "libcellsvc/mobile_client.h"

namespace cellsvc {

constexpr int kDefaultTimeoutMs = 15000;
constexpr int kRadioTimeoutMs = 60000;      // settings that restart the radio
constexpr int kOperatorTimeoutMs = 180000;  // manual operator selection
constexpr int kScanFreshS = 120;            // a finished scan answers for this long
constexpr int kNetScanMs = 200000;          // the network scan's bound, waiting for the port too
constexpr int kJobStepMs = 10000;           // a short command run as a job
// The jobs around the network scan: the port set to UCS2 before it (its state says
// whether the names are in UCS2), and the set put back after it.
constexpr const char* kNetScanUcs2 = "netscan-ucs2";
constexpr const char* kNetScanRestore = "netscan-cscs";
constexpr int kDataCid = 1;  // the router's data connection is context 1

inline int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One member call: the backend and what is left of the time-out.
class Call {
public:
    Call(std::shared_ptr<Backend> b, int timeout, int default_ms, MP_CbParam* cb)
        : b_(std::move(b)), cb_(cb) {
        deadline_ = now_ms() + (timeout > 0 ? timeout : default_ms);
    }
    int left() const { return int(std::max<int64_t>(0, deadline_ - now_ms())); }
    bool at(const std::string& line, AtReply& r) {
        r = AtReply{};
        if (left() <= 0) return false;
        return b_->at(line, left(), r);
    }
    // Ok: true and ret->result 0; refused: true and a nonzero word; no answer: false.
    bool setter(const std::string& line, MP_Ret* ret) {
        AtReply r;
        bool answered = at(line, r);
        if (ret) ret->result = answered && r.status == AtStatus::Ok ? MP_RET_OK : MP_RET_FAILED;
        if (answered && r.status != AtStatus::Ok)
            LOG_I("libcellsvc: %s refused: %s", line.c_str(), trim(r.text).c_str());
        return answered;
    }
    bool get(const std::string& store, const std::vector<std::string>& keys,
             std::map<std::string, std::string>& out) {
        return left() > 0 && b_->get(store, keys, left(), out);
    }
    bool set(const std::string& store, const std::map<std::string, std::string>& kv) {
        return left() > 0 && b_->set(store, kv, left());
    }
    bool urc(UrcMode mode, const std::string& prefix, bool& found, std::string& text) {
        return left() > 0 && b_->urc(mode, prefix, left(), found, text);
    }
    bool job(JobOp op, const std::string& name, const std::string& line, JobReply& out) {
        return left() > 0 && b_->job(op, name, line, left(), out);
    }
    bool start_job(const std::string& name, const std::string& line, int job_ms, JobReply& out) {
        return left() > 0 && b_->start_job(name, line, job_ms, left(), out);
    }
    bool exit_service() { return left() > 0 && b_->exit_service(left()); }
    // The store's lock across processes, waited for within what is left of the call.
    std::unique_ptr<StoreLock> lock(const std::string& store) {
        return left() > 0 ? b_->lock_store(store, left()) : nullptr;
    }
    // The module's character set held across processes, for a step that reads or
    // writes texts in it (and so must not see another caller switch it); taken
    // after the SMS database's lock, never before it.
    std::unique_ptr<StoreLock> lock_charset() {
        return left() > 0 ? b_->lock_store("charset", left()) : nullptr;
    }
    // A command with a bound of its own, sent even when the call's time is spent:
    // a step that puts back what an earlier one changed.
    bool at_own_bound(const std::string& line, int timeout_ms, AtReply& r) {
        r = AtReply{};
        return b_->at(line, timeout_ms, r);
    }
    bool done(bool ok) {
        if (cb_ && cb_->fn) cb_->fn(cb_->user, ok);
        return ok;
    }

private:
    std::shared_ptr<Backend> b_;
    MP_CbParam* cb_;
    int64_t deadline_;
};

// The id to give a new message or part from its stored counter, which a local
// client may have written anything into: the counter when it is a number above
// every id held, else one past the largest held; ids are positive int32s, so
// once the largest is the last one, the smallest id not held.
long next_free_id(const std::string& counter, const std::vector<long>& held);

inline bool bad_input(Call& c, MP_Ret* ret, const char* what) {
    LOG_W("libcellsvc: %s", what);
    if (ret) ret->result = MP_RET_BAD_INPUT;
    return c.done(true);
}

// A read command: false without an answer; found when the module answered OK with a
// line that starts with prefix (rest: the text after it).
inline bool read_info(Call& c, const std::string& line, std::string_view prefix, bool& found,
                      std::string& rest) {
    AtReply r;
    if (!c.at(line, r)) return false;
    found = r.status == AtStatus::Ok && info_line(reply_lines(r.text), prefix, rest);
    return true;
}

// The character set of the module's port (+CSCS), in which it gives and takes
// texts: another client may have set it. IRA, the standard's default, when the
// module does not say.
inline bool port_charset(Call& c, std::string& set) {
    bool found = false;
    std::string rest;
    if (!read_info(c, "AT+CSCS?", "+CSCS:", found, rest)) return false;
    set = found ? unquote(rest) : "IRA";
    return true;
}

// The port's character set held for a step whose texts are in it: the lock across
// processes, so that no other caller switches the set in between, and the set read
// under it. ucs2(): the texts read next come in UCS2, which holds every character,
// and the set the port had is put back when the hold ends, with a bound of its own,
// whatever the step came to; a module that refuses UCS2 gives them in its set.
class CharsetHold {
public:
    explicit CharsetHold(Call& c) : c_(c) {}
    ~CharsetHold();
    CharsetHold(const CharsetHold&) = delete;
    CharsetHold& operator=(const CharsetHold&) = delete;
    // False when the lock (and the set) was not had within the call's time.
    bool lock();
    bool take();
    bool ucs2();
    // The set the texts come in.
    const std::string& set() const { return set_; }

private:
    Call& c_;
    std::unique_ptr<StoreLock> lock_;
    std::string set_;
    std::string restore_;  // the set to put back ("": nothing was changed)
};
constexpr int kCharsetRestoreMs = 5000;

// Drops a background job (a command already on the line is not taken back).
inline bool cancel_job(Call& c, const char* name, MP_Ret* ret) {
    JobReply j;
    if (!c.job(JobOp::Cancel, name, {}, j)) return false;
    ret->result = MP_RET_OK;
    return true;
}

// Steps shared by several members (mobile_client.cpp).
bool load_profiles(Call& c, PROF_LIST* list);
// Registration as MP_RegStat has it: EPS first, then `fallback` ("+CREG" or "+CGREG").
// raw gets the 27.007 status of the domain chosen (-1 when none answered).
bool reg_stat(Call& c, int& out, const char* fallback = "+CREG", int* raw = nullptr);
bool link_up(Call& c, bool& up);
// Brings the data connection of context 1 to the wanted state.
bool data_switch(Call& c, bool on, MP_Ret* ret);
// The three router settings of SetAllConfig, each sent and, on success, stored.
bool apply_pref_net(Call& c, int pref, MP_Ret* ret);
bool apply_roam_switch(Call& c, int on, MP_Ret* ret);
bool apply_data_switch(Call& c, int on, MP_Ret* ret);
// A new id of the SMS database (shared by its three boxes), counted in its store;
// the caller holds the database's lock.
bool take_sms_id(Call& c, long& id);
// Keeps a sent message in the SMS database's outbox and as its last send result.
bool store_sent_sms(Call& c, long id, const std::string& number, const std::string& text,
                    int32_t send_time, int result);
// The connection as MP_StatAll has it: 4 up, else 1 with the data switch on, 0 off.
int conn_state(bool up, int data_switch_on);

}  // namespace cellsvc
