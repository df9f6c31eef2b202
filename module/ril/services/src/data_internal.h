// Links between the data family's files (library-internal).
#pragma once

#include <stddef.h>

#include <string>

#include "family_kit.h"
#include "kestrel/atchannel.h"
#include "kestrel/ril_data_props.h"
#include "kestrel/ril_frame.h"

extern "C" {
// Initial attach, ALLOW_DATA and the vendor data requests; 0 when not one of them.
int processAttachRequest(int request, void* data, size_t datalen, RIL_Token t, int channelID);
// The route-selection requests (ril_ursp.cpp); 0 when not one of them.
int processUrspRequest(int request, void* data, size_t datalen, RIL_Token t, int channelID);
// The last "+SPGS:" report (cid, interface up when not 0) and the timed
// callback that follows it (the argument points to the SIM index).
extern int s_gspsCid;
extern int s_gspsEthState;
void startGSPS(void* simIdPtr);
}

namespace kestrel {

// AT+CGACT=0,<cid> (reply ignored) and the local tear-down.
void deactivate_cid(int channelID, int cid);
// AT+CGDCONT=<cid>,"<type>","<apn>","",0,0 through the PS service's rewrite,
// without its line end; "" when it cannot be sent (an APN over kApnMax
// characters, a text the rewrite cannot take).
//
// TS 23.003 counts its 100 octets in the APN's encoded form, where every label
// has a length octet in front: the longest APN it allows is 99 characters. The
// limit is lenient by one: it guards the library's buffers, and the modem
// judges the APN (one it refuses fails the request all the same).
constexpr size_t kApnMax = 100;
std::string context_command(int cid, const std::string& type, const std::string& apn);
// context_command sent; false when it could not be, or the modem refused it.
bool define_context(int channelID, int cid, const std::string& type, const std::string& apn);
// A context's definition in the modem, as AT+CGDCONT? showed it.
struct ModemContext {
    bool known = false;  // the modem was asked
    bool defined = false;
    std::string type, apn;
};
// The definition of cid among the lines of an AT+CGDCONT? answer.
ModemContext context_in(ReplyLines lines, int cid);
// cid's definition as AT+CGDCONT? shows it now.
ModemContext read_context(int channelID, int cid);
// A PDN or context (its APN and PDP type) holds what a request names: the APN
// as getOrgApnlen compares it, and a type that fits either way (an IPV4V6
// request takes any type, an IPV4V6 context serves an IP or IPV6 request).
// Every reader that reuses a context, takes over a PDN or joins a call asks it.
bool pdn_holds(const char* apn, const char* type, const char* pdnApn, const char* pdnType);
// pdn_holds for a context as AT+CGDCONT? showed it.
bool context_holds(const ModemContext& context, const std::string& type, const std::string& apn);
// The fail cause of a host's setup whose APN no context holds and none may be
// given (every one left holds another APN, or the cid asked does): TS 24.008
// cause 27, missing or unknown APN. A retry of the same APN does not help until
// the contexts change.
constexpr int kCauseNoContextForApn = 27;
// AT+CGPCO and, while the QoS property is "0", AT+CGEQREQ with the traffic class;
// true when the modem took the credentials.
bool send_pco_and_qos(int channelID, int cid, const std::string& user, const std::string& password,
                      int auth, const char* qosKey, int simId);
// Holds cid 1's profile (its context and credentials in the modem, and the
// stored initial-attach profile) for one writer: SET_INITIAL_ATTACH_APN and
// every setup that writes cid 1, from its AT+CGDCONT to its AT+CGDATA. For any
// other cid it holds nothing. Lock order: see s_attachProfileMutex.
class AttachProfileLock {
public:
    explicit AttachProfileLock(int cid);
    ~AttachProfileLock();
    AttachProfileLock(const AttachProfileLock&) = delete;
    AttachProfileLock& operator=(const AttachProfileLock&) = delete;
    void unlock();

private:
    bool held_;
};
// At start: the initial-attach credentials an earlier version kept in
// properties any user can read (the user name in clear, the password as its
// unsalted SHA-256 digest) become the keyed form, and the properties are
// emptied; a repeat of the same profile stays quiet.
void take_over_legacy_credentials();
// A user name or password as a log line may show it: whether there is one.
std::string shown_credential(const std::string& text);
// AT+CGDATA="M-ETHER" (or "PPP"), with the fallback cid when above 0, through
// the PS service, and its result check.
int activate_with_cgdata(int channelID, int cid, int fallbackCid, bool mether);
// Ends a setup run on s_signalBipPdpCond; with bookkeeping the cid is handed to
// the toolkit (s_openchannelCid, count, ready).
void signal_setup_end(const char* what, int cid, bool bookkeeping);
// The SIM's fail cause; inside a setup run, the run's own (RunCause).
void set_fail_cause(int simId, int cause);
// The cause of the setup run on this thread (each run is one request's, on one
// thread): LAST_DATA_CALL_FAIL_CAUSE gets it only when the run fails, so that a
// run that has not failed leaves the cause of the last one that did.
class RunCause {
public:
    explicit RunCause(int sim);
    ~RunCause();
    RunCause(const RunCause&) = delete;
    RunCause& operator=(const RunCause&) = delete;
    void set(int cause) { cause_ = cause; }
    int sim() const { return sim_; }
    // The run failed: the cause its steps set, else unspecified (65535).
    void failed();

private:
    int sim_;
    int cause_ = -1;
    RunCause* outer_;
};
// RunCause::failed() of the run on this thread, if any.
void setup_run_failed();
// The attempts of a setup run, one loop for SETUP_DATA_CALL and the extended
// setup (4052); the steps are each run's own. Before an attempt the run's pass;
// then a slot is claimed and its cid's context activated (activatePDP: 0 up,
// 1 busy, 2 IPv4 only, 3 the cid is dead, else failed). A busy modem is asked
// again up to five times, a dead cid is given up for another slot, a modem that
// takes only IPv4 gets the run's IPv4 retry, any other failure ends the run,
// and a context that came up may get its second one. Results are the run's: 0
// when the call is up, -1 when it failed.
class SetupSteps {
public:
    enum Pass { kClaim, kAgain, kEnded };
    virtual ~SetupSteps() = default;
    // Before each attempt: kClaim goes on, kAgain starts the attempt over as
    // one more busy try (only while mayAgain), kEnded ends the run with result.
    virtual Pass before_attempt(bool mayAgain, int& result) = 0;
    // The attempt's slot, -1 when none could be had.
    virtual int claim() = 0;
    // The run found no slot; lastSlot is the last attempt's (-1 for none).
    virtual int no_slot(int lastSlot) = 0;
    virtual int activate(int cid) = 0;
    virtual int only_ipv4(int slot) = 0;
    // The slot's context is up: the second context, and the run's success.
    virtual int up(int slot) = 0;
    virtual int failed(int slot) = 0;
};
int run_setup_attempts(SetupSteps& steps);

// The s_failCount rule; true when the request is refused for want of PS.
bool ps_refusal(int sim);
// Keeps the PS records in step with a radio command about to go out (at_set_on_command).
void on_radio_command(const char* command);

}  // namespace kestrel
