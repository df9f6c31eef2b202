#include "control_exec.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/text.h"
#include "diag_channel.h"
#include "ofono_world.h"

namespace modemsim {
namespace {

std::string ok(const std::string& value = {}) {
    return value.empty() ? "OK\n" : "OK " + value + "\n";
}
std::string err(const std::string& why) {
    return "ERR " + why + "\n";
}

// A block: each line dot-stuffed, then ".".
std::string block(const std::vector<std::string>& lines) {
    std::string out = "OK\n";
    for (const auto& l : lines) out += (!l.empty() && l[0] == '.' ? "." : "") + l + "\n";
    return out + ".\n";
}

// Splits off the first word; the rest keeps its inner blanks.
std::string next_word(std::string& rest) {
    size_t b = rest.find_first_not_of(' ');
    if (b == std::string::npos) {
        rest.clear();
        return {};
    }
    size_t e = rest.find(' ', b);
    std::string w = rest.substr(b, e == std::string::npos ? std::string::npos : e - b);
    rest = e == std::string::npos ? std::string() : rest.substr(e + 1);
    return w;
}

std::string trim(const std::string& s) {
    return common::trim(s, " ");
}

bool to_int(const std::string& s, long lo, long hi, long& out) {
    return common::decimal_in(s, lo, hi, out);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t p = 0;
    while (true) {
        size_t q = text.find('\n', p);
        out.push_back(text.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) break;
        p = q + 1;
    }
    return out;
}

std::string rule_text(const Rule& r) {
    std::string s = std::to_string(r.id);
    if (r.channel >= 0) s += std::string(" chan=") + channel_name(r.channel);
    if (r.delay_ms) s += " delay=" + std::to_string(r.delay_ms);
    if (r.times >= 0) s += " times=" + std::to_string(r.times);
    if (r.noreply) s += " noreply";
    if (r.hold) s += " hold";
    s += " " + r.pattern;
    for (size_t i = 0; i < r.lines.size(); i++) s += (i ? " | " : " => ") + r.lines[i];
    return s;
}

std::string cmd_rule(Modem& m, std::string rest) {
    std::string verb = next_word(rest);
    if (verb == "list") {
        std::vector<std::string> lines;
        for (const auto& r : m.rules()) lines.push_back(rule_text(r));
        return block(lines);
    }
    if (verb == "clear") {
        m.clear_rules();
        return ok();
    }
    if (verb == "del") {
        long id = 0;
        if (!to_int(trim(rest), 1, 1L << 30, id)) return err("bad rule id");
        return m.remove_rule(static_cast<int>(id)) ? ok() : err("no such rule");
    }
    if (verb == "release") {
        long id = 0;
        if (!to_int(trim(rest), 1, 1L << 30, id)) return err("bad rule id");
        return m.release_rule(static_cast<int>(id)) ? ok() : err("nothing held");
    }
    if (verb != "add") return err("usage: rule add|del|release|clear|list");
    Rule r;
    std::string body = rest;
    while (true) {
        std::string probe = body;
        std::string w = next_word(probe);
        long v = 0;
        if (w.rfind("chan=", 0) == 0) {
            r.channel = channel_from_name(w.substr(5));
            if (r.channel < 0) return err("unknown channel");
        } else if (w.rfind("delay=", 0) == 0) {
            if (!to_int(w.substr(6), 0, 3600000, v)) return err("bad delay");
            r.delay_ms = static_cast<int>(v);
        } else if (w.rfind("times=", 0) == 0) {
            if (!to_int(w.substr(6), 1, 1000000, v)) return err("bad times");
            r.times = static_cast<int>(v);
        } else if (w == "noreply") {
            r.noreply = true;
        } else if (w == "hold") {
            r.hold = true;
        } else {
            break;
        }
        body = probe;
    }
    size_t arrow = body.find("=>");
    if (!decode_escapes(trim(body.substr(0, arrow)), r.pattern)) return err("bad escape");
    if (r.pattern.empty()) return err("missing pattern");
    if (arrow != std::string::npos) {
        std::string replies = body.substr(arrow + 2);
        size_t p = 0;
        while (true) {
            size_t q = replies.find('|', p);
            std::string raw =
                trim(replies.substr(p, q == std::string::npos ? std::string::npos : q - p));
            std::string line;
            if (!decode_escapes(raw, line)) return err("bad escape");
            if (!line.empty()) r.lines.push_back(line);
            if (q == std::string::npos) break;
            p = q + 1;
        }
    }
    if (r.noreply && !r.lines.empty()) return err("noreply takes no reply lines");
    if (r.hold && r.noreply) return err("hold needs reply lines");
    if (r.hold && r.delay_ms) return err("hold takes no delay");
    if (!r.noreply && r.lines.empty()) return err("missing reply lines");
    return ok(std::to_string(m.add_rule(r)));
}

std::string cmd_state(Modem& m, std::string rest) {
    std::string verb = next_word(rest);
    if (verb == "list") {
        std::vector<std::string> lines;
        for (const auto& [k, v] : m.state().all()) lines.push_back(k + "=" + v);
        return block(lines);
    }
    std::string key = next_word(rest);
    if (key.empty()) return err("missing key");
    if (!m.state().known(key)) return err("unknown key");
    if (verb == "get") return ok(m.state().get(key));
    if (verb != "set") return err("usage: state get|set|list");
    std::string value = trim(rest);
    if (!m.state().set(key, value)) return err("bad value");
    m.settle();
    return ok();
}

std::string cmd_transcript(Modem& m, std::string rest) {
    std::string arg = next_word(rest);
    if (arg == "clear") {
        m.clear_transcript();
        return ok();
    }
    int ch = -1;
    if (arg == "modemd") {
        ch = kModemdChannel;
    } else if (arg == "ofono") {
        ch = kOfonoChannel;
    } else if (arg == "diag") {
        ch = kDiagChannel;
    } else if (!arg.empty()) {
        ch = channel_from_name(arg);
        if (ch < 0) return err("unknown channel");
    }
    std::vector<std::string> lines;
    char buf[64];
    for (const auto& e : m.transcript(ch)) {
        std::snprintf(buf, sizeof buf, "%llu %lld.%06lld %s ",
                      static_cast<unsigned long long>(e.seq),
                      static_cast<long long>(e.time_us / 1000000),
                      static_cast<long long>(e.time_us % 1000000), channel_name(e.channel));
        lines.push_back(buf + e.text);
    }
    return block(lines);
}

std::string cmd_inject(Modem& m, std::string rest, bool raw) {
    std::string chan = next_word(rest);
    std::string text;
    if (!decode_escapes(rest, text)) return err("bad escape");
    if (text.empty()) return err("missing text");
    std::vector<int> targets;
    if (chan == "all") {
        for (int i = 0; i < kAtChannelCount; i++) targets.push_back(i);
    } else if (chan == "urc" && !raw) {
        std::string framed;
        for (const auto& l : split_lines(text)) framed += (framed.empty() ? "" : "\r\n") + l;
        m.urc(framed);
        m.flush_urcs();
        return ok();
    } else {
        int ch = channel_from_name(chan);
        if (ch < 0) return err("unknown channel");
        targets.push_back(ch);
    }
    for (int ch : targets) {
        if (raw) {
            m.io().write(ch, text);
            continue;
        }
        std::string framed;
        for (const auto& l : split_lines(text)) framed += (framed.empty() ? "" : "\r\n") + l;
        m.urc_to(ch, framed);
    }
    return ok();
}

std::string cmd_call(Modem& m, std::string rest) {
    std::string verb = next_word(rest);
    if (verb == "list") {
        std::vector<std::string> lines;
        for (const auto& c : m.calls)
            lines.push_back(std::to_string(c.id) + " " + std::to_string(c.dir) + " " +
                            std::to_string(c.stat) + " " + c.number);
        return block(lines);
    }
    if (verb == "incoming") {
        std::string number = trim(rest);
        int id = m.incoming_call(number);
        if (id < 0) return err("call refused");
        return ok(std::to_string(id));
    }
    long id = -1, cause = 16;
    std::string a = next_word(rest), b = next_word(rest);
    if (!a.empty() && !to_int(a, 1, 7, id)) return err("bad call id");
    if (!b.empty() && !to_int(b, 0, 65535, cause)) return err("bad cause");
    std::vector<int> ids;
    for (const auto& c : m.calls)
        if (id < 0 || c.id == id) ids.push_back(c.id);
    if (ids.empty()) return err("no such call");
    if (verb == "answer") {
        for (int i : ids) m.remote_answer(i);
    } else if (verb == "hangup") {
        for (int i : ids) m.call_release(i, static_cast<int>(cause), true);
        m.calls_settle();
    } else if (verb == "ring") {
        // the incoming call rings now; its next ring follows call.ring_ms later
        bool rang = false;
        for (int i : ids) {
            Call* c = m.find_call(i);
            if (!c || c->stat != 4) continue;
            if (c->timer) m.io().cancel_timer(c->timer);
            c->timer = 0;
            m.ring(i);
            rang = true;
        }
        if (!rang) return err("no incoming call");
    } else {
        return err("usage: call incoming|answer|hangup|ring|list");
    }
    m.flush_urcs();
    return ok();
}

// sms store <from> <scts> <pdu> <text>: a received message as given, the PDU
// for PDU mode and the text for text mode (a UDHI body without its header).
std::string cmd_sms_store(Modem& m, std::string rest) {
    SmsMessage msg;
    msg.address = next_word(rest);
    msg.scts = next_word(rest);
    msg.pdu = next_word(rest);
    if (msg.address.empty() || msg.scts.empty() || msg.pdu.empty() || msg.pdu.size() % 2 ||
        msg.pdu.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return err("usage: sms store <from> <scts> <pdu> <text>");
    if (!decode_escapes(rest, msg.text)) return err("bad escape");
    int index = m.store_sms(std::move(msg));
    if (index < 0) return err("store full");
    return ok(std::to_string(index));
}

std::string cmd_sms(Modem& m, std::string rest) {
    std::string verb = next_word(rest);
    if (verb == "store") return cmd_sms_store(m, rest);
    if (verb != "deliver") return err("usage: sms deliver <from> <text> | sms store ...");
    std::string from = next_word(rest);
    if (from.empty() || from.size() > 20 ||
        from.find_first_not_of("+0123456789") != std::string::npos)
        return err("bad address");
    std::string text;
    if (!decode_escapes(rest, text)) return err("bad escape");
    int index = m.deliver_sms(from, text);
    m.flush_urcs();
    if (index < 0) return err("store full");
    return ok(std::to_string(index));
}

// pdp list: "<cid> <type> <0|1> <apn> <ipv4> <ipv6>", "-" for an empty text.
std::string cmd_pdp(Modem& m, std::string rest) {
    std::string verb = next_word(rest);
    if (verb == "list") {
        auto dash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
        std::vector<std::string> lines;
        for (const auto& [cid, ctx] : m.pdp)
            lines.push_back(std::to_string(cid) + " " + ctx.type + " " + (ctx.active ? "1" : "0") +
                            " " + dash(ctx.apn) + " " + dash(ctx.addr4) + " " + dash(ctx.addr6));
        return block(lines);
    }
    long cid = 0;
    if (!to_int(trim(rest), 1, 16, cid)) return err("bad cid");
    if (verb == "drop") {
        std::string why = pdp_network_drop(m, static_cast<int>(cid));
        return why.empty() ? ok() : err(why);
    }
    if (verb != "activate" && verb != "deactivate")
        return err("usage: pdp list|activate <cid>|deactivate <cid>|drop <cid>");
    std::string why = pdp_set_active(m, static_cast<int>(cid), verb == "activate");
    return why.empty() ? ok() : err(why);
}

std::string cmd_modemd(Modem& m, ModemdPeer& peer, std::string rest) {
    std::string verb = next_word(rest);
    if (verb == "clients") return ok(std::to_string(peer.modemd_clients()));
    if (verb != "send") return err("usage: modemd send <text>|clients");
    std::string text = trim(rest);
    if (text.empty()) return err("missing text");
    // the daemon reports a modem it has reset: the modem is new before anyone hears it
    if (text.find("Modem Reset") != std::string::npos ||
        text.find("Modem Assert") != std::string::npos)
        m.restart();
    return ok(std::to_string(peer.modemd_send(text)));
}

// The last USSD request as the network got it (control characters as \\xHH).
std::string cmd_ussd(Modem& m, std::string rest) {
    if (next_word(rest) != "last") return err("usage: ussd last");
    return ok(printable(m.ussd_request));
}

// What the telephony daemon's stand-in hands over as the initial attach APN.
std::string cmd_initapn(Modem& m, std::string rest) {
    std::string verb = next_word(rest);
    if (verb == "get") return m.init_apn.empty() ? ok() : ok(m.init_apn);
    if (verb != "set") return err("usage: initapn set <text> | initapn get");
    std::string text;
    if (!decode_escapes(rest, text)) return err("bad escape");
    if (text.size() > 255) return err("too long");
    for (char ch : text)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return err("bad text");
    return ok(std::to_string(m.set_init_apn(text)));
}

// The diagnostic channel's NV item store and how its replies go wrong.
bool parse_nv_id(const std::string& w, uint16_t& id) {
    std::string t = w.rfind("0x", 0) == 0 || w.rfind("0X", 0) == 0 ? w.substr(2) : w;
    if (t.empty() || t.size() > 4) return false;
    unsigned v = 0;
    for (char c : t) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : std::isxdigit(static_cast<unsigned char>(c))
                    ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                    : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    id = static_cast<uint16_t>(v);
    return true;
}

bool parse_to_hex(const std::string& hex, std::string& out) {
    if (hex.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
            return false;
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return true;
}

std::string item_line(uint16_t id, const std::string& data) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", id);
    return data.empty() ? std::string(buf) : buf + (" " + to_hex(data));
}

std::string cmd_diag(Modem& m, std::string rest) {
    DiagChannel& d = m.diag();
    std::string verb = next_word(rest);
    uint16_t id = 0;
    if (verb == "set") {
        std::string data;
        if (!parse_nv_id(next_word(rest), id)) return err("bad id");
        if (!parse_to_hex(trim(rest), data) || data.size() > 0xFFFF) return err("bad data");
        d.items()[id] = data;
        return ok();
    }
    if (verb == "get" || verb == "del") {
        if (!parse_nv_id(next_word(rest), id)) return err("bad id");
        auto it = d.items().find(id);
        if (it == d.items().end()) return err("no such item");
        if (verb == "del") {
            d.items().erase(it);
            return ok();
        }
        return it->second.empty() ? ok() : ok(to_hex(it->second));
    }
    if (verb == "clear") {
        d.items().clear();
        d.clear_written();
        return ok();
    }
    if (verb == "list" || verb == "written") {
        std::vector<std::string> lines;
        if (verb == "list")
            for (const auto& [k, v] : d.items()) lines.push_back(item_line(k, v));
        else
            for (const auto& [k, v] : d.written()) lines.push_back(item_line(k, v));
        return block(lines);
    }
    if (verb == "fault") {
        std::string what = next_word(rest);
        int times = -1, split_at = 1;
        for (std::string w = next_word(rest); !w.empty(); w = next_word(rest)) {
            long v = 0;
            if (w.rfind("times=", 0) != 0 || !to_int(w.substr(6), 1, 1000000, v))
                return err("bad option");
            times = static_cast<int>(v);
        }
        if (what.rfind("split=", 0) == 0) {
            long v = 0;
            if (!to_int(what.substr(6), 1, 1 << 20, v)) return err("bad split");
            split_at = static_cast<int>(v);
            what = "split";
        }
        static const std::pair<const char*, DiagChannel::Fault> kFaults[] = {
            {"none", DiagChannel::Fault::None},       {"wrongid", DiagChannel::Fault::WrongId},
            {"badtail", DiagChannel::Fault::BadTail}, {"flags", DiagChannel::Fault::AdjacentFlags},
            {"split", DiagChannel::Fault::Split},     {"sequence", DiagChannel::Fault::Sequence},
            {"silent", DiagChannel::Fault::Silent}};
        for (const auto& [name, f] : kFaults) {
            if (what != name) continue;
            d.set_fault(f, times, split_at);
            return ok();
        }
        return err("unknown fault");
    }
    return err("usage: diag set|get|del|clear|list|written|fault ...");
}

const char* const kHelp[] = {
    "ping",
    "inject <lte0..lte3|hub|urc|all> <text>",
    "write <lte0..lte3|hub|all> <bytes>",
    "rule add [chan=<ch>] [delay=<ms>] [times=<n>] [noreply | hold] <pattern> [=> <line> | <line> "
    "...]",
    "rule del <id> | rule release <id> | rule clear | rule list",
    "state get <key> | state set <key> <value> | state list",
    "transcript [<channel>] | transcript clear",
    "modemd send <text> | modemd clients",
    "call incoming <number> | call answer [<id>] | call hangup [<id> [<cause>]] | call ring [<id>] "
    "| call list",
    "sms deliver <from> <text> | sms store <from> <scts> <pdu> <text>",
    "ofono modem add <path> [<if>,...] | ofono modem remove <path> | ofono iface <path> up|down "
    "<n>",
    "ofono complete <set_mode|get_mode|set_roaming|*> [delay=<ms>] [error=<n>] [withhold] "
    "[times=<n>]",
    "ofono complete clear | ofono list",
    "pdp list | pdp activate <cid> | pdp deactivate <cid> | pdp drop <cid>",
    "initapn set <text> | initapn get",
    "ussd last",
    "diag set <id> <hex> | diag get <id> | diag del <id> | diag clear | diag list | diag written",
    "diag fault <none|wrongid|badtail|flags|split[=<n>]|sequence|silent> [times=<n>]",
};

}  // namespace

bool decode_escapes(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (++i >= in.size()) return false;
        switch (in[i]) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x': {
                auto hex = [](char c) {
                    if (c >= '0' && c <= '9') return c - '0';
                    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                    return -1;
                };
                if (i + 2 >= in.size()) return false;
                int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
                if (hi < 0 || lo < 0) return false;
                out += static_cast<char>(hi << 4 | lo);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

std::string run_control(Modem& modem, ModemdPeer& modemd, const std::string& line) {
    std::string rest = line;
    // trailing blanks may be part of a text ("write hub > "): only the line end goes
    while (!rest.empty() && rest.back() == '\r') rest.pop_back();
    std::string cmd = next_word(rest);
    if (cmd.empty()) return err("empty command");
    if (cmd == "ping") return ok();
    if (cmd == "help") return block(std::vector<std::string>(std::begin(kHelp), std::end(kHelp)));
    if (cmd == "inject") return cmd_inject(modem, rest, false);
    if (cmd == "write") return cmd_inject(modem, rest, true);
    if (cmd == "rule") return cmd_rule(modem, rest);
    if (cmd == "state") return cmd_state(modem, rest);
    if (cmd == "transcript") return cmd_transcript(modem, rest);
    if (cmd == "modemd") return cmd_modemd(modem, modemd, rest);
    if (cmd == "call") return cmd_call(modem, rest);
    if (cmd == "sms") return cmd_sms(modem, rest);
    if (cmd == "ofono") {
        std::string reply = modem.ofono().control(rest);
        modem.flush_urcs();
        return reply;
    }
    if (cmd == "pdp") return cmd_pdp(modem, rest);
    if (cmd == "initapn") return cmd_initapn(modem, rest);
    if (cmd == "ussd") return cmd_ussd(modem, rest);
    if (cmd == "diag") return cmd_diag(modem, rest);
    return err("unknown command");
}

}  // namespace modemsim
