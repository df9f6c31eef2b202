// The data-call engine: SETUP_DATA_CALL admission and runs, context activation
// and its result, the data-call list and deactivation.
#include "kestrel/ril_data.h"

#include <net/if.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/runner.h"
#include "data_internal.h"
#include "family_kit.h"
#include "kestrel/ps_service.h"
#include "kestrel/request_text.h"
#include "kestrel/ril_network.h"
#include "kestrel/ril_pdp.h"
#include "kestrel/ril_property.h"
#include "rild/ril_support.h"

extern "C" {
int s_failCount = 0;
// Set while a radio capability change runs; nothing in this library starts one, so
// it stays 0 and the attach checks pass.
int s_sessionId[SIM_COUNT] = {0};
}

namespace kestrel {

int data_sim(int channelID) {
    int sim = getSocketIdByChannelID(channelID);
    return sim >= 0 && sim < SIM_COUNT ? sim : 0;
}

std::string prop_text(const char* key, const char* def) {
    char v[PROPERTY_VALUE_MAX];
    ril_property_get(key, v, def);
    return v;
}

std::string eth_prop(int index, const char* field, const char* def) {
    char eth[16];
    ps_eth_prefix(eth);
    return prop_text(("net." + std::string(eth) + std::to_string(index) + "." + field).c_str(),
                     def);
}

void deactivate_cid(int channelID, int cid) {
    send_ignored(channelID, "AT+CGACT=0," + std::to_string(cid));
    cgact_deact_cmd_rsp(cid);
}

std::string context_command(int cid, const std::string& type, const std::string& apn) {
    if (apn.size() > kApnMax) {
        LOG_E("AT+CGDCONT=%d: an APN of %u octets is not sent", cid,
              static_cast<unsigned>(apn.size()));
        return "";
    }
    std::string cmd =
        "AT+CGDCONT=" + std::to_string(cid) + ",\"" + type + "\",\"" + apn + "\",\"\",0,0";
    char out[PS_CGDCONT_CMD_MAX];
    if (cgdcont_set_cmd_req(cmd.c_str(), out) != 0) {
        LOG_E("AT+CGDCONT=%d: the command could not be built", cid);
        return "";
    }
    size_t n = std::strlen(out);
    while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == '\n')) out[--n] = '\0';
    return out;
}

bool define_context(int channelID, int cid, const std::string& type, const std::string& apn) {
    // not built is not "nothing to send": the context is not what was asked
    std::string cmd = context_command(cid, type, apn);
    return !cmd.empty() && send_ok(channelID, cmd);
}

ModemContext context_in(ReplyLines lines, int cid) {
    ModemContext out;
    out.known = true;
    for (const char* line : lines) {
        int c = 0;
        std::string type, apn;
        if (parse_cgdcont_line(line, c, type, apn) < 2 || c != cid) continue;
        out.defined = true;
        out.type = type;
        out.apn = apn;
    }
    return out;
}

ModemContext read_context(int channelID, int cid) {
    AtReply r;
    r.send_multiline(channelID, "AT+CGDCONT?", "+CGDCONT:");
    if (!r.ok()) return {};
    return context_in(r.lines(), cid);
}

bool pdn_holds(const char* apn, const char* type, const char* pdnApn, const char* pdnType) {
    return getOrgApnlen(apn, pdnApn) &&
           (isPdpTypeCompatible(type, pdnType) || isPdpTypeCompatible(pdnType, type));
}

bool context_holds(const ModemContext& context, const std::string& type, const std::string& apn) {
    return context.defined &&
           pdn_holds(apn.c_str(), type.c_str(), context.apn.c_str(), context.type.c_str());
}

bool send_pco_and_qos(int channelID, int cid, const std::string& user, const std::string& password,
                      int auth, const char* qosKey, int simId) {
    bool taken = send_ok(channelID, "AT+CGPCO=0,\"" + user + "\",\"" + password + "\"," +
                                        std::to_string(cid) + "," + std::to_string(auth));
    if (prop_text(qosKey, "0") == "0")
        send_ignored(channelID, "AT+CGEQREQ=" + std::to_string(cid) + "," +
                                    std::to_string(s_trafficClass[simId]) +
                                    ",0,0,0,0,2,0,\"1e4\",\"0e0\",3,0,0");
    return taken;
}

std::string shown_credential(const std::string& text) {
    return text.empty() ? "" : "****";
}

int activate_with_cgdata(int channelID, int cid, int fallbackCid, bool mether) {
    std::string cmd =
        std::string("AT+CGDATA=\"") + (mether ? "M-ETHER" : "PPP") + "\"," + std::to_string(cid);
    if (fallbackCid > 0) cmd += ", " + std::to_string(fallbackCid);
    cgdata_set_cmd_req(cmd.c_str());
    AtReply reply;
    int err = reply.send(channelID, cmd);
    cgdata_set_cmd_rsp(reply.record(), cid - 1, fallbackCid, channelID);
    return checkActivateResult(channelID, reply.record(), err, cid);
}

void signal_setup_end(const char* what, int cid, bool bookkeeping) {
    pthread_mutex_lock(&s_signalBipPdpMutex);
    LOG_D("%s, s_signalBipPdpMutex LOCKED", what);
    if (bookkeeping && cid >= 1 && cid <= MAX_OPEN_CHANNEL) {
        s_openchannelCid = cid;
        s_openchannelInfo[cid - 1].count++;
        s_openchannelInfo[cid - 1].ready = 1;
    }
    pthread_cond_broadcast(&s_signalBipPdpCond);
    pthread_mutex_unlock(&s_signalBipPdpMutex);
}

namespace {
thread_local RunCause* t_runCause = nullptr;
}

RunCause::RunCause(int sim) : sim_(sim), outer_(t_runCause) {
    t_runCause = this;
}

RunCause::~RunCause() {
    t_runCause = outer_;
}

void RunCause::failed() {
    s_lastPdpFailCause[sim_] = cause_ >= 0 ? cause_ : 65535;
}

void setup_run_failed() {
    if (t_runCause != nullptr) t_runCause->failed();
}

void set_fail_cause(int simId, int cause) {
    if (t_runCause != nullptr && t_runCause->sim() == simId)
        t_runCause->set(cause);
    else
        s_lastPdpFailCause[simId] = cause;
}

namespace {

// One setup run over SETUP_DATA_CALL's texts.
struct SetupRun {
    int channelID;
    char** data;
    size_t count;  // entries
    RIL_Token t;
    int sim;
    bool defineContexts;  // runs of request 27 use the contexts the modem has

    const char* entry(size_t i) const { return i < count && data[i] ? data[i] : nullptr; }
    std::string text(size_t i) const { return entry(i) ? entry(i) : ""; }
    // The type is read only from a request of more than six entries.
    std::string type() const { return count > 6 && entry(6) ? entry(6) : "IP"; }
    int auth() const {
        int a = 0;
        return strict_number(entry(5), a) ? a : 0;
    }
};

// SIOCGIFFLAGS of a module interface; 0 when there is none.
int interface_flags(const char* name) {
    if (name == nullptr || std::strlen(name) >= IFNAMSIZ) return 0;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    struct ifreq ifr {};
    std::memcpy(ifr.ifr_name, name, std::strlen(name));
    int flags = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 ? ifr.ifr_flags : 0;
    close(fd);
    return flags;
}

bool is_ifname_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void bring_down_wan_interface(int cid) {
    LOG_D("%s %d", "bring_down_wan_interface", cid);
    std::string name = "seth_lte" + std::to_string(cid - 1);
    for (char c : name)
        if (!is_ifname_char(c)) return;
    if (!netInterfaceRunning(name.c_str())) return;
    common::RunOptions quiet;
    quiet.quiet = true;
    common::run_program({"ifconfig", name, "0.0.0.0"}, quiet);
    common::run_program({"ifconfig", name, "down"}, quiet);
    usleep(100);
}

// activate_pdp's result for a cid that holds another APN (a host's setup).
constexpr int kHoldsAnotherApn = -3;

int activate_pdp(const SetupRun& run, int cid, const std::string& type, int fallbackCid) {
    AttachProfileLock profile(cid);
    std::string apn = run.text(2), user = run.text(3), password = run.text(4);
    std::string defined = type == "IPV4+IPV6" ? "IP" : type;
    int auth = run.auth();
    bool define = run.defineContexts;
    if (!define) {
        // A host's setup uses the contexts the modem holds: one that holds the
        // APN as it is, an undefined one or one without an APN (as the hub
        // leaves them) defined for it. A context that holds another APN is
        // someone's (the initial attach's, an AT client's through the hub) and
        // is never defined again here.
        ModemContext now = read_context(run.channelID, cid);
        if (!now.known) {
            set_fail_cause(run.sim, 65535);
            putPDP(cid - 1);
            return -1;
        }
        if (!context_holds(now, defined, apn)) {
            if (now.defined && !now.apn.empty()) {
                LOG_D("cid %d holds another APN, not the request's", cid);
                set_fail_cause(run.sim, kCauseNoContextForApn);
                putPDP(cid - 1);
                return kHoldsAnotherApn;
            }
            define = true;
        }
    }
    // a context that cannot be defined as asked is left as it is, up or not
    std::string definition = define ? context_command(cid, defined, apn) : "";
    if (define && definition.empty()) {
        set_fail_cause(run.sim, 65535);
        putPDP(cid - 1);
        return -1;
    }
    deactivate_cid(run.channelID, cid);
    if (define && !send_ok(run.channelID, definition)) {
        set_fail_cause(run.sim, 65535);
        putPDP(cid - 1);
        return -1;
    }
    send_pco_and_qos(run.channelID, cid, user, password, auth, "persist.sys.qosstate", run.sim);
    bring_down_wan_interface(cid);
    int r = activate_with_cgdata(run.channelID, cid, fallbackCid, s_isLTE);
    if (r != 0) {
        putPDP(cid - 1);
        return r;
    }
    int result = 0;
    if (fallbackCid > 0) {
        std::string prop = eth_prop(fallbackCid - 1, "ip_type", "0");
        int fb_ip = std::atoi(prop.c_str());
        LOG_D("Fallback 2 s_PDP: prop = %s, fb_ip = %d", prop.c_str(), fb_ip);
        if (fb_ip == IPV4V6_TYPE) {
            setPDPMapping(fallbackCid - 1, cid - 1);
            updatePDPSocketId(fallbackCid, run.sim);
        } else {
            LOG_E("Fallback s_PDP type mismatch, do deactive");
            deactivate_cid(run.channelID, cid);
            putPDP(cid - 1);
            result = -2;
        }
    } else {
        updatePDPCid(cid, 1);
        updatePDPSocketId(cid, run.sim);
    }
    s_trafficClass[run.sim] = 2;
    return result;
}

int success_exit(const SetupRun& run, int cid) {
    putUnusablePDPCid();
    signal_setup_end("done", cid, true);
    requestOrSendDataCallList(run.channelID, cid, run.t);
    return 0;
}

int failure_exit(const SetupRun& run, int lastSlot) {
    if (lastSlot >= 0) {
        putPDP(getFallbackCid(lastSlot) - 1);
        putPDP(lastSlot);
    }
    signal_setup_end("error", -1, false);
    putUnusablePDPCid();
    setup_run_failed();
    complete_request(run.t, RIL_E_GENERIC_FAILURE);
    return -1;
}

int setup_by_specific_cid(const SetupRun& run, int cid) {
    std::string type = run.type();
    LOG_D("using specied cid to active pdp");
    LOG_D("apn = %s, username = %s, authtype = %d, type = %s, cid = %d", run.text(2).c_str(),
          shown_credential(run.text(3)).c_str(), run.auth(), type.c_str(), cid);
    queryActivePDNContexts(run.channelID);
    LOG_D("s_PDP[%d].state = %d", cid - 1, getPDPState(cid - 1));
    bool claim = getPDPState(cid - 1) == 0;
    if (claim) {
        LOG_D("cid no active, to active pdn");
    } else {
        deactivate_cid(run.channelID, cid);
        updatePDPSocketId(cid, -1);
        LOG_D("s_PDP[%d].state = %d", cid - 1, getPDPState(cid - 1));
    }
    int r = 1;
    for (int tries = 0; tries < 6 && r == 1; ++tries) {
        if (claim) {
            s_LTEDetached[run.sim] = 0;
            LOG_D("into getPDPByIndex from requestSetupDCBySpecCid");
            getPDPByIndex(cid - 1);
        }
        r = activate_pdp(run, cid, type, 0);
    }
    if (r != 0) {
        putPDP(cid - 1);
        putUnusablePDPCid();
        // A failed run hands the toolkit no cid: it only learns that the run ended.
        signal_setup_end("done", -1, false);
        setup_run_failed();
        complete_request(run.t, RIL_E_GENERIC_FAILURE);
        return -1;
    }
    updatePDPCid(cid, 1);
    updatePDPSocketId(cid, run.sim);
    signal_setup_end("done", cid, true);
    requestOrSendDataCallList(run.channelID, cid, run.t);
    return 0;
}

bool default_pdn_pass_applies(int sim) {
    return s_isLTE && (s_modemConfig == 3 || sim == s_multiModeSim);
}

enum class PdnOutcome { None, Done, Retry, Failed };

// Reuses an active PDN of the modem for the call; Done and Failed name its cid.
PdnOutcome try_default_pdn(const SetupRun& run, const std::string& type, int reuse, int& outCid) {
    queryActivePDNContexts(run.channelID);
    if (s_activePDN < 1) return PdnOutcome::None;
    std::string apn = run.text(2);
    PdnOutcome outcome = PdnOutcome::None;
    for (int i = 0; i < MAX_PDP; ++i) {
        if (s_PDN[i].cid != i + 1) continue;
        LOG_D("s_PDP[%d].state = %d", i, getPDPState(i));
        if (getPDPState(i) != 0) continue;
        bool fits = reuse != 0 ||
                    pdn_holds(apn.c_str(), type.c_str(), s_PDN[i].apn, s_PDN[i].iptype) ||
                    s_forceDefaultPDN[run.sim] == 1;
        if (!fits) continue;
        int c = i + 1;
        LOG_D("Using default PDN");
        if (getPDPByIndex(i) < 0) continue;
        cgact_deact_cmd_rsp(c);
        int r = activate_with_cgdata(run.channelID, c, 0, true);
        if (r == 0) {
            updatePDPCid(c, 1);
            s_openchannelCid = c;
            LOG_D("s_openchannelCid is %d", c);
            updatePDPSocketId(c, run.sim);
            outCid = c;
            return PdnOutcome::Done;
        }
        if (r == 3) {
            updatePDPCid(c, -1);
            putPDPByIndex(i);
        } else if (r == 1) {
            putPDPByIndex(i);
            outcome = PdnOutcome::Retry;
        } else {
            outCid = c;
            return PdnOutcome::Failed;
        }
    }
    return outcome;
}

bool texts_ok(const SetupRun& run) {
    for (size_t i : {2, 3, 4})
        if (run.entry(i) && !requestTextOk(run.entry(i), REQUEST_TEXT_FREE)) return false;
    if (run.count > 6 && run.entry(6) && !requestTextOk(run.entry(6), REQUEST_TEXT_FREE))
        return false;
    return true;
}

// The steps of a SETUP_DATA_CALL run.
class DataCallSteps : public SetupSteps {
public:
    explicit DataCallSteps(const SetupRun& run) : run_(run), type_(run.type()) {}

    Pass before_attempt(bool mayAgain, int& result) override {
        s_LTEDetached[run_.sim] = 0;
        int reuse = std::atoi(prop_text("persist.sys.pdp.reuse", "0").c_str());
        LOG_D("useDefaultPDN = %d,apn = %s,type = %s", reuse, run_.text(2).c_str(), type_.c_str());
        if (!default_pdn_pass_applies(run_.sim)) return kClaim;
        int c = -1;
        PdnOutcome o = try_default_pdn(run_, type_, reuse, c);
        if (o == PdnOutcome::Done) {
            result = success_exit(run_, c);
            return kEnded;
        }
        if (o == PdnOutcome::Failed) {
            result = failure_exit(run_, c - 1);
            return kEnded;
        }
        return o == PdnOutcome::Retry && mayAgain ? kAgain : kClaim;
    }
    int claim() override {
        int slot = getPDP(run_.sim);
        if (slot >= 0 && getPDPCid(slot) == -1) return slot;
        // passed cids by for their APNs: the cause says so (set by activate_pdp)
        if (!passedBy_) set_fail_cause(run_.sim, 65535);
        return -1;
    }
    int no_slot(int lastSlot) override { return failure_exit(run_, lastSlot); }
    int activate(int cid) override {
        int r = activate_pdp(run_, cid, type_, 0);
        if (r != kHoldsAnotherApn) return r;
        passedBy_ = true;
        return 3;  // the run goes on to the next cid
    }
    int only_ipv4(int slot) override {
        int cid = slot + 1;
        if (!define_context(run_.channelID, cid, "IP", run_.text(2))) {
            set_fail_cause(run_.sim, 65535);
            return failure_exit(run_, slot);
        }
        // The retry owns its slot again (activate_pdp released it).
        getPDPByIndex(slot);
        if (activate_with_cgdata(run_.channelID, cid, 0, s_isLTE) != 0)
            return failure_exit(run_, slot);
        updatePDPCid(cid, 1);
        updatePDPSocketId(cid, run_.sim);
        int second = getPDP(run_.sim);
        if (second < 0 || getPDPCid(second) != -1) {
            set_fail_cause(run_.sim, 65535);
            if (second >= 0) putPDP(second);
        } else {
            activate_pdp(run_, second + 1, "IPV6", 0);
        }
        return success_exit(run_, cid);
    }
    int up(int slot) override {
        int cid = slot + 1;
        const char* secondType = nullptr;
        int fallback = 0;
        if (type_ == "IPV4V6") {
            if (!s_isLTE) return success_exit(run_, cid);
            secondType = getFallbackPdpType(run_.channelID, type_.c_str(), slot);
            fallback = cid;
        } else if (type_ == "IPV4+IPV6" && s_isLTE) {
            secondType = "IPV6";
        }
        if (secondType == nullptr) return success_exit(run_, cid);
        int second = getPDP(run_.sim);
        if (second >= 0 && getPDPCid(second) == -1)
            activate_pdp(run_, second + 1, secondType, fallback);
        else if (second >= 0)
            putPDPByIndex(second);
        return success_exit(run_, cid);
    }
    int failed(int slot) override { return failure_exit(run_, slot); }

private:
    const SetupRun& run_;
    const std::string type_;
    bool passedBy_ = false;  // a cid was passed by for holding another APN
};

int setup_run(SetupRun& run) {
    LOG_D("requestSetupDataCall datalen = %u", static_cast<unsigned>(run.count * sizeof(char*)));
    // The run's cause is its own: a failure whose answer brings none (busy to the
    // last try, a dead cid, IPv4 only) is unspecified, not an earlier run's; and
    // it is told only once the run has failed.
    RunCause cause(run.sim);
    if (!texts_ok(run)) {
        LOG_E("requestSetupDataCall: bad request text");
        signal_setup_end("error", -1, false);
        cause.failed();
        complete_request(run.t, RIL_E_GENERIC_FAILURE);
        return -1;
    }
    if (isVoLteEnable() && !isExistActivePdp()) {
        std::string ddr = prop_text("persist.sys.ddr.status", "0");
        LOG_D("volte ddr power prop = %s", ddr.c_str());
        if (ddr == "1") send_ignored(run.channelID, "AT+SPVOOLTE=0");
    }
    if (run.count >= 8) {
        int spec = -1;
        if (!strict_number(run.entry(7), spec)) spec = -1;
        LOG_D("spec cid = %d", spec);
        if (spec >= 1 && spec <= MAX_PDP) return setup_by_specific_cid(run, spec);
    }
    DataCallSteps steps(run);
    return run_setup_attempts(steps);
}

void admit_setup(int channelID, void* data, size_t datalen, RIL_Token t) {
    int sim = data_sim(channelID);
    if (s_manualSearchNetworkId >= 0 || s_swapCardInProcess) {
        LOG_E("s_manualSearchNetworkId = %d, swapcard = %d", s_manualSearchNetworkId,
              s_swapCardInProcess);
        set_fail_cause(sim, 65535);
        complete_request(t, RIL_E_GENERIC_FAILURE);
        return;
    }
    if (!(s_desiredRadioState[sim] > 0 && isAttachEnable())) {
        LOG_E("SETUP_DATA_CALL attach not enable by engineer mode");
        set_fail_cause(sim, 65535);
        complete_request(t, RIL_E_GENERIC_FAILURE);
        return;
    }
    s_setupDataCallRunning = 1;
    SetupRun run{channelID, static_cast<char**>(data), data ? datalen / sizeof(char*) : 0, t, sim,
                 false};
    if (!s_isLTE) {
        setup_run(run);
    } else {
        LOG_D("SETUP_DATA_CALL s_PSRegState[%d] = %d", sim, s_PSRegState[sim]);
        if (s_PSRegState[sim] == 1) {
            setup_run(run);
            s_failCount = 0;
        } else if (ps_refusal(sim)) {
            complete_request(t, RIL_E_GENERIC_FAILURE);
        } else {
            setup_run(run);
        }
    }
    s_setupDataCallRunning = 0;
}

// A data-call record with its texts.
struct CallRecord {
    int status = -1, retry = -1, cid = -1, active = -1;
    std::string type, ifname, addresses, dnses, gateways, pcscf;
    int mtu = 0;
};

std::string join(std::initializer_list<std::string> parts, size_t cap) {
    std::string out;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += ' ';
        out += p;
    }
    if (out.size() > cap) out.resize(cap);
    return out;
}

void fill_addresses(CallRecord& rec, int index) {
    std::string ip = eth_prop(index, "ip", ""), ip6 = eth_prop(index, "ipv6_ip", "");
    std::string d1 = eth_prop(index, "dns1", ""), d2 = eth_prop(index, "dns2", "");
    std::string e1 = eth_prop(index, "ipv6_dns1", ""), e2 = eth_prop(index, "ipv6_dns2", "");
    std::string prop = eth_prop(index, "ip_type", "0");
    int t = std::atoi(prop.c_str());
    if (rec.active) LOG_D("prop = %s, ipType = %d", prop.c_str(), t);
    constexpr size_t kDnsCap = 179;
    if (t == IPV4_TYPE) {
        rec.type = "IP";
        rec.addresses = rec.gateways = ip;
        rec.dnses = join({d1, d2}, kDnsCap);
    } else if (t == IPV6_TYPE) {
        rec.type = "IPV6";
        rec.addresses = rec.gateways = ip6;
        rec.dnses = join({e1, e2}, kDnsCap);
    } else if (t == IPV4V6_TYPE) {
        rec.type = "IPV4V6";
        rec.addresses = rec.gateways = join({ip, ip6}, 1024);
        rec.dnses = join({d1, d2, e1, e2}, kDnsCap);
    } else if (rec.active) {
        LOG_E("Unknown IP type!");
    }
    rec.mtu = 1500;
}

void list_failed(int channelID, RIL_Token t) {
    (void)channelID;
    if (t != nullptr) {
        setup_run_failed();  // the end of a setup run, when one runs on this thread
        complete_error(t);
    } else {
        RIL_onUnsolicitedResponse(RIL_UNSOL_DATA_CALL_LIST_CHANGED, nullptr, 0);
    }
}

void log_record(const CallRecord& r) {
    LOG_D("status=%d", r.status);
    LOG_D("suggestedRetryTime=%d", r.retry);
    LOG_D("cid=%d", r.cid);
    LOG_D("active = %d", r.active);
    LOG_D("type=%s", r.type.c_str());
    LOG_D("ifname = %s", r.ifname.c_str());
    LOG_D("address=%s", r.addresses.c_str());
    LOG_D("dns=%s", r.dnses.c_str());
    LOG_D("gateways = %s", r.gateways.c_str());
}

// The records as the interface lays them out; the texts stay in `records`.
std::vector<RIL_Data_Call_Response_v11> wire(std::vector<CallRecord>& records) {
    std::vector<RIL_Data_Call_Response_v11> out;
    for (auto& r : records)
        out.push_back({r.status, r.retry, r.cid, r.active, &r.type[0], &r.ifname[0],
                       &r.addresses[0], &r.dnses[0], &r.gateways[0], &r.pcscf[0], r.mtu});
    return out;
}

void send_xcapip(int channelID, const CallRecord& rec, int cid) {
    std::string cmd = "AT+XCAPIP=" + std::to_string(cid) + ",\"";
    if (rec.type == "IPV4V6")
        cmd += eth_prop(cid - 1, "ip", "") + ",[" + eth_prop(cid - 1, "ipv6_ip", "") + "]\"";
    else if (rec.type == "IP")
        cmd += rec.addresses + ",[FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF]\"";
    else
        cmd += "0.0.0.0,[" + rec.addresses + "]\"";
    send_ignored(channelID, cmd);
}

}  // namespace

int run_setup_attempts(SetupSteps& steps) {
    int attempts = 0, lastSlot = -1;
    for (;;) {
        int result = -1;
        SetupSteps::Pass pass = steps.before_attempt(attempts < 5, result);
        if (pass == SetupSteps::kEnded) return result;
        if (pass == SetupSteps::kAgain) {
            ++attempts;
            continue;
        }
        int slot = steps.claim();
        if (slot < 0) return steps.no_slot(lastSlot);
        lastSlot = slot;
        int cid = slot + 1;
        // cid 1's profile stays this run's from its definition to the activation
        // of its IPv4-only retry, which defines the context again.
        AttachProfileLock profile(cid);
        int r = steps.activate(cid);
        if (r == 1) {
            // Busy: after the last retry the cid is dead; the run fails.
            if (attempts >= 5) return steps.failed(slot);
            ++attempts;
            continue;
        }
        if (r == 3) {
            updatePDPCid(cid, -1);
            continue;
        }
        if (r == 2) return steps.only_ipv4(slot);
        profile.unlock();
        if (r != 0) return steps.failed(slot);
        return steps.up(slot);
    }
}

// The s_failCount rule for a SETUP_DATA_CALL refused without PS registration;
// true when the request is refused (the caller completes it with error 2).
bool ps_refusal(int sim) {
    if (!(s_modemConfig == 3 || sim == s_multiModeSim || s_dataAllowed[sim] != 1)) return false;
    if (s_failCount < 5) {
        set_fail_cause(sim, 65535);
        s_failCount++;
    } else {
        set_fail_cause(sim, 32);
    }
    return true;
}

bool parse_cgact_line(const char* line, int& cid, int& state) {
    if (line == nullptr) return false;
    std::vector<char> buf(line, line + std::strlen(line) + 1);
    char* cur = buf.data();
    return at_tok_start(&cur) == 0 && at_tok_nextint(&cur, &cid) == 0 &&
           at_tok_nextint(&cur, &state) == 0;
}

int parse_cgdcont_line(const char* line, int& cid, std::string& type, std::string& apn) {
    if (line == nullptr) return 0;
    std::vector<char> buf(line, line + std::strlen(line) + 1);
    char* cur = buf.data();
    if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, &cid) < 0) return 0;
    char *t = nullptr, *a = nullptr;
    if (at_tok_nextstr(&cur, &t) < 0 || at_tok_nextstr(&cur, &a) < 0) return 1;
    type = t;
    apn = a;
    return 2;
}

bool parse_cgpco_line(const char* line, PcoLine& out) {
    if (line == nullptr) return false;
    std::vector<char> buf(line, line + std::strlen(line) + 1);
    char* cur = buf.data();
    int number = 0;
    char *user = nullptr, *password = nullptr;
    if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, &number) < 0 ||
        at_tok_nextstr(&cur, &user) < 0 || at_tok_nextstr(&cur, &password) < 0 ||
        at_tok_nextint(&cur, &out.cid) < 0 || at_tok_nextint(&cur, &out.auth) < 0)
        return false;
    out.user = user;
    out.password = password;
    return true;
}

bool parse_cgcontrdp_pcscf(const char* line, std::string& out) {
    if (line == nullptr) return false;
    std::vector<char> buf(line, line + std::strlen(line) + 1);
    char* cur = buf.data();
    int cid = 0, bearer = 0;
    char* field = nullptr;
    if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, &cid) < 0 ||
        at_tok_nextint(&cur, &bearer) < 0 || at_tok_nextstr(&cur, &field) < 0)
        return false;
    // address, gateway, DNS 1, DNS 2, then the primary P-CSCF
    for (int i = 0; i < 5; ++i)
        if (!at_tok_hasmore(&cur) || at_tok_nextstr(&cur, &field) < 0) return false;
    if (field == nullptr || *field == '\0') return false;
    out = field;
    return true;
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

int isAttachEnable(void) {
    std::string prop = prop_text("persist.sys.attach.enable", "true");
    LOG_D("isAttachEnable: prop = %s", prop.c_str());
    return prop != "false";
}

int netInterfaceRunning(const char* name) {
    return (interface_flags(name) & IFF_RUNNING) != 0;
}

int netInterfaceUpAndRunning(const char* name) {
    int flags = interface_flags(name);
    return (flags & IFF_UP) && (flags & IFF_RUNNING);
}

int failCauseOfCmeError(int n) {
    struct Row {
        int from, to, cause;  // CME errors from..to give the cause
    };
    static const Row kRows[] = {
        {8, 8, 8},      {25, 26, 26},   {257, 257, 26},  {263, 263, 26},  {272, 272, 26},
        {280, 281, 26}, {27, 27, 27},   {279, 279, 27},  {28, 28, 28},    {81, 81, 28},
        {258, 258, 28}, {260, 260, 28}, {262, 262, 28},  {266, 266, 28},  {29, 29, 29},
        {278, 278, 29}, {30, 30, 30},   {31, 31, 31},    {47, 47, 31},    {267, 267, 31},
        {32, 32, 32},   {37, 37, 32},   {40, 40, 32},    {112, 112, 32},  {261, 261, 32},
        {268, 268, 32}, {271, 271, 32}, {275, 275, 32},  {33, 33, 33},    {264, 264, 33},
        {276, 276, 33}, {34, 34, 34},   {277, 277, 34},  {35, 35, 35},    {265, 265, 35},
        {41, 46, 111},  {95, 101, 111}, {256, 256, 111}, {269, 270, 111}, {65, 65, 65},
    };
    for (const Row& r : kRows)
        if (n >= r.from && n <= r.to) return r.cause;
    return 65535;
}

int checkActivateResult(int channelID, AtResponseRecord* reply, int sendResult, int cid) {
    int sim = data_sim(channelID);
    if (sendResult >= 0 && reply != nullptr && reply->success) return 0;
    bool deact = false;
    if (reply == nullptr || reply->finalResponse == nullptr) {
        set_fail_cause(sim, 65535);
        deact = sendResult == AT_ERROR_TIMEOUT;
    } else if (strStartsWith(reply->finalResponse, "+CME ERROR:")) {
        char* cur = reply->finalResponse + std::strlen("+CME ERROR:");
        while (*cur == ' ') ++cur;
        int n = 0;
        if (!strict_number(cur, n)) {
            set_fail_cause(sim, 65535);
            return -1;
        }
        if (n == 288) return 1;
        if (n == 128) return 2;
        if (n == 253) return 3;
        set_fail_cause(sim, failCauseOfCmeError(n));
        return -1;
    } else {
        set_fail_cause(sim, 65535);
        deact = sendResult == AT_ERROR_TIMEOUT || strStartsWith(reply->finalResponse, "ERROR");
    }
    if (deact) {
        set_fail_cause(sim, 65535);
        deactivate_cid(channelID, cid);
    }
    return -1;
}

const char* getFallbackPdpType(int channelID, const char* pdpType, int slot) {
    int t = std::atoi(eth_prop(slot, "ip_type", "0").c_str());
    std::string dual = prop_text("persist.sys.dualpdp.allowed", "false");
    if (pdpType == nullptr || std::strcmp(pdpType, "IPV4V6") != 0 || t == IPV4V6_TYPE)
        return nullptr;
    AtReply r;
    r.send_singleline(channelID, "AT+SPACTFB?", "+SPACTFB:");
    int cause = -1;
    QueryLine q;
    if (!r.ok())
        set_fail_cause(data_sim(channelID), 65535);
    else if (!r.first_line(q) || at_tok_nextint(&q.cur, &cause) < 0)
        cause = -1;
    LOG_D("requestSetupDataCall fall Back Cause = %d", cause);
    if (cause == 52 && (slot == 0 || dual != "true")) {
        if (t == IPV4_TYPE) return "IPV6";
        if (t == IPV6_TYPE) return "IP";
    }
    return nullptr;
}

int requestSetupDataCall(int channelID, void* data, size_t datalen, RIL_Token t) {
    SetupRun run{channelID, static_cast<char**>(data), data ? datalen / sizeof(char*) : 0,
                 t,         data_sim(channelID),       true};
    return setup_run(run);
}

void requestOrSendDataCallList(int channelID, int cid, RIL_Token t) {
    int sim = data_sim(channelID);
    LOG_D("requestOrSendDataCallList, cid: %d", cid);
    std::vector<CallRecord> records;
    {
        AtReply act;
        act.send_multiline(channelID, "AT+CGACT?", "+CGACT:");
        if (!act.ok()) return list_failed(channelID, t);
        for (const char* line : act.lines()) {
            CallRecord rec;
            if (!parse_cgact_line(line, rec.cid, rec.active)) return list_failed(channelID, t);
            records.push_back(rec);
        }
    }
    AtReply defs, rewritten;
    defs.send_multiline(channelID, "AT+CGDCONT?", "+CGDCONT:");
    if (!defs.ok() || cgdcont_read_cmd_rsp(defs.record(), rewritten.receive()) != 0 ||
        rewritten.record() == nullptr)
        return list_failed(channelID, t);
    char eth[16];
    ps_eth_prefix(eth);
    bool bad = false;
    for (const char* line : rewritten.lines()) {
        int lineCid = 0;
        std::string type, apn;
        int parsed = parse_cgdcont_line(line, lineCid, type, apn);
        if (parsed == 0) {
            bad = true;
            break;
        }
        CallRecord* rec = nullptr;
        for (auto& r : records)
            if (r.cid == lineCid) rec = &r;
        if (t == nullptr && lineCid == cid) {
            if (rec != nullptr) {
                LOG_D("No need to get IP, FWK will do deact by check IP");
                rec->status = 8;
                if (getPDPState(cid - 1) == 0) rec->active = 0;
            }
            continue;
        }
        if (rec == nullptr) continue;
        rec->status = 0;
        if (parsed < 2) {
            bad = true;
            break;
        }
        rec->ifname = std::string(eth) + std::to_string(lineCid - 1);
        fill_addresses(*rec, lineCid - 1);
        if (t == nullptr && cid != -1 && rec->active == 0 && !rec->addresses.empty()) {
            LOG_D("responses[i].addresses = %s", rec->addresses.c_str());
            rec->status = 8;
        }
        if (rec->active) log_record(*rec);
    }
    if (bad) {
        list_failed(channelID, t);
        return;
    }
    if (t == nullptr || cid < 1) {
        std::vector<RIL_Data_Call_Response_v11> out = wire(records);
        size_t len = out.size() * sizeof(RIL_Data_Call_Response_v11);
        if (t != nullptr)
            complete_request(t, RIL_E_SUCCESS, out.empty() ? nullptr : out.data(), len);
        else
            RIL_onUnsolicitedResponse(RIL_UNSOL_DATA_CALL_LIST_CHANGED,
                                      out.empty() ? nullptr : out.data(), len);
        s_LTEDetached[sim] = 0;
        return;
    }
    LOG_D("requestOrSendDataCallList is called by SetupDataCall!");
    CallRecord* rec = nullptr;
    for (auto& r : records)
        if (r.cid == cid) rec = &r;
    auto release_both = [&] {
        putPDP(getFallbackCid(cid - 1) - 1);
        putPDP(cid - 1);
        set_fail_cause(sim, 65535);
        setup_run_failed();
        complete_error(t);
    };
    if (rec == nullptr) {
        set_fail_cause(sim, 65535);
        setup_run_failed();
        complete_error(t);
        return;
    }
    if (rec->active == 0) {
        release_both();
        return;
    }
    LOG_D("called by SetupDataCall! fallback cid : %d", getFallbackCid(cid - 1));
    if (s_isLTE && s_LTEDetached[sim]) {
        LOG_E("Lte detached in the past2.");
        deactivate_cid(channelID, cid);
        release_both();
        return;
    }
    std::vector<CallRecord> one{*rec};
    std::vector<RIL_Data_Call_Response_v11> out = wire(one);
    complete_request(t, RIL_E_SUCCESS, out.data(), sizeof(RIL_Data_Call_Response_v11));
    if (s_isLTE && (s_modemConfig == 3 || sim == s_multiModeSim))
        send_xcapip(channelID, one[0], cid);
}

void deactivateDC(int channelID, void* data, size_t datalen, RIL_Token t) {
    char** texts = static_cast<char**>(data);
    int cid = 0;
    if (texts == nullptr || datalen < sizeof(char*) || !strict_number(texts[0], cid) || cid < 1) {
        complete_request(t, RIL_E_GENERIC_FAILURE);
        return;
    }
    int sim = data_sim(channelID);
    int index = cid - 1;
    if (getPDPSocketId(index) == sim && index < MAX_OPEN_CHANNEL) {
        pthread_mutex_lock(&s_signalBipPdpMutex);
        int count = s_openchannelInfo[index].count;
        LOG_D("deactivateDC s_in4G[%d]=%d, count = %d", sim, s_in4G[sim], count);
        if (count > 0) {
            count = --s_openchannelInfo[index].count;
            LOG_D("s_openchannelInfo[%d].count = %d.", index, count);
        }
        pthread_mutex_unlock(&s_signalBipPdpMutex);
        if (getPDPState(index) == 0) {
            LOG_D("deactive done!");
        } else if (count == 0) {
            int fallback = getFallbackCid(index);
            deactivate_cid(channelID, cid);
            updatePDPSocketId(cid, -1);
            if (fallback != -1) {
                LOG_D("dual PDP, do CGACT again, fallback cid = %d", fallback);
                deactivate_cid(channelID, fallback);
            }
            putPDP(fallback - 1);
            putPDP(index);
            if (isVoLteEnable() && !isExistActivePdp() &&
                prop_text("persist.sys.ddr.status", "0") == "1")
                send_ignored(channelID, "AT+SPVOOLTE=1");
        }
    }
    complete_request(t, RIL_E_SUCCESS);
}

}  // extern "C"

namespace {

void request_last_fail_cause(int, void*, size_t, RIL_Token t, int channelID) {
    complete_int(t, RIL_E_SUCCESS, s_lastPdpFailCause[data_sim(channelID)]);
}

// The records of every call, as the request's answer (cid -1).
void request_data_call_list(int channelID, RIL_Token t) {
    requestOrSendDataCallList(channelID, -1, t);
}

const RequestEntry kDataRequests[] = {
    {RIL_REQUEST_SETUP_DATA_CALL, requestWithData<admit_setup>},
    {RIL_REQUEST_DEACTIVATE_DATA_CALL, requestWithData<deactivateDC>},
    {RIL_REQUEST_LAST_DATA_CALL_FAIL_CAUSE, request_last_fail_cause},
    {RIL_REQUEST_DATA_CALL_LIST, requestOnChannel<request_data_call_list>},
};

}  // namespace

// The data family's own requests, then the attach and the route-selection requests.
int processDataRequest(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    return dispatchRequest(kDataRequests, request, data, datalen, t, channelID) ||
           processAttachRequest(request, data, datalen, t, channelID) ||
           processUrspRequest(request, data, datalen, t, channelID);
}
