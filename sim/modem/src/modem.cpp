#include "modem.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "common/text.h"
#include "diag_channel.h"
#include "modemsim/wildcard.h"
#include "ofono_world.h"

namespace modemsim {
namespace {

const char* const kChannelNames[] = {"lte0", "lte1",   "lte2",  "lte3",
                                     "hub",  "modemd", "ofono", "diag"};
constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxTranscript = 20000;
constexpr size_t kMaxQueuedLines = 64;  // behind a delayed reply
constexpr char kCtrlZ = 0x1a;
constexpr char kEsc = 0x1b;

}  // namespace

std::string to_hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : bytes) {
        out += kDigits[ch >> 4];
        out += kDigits[ch & 0xf];
    }
    return out;
}

std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

const char* cme_text(int n) {
    switch (n) {
        case 3:
            return "operation not allowed";
        case 4:
            return "operation not supported";
        case 10:
            return "SIM not inserted";
        case 11:
            return "SIM PIN required";
        case 12:
            return "SIM PUK required";
        case 13:
            return "SIM failure";
        case 16:
            return "incorrect password";
        case 20:
            return "memory full";
        case 21:
            return "invalid index";
        case 30:
            return "no network service";
        case 50:
            return "incorrect parameters";
        default:
            return "unknown";
    }
}

const char* cms_text(int n) {
    switch (n) {
        case 302:
            return "operation not allowed";
        case 303:
            return "operation not supported";
        case 304:
            return "invalid PDU mode parameter";
        case 305:
            return "invalid text mode parameter";
        case 310:
            return "SIM not inserted";
        case 311:
            return "SIM PIN required";
        case 313:
            return "SIM failure";
        case 321:
            return "invalid memory index";
        case 322:
            return "memory full";
        case 331:
            return "no network service";
        default:
            return "unknown error";
    }
}

}  // namespace

std::string call_report_key(const char* name, int ch) {
    return ch == kHub ? std::string(name) + ".hub" : std::string(name);
}

const char* channel_name(int ch) {
    if (ch < 0 || ch > kDiagChannel) return "?";
    return kChannelNames[ch];
}

int channel_from_name(const std::string& name) {
    for (int i = 0; i < kAtChannelCount; i++)
        if (name == kChannelNames[i]) return i;
    return -1;
}

bool Ctx::int_arg(size_t i, long lo, long hi, long& out) const {
    return i < cmd.args.size() && !cmd.args[i].quoted &&
           common::decimal_in(cmd.args[i].text, lo, hi, out);
}

Modem::Modem(ModemIo& io)
    : io_(io),
      ofono_(std::make_unique<OfonoWorld>(*this)),
      diag_(std::make_unique<DiagChannel>(*this)) {
    tables_ = {basic_commands(),   std_commands(), sim_commands(),  network_commands(),
               pdp_commands(),     sms_commands(), call_commands(), settings_commands(),
               simcard_commands(), ss_commands()};
    tables_.push_back(serving_commands());
    tables_.push_back(band_commands());
    tables_.push_back(misc_commands());
    tables_.push_back(dial_commands());
    tables_.push_back(simfile_commands());
    init_reported();
}

Modem::~Modem() = default;

void Modem::begin_entry(int ch, bool pdu, const std::string& dest, int length, bool by_rule) {
    ChannelState& c = chans_[ch];
    c.entry = true;
    c.entry_by_rule = by_rule;
    c.entry_overflow = false;
    c.entry_after_cr = true;  // the LF of the command's own CR LF is no text
    c.entry_pdu = pdu;
    c.entry_dest = dest;
    c.entry_length = length;
    c.entry_write = -1;
    c.entry_snvm = false;
    c.entry_text.clear();
}

void Modem::set_entry_write(int ch, int stat) {
    chans_[ch].entry_write = stat;
}

void Modem::set_entry_snvm(int ch) {
    chans_[ch].entry_snvm = true;
}

Handler Modem::find_handler(const std::string& name) const {
    for (const auto& t : tables_)
        for (size_t i = 0; i < t.count; i++)
            if (name == t.rows[i].name) return t.rows[i].handler;
    return nullptr;
}

std::vector<std::string> Modem::command_names() const {
    std::vector<std::string> out;
    for (const auto& t : tables_)
        for (size_t i = 0; i < t.count; i++) out.push_back(t.rows[i].name);
    return out;
}

void Modem::record(int ch, const std::string& text) {
    TranscriptEntry e;
    e.seq = next_seq_++;
    e.time_us = io_.now_us();
    e.channel = ch;
    e.text = printable(text);
    transcript_.push_back(std::move(e));
    if (transcript_.size() > kMaxTranscript) transcript_.pop_front();
}

std::vector<TranscriptEntry> Modem::transcript(int channel) const {
    std::vector<TranscriptEntry> out;
    for (const auto& e : transcript_)
        if (channel < 0 || e.channel == channel) out.push_back(e);
    return out;
}

int Modem::add_rule(Rule rule) {
    rule.id = next_rule_id_++;
    rules_.push_back(std::move(rule));
    return rules_.back().id;
}

bool Modem::remove_rule(int id) {
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (it->id == id) {
            rules_.erase(it);
            return true;
        }
    }
    return false;
}

void Modem::clear_rules() {
    rules_.clear();
}

void Modem::rule_reply(int ch, const std::vector<std::string>& lines) {
    write_lines(ch, lines);
    // a prompt opens text entry, as the modem's own prompt does
    if (!lines.empty() && lines.back() == "> ") begin_entry(ch, false, {}, 0, true);
}

bool Modem::release_rule(int id) {
    for (int ch = 0; ch < kAtChannelCount; ch++) {
        ChannelState& c = chans_[ch];
        if (id <= 0 || c.held_rule != id) continue;
        std::vector<std::string> lines = std::move(c.held_lines);
        c.held_rule = 0;
        c.held_lines.clear();
        rule_reply(ch, lines);
        c.busy = false;
        drain(ch);
        return true;
    }
    return false;
}

Rule* Modem::match_rule(int ch, const std::string& line) {
    // the rule added last wins, so a test can override an earlier one
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        if (it->channel >= 0 && it->channel != ch) continue;
        if (wildcard_match(it->pattern, line)) return &*it;
    }
    return nullptr;
}

void Modem::input(int ch, const char* data, size_t len) {
    if (ch < 0 || ch >= kAtChannelCount) return;
    ChannelState& c = chans_[ch];
    for (size_t i = 0; i < len; i++) {
        char b = data[i];
        if (c.entry && !c.busy) {
            if (b == kCtrlZ || b == kEsc) {
                std::string body = c.entry_text + b;
                bool overflow = c.entry_overflow;
                record(ch, body);
                c.entry = false;
                c.entry_overflow = false;
                c.entry_text.clear();
                if (overflow) {
                    write_reply(
                        ch, {},
                        Result::cms(c.entry_pdu ? cms::kInvalidPduParam : cms::kInvalidTextParam));
                    drain(ch);
                    continue;
                }
                // rules see the body with its terminator, like a command line
                if (try_rule(ch, body)) continue;
                c.entry_text = body.substr(0, body.size() - 1);
                finish_entry(ch, b == kCtrlZ);
            } else if (c.entry_overflow) {
                // dropped up to the terminator
            } else if (c.entry_text.size() >= kMaxLine) {
                c.entry_overflow = true;
            } else if (c.entry_pdu) {
                if (b != '\r' && b != '\n') c.entry_text += b;
            } else if (b == '\r') {
                // a new line of the message: the modem prompts again
                c.entry_text += '\n';
                c.entry_after_cr = true;
                io_.write(ch, "\r\n> ");
            } else if (b == '\n') {
                if (!c.entry_after_cr) c.entry_text += '\n';
                c.entry_after_cr = false;
            } else {
                c.entry_text += b;
                c.entry_after_cr = false;
            }
            continue;
        }
        if (b == '\r' || b == '\n') {
            c.discard = false;
            if (c.inbuf.empty()) continue;
            std::string line;
            line.swap(c.inbuf);
            take_line(ch, std::move(line));
            continue;
        }
        if (b == kCtrlZ || b == kEsc || c.discard) continue;  // stray outside text entry
        if (b == '/' && (c.inbuf == "A" || c.inbuf == "a")) {
            // A/ repeats the last command line at once, without a line end (V.250 6.2.2)
            std::string line = c.inbuf + b;
            c.inbuf.clear();
            take_line(ch, std::move(line));
            continue;
        }
        if (c.inbuf.size() >= kMaxLine) {
            // the rest of an overlong line is dropped up to its end
            record(ch, c.inbuf);
            c.inbuf.clear();
            c.discard = true;
            write_reply(ch, {}, Result::error());
            continue;
        }
        c.inbuf += b;
    }
    flush_urcs();
}

void Modem::take_line(int ch, std::string line) {
    ChannelState& c = chans_[ch];
    record(ch, line);
    if (!c.busy) {
        handle_line(ch, line);
    } else if (c.queued.size() < kMaxQueuedLines) {
        c.queued.push_back(std::move(line));  // after the delayed reply
    }
}

void Modem::drain(int ch) {
    ChannelState& c = chans_[ch];
    while (!c.busy && !c.entry && !c.queued.empty()) {
        std::string line = std::move(c.queued.front());
        c.queued.pop_front();
        handle_line(ch, line);
    }
    flush_urcs();
}

bool Modem::try_rule(int ch, const std::string& text) {
    Rule* r = match_rule(ch, text);
    if (!r) return false;
    Rule rule = *r;
    if (r->times > 0 && --r->times == 0) remove_rule(r->id);
    if (rule.noreply) return true;
    auto reply = [this, ch, lines = rule.lines] { rule_reply(ch, lines); };
    if (rule.hold) {
        chans_[ch].busy = true;
        chans_[ch].held_rule = rule.id;
        chans_[ch].held_lines = rule.lines;
    } else if (rule.delay_ms > 0) {
        chans_[ch].busy = true;
        chans_[ch].reply_timer = io_.add_timer(rule.delay_ms, [this, ch, reply] {
            chans_[ch].reply_timer = 0;
            reply();
            chans_[ch].busy = false;
            drain(ch);
        });
    } else {
        reply();
    }
    return true;
}

void Modem::handle_line(int ch, const std::string& line) {
    ChannelState& c = chans_[ch];
    bool repeat = line == "A/" || line == "a/";
    // the echo is what was typed: A/ has no line end
    if (state_.get_int(std::string(channel_name(ch)) + ".echo") == 1)
        io_.write(ch, repeat ? line : line + "\r");
    if (repeat && c.last_line.empty()) {
        write_reply(ch, {}, Result::error());  // nothing to repeat
        return;
    }
    if (!repeat && line.size() >= 2 && std::toupper(static_cast<unsigned char>(line[0])) == 'A' &&
        std::toupper(static_cast<unsigned char>(line[1])) == 'T')
        c.last_line = line;
    const std::string text = repeat ? c.last_line : line;
    if (try_rule(ch, text)) return;
    run_commands(ch, text);
    settle();
}

void Modem::run_commands(int ch, const std::string& line) {
    std::vector<AtCommand> cmds;
    std::vector<std::string> lines;
    std::string why;
    if (!parse_at_line(line, cmds, &why)) {
        // A line without the AT prefix is no command line: a modem ignores it (a
        // result code the other side echoed back must not start an exchange).
        if (why == "no AT prefix") return;
        write_reply(ch, {}, Result::error());
        return;
    }
    Result result = Result::ok();
    for (size_t i = 0; i < cmds.size(); i++) {
        Handler h = find_handler(cmds[i].name);
        if (!h) {
            result = Result::error();
            break;
        }
        Ctx ctx{*this, ch, cmds[i], lines};
        result = h(ctx);
        if (result.kind == Result::Prompt) {
            // text entry takes the rest of the line's place
            if (i + 1 != cmds.size()) {
                chans_[ch].entry = false;
                result = Result::error();
            }
            break;
        }
        if (result.kind != Result::Ok) break;
    }
    write_reply(ch, lines, result);
}

void Modem::write_lines(int ch, const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        if (l == "> ") {
            out += "\r\n> ";
            continue;
        }
        out += "\r\n" + l + "\r\n";
    }
    if (!out.empty()) io_.write(ch, out);
}

// V0 result codes by their verbose text.
int numeric_result(const std::string& text) {
    static const char* const kCodes[] = {"OK", "CONNECT",     "RING", "NO CARRIER", "ERROR",
                                         "",   "NO DIALTONE", "BUSY", "NO ANSWER"};
    for (int i = 0; i < 9; i++)
        if (text == kCodes[i]) return i;
    return -1;
}

void Modem::write_reply(int ch, const std::vector<std::string>& lines, const Result& r) {
    const std::string chan = channel_name(ch);
    bool verbose = state_.get_int(chan + ".verbose") == 1;
    bool quiet = state_.get_int(chan + ".quiet") == 1;
    std::string out;
    if (!lines.empty()) {
        // V0 drops the line start of information text
        if (verbose) out += "\r\n";
        for (const auto& l : lines) out += l + "\r\n";
    }
    long cmee = state_.get_int(chan + ".cmee");
    char buf[64];
    switch (r.kind) {
        case Result::Ok:
            out += "\r\nOK\r\n";
            break;
        case Result::Error:
            out += "\r\nERROR\r\n";
            break;
        case Result::Cme:
            if (cmee == 1)
                std::snprintf(buf, sizeof buf, "+CME ERROR: %d", r.code);
            else if (cmee == 2)
                std::snprintf(buf, sizeof buf, "+CME ERROR: %s", cme_text(r.code));
            else
                std::snprintf(buf, sizeof buf, "ERROR");
            out += std::string("\r\n") + buf + "\r\n";
            break;
        case Result::Cms:
            if (cmee == 1)
                std::snprintf(buf, sizeof buf, "+CMS ERROR: %d", r.code);
            else if (cmee == 2)
                std::snprintf(buf, sizeof buf, "+CMS ERROR: %s", cms_text(r.code));
            else
                std::snprintf(buf, sizeof buf, "ERROR");
            out += std::string("\r\n") + buf + "\r\n";
            break;
        case Result::Final:
            out += "\r\n" + r.text + "\r\n";
            break;
        case Result::Prompt:
            out += "\r\n> ";
            break;
    }
    if (r.kind != Result::Prompt && (quiet || !verbose)) {
        // the final result line is the last of out: Q1 drops it, V0 gives its number
        size_t start = out.rfind("\r\n", out.size() - 3);
        std::string final_line = out.substr(start + 2, out.size() - 4 - start);
        out.erase(start);
        if (!quiet) {
            int code = numeric_result(final_line);
            out += code >= 0 ? std::to_string(code) + "\r" : final_line + "\r\n";
        }
    }
    if (!out.empty()) io_.write(ch, out);
}

void Modem::finish_entry(int ch, bool send) {
    ChannelState& c = chans_[ch];
    c.entry = false;
    std::string text;
    text.swap(c.entry_text);
    if (c.entry_by_rule) {
        // the prompt came from a rule and no rule took the body
        write_reply(ch, {}, Result::ok());
        drain(ch);
        return;
    }
    if (!send) {
        // ESC: nothing is sent, the command ends quietly with OK
        write_reply(ch, {}, Result::ok());
        drain(ch);
        return;
    }
    std::vector<std::string> lines;
    Result r = Result::ok();
    if (c.entry_snvm) {
        bool stored = state_.set("snvm.pdu", text);
        write_reply(ch, lines, stored ? Result::ok() : Result::cme(cme::kInvalidParam));
        drain(ch);
        return;
    }
    if (c.entry_write >= 0) {
        write_reply(ch, lines, write_entry(ch, text, lines));
        drain(ch);
        return;
    }
    if (c.entry_pdu) {
        if (!sms_check_submit_pdu(text, c.entry_length)) r = Result::cms(cms::kInvalidPduParam);
    } else if (!from_te(ch, text, text) || text.size() > 160) {
        r = Result::cms(cms::kInvalidTextParam);
    }
    if (r.kind == Result::Ok && !ps_attached() && reg_status("reg.cs") != 1 &&
        reg_status("reg.cs") != 5)
        r = Result::cms(cms::kNoNetwork);
    if (r.kind == Result::Ok) {
        sms_mr = (sms_mr + 1) % 256;
        lines.push_back("+CMGS: " + std::to_string(sms_mr));
    }
    write_reply(ch, lines, r);
    drain(ch);
}

void Modem::restart() {
    for (int ch = 0; ch < kAtChannelCount; ch++) {
        if (chans_[ch].reply_timer) io_.cancel_timer(chans_[ch].reply_timer);
        chans_[ch] = ChannelState{};
        state_.reset_channel(channel_name(ch));
        cind_reported[ch].clear();
    }
    // The report modes start at 0 again, every channel's.
    for (const char* key : {"creg.mode", "cgreg.mode", "cereg.mode", "c5greg.mode", "cgerep.mode",
                            "crc", "clip", "ccwa"}) {
        state_.set(key, "0");
        state_.set(std::string(key) + ".hub", "0");
    }
    for (const auto& c : calls)
        if (c.timer) io_.cancel_timer(c.timer);
    calls.clear();
    if (ussd_timer) io_.cancel_timer(ussd_timer);
    ussd_timer = 0;
    pdp_restart(*this);
    pending_urcs_.clear();
}

void Modem::urc(const std::string& text) {
    pending_urcs_.push_back([text](int) { return text; });
}

void Modem::urc_each(UrcText text) {
    pending_urcs_.push_back(std::move(text));
}

void Modem::urc_to(int ch, const std::string& text) {
    if (ch >= 0 && ch < kAtChannelCount) io_.write(ch, "\r\n" + text + "\r\n");
}

void Modem::flush_urcs() {
    if (pending_urcs_.empty()) return;
    std::vector<int> targets;
    std::string list = state_.get("urc.channels");
    size_t p = 0;
    while (p <= list.size()) {
        size_t q = list.find(',', p);
        if (q == std::string::npos) q = list.size();
        int ch = channel_from_name(list.substr(p, q - p));
        if (ch >= 0) targets.push_back(ch);
        p = q + 1;
    }
    std::vector<UrcText> urcs;
    urcs.swap(pending_urcs_);
    for (const auto& u : urcs)
        for (int ch : targets) {
            const std::string text = u(ch);
            if (!text.empty()) urc_to(ch, text);
        }
}

// ---- shared model helpers ----

bool Modem::sim_ready() {
    return state_.get_int("sim.present") == 1 && state_.get("sim.lock") == "READY";
}

bool Modem::radio_on() {
    return state_.get_int("cfun") == 1 && sim_ready();
}

int Modem::reg_status(const char* key) {
    if (!radio_on() || state_.get_int("cops.mode") == 2) return 0;
    if (reattaching && std::string(key) != "reg.cs") return 2;
    return static_cast<int>(state_.get_int(key));
}

bool Modem::ps_attached() {
    int s = reg_status("reg.ps");
    int e = reg_status("reg.eps");
    return s == 1 || s == 5 || e == 1 || e == 5;
}

bool Modem::sim_error(Result& r, bool sms) {
    if (state_.get_int("sim.present") != 1) {
        r = sms ? Result::cms(cms::kSimNotInserted) : Result::cme(cme::kSimNotInserted);
        return true;
    }
    std::string lock = state_.get("sim.lock");
    if (lock == "READY") return false;
    if (lock == "SIM PIN")
        r = sms ? Result::cms(cms::kSimPin) : Result::cme(cme::kSimPin);
    else if (lock == "SIM PUK")
        r = sms ? Result::cms(cms::kSimFailure) : Result::cme(cme::kSimPuk);
    else
        r = sms ? Result::cms(cms::kSimFailure) : Result::cme(cme::kSimFailure);
    return true;
}

int Modem::store_sms(SmsMessage msg) {
    long cap = state_.get_int("sms.capacity", 20);
    for (int i = 1; i <= cap; i++) {
        if (!sms.count(i)) {
            sms[i] = std::move(msg);
            return i;
        }
    }
    return -1;
}

}  // namespace modemsim
