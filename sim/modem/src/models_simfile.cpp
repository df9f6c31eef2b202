// The card's files and applications as the radio library reaches them: a few
// EFs with their TS 102 221 FCP templates (+CRSM, and the ISIM's files through
// +CRLA), APDUs on the basic channel (+CSIM) and on logical channels (+SPCCHO,
// +CGLA, +CCHC) with a proactive command queued behind SW 91xx, the answer to
// reset, authentication (^MBAU), the ISIM (+ISIM) and the IMS identity
// commands, and the modem's SIM lock (+SPSMPN, +SPSLDUM, +SPSMNW).
#include <glib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "modem.h"

namespace modemsim {
namespace {

// SW1 SW2 of TS 102 221 10.2.1.
constexpr int kSwOk1 = 144, kSwOk2 = 0;
constexpr int kMaxChannels = 3;

enum Structure { kTransparent = 1, kLinearFixed = 2, kCyclic = 6 };

struct CardFile {
    int id;
    Structure structure;
    int record_length;  // transparent: 0
    int records;
    bool isim;            // reached through +CRLA
    const char* content;  // hex of every record in turn, or the whole file
};

// "Kestrel" in the SPN's default alphabet; an MSISDN record of +10000000017;
// an ACM of three records; the ISIM's IMPI, domain and IMPU.
const CardFile kFiles[] = {
    {28486, kTransparent, 0, 0, false, "004B65737472656CFFFFFFFFFFFFFFFFFF"},
    {28480, kLinearFixed, 28, 2, false,
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFF07910100000000F1FFFFFFFFFFFF"
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
    {28473, kCyclic, 3, 3, false, "000010000020000030"},
    {28418, kTransparent, 0, 0, true, "80146B657374656C40696D732E6B657374656C2E6E6574"},
    {28419, kTransparent, 0, 0, true, "800F696D732E6B657374656C2E6E6574"},
    {28420, kLinearFixed, 32, 1, true,
     "801A7369703A6B657374656C40696D732E6B657374656C2E6E6574FFFFFFFF"},
};

std::string hex2(int v) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// The service table: the first byte from the state, the rest zero.
std::string service_table(Modem& m) {
    return m.state().get(m.state().get_int("sim.usim") == 1 ? "card.ust" : "card.sst") + "000000";
}

// TS 102 221 11.1.1.3: FCP template 62 with descriptor 82, identifier 83,
// life cycle 8A, security 8B, size 80 and SFI 88.
std::string fcp_of(int id, Structure s, int record_length, int records, int size) {
    std::string desc = s == kTransparent ? "820241"
                                           "21"
                                         : "8205" + hex2(s == kLinearFixed ? 0x42 : 0x46) + "2100" +
                                               hex2(record_length) + hex2(records);
    std::string body = desc + "8302" + hex2(id >> 8) + hex2(id) + "8A01058B036F0601" + "8002" +
                       hex2(size >> 8) + hex2(size) + "880100";
    return "62" + hex2(static_cast<int>(body.size() / 2)) + body;
}

// TS 51.011 9.2.1: the GET RESPONSE of an EF on a SIM.
std::string sim_response_of(int id, Structure s, int record_length, int size) {
    int structure = s == kTransparent ? 0 : s == kLinearFixed ? 1 : 3;
    return "0000" + hex2(size >> 8) + hex2(size) + hex2(id >> 8) + hex2(id) + "04" + "00" +
           "FFFFFF" + "01" + "02" + hex2(structure) + hex2(record_length);
}

bool is_hex(const std::string& s) {
    if (s.size() % 2) return false;
    for (char c : s)
        if (!g_ascii_isxdigit(c)) return false;
    return true;
}

// One file command; false when the file is not on this card.
bool answer_file(Modem& m, bool isim, long command, long id, long p1, long p2, long p3,
                 std::string& line) {
    std::string content;
    const CardFile* f = nullptr;
    for (const auto& k : kFiles)
        if (k.id == id && k.isim == isim) f = &k;
    if (f == nullptr && !isim && id == 28472) {
        static const CardFile kServiceTable = {28472, kTransparent, 0, 0, false, ""};
        f = &kServiceTable;
        content = service_table(m);
    }
    if (f == nullptr) return false;
    if (content.empty()) content = f->content;
    int size = static_cast<int>(content.size() / 2);
    std::string ok = std::to_string(kSwOk1) + "," + std::to_string(kSwOk2);
    if (command == 192) {
        bool usim = isim || m.state().get_int("sim.usim") == 1;
        std::string r = usim ? fcp_of(f->id, f->structure, f->record_length, f->records, size)
                             : sim_response_of(f->id, f->structure, f->record_length, size);
        line = ok + "," + r;
        return true;
    }
    if (command == 176 && f->structure == kTransparent) {
        long offset = p1 * 256 + p2;
        long length = p3 == 0 ? size - offset : p3;
        if (offset + length > size || length < 0) {
            line = "107,0";  // 6B00: wrong offset
            return true;
        }
        line = ok + "," + content.substr(offset * 2, length * 2);
        return true;
    }
    if (command == 178 && f->structure != kTransparent) {
        if (p1 < 1 || p1 > f->records || p2 != 4) {
            line = "106,131";  // 6A83: record not found
            return true;
        }
        long length = p3 == 0 ? f->record_length : p3;
        if (length > f->record_length) length = f->record_length;
        line = ok + "," + content.substr((p1 - 1) * f->record_length * 2, length * 2);
        return true;
    }
    line = "105,134";  // 6986: command not allowed for this structure
    return true;
}

std::vector<int> open_channels(Modem& m) {
    std::vector<int> out;
    for (char c : m.state().get("card.channels"))
        if (c >= '1' && c <= '9') out.push_back(c - '0');
    return out;
}

void set_open_channels(Modem& m, const std::vector<int>& ids) {
    std::string s;
    for (int id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
    m.state().set("card.channels", s);
}

bool channel_open(Modem& m, long id) {
    for (int c : open_channels(m))
        if (c == id) return true;
    return false;
}

// One APDU's answer as hex with its status words: a FETCH hands out the
// queued proactive command, a TERMINAL RESPONSE ends the session, anything
// else reports the queued command with 91xx.
std::string apdu_answer(Modem& m, const std::string& apdu) {
    StateStore& st = m.state();
    std::string pending = st.get("card.proactive");
    int ins = static_cast<int>(std::stoul(apdu.substr(2, 2), nullptr, 16));
    if (ins == 0x12) {
        if (pending.empty()) return "6F00";
        st.set("card.proactive", "");
        return pending + "9000";
    }
    if (ins == 0x14)
        return pending.empty() ? "9000" : "91" + hex2(static_cast<int>(pending.size() / 2));
    if (!pending.empty()) return "91" + hex2(static_cast<int>(pending.size() / 2));
    return st.get("card.apdu_data") + "9000";
}

// AT+CSIM=<length>,"<apdu>" and AT+CGLA=<channel>,<length>,"<apdu>" (CME 21
// for a channel not open): the APDU's answer with its length.
Result transmit_apdu(Ctx& c, bool logical) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    size_t at = logical ? 1 : 0;
    long id = 0, len = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != at + 2 || (logical && !c.int_arg(0, 0, 19, id)) ||
        !c.int_arg(at, 8, 520, len))
        return Result::cme(cme::kInvalidParam);
    std::string apdu = c.arg(at + 1);
    if (!is_hex(apdu) || static_cast<long>(apdu.size()) != len)
        return Result::cme(cme::kInvalidParam);
    Result r;
    if (c.m.sim_error(r)) return r;
    if (logical && !channel_open(c.m, id)) return Result::cme(cme::kInvalidIndex);
    std::string a = apdu_answer(c.m, apdu);
    c.info(std::string(logical ? "+CGLA: " : "+CSIM: ") + std::to_string(a.size()) + ",\"" + a +
           "\"");
    return Result::ok();
}

Result cmd_csim(Ctx& c) {
    return transmit_apdu(c, false);
}

Result cmd_cgla(Ctx& c) {
    return transmit_apdu(c, true);
}

// AT+SPCCHO="<aid>" answers the channel id alone; AT+SPCCHO="<aid>,0xFF, <p2>"
// adds the status words and the select response. CME 20 when all are open.
Result cmd_spccho(Ctx& c) {
    if (c.cmd.op != AtOp::Set || c.argc() != 1) return Result::cme(cme::kInvalidParam);
    std::string text = c.arg(0);
    bool with_p2 = text.find(',') != std::string::npos;
    std::string aid = text.substr(0, text.find(','));
    if (aid.empty() || !is_hex(aid)) return Result::cme(cme::kInvalidParam);
    if (with_p2 && text.find(",0xFF, ") == std::string::npos)
        return Result::cme(cme::kInvalidParam);
    Result r;
    if (c.m.sim_error(r)) return r;
    if (aid.size() > 32) return Result::cme(22);  // no such application
    std::vector<int> ids = open_channels(c.m);
    int id = 0;
    for (int k = 1; k <= kMaxChannels && id == 0; ++k) {
        bool used = false;
        for (int o : ids) used = used || o == k;
        if (!used) id = k;
    }
    if (id == 0) return Result::cme(cme::kMemoryFull);
    ids.push_back(id);
    set_open_channels(c.m, ids);
    if (with_p2)
        c.info("+SPCCHO: " + std::to_string(id) + ",\"9000\",\"" +
               c.m.state().get("card.select_response") + "\"");
    else
        c.info("+SPCCHO: " + std::to_string(id));
    return Result::ok();
}

Result cmd_cchc(Ctx& c) {
    long id = 0;
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 0, 19, id)) return Result::cme(cme::kInvalidParam);
    std::vector<int> ids = open_channels(c.m), left;
    for (int o : ids)
        if (o != id) left.push_back(o);
    if (left.size() == ids.size()) return Result::cme(cme::kInvalidIndex);
    set_open_channels(c.m, left);
    return Result::ok();
}

Result cmd_spatr(Ctx& c) {
    if (c.cmd.op != AtOp::Read) return Result::error();
    Result r;
    if (c.m.sim_error(r)) return r;
    c.info("+SPATR: " + c.m.state().get("card.atr"));
    return Result::ok();
}

// AT^MBAU="<rand>"[,"<autn>"]: AKA answers RES, CK, IK (status 0) or AUTS
// (status 3, `card.aka_status`); GSM answers Kc then SRES.
Result cmd_mbau(Ctx& c) {
    if (c.cmd.op != AtOp::Set || c.argc() < 1 || c.argc() > 2)
        return Result::cme(cme::kInvalidParam);
    std::string rand = c.arg(0);
    if (rand.size() != 32 || !is_hex(rand)) return Result::cme(cme::kInvalidParam);
    Result r;
    if (c.m.sim_error(r)) return r;
    if (c.argc() == 1) {
        c.info("^MBAU: 0,\"" + rand.substr(8, 16) + "\",\"" + rand.substr(0, 8) + "\"");
        return Result::ok();
    }
    std::string autn = c.arg(1);
    if (autn.size() != 32 || !is_hex(autn)) return Result::cme(cme::kInvalidParam);
    if (c.m.state().get_int("card.aka_status") == 3) {
        c.info("^MBAU: 3,\"" + autn.substr(0, 28) + "\"");
        return Result::ok();
    }
    c.info("^MBAU: 0,\"" + rand.substr(0, 16) + "\",\"" + autn + "\",\"" + rand + "\"");
    return Result::ok();
}

// AT+ISIM=1: "+ISIM: 1,<session>" with an ISIM application, "+ISIM: 0" without.
Result cmd_isim(Ctx& c) {
    long v = 0;
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 1, 1, v)) return Result::cme(cme::kInvalidParam);
    Result r;
    if (c.m.sim_error(r)) return r;
    if (c.m.state().get_int("card.isim") == 1)
        c.info("+ISIM: 1," + c.m.state().get("card.isim_session"));
    else
        c.info("+ISIM: 0");
    return Result::ok();
}

// AT+CRLA=<session>,<command>,<fileid>,<p1>,<p2>,<p3>[,<data>[,<path>]].
Result cmd_crla(Ctx& c) {
    if (c.cmd.op == AtOp::Test) return Result::ok();
    long session = 0, command = 0, id = 0, p[3] = {0, 0, 0};
    if (c.cmd.op != AtOp::Set || c.argc() < 6 || !c.int_arg(0, 0, 19, session) ||
        !c.int_arg(1, 0, 255, command) || !c.int_arg(2, 0, 65535, id))
        return Result::cme(cme::kInvalidParam);
    for (int i = 0; i < 3; ++i)
        if (!c.int_arg(3 + i, 0, 255, p[i])) return Result::cme(cme::kInvalidParam);
    Result r;
    if (c.m.sim_error(r)) return r;
    if (c.m.state().get_int("card.isim") != 1 ||
        session != c.m.state().get_int("card.isim_session"))
        return Result::cme(cme::kInvalidIndex);
    std::string line;
    if (!answer_file(c.m, true, command, id, p[0], p[1], p[2], line)) line = "106,130";
    c.info("+CRLA: " + line);
    return Result::ok();
}

// The IMS identities and switches: taken and kept as the last value.
Result cmd_ims_setting(Ctx& c) {
    if (c.cmd.op != AtOp::Set || !c.has(0)) return Result::cme(cme::kInvalidParam);
    if (c.cmd.name == "+IMSEN") {
        long v = 0;
        if (!c.int_arg(0, 0, 1, v)) return Result::cme(cme::kInvalidParam);
        c.m.state().set_int("ims.enabled", v);
    }
    return Result::ok();
}

Result cmd_spdisablesim(Ctx& c) {
    long v = 0;
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 0, 1, v)) return Result::cme(cme::kInvalidParam);
    return Result::ok();
}

// AT+SPSMPN=<lock>,<type>: `simlock.spsmpn` (max, type, tries used).
Result cmd_spsmpn(Ctx& c) {
    long lock = 0, type = 0;
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 1, 5, lock) || !c.int_arg(1, 0, 9, type))
        return Result::cme(cme::kInvalidParam);
    c.info("+SPSMPN: " + c.m.state().get("simlock.spsmpn"));
    return Result::ok();
}

Result cmd_spsldum(Ctx& c) {
    if (c.cmd.op != AtOp::Read) return Result::error();
    c.info("+SPSLDUM: " + c.m.state().get("simlock.dump"));
    return Result::ok();
}

// AT+SPSMNW=<kind>,"<password>",1: the white list of `simlock.whitelist`
// (its kind and count first); a wrong password is CME 16.
Result cmd_spsmnw(Ctx& c) {
    long kind = 0, one = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 3 || !c.int_arg(0, 1, 5, kind) ||
        !c.int_arg(2, 1, 1, one))
        return Result::cme(cme::kInvalidParam);
    if (c.arg(1) != c.m.state().get("simlock.wl_password")) return Result::cme(cme::kWrongPassword);
    c.info("+SPSMNW: " + c.m.state().get("simlock.whitelist"));
    return Result::ok();
}

// The toolkit's terminal responses and envelopes: taken when they are hex.
Result cmd_spusat_data(Ctx& c) {
    if (c.cmd.op != AtOp::Set || c.argc() != 1 || c.arg(0).empty() || !is_hex(c.arg(0)))
        return Result::cme(cme::kInvalidParam);
    Result r;
    if (c.m.sim_error(r)) return r;
    return Result::ok();
}

Result cmd_spusatprofile(Ctx& c) {
    if (c.cmd.op != AtOp::Read) return Result::error();
    c.info("+SPUSATPROFILE: \"" + c.m.state().get("stk.profile") + "\"");
    return Result::ok();
}

Result cmd_spusatcallsetup(Ctx& c) {
    long v = 0;
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 0, 1, v)) return Result::cme(cme::kInvalidParam);
    return Result::ok();
}

const CommandRow kRows[] = {
    {"+SPUSATTERMINAL", cmd_spusat_data},
    {"+SPUSATENVECMD", cmd_spusat_data},
    {"+SPUSATPROFILE", cmd_spusatprofile},
    {"+SPUSATCALLSETUP", cmd_spusatcallsetup},
    {"+CSIM", cmd_csim},
    {"+CGLA", cmd_cgla},
    {"+SPCCHO", cmd_spccho},
    {"+CCHC", cmd_cchc},
    {"+SPATR", cmd_spatr},
    {"^MBAU", cmd_mbau},
    {"+ISIM", cmd_isim},
    {"+CRLA", cmd_crla},
    {"+IMSEN", cmd_ims_setting},
    {"+IMSCOUNTCFG", cmd_ims_setting},
    {"+IMPU", cmd_ims_setting},
    {"+IMPI", cmd_ims_setting},
    {"+DOMAIN", cmd_ims_setting},
    {"+XCAPRTURI", cmd_ims_setting},
    {"+BSF", cmd_ims_setting},
    {"+INSTANCEID", cmd_ims_setting},
    {"+CONFURI", cmd_ims_setting},
    {"+SPDISABLESIM", cmd_spdisablesim},
    {"+SPSMPN", cmd_spsmpn},
    {"+SPSLDUM", cmd_spsldum},
    {"+SPSMNW", cmd_spsmnw},
};

}  // namespace

bool card_file_answer(Modem& m, long command, long file_id, long p1, long p2, long p3,
                      std::string& line) {
    return answer_file(m, false, command, file_id, p1, p2, p3, line);
}

CommandTable simfile_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

}  // namespace modemsim
