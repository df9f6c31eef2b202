// The simulated modem's AT engine: channels in, replies and URCs out. It does
// no I/O of its own; the simulator feeds it bytes and gives it a sink.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "at_parser.h"
#include "state_store.h"

namespace modemsim {

// Channels of the engine. The names are the ones the control socket uses.
constexpr int kLte0 = 0;
constexpr int kHub = 4;
constexpr int kAtChannelCount = 5;
constexpr int kModemdChannel = 5;  // only for the transcript
constexpr int kOfonoChannel = 6;   // only for the transcript: the oFono client's calls
constexpr int kDiagChannel = 7;    // the diagnostic channel (diag_channel.h)
const char* channel_name(int ch);
// The key of a call report setting (+CRC "crc", +CLIP "clip", +CCWA "ccwa")
// as the channel keeps it (27.007): the radio library's four channels share
// one, set on a pool channel and read on channel 0; the hub's has its own.
std::string call_report_key(const char* name, int ch);
// "lte0".."lte3", "hub"; -1 when unknown.
int channel_from_name(const std::string& name);

// The text with control characters and backslashes written as \xHH.
std::string printable(const std::string& text);
// The bytes as upper-case hexadecimal, two digits a byte.
std::string to_hex(const std::string& bytes);

// What the engine needs from the side that owns the devices and the clock.
class ModemIo {
public:
    virtual ~ModemIo() = default;
    virtual void write(int ch, const std::string& bytes) = 0;
    virtual uint64_t add_timer(int delay_ms, std::function<void()> fn) = 0;
    virtual void cancel_timer(uint64_t id) = 0;
    virtual int64_t now_us() = 0;  // monotonic
    // A line for the event connection of an oFono client (ofono_world.h).
    virtual void ofono_event(int client, const std::string& line) {
        (void)client;
        (void)line;
    }
};

// The outcome of one command.
struct Result {
    enum Kind { Ok, Error, Cme, Cms, Final, Prompt };
    Kind kind = Ok;
    int code = 0;
    std::string text;  // Final: the result text ("NO CARRIER", "BUSY")
    static Result ok() { return {}; }
    static Result error() { return {Error, 0, {}}; }
    static Result cme(int n) { return {Cme, n, {}}; }
    static Result cms(int n) { return {Cms, n, {}}; }
    static Result final_text(std::string t) { return {Final, 0, std::move(t)}; }
    static Result prompt() { return {Prompt, 0, {}}; }
};

// TS 27.007 / 27.005 error numbers the models use.
namespace cme {
constexpr int kNotAllowed = 3, kNotSupported = 4, kSimNotInserted = 10, kSimPin = 11, kSimPuk = 12,
              kSimFailure = 13, kWrongPassword = 16, kMemoryFull = 20, kInvalidIndex = 21,
              kNoNetwork = 30, kInvalidParam = 50, kUnknown = 100;
}
namespace cms {
constexpr int kNotAllowed = 302, kNotSupported = 303, kInvalidPduParam = 304,
              kInvalidTextParam = 305, kSimNotInserted = 310, kSimPin = 311, kSimFailure = 313,
              kInvalidIndex = 321, kMemoryFull = 322, kNoNetwork = 331, kUnknown = 500;
}

class Modem;
class OfonoWorld;
class DiagChannel;

// What a handler gets: the engine, the channel and the command; it adds
// information lines with info() and returns the final result.
struct Ctx {
    Modem& m;
    int ch;
    const AtCommand& cmd;
    std::vector<std::string>& lines;
    void info(std::string line) { lines.push_back(std::move(line)); }
    size_t argc() const { return cmd.args.size(); }
    // Field i as text ("" when absent).
    std::string arg(size_t i) const {
        return i < cmd.args.size() ? cmd.args[i].text : std::string();
    }
    bool has(size_t i) const { return i < cmd.args.size() && !cmd.args[i].empty(); }
    // Field i as a decimal number in [lo, hi]; false when absent or out of range.
    bool int_arg(size_t i, long lo, long hi, long& out) const;
};

using Handler = Result (*)(Ctx&);
struct CommandRow {
    const char* name;  // as the parser gives it: "+CREG", "D", "S0"
    Handler handler;
};
struct CommandTable {
    const CommandRow* rows;
    size_t count;
};

// A reply rule set from the control socket; it wins over the models.
struct Rule {
    int id = 0;
    std::string pattern;  // '*' and '?' wildcards, no case
    int channel = -1;     // -1: every channel
    int delay_ms = 0;
    int times = -1;  // uses left, -1 for ever
    bool noreply = false;
    bool hold = false;  // the reply waits for `rule release <id>`
    std::vector<std::string> lines;
};

struct TranscriptEntry {
    uint64_t seq = 0;
    int64_t time_us = 0;
    int channel = 0;
    std::string text;  // control characters written as \xHH
};

// ---- model data (the models' files own the behaviour) ----

// One PDP context. Commands that configure more of a context add fields here.
struct PdpContext {
    int cid = 0;
    std::string type = "IP";  // "IP", "IPV6", "IPV4V6"
    std::string apn;
    std::string pdp_addr;  // as the host configured it
    int d_comp = 0, h_comp = 0, ipv4_alloc = 0, request_type = 0, pcscf = 0, im_cn = 0;
    bool active = false;
    std::string addr4, addr6;  // addr6 as 16 dotted octets
    std::string ipv6_prefix;   // last AT+SPIPV6PREFIX
};

// Authentication of a cid (+CGAUTH, +CGPCO); a cid may have it before it is defined.
struct PdpAuth {
    int auth = 0;  // 0 none, 1 PAP, 2 CHAP, 3 PAP or CHAP
    std::string user, password;
};

// A secondary context (+CGDSCONT).
struct PdpSecondary {
    int p_cid = 0;
    int d_comp = 0, h_comp = 0, im_cn = 0;
};

// EPS bearer QoS of a cid (+CGEQOS); -1 where not given.
struct PdpQos {
    int qci = -1;
    long dl_gbr = -1, ul_gbr = -1, dl_mbr = -1, ul_mbr = -1;
};

struct SmsMessage {
    int stat = 0;  // 0 REC UNREAD, 1 REC READ, 2 STO UNSENT, 3 STO SENT
    std::string address;
    std::string scts;  // "yy/MM/dd,hh:mm:ss+zz"
    std::string text;
    std::string pdu;  // hexadecimal TPDU with SMSC prefix, as the PDU mode shows it
};

struct Call {
    int id = 0;
    int dir = 0;   // 0 mobile originated, 1 terminated
    int stat = 0;  // +CLCC: 0 active, 1 held, 2 dialling, 3 alerting, 4 incoming, 5 waiting
    bool mpty = false;
    int type = 0;  // ^DSCI <type>: 0 voice, 1 and 3 video
    bool emergency = false;
    std::string number;
    int toa = 129;
    uint64_t timer = 0;  // pending progress timer
};

struct ChannelState {
    std::string inbuf;
    bool discard = false;            // the line overflowed: skip to its end
    bool busy = false;               // a delayed reply is still due
    std::deque<std::string> queued;  // lines that came in meanwhile
    bool entry = false;              // SMS text or PDU entry after "> "
    bool entry_pdu = false;
    bool entry_by_rule = false;   // the prompt was a rule's reply
    bool entry_overflow = false;  // too long: dropped up to Ctrl-Z or ESC
    bool entry_after_cr = false;
    std::string entry_dest;   // text mode: destination address
    int entry_length = 0;     // PDU mode: TPDU length from the command
    int entry_write = -1;     // AT+CMGW: the storage status; -1 for a send
    bool entry_snvm = false;  // AT+SNVM=1: the body is an NV item, kept in `snvm.pdu`
    std::string entry_text;
    std::string last_line;     // the last command line, for A/
    uint64_t reply_timer = 0;  // a rule's delayed reply is due
    int held_rule = 0;         // the rule whose reply is held, 0 for none
    std::vector<std::string> held_lines;
};

class Modem {
public:
    explicit Modem(ModemIo& io);
    ~Modem();

    // Bytes that arrived on an AT channel.
    void input(int ch, const char* data, size_t len);

    // URC to every URC channel ("urc.channels"), written after the reply in progress.
    void urc(const std::string& text);
    // The same, its text made for each URC channel as it writes it, in that
    // channel's own settings (report modes, message format, character set);
    // "" leaves the channel out.
    using UrcText = std::function<std::string(int ch)>;
    void urc_each(UrcText text);
    // URC to one channel now.
    void urc_to(int ch, const std::string& text);
    void flush_urcs();

    // Re-evaluates what follows from the state (registration, contexts) and
    // sends the URCs a real modem would.
    void settle();
    // The modem restarted (the modem-control daemon reset it): every channel is
    // back in its start state, out of text entry and with no reply still due, and
    // its calls and active contexts are gone. A dead modem reports none of it.
    void restart();

    // Rules.
    int add_rule(Rule rule);
    bool remove_rule(int id);
    void clear_rules();
    // Sends the reply a hold rule keeps back; false when none is held.
    bool release_rule(int id);
    const std::vector<Rule>& rules() const { return rules_; }
    // A rule's reply lines on the channel (a prompt opens text entry).
    void rule_reply(int ch, const std::vector<std::string>& lines);

    // Transcript of everything received.
    void record(int ch, const std::string& text);
    std::vector<TranscriptEntry> transcript(int channel = -1) const;
    void clear_transcript() { transcript_.clear(); }

    StateStore& state() { return state_; }
    ModemIo& io() { return io_; }
    // The telephony daemon's view of this modem (the oFono client stand-in's peer).
    OfonoWorld& ofono() { return *ofono_; }
    // The diagnostic channel's NV item store and framing.
    DiagChannel& diag() { return *diag_; }

    // ---- model state ----
    std::map<int, PdpContext> pdp;
    std::map<int, PdpAuth> pdp_auth;
    std::map<int, PdpSecondary> pdp_secondary;
    std::map<int, PdpQos> pdp_qos;
    // +CGQMIN profiles: "<precedence>,<delay>,<reliability>,<peak>,<mean>".
    std::map<int, std::string> pdp_qmin;
    // The initial attach APN that the telephony daemon gives ("apn,user,password,
    // protocol,auth"); setting it makes the modem detach and attach again.
    std::string init_apn;
    // Detach and attach again (a new initial APN, AT+SPREATTACH) while the radio is on.
    void reattach();
    bool reattaching = false;  // packet domains report 2 (searching) meanwhile
    uint64_t reattach_timer = 0;
    std::map<int, SmsMessage> sms;
    int sms_mr = 0;
    unsigned sms_concat_ref = 0;       // reference of the last long message delivered
    std::string cscb = "0,\"\",\"\"";  // +CSCB settings as the read form shows them
    std::vector<Call> calls;
    uint64_t ussd_timer = 0;   // the network's answer to a USSD request is due
    std::string ussd_request;  // the last USSD request the network got, decoded
    // Call forwarding by {reason, class bit}: number, type of address, no-reply
    // time; active when enabled.
    struct Forward {
        bool active = false;
        std::string number;
        int toa = 129;
        int time = 0;
    };
    std::map<std::pair<int, int>, Forward> forwards;
    // QoS profiles by cid and packet filters by {cid, filter id}: parameters as typed.
    std::map<int, std::string> qos_min, qos_req, qos_gprs;
    std::map<std::pair<int, int>, std::string> tft;
    // Preferred operators on the SIM (+CPOL), numeric, by index.
    std::map<int, std::string> cpol{{1, "00101"}};
    struct Reported {
        std::string cs, ps, eps;  // last URC text per domain
        int cs_stat = -1, ps_stat = -1, eps_stat = -1;
    } reported;

    // Helpers the models share.
    bool sim_ready();
    // The radio is on and a SIM is ready: the network may take us.
    bool radio_on();
    // Effective registration status of a domain ("reg.cs", "reg.ps", "reg.eps").
    int reg_status(const char* key);
    bool ps_attached();
    // A stored incoming message; returns its index or -1 when the store is full.
    int store_sms(SmsMessage msg);
    // Calls.
    Call* find_call(int id);
    int new_call_id() const;
    void call_report(const Call& c, int cause = -1);
    void call_release(int id, int cause, bool remote);
    // A call from the network; returns its id or -1 when it cannot come in.
    int incoming_call(const std::string& number);
    void ring(int id);
    // A waiting call with no other call left becomes incoming (run by settle()).
    void calls_settle();
    void remote_answer(int id);
    // A message from the network: stored with +CMTI, or passed on with +CMT
    // (by "cnmi.mt"). Returns the store index, 0 when not stored, -1 when full.
    int deliver_sms(const std::string& from, const std::string& text);
    // Opens SMS text or PDU entry on a channel after the "> " prompt.
    void begin_entry(int ch, bool pdu, const std::string& dest, int length, bool by_rule = false);
    // Makes the open entry an AT+CMGW: the body is stored with this status.
    void set_entry_write(int ch, int stat);
    // Makes the open entry an AT+SNVM=1 NV item.
    void set_entry_snvm(int ch);
    // A new initial APN from the telephony daemon: 0 when taken (the re-attach
    // follows), else the error code the state value "initapn.error" holds.
    int set_init_apn(const std::string& text);
    // Takes the present registration as already reported (no URC for it).
    void init_reported();
    // Error result for a SIM that is not usable (CME or CMS form), or ok.
    bool sim_error(Result& r, bool sms = false);
    // Text in the channel's +CSCS character set, from UTF-8, and back; from_te
    // is false for text the set cannot hold (odd or non-hex UCS2).
    std::string to_te(int ch, const std::string& utf8);
    bool from_te(int ch, const std::string& te, std::string& utf8);
    // Every command name the tables know, in table order (+CLAC).
    std::vector<std::string> command_names() const;
    // The card as last reported with +ECIND (simcard_settle).
    struct SimReported {
        bool known = false;
        bool present = false;
        std::string iccid;
    } sim_reported;
    // +CIND values last reported with +CIEV, per channel (empty: not reporting).
    std::vector<int> cind_reported[kAtChannelCount];

private:
    // A whole line came: recorded, then run or queued behind a delayed reply.
    void take_line(int ch, std::string line);
    void handle_line(int ch, const std::string& line);
    // Applies the rule that matches text, if any; true when one did.
    bool try_rule(int ch, const std::string& text);
    void run_commands(int ch, const std::string& line);
    void finish_entry(int ch, bool send);
    Result write_entry(int ch, const std::string& body, std::vector<std::string>& lines);
    void write_reply(int ch, const std::vector<std::string>& lines, const Result& r);
    void write_lines(int ch, const std::vector<std::string>& lines);
    Rule* match_rule(int ch, const std::string& line);
    void drain(int ch);
    Handler find_handler(const std::string& name) const;

    ModemIo& io_;
    StateStore state_;
    ChannelState chans_[kAtChannelCount];
    std::vector<Rule> rules_;
    int next_rule_id_ = 1;
    std::deque<TranscriptEntry> transcript_;
    uint64_t next_seq_ = 1;
    std::vector<UrcText> pending_urcs_;
    std::vector<CommandTable> tables_;
    std::unique_ptr<OfonoWorld> ofono_;
    std::unique_ptr<DiagChannel> diag_;
};

// The models' command tables.
CommandTable basic_commands();
// The standard settings and reports outside clients probe (V.250, 27.007, 27.005).
CommandTable std_commands();
// Current +CIND values; +CIEV follows their changes on channels that asked (+CMER).
std::vector<int> std_indicators(Modem& m);
void std_settle(Modem& m);
CommandTable sim_commands();
// The card in the slot: +CRSM and the vendor reads; +ECIND when the card changes.
CommandTable simcard_commands();
void simcard_settle(Modem& m);
// The card's files, applications, APDU channels and SIM lock (models_simfile.cpp).
CommandTable simfile_commands();
// A +CRSM file command on a file of the card: the answer after "+CRSM: ";
// false when the card has no such file.
bool card_file_answer(Modem& m, long command, long file_id, long p1, long p2, long p3,
                      std::string& line);
// The SIM's unblock and change strings of ATD (**04*, **05*, **052*): true when
// the dial string was one, with its result.
bool sim_dial_string(Ctx& c, Result& r);
CommandTable network_commands();
CommandTable pdp_commands();
// Activation from outside the AT channels (a data service of the platform, such
// as connman's cellular plug-in, brings a context up). "" on success, else why not.
std::string pdp_set_active(Modem& m, int cid, bool on);
// The network ends an active context: +CGEV: NW PDN DEACT and its ^CEND.
std::string pdp_network_drop(Modem& m, int cid);
// The ^CEND of a data call the network ended (end status and cause from
// `pdp.cend`).
void pdp_report_end(Modem& m, int cid);
// A +CGEV to every channel whose +CGEREP mode is 1 or 2: the hub's channel
// has its own mode, the radio library's channels share one.
void cgev_urc(Modem& m, const std::string& text);
// Every active context is gone without a report (the modem restarted).
void pdp_restart(Modem& m);
CommandTable sms_commands();
CommandTable call_commands();
// Supplementary services: call forwarding, call waiting, CLIR, COLP, COLR.
CommandTable ss_commands();
// The network's service strings of ATD (*#21#, **21*<number>#, *33*<password>#,
// **03*330*<old>*<new>*<new>#): true when the dial string was one, with its result.
bool ss_dial_string(Ctx& c, Result& r);
// A barring password change of AT+CPWD (facility AO ... AC).
Result ss_barring_password(Ctx& c);
CommandTable settings_commands();
// The LTE serving-cell report and the data-card switch.
CommandTable serving_commands();
// The WCDMA and LTE bands the modem has (AT+SPFDDBAND, AT+SPLBAND).
CommandTable band_commands();
// QoS read-back, band info, IMEI writes, NV items, UE policy (models_misc.cpp).
CommandTable misc_commands();
// Supplementary services, the locks and the log switches (models_dial.cpp).
CommandTable dial_commands();

// UTF-8 to code points (a malformed byte stands for U+FFFD) and back.
std::u32string decode_utf8(const std::string& s);
void append_utf8(std::string& out, char32_t cp);
// UTF-8 text in a +CSCS character set ("IRA", "GSM", "UCS2", "HEX"), and back;
// text_from_charset is false for text the set cannot hold.
std::string text_in_charset(const std::string& set, const std::string& utf8);
bool text_from_charset(const std::string& set, const std::string& te, std::string& utf8);
// Whether the bytes are well-formed UTF-8 (RFC 3629).
bool well_formed_utf8(const std::string& s);
// UTF-8 text as GSM 7-bit default alphabet codes, a byte each (the extension
// table's after ESC); false when a character has none (it stands as '?').
bool gsm_septets(const std::string& utf8, std::string& septets);

// SMS PDU helpers (TS 23.040).
// The message's text in GSM 7-bit (with the extension table) where it fits that
// alphabet, else UCS-2, cut to one message; `fitted` gets the text it holds.
std::string sms_deliver_pdu(const std::string& oa, const std::string& text, const std::string& scts,
                            std::string* fitted = nullptr);
// A text as the network delivers it: one message when it fits, else concatenated
// parts (reference ref, 153 septets or 67 UCS-2 units each, a surrogate pair or
// an escape never cut apart), each with the text it holds.
struct SmsPartPdu {
    std::string pdu;
    std::string text;
};
std::vector<SmsPartPdu> sms_deliver_parts(const std::string& oa, const std::string& text,
                                          const std::string& scts, unsigned ref);
// Checks a submit PDU as AT+CMGS gives it in PDU mode; tpdu_length is the
// command's length (the TPDU without the SMSC part).
bool sms_check_submit_pdu(const std::string& hex, int tpdu_length);

}  // namespace modemsim
