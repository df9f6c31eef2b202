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
constexpr int kDataCid = 1;                 // the router's data connection is context 1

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
    bool exit_service() { return left() > 0 && b_->exit_service(left()); }
    // The store's lock across processes, waited for within what is left of the call.
    std::unique_ptr<StoreLock> lock(const std::string& store) {
        return left() > 0 ? b_->lock_store(store, left()) : nullptr;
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

// The message id to give out from a stored counter: ids are positive int32s,
// so a counter that is missing, broken or at the end starts again at 1.
inline long next_sms_id(long stored) {
    return stored < 1 || stored >= 0x7fffffff ? 1 : stored;
}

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
// Keeps a sent message in the SMS database's outbox and as its last send result.
bool store_sent_sms(Call& c, long id, const std::string& number, const std::string& text,
                    int32_t send_time, int result);
// The connection as MP_StatAll has it: 4 up, else 1 with the data switch on, 0 off.
int conn_state(bool up, int data_switch_on);

}  // namespace cellsvc
