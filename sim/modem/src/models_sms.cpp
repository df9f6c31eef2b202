// SMS: +CMGF, +CMGS with the "> " prompt, the store (+CMGR, +CMGL, +CMGD) and
// the indications of new messages.
#include <cctype>
#include <ctime>

#include "modem.h"

namespace modemsim {
namespace {

const char* const kStatText[] = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT"};

bool text_mode(Ctx& c) {
    return c.m.state().get_int(std::string(channel_name(c.ch)) + ".cmgf") == 1;
}

bool show_header(Modem& m, int ch) {
    return m.state().get_int(std::string(channel_name(ch)) + ".csdh") == 1;
}

std::string type_of(const std::string& address) {
    return !address.empty() && address[0] == '+' ? "145" : "129";
}

// The <length> of a text-mode message (27.005 3.1): its characters. It tells
// the reader where the text ends, whatever line ends the text holds.
std::string text_length(const std::string& text) {
    return std::to_string(decode_utf8(text).size());
}

int tpdu_length(const std::string& pdu) {
    if (pdu.size() < 2) return 0;
    int sca = std::stoi(pdu.substr(0, 2), nullptr, 16);
    return static_cast<int>(pdu.size() / 2) - 1 - sca;
}

void show(Ctx& c, int index, const SmsMessage& msg, bool list) {
    std::string head = list ? "+CMGL: " + std::to_string(index) + "," : "+CMGR: ";
    if (text_mode(c)) {
        std::string line = head + "\"" + kStatText[msg.stat] + "\",\"" +
                           c.m.to_te(c.ch, msg.address) + "\",,\"" + msg.scts + "\"";
        // +CSDH=1: +CMGR gives <tooa>,<fo>,<pid>,<dcs>,<sca>,<tosca>,<length>,
        // +CMGL <tooa>,<length>
        if (show_header(c.m, c.ch))
            line += "," + type_of(msg.address) +
                    (list ? std::string() : std::string(",4,0,0,\"\",129")) + "," +
                    text_length(msg.text);
        c.info(line);
        c.info(c.m.to_te(c.ch, msg.text));
    } else {
        c.info(head + std::to_string(msg.stat) + ",," + std::to_string(tpdu_length(msg.pdu)));
        c.info(msg.pdu);
    }
}

// A 0/1 setting each channel keeps for itself (+CMGF, +CSDH) under
// "<channel>.<key>"; `refused` answers a set of anything else.
Result channel_switch(Ctx& c, const char* key_name, const std::string& shown,
                      const Result& refused) {
    std::string key = std::string(channel_name(c.ch)) + "." + key_name;
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info(shown + ": (0,1)");
            return Result::ok();
        case AtOp::Read:
            c.info(shown + ": " + c.m.state().get(key));
            return Result::ok();
        case AtOp::Exec:
            c.m.state().set_int(key, 0);
            return Result::ok();
        case AtOp::Set: {
            long v = 0;
            if (c.argc() != 1 || !c.int_arg(0, 0, 1, v)) return refused;
            c.m.state().set_int(key, v);
            return Result::ok();
        }
    }
    return Result::error();
}

Result cmd_cmgf(Ctx& c) {
    return channel_switch(c, "cmgf", "+CMGF", Result::error());
}

Result cmd_csdh(Ctx& c) {
    return channel_switch(c, "csdh", "+CSDH", Result::cms(cms::kInvalidTextParam));
}

Result cmd_cmgs(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op != AtOp::Set) return Result::error();
    Result r;
    if (c.m.sim_error(r, true)) return r;
    if (text_mode(c)) {
        std::string dest;
        if (!c.has(0) || !c.cmd.args[0].quoted || !c.m.from_te(c.ch, c.arg(0), dest) ||
            dest.empty() || dest.size() > 20)
            return Result::cms(cms::kInvalidTextParam);
        c.m.begin_entry(c.ch, false, dest, 0);
    } else {
        long len = 0;
        if (!c.int_arg(0, 7, 164, len)) return Result::cms(cms::kInvalidPduParam);
        c.m.begin_entry(c.ch, true, {}, static_cast<int>(len));
    }
    return Result::prompt();
}

// AT+CMGW=<length>[,<stat>] (PDU mode) or AT+CMGW[="<address>"] (text mode):
// the prompt, then the message is stored (+CMGW: <index>).
Result cmd_cmgw(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op == AtOp::Read) return Result::error();
    Result r;
    if (c.m.sim_error(r, true)) return r;
    long stat = 2;
    if (text_mode(c)) {
        std::string dest;
        if (c.has(0) && !c.m.from_te(c.ch, c.arg(0), dest))
            return Result::cms(cms::kInvalidTextParam);
        c.m.begin_entry(c.ch, false, dest, 0);
    } else {
        long len = 0;
        if (!c.int_arg(0, 1, 164, len) || (c.has(1) && !c.int_arg(1, 0, 3, stat)))
            return Result::cms(cms::kInvalidPduParam);
        c.m.begin_entry(c.ch, true, {}, static_cast<int>(len));
    }
    c.m.set_entry_write(c.ch, static_cast<int>(stat));
    return Result::prompt();
}

// The messages live on the SIM ("SM"); the phone memory ("ME") is there but
// empty, so a client that reads both lists each message once.
bool reads_sim(Ctx& c) {
    const std::string kept = c.m.state().get("sms.memories");
    return kept.compare(0, 2, "ME") != 0;
}

Result cmd_cmgr(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    if (c.cmd.op != AtOp::Set) return Result::error();
    Result r;
    if (c.m.sim_error(r, true)) return r;
    long index = 0;
    if (!c.int_arg(0, 0, 255, index) || !reads_sim(c)) return Result::cms(cms::kInvalidIndex);
    auto it = c.m.sms.find(static_cast<int>(index));
    if (it == c.m.sms.end()) return Result::cms(cms::kInvalidIndex);
    show(c, it->first, it->second, false);
    if (it->second.stat == 0) it->second.stat = 1;
    return Result::ok();
}

Result cmd_cmgl(Ctx& c) {
    bool text = text_mode(c);
    if (c.cmd.op == AtOp::Test) {
        c.info(text ? "+CMGL: (\"REC UNREAD\",\"REC READ\",\"STO UNSENT\",\"STO SENT\",\"ALL\")"
                    : "+CMGL: (0-4)");
        return Result::ok();
    }
    if (c.cmd.op == AtOp::Read) return Result::error();
    Result r;
    if (c.m.sim_error(r, true)) return r;
    int want = 0;  // 0..3 a status, 4 all
    if (c.has(0)) {
        if (text) {
            static const char* const kNames[] = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT",
                                                 "ALL"};
            want = -1;
            for (int i = 0; i < 5; i++)
                if (c.arg(0) == kNames[i]) want = i;
            if (want < 0) return Result::cms(cms::kInvalidTextParam);
        } else {
            long v = 0;
            if (!c.int_arg(0, 0, 4, v)) return Result::cms(cms::kInvalidPduParam);
            want = static_cast<int>(v);
        }
    }
    if (!reads_sim(c)) return Result::ok();
    for (auto& [index, msg] : c.m.sms) {
        if (want != 4 && msg.stat != want) continue;
        show(c, index, msg, true);
        if (msg.stat == 0) msg.stat = 1;
    }
    return Result::ok();
}

Result cmd_cmgd(Ctx& c) {
    if (c.cmd.op == AtOp::Test) {
        std::string list;
        for (const auto& kv : c.m.sms) list += (list.empty() ? "" : ",") + std::to_string(kv.first);
        c.info("+CMGD: (" + list + "),(0-4)");
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Set) return Result::error();
    Result r;
    if (c.m.sim_error(r, true)) return r;
    long index = 0, flag = 0;
    if (!c.int_arg(0, 0, 255, index)) return Result::cms(cms::kInvalidIndex);
    if (c.has(1) && !c.int_arg(1, 0, 4, flag)) return Result::cms(cms::kInvalidTextParam);
    if (!reads_sim(c)) return flag == 0 ? Result::cms(cms::kInvalidIndex) : Result::ok();
    if (flag == 0) {
        if (!c.m.sms.erase(static_cast<int>(index))) return Result::cms(cms::kInvalidIndex);
        return Result::ok();
    }
    for (auto it = c.m.sms.begin(); it != c.m.sms.end();) {
        int s = it->second.stat;
        bool del = flag == 4 || s == 1 || (flag >= 2 && s == 3) || (flag >= 3 && s == 2);
        it = del ? c.m.sms.erase(it) : std::next(it);
    }
    return Result::ok();
}

// Both memories the module offers can be chosen, "SM" (the messages) and "ME"
// (empty); the names chosen for reading, writing and receiving are kept.
Result cmd_cpms(Ctx& c) {
    if (c.cmd.op == AtOp::Test) {
        c.info("+CPMS: (\"ME\",\"SM\"),(\"ME\",\"SM\"),(\"ME\",\"SM\")");
        return Result::ok();
    }
    Result r;
    if (c.m.sim_error(r, true)) return r;
    std::string used = std::to_string(c.m.sms.size());
    std::string cap = c.m.state().get("sms.capacity");
    std::vector<std::string> mem;
    {
        std::string kept = c.m.state().get("sms.memories");
        size_t start = 0;
        for (size_t i = 0; i <= kept.size(); ++i)
            if (i == kept.size() || kept[i] == ',') {
                mem.push_back(kept.substr(start, i - start));
                start = i + 1;
            }
        mem.resize(3, "SM");
    }
    auto in = [&](const std::string& name) { return name == "ME" ? std::string("0") : used; };
    if (c.cmd.op == AtOp::Read) {
        c.info("+CPMS: \"" + mem[0] + "\"," + in(mem[0]) + "," + cap + ",\"" + mem[1] + "\"," +
               in(mem[1]) + "," + cap + ",\"" + mem[2] + "\"," + in(mem[2]) + "," + cap);
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Set || c.argc() < 1 || c.argc() > 3)
        return Result::cms(cms::kInvalidTextParam);
    for (size_t i = 0; i < c.argc(); i++)
        if (c.arg(i) != "SM" && c.arg(i) != "ME") return Result::cms(cms::kInvalidTextParam);
    for (size_t i = 0; i < c.argc(); i++) mem[i] = c.arg(i);
    c.m.state().set("sms.memories", mem[0] + "," + mem[1] + "," + mem[2]);
    c.info("+CPMS: " + in(mem[0]) + "," + cap + "," + in(mem[1]) + "," + cap + "," + in(mem[2]) +
           "," + cap);
    return Result::ok();
}

Result cmd_csca(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            return Result::ok();
        case AtOp::Read: {
            std::string sca = c.m.state().get("sms.smsc");
            c.info("+CSCA: \"" + c.m.to_te(c.ch, sca) + "\"," +
                   (!sca.empty() && sca[0] == '+' ? "145" : "129"));
            return Result::ok();
        }
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            std::string sca;
            long tosca = 0;
            if (!c.has(0) || c.argc() > 2 || !c.m.from_te(c.ch, c.arg(0), sca) ||
                (c.has(1) && !c.int_arg(1, 0, 255, tosca)) || !c.m.state().set("sms.smsc", sca))
                return Result::cms(cms::kInvalidTextParam);
            return Result::ok();
        }
    }
    return Result::error();
}

Result cmd_cnmi(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CNMI: (0-3),(0-3),(0,2),(0-2),(0,1)");
            return Result::ok();
        case AtOp::Read: {
            StateStore& st = c.m.state();
            c.info("+CNMI: " + st.get("cnmi.mode") + "," + st.get("cnmi.mt") + "," +
                   st.get("cnmi.bm") + "," + st.get("cnmi.ds") + "," + st.get("cnmi.bfr"));
            return Result::ok();
        }
        case AtOp::Exec:
            return Result::ok();
        case AtOp::Set: {
            // <mode>[,<mt>[,<bm>[,<ds>[,<bfr>]]]]: fields left out keep their values
            static const char* const kKeys[] = {"cnmi.mode", "cnmi.mt", "cnmi.bm", "cnmi.ds",
                                                "cnmi.bfr"};
            static const long kMax[] = {3, 3, 2, 2, 1};
            long v[5];
            if (!c.has(0) || c.argc() > 5) return Result::cms(cms::kInvalidTextParam);
            for (size_t i = 0; i < 5; i++) {
                v[i] = c.m.state().get_int(kKeys[i]);
                if (c.has(i) && (!c.int_arg(i, 0, kMax[i], v[i]) || (i == 2 && v[i] == 1)))
                    return Result::cms(cms::kInvalidTextParam);
            }
            for (size_t i = 0; i < 5; i++) c.m.state().set_int(kKeys[i], v[i]);
            return Result::ok();
        }
    }
    return Result::error();
}

// +CNMA acknowledges a +CMT; PDU mode also takes <n> 0-2 (without a PDU here).
Result cmd_cnma(Ctx& c) {
    bool text = text_mode(c);
    switch (c.cmd.op) {
        case AtOp::Test:
            if (!text) c.info("+CNMA: (0-2)");
            return Result::ok();
        case AtOp::Exec:
            return Result::ok();
        case AtOp::Read:
            return Result::error();
        case AtOp::Set: {
            long n = 0;
            if (text) return Result::cms(cms::kInvalidTextParam);
            if (c.argc() != 1 || !c.int_arg(0, 0, 2, n)) return Result::cms(cms::kInvalidPduParam);
            return Result::ok();
        }
    }
    return Result::error();
}

// The vendor's SMS service state, from sms.ready.
Result cmd_smsready(Ctx& c) {
    if (c.cmd.op != AtOp::Read) return Result::error();
    c.info("+SMSREADY: " + c.m.state().get("sms.ready"));
    return Result::ok();
}

// A +CSCB list: numbers and ranges ("0,50-60"), or empty.
bool cb_list(const std::string& v) {
    for (char ch : v)
        if (!std::isdigit(static_cast<unsigned char>(ch)) && ch != ',' && ch != '-') return false;
    return v.size() <= 512;
}

// A vendor setting kept in a state key: set form only, the values as typed.
Result vendor_setting(Ctx& c, const char* key, size_t fields, long max) {
    if (c.cmd.op != AtOp::Set || c.argc() != fields) return Result::cme(cme::kInvalidParam);
    std::string v;
    for (size_t i = 0; i < fields; ++i) {
        long n = 0;
        if (!c.int_arg(i, 0, max, n)) return Result::cme(cme::kInvalidParam);
        v += (i ? "," : "") + std::to_string(n);
    }
    c.m.state().set(key, v);
    return Result::ok();
}

// AT+SPSMSFULL=<0-1>: the host's store is full (1) or has room again.
Result cmd_spsmsfull(Ctx& c) {
    return vendor_setting(c, "sms.full", 1, 1);
}
// AT+CASIMS=<0-1>.
Result cmd_casims(Ctx& c) {
    return vendor_setting(c, "casims", 1, 1);
}
// AT+SPPWS=<etws>,<etws>,<test>,<cmas>: the public-warning switches.
Result cmd_sppws(Ctx& c) {
    return vendor_setting(c, "sppws", 4, 2);
}

// AT+PSISMSC="<address>": the IMS service centre; the read form shows it.
Result cmd_psismsc(Ctx& c) {
    if (c.cmd.op == AtOp::Read) {
        c.info("+PSISMSC: \"" + c.m.state().get("ims.smsc") + "\"");
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Set || c.argc() != 1 || !c.cmd.args[0].quoted ||
        !c.m.state().set("ims.smsc", c.arg(0)))
        return Result::cme(cme::kInvalidParam);
    return Result::ok();
}

// Cell broadcast: the settings as typed; the read form has no blank after the
// colon, as the module's modem writes it.
Result cmd_cscb(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CSCB: (0,1)");
            return Result::ok();
        case AtOp::Read:
            c.info("+CSCB:" + c.m.cscb);
            return Result::ok();
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            long mode = 0;
            if (!c.int_arg(0, 0, 1, mode) || c.argc() > 3 || (c.has(1) && !cb_list(c.arg(1))) ||
                (c.has(2) && !cb_list(c.arg(2))))
                return Result::cms(cms::kInvalidTextParam);
            // the mode alone keeps the lists
            std::string kept = c.m.cscb.substr(c.m.cscb.find(','));
            c.m.cscb = std::to_string(mode) +
                       (c.argc() == 1 ? kept : ",\"" + c.arg(1) + "\",\"" + c.arg(2) + "\"");
            return Result::ok();
        }
    }
    return Result::error();
}

const CommandRow kRows[] = {
    {"+CMGF", cmd_cmgf},           {"+CMGS", cmd_cmgs},     {"+CMGR", cmd_cmgr},
    {"+CMGL", cmd_cmgl},           {"+CMGD", cmd_cmgd},     {"+CPMS", cmd_cpms},
    {"+CSCA", cmd_csca},           {"+CNMI", cmd_cnmi},     {"+CNMA", cmd_cnma},
    {"+SMSREADY", cmd_smsready},   {"+CSCB", cmd_cscb},     {"+CMGW", cmd_cmgw},
    {"+SPSMSFULL", cmd_spsmsfull}, {"+CASIMS", cmd_casims}, {"+SPPWS", cmd_sppws},
    {"+PSISMSC", cmd_psismsc},     {"+CSDH", cmd_csdh},
};

}  // namespace

CommandTable sms_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

int Modem::deliver_sms(const std::string& from, const std::string& text) {
    char scts[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(scts, sizeof scts, "%y/%m/%d,%H:%M:%S+00", &tm);
    sms_concat_ref = (sms_concat_ref + 1) % 256;
    auto parts = sms_deliver_parts(from, text, scts, sms_concat_ref);
    long mt = state().get_int("cnmi.mt");
    if (mt == 2) {
        // Each channel gets the message in its own +CMGF format (27.005 3.4.1):
        // the PDU with its length, or the sender, time stamp and text in the
        // channel's character set.
        const std::string oa = from, sent_at = scts;
        for (const auto& p : parts) {
            const std::string pdu = p.pdu, part_text = p.text;
            urc_each([this, oa, sent_at, pdu, part_text](int ch) {
                if (state().get_int(std::string(channel_name(ch)) + ".cmgf") == 1)
                    return "+CMT: \"" + to_te(ch, oa) + "\",,\"" + sent_at + "\"" +
                           (show_header(*this, ch)
                                ? "," + type_of(oa) + ",4,0,0,\"\",129," + text_length(part_text)
                                : std::string()) +
                           "\r\n" + to_te(ch, part_text);
                return "+CMT: ," + std::to_string(tpdu_length(pdu)) + "\r\n" + pdu;
            });
        }
        return 0;
    }
    // A long message needs a place for every part.
    long cap = state().get_int("sms.capacity", 20);
    if (static_cast<long>(sms.size() + parts.size()) > cap) return -1;
    int first = -1;
    for (auto& p : parts) {
        SmsMessage msg;
        msg.stat = 0;
        msg.address = from;
        msg.scts = scts;
        msg.pdu = std::move(p.pdu);
        msg.text = std::move(p.text);
        int index = store_sms(std::move(msg));
        if (first < 0) first = index;
        if (mt == 1) urc("+CMTI: \"SM\"," + std::to_string(index));
    }
    return first;
}

}  // namespace modemsim

namespace modemsim {

// The body of an AT+CMGW: PDU mode checks the hex and its TPDU length.
Result Modem::write_entry(int ch, const std::string& body, std::vector<std::string>& lines) {
    ChannelState& c = chans_[ch];
    SmsMessage msg;
    msg.stat = c.entry_write;
    if (c.entry_pdu) {
        bool hex = !body.empty() && body.size() % 2 == 0 &&
                   body.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
        if (!hex || tpdu_length(body) != c.entry_length) return Result::cms(cms::kInvalidPduParam);
        msg.pdu = body;
    } else {
        std::string text;
        if (!from_te(ch, body, text) || text.size() > 160)
            return Result::cms(cms::kInvalidTextParam);
        msg.address = c.entry_dest;
        msg.text = text;
    }
    int index = store_sms(msg);
    if (index < 0) return Result::cms(cms::kMemoryFull);
    lines.push_back("+CMGW: " + std::to_string(index));
    return Result::ok();
}

}  // namespace modemsim
