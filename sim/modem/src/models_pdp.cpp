// PDP contexts: +CGDCONT, +CGACT, +CGPADDR, +CGEREP, +CGPIAF, +CGATT, their
// authentication (+CGAUTH, +CGPCO), secondary contexts (+CGDSCONT), EPS QoS
// (+CGEQOS), minimum QoS (+CGQMIN), the dynamic parameters (+CGCONTRDP) and
// the initial attach APN.
//
// A context is a PdpContext in Modem::pdp. A command that configures more of a
// context (authentication, protocol options, dynamic parameters) adds its fields
// to PdpContext and one row below; activation and release stay here.
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "modem.h"

extern char** environ;

namespace modemsim {
namespace {

constexpr long kMaxCid = 16;

bool valid_type(const std::string& t) {
    return t == "IP" || t == "IPV6" || t == "IPV4V6";
}

std::string ipv4_address(int cid) {
    return "10.0.0." + std::to_string(cid + 1);
}

// The bytes of the IPv6 address every context of ours gets: 2001:db8:0:<cid>::2.
std::array<unsigned, 16> ipv6_bytes(int cid) {
    return {0x20,
            0x01,
            0x0d,
            0xb8,
            0,
            0,
            static_cast<unsigned>(cid >> 8),
            static_cast<unsigned>(cid & 0xff),
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            2};
}

// The radio library's four channels share one +CGPIAF setting; the hub's channel
// keeps its own.
bool colon_form(Modem& m, int ch) {
    return m.state().get_int(ch == kHub ? "cgpiaf.hub" : "cgpiaf") == 1;
}

// 2001:db8:0:<cid>::2 as 16 dotted octets (what a context stores).
std::string dotted_ipv6_address(int cid) {
    const std::array<unsigned, 16> bytes = ipv6_bytes(cid);
    std::string out;
    for (int i = 0; i < 16; i++) out += (i ? "." : "") + std::to_string(bytes[i]);
    return out;
}

// Eight colon groups of 16-bit words: "%X" (+CGPADDR) or "%04X" (+CGCONTRDP).
std::string colon_words(const std::array<unsigned, 16>& bytes, const char* form) {
    std::string out;
    char buf[8];
    for (int i = 0; i < 16; i += 2) {
        if (i) out += ':';
        std::snprintf(buf, sizeof buf, form, bytes[i] << 8 | bytes[i + 1]);
        out += buf;
    }
    return out;
}

// 2001:db8:0:<cid>::2, in the form +CGPIAF asks for on this channel.
std::string ipv6_address(Modem& m, int ch, int cid) {
    return colon_form(m, ch) ? colon_words(ipv6_bytes(cid), "%X") : dotted_ipv6_address(cid);
}

// The namespace fixture's hook (MODEMSIM_PDP_HOOK, an environment option only
// it gives): run at each context up and down with the context's addresses, so
// that the module's interface of the context exists as a real one.
void run_pdp_hook(const PdpContext& ctx, bool up) {
    const char* hook = std::getenv("MODEMSIM_PDP_HOOK");
    if (!hook || hook[0] != '/') return;
    const std::string cid = std::to_string(ctx.cid);
    const std::string v4 = ctx.type != "IPV6" ? ipv4_address(ctx.cid) : "-";
    const std::string v6 = ctx.type != "IP" ? colon_words(ipv6_bytes(ctx.cid), "%X") : "-";
    std::vector<char*> argv = {
        const_cast<char*>(hook),        const_cast<char*>(up ? "up" : "down"),
        const_cast<char*>(cid.c_str()), const_cast<char*>(v4.c_str()),
        const_cast<char*>(v6.c_str()),  nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, hook, nullptr, nullptr, argv.data(), environ) == 0)
        waitpid(pid, nullptr, 0);
}

std::string cgerep_key(int ch) {
    return ch == kHub ? "cgerep.mode.hub" : "cgerep.mode";
}

void activate(Modem& m, PdpContext& ctx) {
    ctx.active = true;
    ctx.addr4 = ctx.type != "IPV6" ? ipv4_address(ctx.cid) : "";
    ctx.addr6 = ctx.type != "IP" ? dotted_ipv6_address(ctx.cid) : "";
    run_pdp_hook(ctx, true);
    cgev_urc(m, "+CGEV: ME PDN ACT " + std::to_string(ctx.cid));
}

void take_down(PdpContext& ctx) {
    ctx.active = false;
    run_pdp_hook(ctx, false);
    ctx.addr4.clear();
    ctx.addr6.clear();
    ctx.ipv6_prefix.clear();
}

void deactivate(Modem& m, PdpContext& ctx) {
    take_down(ctx);
    cgev_urc(m, "+CGEV: ME PDN DEACT " + std::to_string(ctx.cid));
}

// Optional numeric field i: absent or empty keeps the value; else it must be
// a number in [lo, hi].
bool opt_int(Ctx& c, size_t i, long lo, long hi, int& value) {
    if (!c.has(i)) return true;
    long v = 0;
    if (!c.int_arg(i, lo, hi, v)) return false;
    value = static_cast<int>(v);
    return true;
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

Result cmd_cgdcont(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            for (const char* t : {"IP", "IPV6", "IPV4V6"})
                c.info("+CGDCONT: (1-" + std::to_string(kMaxCid) + "),\"" + t +
                       "\",,,(0-3),(0-4),(0,1),(0-4),(0-2),(0,1)");
            return Result::ok();
        case AtOp::Read:
            for (const auto& [cid, ctx] : c.m.pdp)
                c.info("+CGDCONT: " + std::to_string(cid) + "," + quoted(ctx.type) + "," +
                       quoted(ctx.apn) + "," + quoted(ctx.pdp_addr) + "," +
                       std::to_string(ctx.d_comp) + "," + std::to_string(ctx.h_comp) + "," +
                       std::to_string(ctx.ipv4_alloc) + "," + std::to_string(ctx.request_type));
            return Result::ok();
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            long cid = 0;
            if (c.argc() > 10 || !c.int_arg(0, 1, kMaxCid, cid))
                return Result::cme(cme::kInvalidParam);
            auto it = c.m.pdp.find(static_cast<int>(cid));
            if (c.argc() == 1) {
                // a cid alone removes the definition
                if (it != c.m.pdp.end()) {
                    if (it->second.active) return Result::cme(cme::kNotAllowed);
                    c.m.pdp.erase(it);
                }
                return Result::ok();
            }
            if (c.m.pdp_secondary.count(static_cast<int>(cid)))
                return Result::cme(cme::kNotAllowed);
            PdpContext next;
            next.cid = static_cast<int>(cid);
            next.type = c.arg(1);
            for (auto& ch : next.type)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (next.type.empty()) next.type = "IP";
            next.apn = c.arg(2);
            next.pdp_addr = c.arg(3);
            if (!valid_type(next.type) || next.apn.size() > 128 || next.pdp_addr.size() > 128 ||
                !opt_int(c, 4, 0, 3, next.d_comp) || !opt_int(c, 5, 0, 4, next.h_comp) ||
                !opt_int(c, 6, 0, 1, next.ipv4_alloc) || !opt_int(c, 7, 0, 4, next.request_type) ||
                !opt_int(c, 8, 0, 2, next.pcscf) || !opt_int(c, 9, 0, 1, next.im_cn))
                return Result::cme(cme::kInvalidParam);
            if (it != c.m.pdp.end() && it->second.active) return Result::cme(cme::kNotAllowed);
            c.m.pdp[next.cid] = next;
            return Result::ok();
        }
    }
    return Result::error();
}

// Read lines of +CGAUTH: "<user>","<password>",<cid>,<auth>, or the cid alone
// when it has no credentials and no authentication. +CGPCO always has five
// fields, 0,"<user>","<password>",<cid>,<auth>, empty texts where none are set.
void auth_read_lines(Ctx& c, const char* name, bool pco) {
    std::map<int, PdpAuth> shown;
    for (const auto& kv : c.m.pdp) shown[kv.first];
    for (const auto& kv : c.m.pdp_auth) shown[kv.first] = kv.second;
    for (const auto& [cid, a] : shown) {
        std::string prefix = std::string(name) + ": " + (pco ? "0," : "");
        if (!pco && a.user.empty() && a.password.empty() && a.auth == 0)
            c.info(prefix + std::to_string(cid));
        else
            c.info(prefix + quoted(a.user) + "," + quoted(a.password) + "," + std::to_string(cid) +
                   "," + std::to_string(a.auth));
    }
}

bool valid_credential(const std::string& s) {
    return s.size() <= 64;
}

// AT+CGAUTH=<cid>[,<auth>[,<user>[,<password>]]]; the cid alone clears it.
Result cmd_cgauth(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CGAUTH: (1-" + std::to_string(kMaxCid) + "),(0-3),64,64");
            return Result::ok();
        case AtOp::Read:
            auth_read_lines(c, "+CGAUTH", false);
            return Result::ok();
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            long cid = 0;
            if (c.argc() > 4 || !c.int_arg(0, 1, kMaxCid, cid))
                return Result::cme(cme::kInvalidParam);
            PdpAuth a;
            a.user = c.arg(2);
            a.password = c.arg(3);
            if (!opt_int(c, 1, 0, 3, a.auth) || !valid_credential(a.user) ||
                !valid_credential(a.password))
                return Result::cme(cme::kInvalidParam);
            if (c.argc() == 1)
                c.m.pdp_auth.erase(static_cast<int>(cid));
            else
                c.m.pdp_auth[static_cast<int>(cid)] = a;
            return Result::ok();
        }
    }
    return Result::error();
}

// The platform's protocol options: AT+CGPCO=0,"<user>","<password>",<cid>,<auth>.
Result cmd_cgpco(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CGPCO: (0),64,64,(1-" + std::to_string(kMaxCid) + "),(0-3)");
            return Result::ok();
        case AtOp::Read:
            auth_read_lines(c, "+CGPCO", true);
            return Result::ok();
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            long mode = 0, cid = 0, auth = 0;
            if (c.argc() != 5 || !c.int_arg(0, 0, 0, mode) || !c.int_arg(3, 1, kMaxCid, cid) ||
                !c.int_arg(4, 0, 3, auth) || !valid_credential(c.arg(1)) ||
                !valid_credential(c.arg(2)))
                return Result::cme(cme::kInvalidParam);
            PdpAuth& a = c.m.pdp_auth[static_cast<int>(cid)];
            a.user = c.arg(1);
            a.password = c.arg(2);
            a.auth = static_cast<int>(auth);
            return Result::ok();
        }
    }
    return Result::error();
}

// AT+CGDSCONT=<cid>,<p_cid>[,<d_comp>[,<h_comp>[,<IM_CN_Signalling_Flag_Ind>]]].
Result cmd_cgdscont(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test: {
            std::string primaries;
            for (const auto& kv : c.m.pdp)
                primaries += (primaries.empty() ? "" : ",") + std::to_string(kv.first);
            c.info("+CGDSCONT: (1-" + std::to_string(kMaxCid) + "),(" + primaries +
                   "),(0-3),(0-4),(0,1)");
            return Result::ok();
        }
        case AtOp::Read:
            for (const auto& [cid, sc] : c.m.pdp_secondary)
                c.info("+CGDSCONT: " + std::to_string(cid) + "," + std::to_string(sc.p_cid) + "," +
                       std::to_string(sc.d_comp) + "," + std::to_string(sc.h_comp) + "," +
                       std::to_string(sc.im_cn));
            return Result::ok();
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            long cid = 0, p_cid = 0;
            if (c.argc() > 5 || !c.int_arg(0, 1, kMaxCid, cid))
                return Result::cme(cme::kInvalidParam);
            if (c.argc() == 1) {
                c.m.pdp_secondary.erase(static_cast<int>(cid));
                return Result::ok();
            }
            PdpSecondary sc;
            if (!c.int_arg(1, 1, kMaxCid, p_cid) || p_cid == cid || !c.m.pdp.count(p_cid) ||
                c.m.pdp.count(cid) || !opt_int(c, 2, 0, 3, sc.d_comp) ||
                !opt_int(c, 3, 0, 4, sc.h_comp) || !opt_int(c, 4, 0, 1, sc.im_cn))
                return Result::cme(cme::kInvalidParam);
            sc.p_cid = static_cast<int>(p_cid);
            c.m.pdp_secondary[static_cast<int>(cid)] = sc;
            return Result::ok();
        }
    }
    return Result::error();
}

bool valid_qci(long q) {
    return (q >= 0 && q <= 9) || q == 65 || q == 66 || q == 69 || q == 70 || (q >= 128 && q <= 254);
}

// AT+CGEQOS=<cid>[,<QCI>[,<DL_GBR>,<UL_GBR>[,<DL_MBR>,<UL_MBR>]]] (kbit/s).
Result cmd_cgeqos(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info(
                "+CGEQOS: (1-" + std::to_string(kMaxCid) +
                "),(0-9,65,66,69,70,128-254),(0-10000000),(0-10000000),(0-10000000),(0-10000000)");
            return Result::ok();
        case AtOp::Read:
            for (const auto& [cid, q] : c.m.pdp_qos) {
                std::string line = "+CGEQOS: " + std::to_string(cid) + "," + std::to_string(q.qci);
                if (q.dl_gbr >= 0)
                    line += "," + std::to_string(q.dl_gbr) + "," + std::to_string(q.ul_gbr);
                if (q.dl_mbr >= 0)
                    line += "," + std::to_string(q.dl_mbr) + "," + std::to_string(q.ul_mbr);
                c.info(line);
            }
            return Result::ok();
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            long cid = 0, v = 0;
            if (c.argc() > 6 || c.argc() == 3 || c.argc() == 5 || !c.int_arg(0, 1, kMaxCid, cid))
                return Result::cme(cme::kInvalidParam);
            if (c.argc() == 1) {
                c.m.pdp_qos.erase(static_cast<int>(cid));
                return Result::ok();
            }
            PdpQos q;
            if (!c.int_arg(1, 0, 254, v) || !valid_qci(v)) return Result::cme(cme::kInvalidParam);
            q.qci = static_cast<int>(v);
            long* rates[4] = {&q.dl_gbr, &q.ul_gbr, &q.dl_mbr, &q.ul_mbr};
            for (size_t i = 2; i < c.argc(); i++)
                if (!c.int_arg(i, 0, 10000000, *rates[i - 2]))
                    return Result::cme(cme::kInvalidParam);
            c.m.pdp_qos[static_cast<int>(cid)] = q;
            return Result::ok();
        }
    }
    return Result::error();
}

Result cmd_cgact(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CGACT: (0,1)");
            return Result::ok();
        case AtOp::Read:
            for (const auto& [cid, ctx] : c.m.pdp)
                c.info("+CGACT: " + std::to_string(cid) + "," + (ctx.active ? "1" : "0"));
            return Result::ok();
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            long state = 0;
            if (!c.int_arg(0, 0, 1, state)) return Result::cme(cme::kInvalidParam);
            std::vector<int> cids;
            for (size_t i = 1; i < c.argc(); i++) {
                long cid = 0;
                if (!c.int_arg(i, 1, kMaxCid, cid) || !c.m.pdp.count(static_cast<int>(cid)))
                    return Result::cme(cme::kInvalidParam);
                cids.push_back(static_cast<int>(cid));
            }
            if (c.argc() <= 1)
                for (const auto& kv : c.m.pdp) cids.push_back(kv.first);
            if (state == 1) {
                Result r;
                if (c.m.sim_error(r)) return r;
                if (!c.m.ps_attached()) return Result::cme(cme::kNoNetwork);
            }
            for (int cid : cids) {
                PdpContext& ctx = c.m.pdp[cid];
                if (state == 1 && !ctx.active) activate(c.m, ctx);
                if (state == 0 && ctx.active) deactivate(c.m, ctx);
            }
            return Result::ok();
        }
    }
    return Result::error();
}

Result cmd_cgpaddr(Ctx& c) {
    if (c.cmd.op == AtOp::Test) {
        std::string list;
        for (const auto& kv : c.m.pdp) list += (list.empty() ? "" : ",") + std::to_string(kv.first);
        c.info("+CGPADDR: (" + list + ")");
        return Result::ok();
    }
    if (c.cmd.op == AtOp::Read) return Result::error();
    std::vector<int> cids;
    for (size_t i = 0; i < c.argc(); i++) {
        long cid = 0;
        if (!c.int_arg(i, 1, kMaxCid, cid)) return Result::cme(cme::kInvalidParam);
        cids.push_back(static_cast<int>(cid));
    }
    if (cids.empty())
        for (const auto& kv : c.m.pdp) cids.push_back(kv.first);
    for (int cid : cids) {
        auto it = c.m.pdp.find(cid);
        if (it == c.m.pdp.end()) continue;
        const PdpContext& ctx = it->second;
        std::string line = "+CGPADDR: " + std::to_string(cid);
        if (ctx.active) {
            if (!ctx.addr4.empty()) line += ",\"" + ctx.addr4 + "\"";
            if (!ctx.addr6.empty()) line += ",\"" + ipv6_address(c.m, c.ch, cid) + "\"";
        }
        c.info(line);
    }
    return Result::ok();
}

// Name servers and MTU that every active context gets.
constexpr const char* kDns4[2] = {"10.0.0.250", "10.0.0.251"};
constexpr const char* kDns6[2] = {"2001:db8::53", "2001:db8::54"};
constexpr int kMtu = 1500;
constexpr int kImsCid = 11;

// The address-and-mask field of an IPv6 line: 27.007's 32 dotted octets, or
// with +CGPIAF address format 1 the full colon-hex address, a blank and the mask.
std::string ipv6_address_and_mask(Modem& m, int ch, int cid) {
    std::array<unsigned, 16> mask{};
    for (int i = 0; i < 8; i++) mask[i] = 255;
    if (colon_form(m, ch))
        return colon_words(ipv6_bytes(cid), "%04X") + " " + colon_words(mask, "%04X");
    std::string out = dotted_ipv6_address(cid);
    for (unsigned b : mask) out += "." + std::to_string(b);
    return out;
}

// +CGCONTRDP[=<cid>]: one line per address family of every active context:
// cid,bearer,apn,addr.mask,gw,dns1,dns2,pcscf1,pcscf2,im_cn,lipa,0,mtu, the
// texts without quotes as the module's modem sends them (`cgcontrdp.quoted` 1
// quotes them). The module's modem puts one field more than 27.007 before the
// IPv4 MTU, which is the thirteenth field (the hub reads it there); IPv6 lines
// leave both out. `cgcontrdp.ipv6_first` puts a dual-stack context's IPv6 line
// first, `cgcontrdp.short` ends every line after field 8.
Result cmd_cgcontrdp(Ctx& c) {
    if (c.cmd.op == AtOp::Test) {
        std::string list;
        for (const auto& kv : c.m.pdp)
            if (kv.second.active) list += (list.empty() ? "" : ",") + std::to_string(kv.first);
        c.info("+CGCONTRDP: (" + list + ")");
        return Result::ok();
    }
    if (c.cmd.op == AtOp::Read) return Result::error();
    long only = 0;
    if (c.argc() > 1) return Result::cme(cme::kInvalidParam);
    if (c.has(0) && !c.int_arg(0, 1, kMaxCid, only)) return Result::cme(cme::kInvalidParam);
    if (only) {
        auto it = c.m.pdp.find(static_cast<int>(only));
        if (it == c.m.pdp.end() || !it->second.active) return Result::cme(cme::kInvalidParam);
    }
    const bool quote = c.m.state().get_int("cgcontrdp.quoted") == 1;
    const bool short_lines = c.m.state().get_int("cgcontrdp.short") == 1;
    auto text = [quote](const std::string& s) { return quote ? quoted(s) : s; };
    for (const auto& [cid, ctx] : c.m.pdp) {
        if (!ctx.active || (only && cid != only)) continue;
        std::string head = "+CGCONTRDP: " + std::to_string(cid) + "," + std::to_string(cid + 4) +
                           "," + text(ctx.apn);
        // the IMS context (cid 11) carries the network's P-CSCF
        std::string pcscf = cid == kImsCid ? c.m.state().get("pcscf.ims") : "";
        std::vector<std::string> lines;
        if (!ctx.addr4.empty())
            lines.push_back(head + "," + text(ctx.addr4 + ".255.255.255.0") + "," +
                            text("10.0.0.1") + "," + text(kDns4[0]) + "," + text(kDns4[1]) + "," +
                            text(pcscf) + "," + text("") +
                            (short_lines ? "" : ",0,0,0," + std::to_string(kMtu)));
        if (!ctx.addr6.empty())
            lines.push_back(head + "," + text(ipv6_address_and_mask(c.m, c.ch, cid)) + "," +
                            text("") + "," + text(kDns6[0]) + "," + text(kDns6[1]) + "," +
                            text("") + "," + text("") + (short_lines ? "" : ",0,0"));
        if (lines.size() == 2 && c.m.state().get_int("cgcontrdp.ipv6_first") == 1)
            std::swap(lines[0], lines[1]);
        for (const auto& l : lines) c.info(l);
    }
    return Result::ok();
}

// AT+CGQMIN=<cid>[,<precedence>,<delay>,<reliability>,<peak>,<mean>]; the cid
// alone removes the profile. The read form lists one line of six fields per
// profile.
Result cmd_cgqmin(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            for (const char* t : {"IP", "IPV6", "IPV4V6"})
                c.info(std::string("+CGQMIN: \"") + t + "\",(0-3),(0-4),(0-5),(0-9),(0-18,31)");
            return Result::ok();
        case AtOp::Read:
            for (const auto& [cid, q] : c.m.pdp_qmin)
                c.info("+CGQMIN: " + std::to_string(cid) + "," + q);
            return Result::ok();
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            long cid = 0;
            if ((c.argc() != 1 && c.argc() != 6) || !c.int_arg(0, 1, kMaxCid, cid))
                return Result::cme(cme::kInvalidParam);
            if (c.argc() == 1) {
                c.m.pdp_qmin.erase(static_cast<int>(cid));
                return Result::ok();
            }
            const long hi[6] = {0, 3, 4, 5, 9, 31};
            std::string q;
            for (size_t i = 1; i < 6; i++) {
                long v = 0;
                if (!c.int_arg(i, 0, hi[i], v)) return Result::cme(cme::kInvalidParam);
                q += (i > 1 ? "," : "") + std::to_string(v);
            }
            c.m.pdp_qmin[static_cast<int>(cid)] = q;
            return Result::ok();
        }
    }
    return Result::error();
}

}  // namespace

void cgev_urc(Modem& m, const std::string& text) {
    m.urc_each([&m, text](int ch) {
        return m.state().get_int(cgerep_key(ch)) >= 1 ? text : std::string();
    });
}

namespace {

Result cmd_cgerep(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CGEREP: (0-2),(0,1)");
            return Result::ok();
        case AtOp::Read:
            c.info("+CGEREP: " + c.m.state().get(cgerep_key(c.ch)) + ",0");
            return Result::ok();
        case AtOp::Exec:
            c.m.state().set_int(cgerep_key(c.ch), 0);
            return Result::ok();
        case AtOp::Set: {
            long mode = 0, bfr = 0;
            if (!c.int_arg(0, 0, 2, mode)) return Result::cme(cme::kInvalidParam);
            if (c.has(1) && !c.int_arg(1, 0, 1, bfr)) return Result::cme(cme::kInvalidParam);
            c.m.state().set_int(cgerep_key(c.ch), mode);
            return Result::ok();
        }
    }
    return Result::error();
}

Result cmd_cgpiaf(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CGPIAF: (0,1),(0,1),(0,1),(0,1)");
            return Result::ok();
        case AtOp::Read:
            c.info("+CGPIAF: " + std::string(colon_form(c.m, c.ch) ? "1" : "0") + ",0,0,0");
            return Result::ok();
        case AtOp::Exec:
            return Result::ok();
        case AtOp::Set: {
            long v = 0;
            if (!c.int_arg(0, 0, 1, v)) return Result::cme(cme::kInvalidParam);
            c.m.state().set_int(c.ch == kHub ? "cgpiaf.hub" : "cgpiaf", v);
            return Result::ok();
        }
    }
    return Result::error();
}

Result cmd_cgatt(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CGATT: (0,1)");
            return Result::ok();
        case AtOp::Read:
            c.info(std::string("+CGATT: ") + (c.m.ps_attached() ? "1" : "0"));
            return Result::ok();
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            long v = 0;
            if (!c.int_arg(0, 0, 1, v)) return Result::cme(cme::kInvalidParam);
            if (v == 1 && !c.m.ps_attached()) return Result::cme(cme::kNoNetwork);
            return Result::ok();
        }
    }
    return Result::error();
}

// AT+CGDATA=<L2P>,<cid>[, <fallback cid>]: activates a defined context and
// answers CONNECT; the fallback cid names the other context of a dual-PDP call.
Result cmd_cgdata(Ctx& c) {
    if (c.cmd.op == AtOp::Test) {
        c.info("+CGDATA: (\"M-ETHER\",\"PPP\")");
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Set) return Result::error();
    long cid = 0, fallback = 0;
    std::string l2p = c.arg(0);
    if (c.argc() < 2 || c.argc() > 3 || (l2p != "M-ETHER" && l2p != "PPP") ||
        !c.int_arg(1, 1, kMaxCid, cid) || !c.m.pdp.count(static_cast<int>(cid)) ||
        (c.has(2) &&
         (!c.int_arg(2, 1, kMaxCid, fallback) || !c.m.pdp.count(static_cast<int>(fallback)))))
        return Result::cme(cme::kInvalidParam);
    Result r;
    if (c.m.sim_error(r)) return r;
    if (!c.m.ps_attached()) return Result::cme(cme::kNoNetwork);
    PdpContext& ctx = c.m.pdp[static_cast<int>(cid)];
    if (!ctx.active) activate(c.m, ctx);
    c.info("^ORIG: " + std::to_string(cid) + ",2");
    return Result::final_text("CONNECT");
}

int ip_type_number(const std::string& type) {
    return type == "IPV6" ? 2 : type == "IPV4V6" ? 3 : 1;
}

// AT+SPIPCONTEXT?: every defined context as cid, state, "apn", type (1 IP,
// 2 IPV6, 3 IPV4V6).
Result cmd_spipcontext(Ctx& c) {
    if (c.cmd.op != AtOp::Read) return Result::error();
    for (const auto& [cid, ctx] : c.m.pdp)
        c.info("+SPIPCONTEXT: " + std::to_string(cid) + "," + (ctx.active ? "1" : "0") + "," +
               quoted(ctx.apn) + "," + std::to_string(ip_type_number(ctx.type)));
    return Result::ok();
}

// AT+SPIPV6PREFIX=<cid>,"<prefix>": the prefix the module found on its
// interface, for an active context.
Result cmd_spipv6prefix(Ctx& c) {
    if (c.cmd.op != AtOp::Set) return Result::error();
    long cid = 0;
    if (c.argc() != 2 || !c.int_arg(0, 1, kMaxCid, cid) || c.arg(1).empty() || c.arg(1).size() > 39)
        return Result::cme(cme::kInvalidParam);
    auto it = c.m.pdp.find(static_cast<int>(cid));
    if (it == c.m.pdp.end() || !it->second.active) return Result::cme(cme::kInvalidParam);
    it->second.ipv6_prefix = c.arg(1);
    return Result::ok();
}

// AT+SPACTFB?: the cause of the network's last fallback (52: single address
// bearers only), from `spactfb.cause`.
Result cmd_spactfb(Ctx& c) {
    if (c.cmd.op != AtOp::Read) return Result::error();
    c.info("+SPACTFB: " + c.m.state().get("spactfb.cause"));
    return Result::ok();
}

// AT+XCAPIP=<cid>,"<ipv4>,[<ipv6>]": the addresses the module uses for XCAP;
// the last one is kept in `xcapip`.
Result cmd_xcapip(Ctx& c) {
    long cid = 0;
    // read: "+XCAPIP: <cid>,<ipv4>,[<ipv6>]" as set, "+XCAPIP: 0" before that
    if (c.cmd.op == AtOp::Read) {
        std::string v = c.m.state().get("xcapip");
        c.info("+XCAPIP: " + (v.empty() ? std::string("0") : v));
        return Result::ok();
    }
    if (c.cmd.op != AtOp::Set || c.argc() != 2 || !c.int_arg(0, 1, kMaxCid, cid) ||
        c.arg(1).size() > 128 || c.arg(1).find(",[") == std::string::npos)
        return Result::cme(cme::kInvalidParam);
    c.m.state().set("xcapip", std::to_string(cid) + "," + c.arg(1));
    return Result::ok();
}

// A vendor switch that takes one number in [lo, hi] and keeps it in a state key.
Result number_setting(Ctx& c, const char* key, long lo, long hi) {
    long v = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 1 || !c.int_arg(0, lo, hi, v))
        return Result::cme(cme::kInvalidParam);
    c.m.state().set_int(key, v);
    return Result::ok();
}

Result cmd_spvoolte(Ctx& c) {
    return number_setting(c, "spvoolte", 0, 1);
}
Result cmd_speutran(Ctx& c) {
    return number_setting(c, "speutran", 0, 1);
}
Result cmd_clsspdt(Ctx& c) {
    return number_setting(c, "clsspdt", 0, 1);
}
Result cmd_spreportrau(Ctx& c) {
    return number_setting(c, "spreportrau", 0, 1);
}

// AT+SPREATTACH: detach and attach again, as for a new initial APN.
Result cmd_spreattach(Ctx& c) {
    if (c.cmd.op != AtOp::Exec) return Result::error();
    c.m.state().set_int("reattach.count", c.m.state().get_int("reattach.count") + 1);
    c.m.reattach();
    return Result::ok();
}

// AT+SGFD (fast dormancy) takes no arguments (AT+SPSWDATA is counted with the serving-cell models).
Result cmd_exec_only(Ctx& c) {
    return c.cmd.op == AtOp::Exec ? Result::ok() : Result::error();
}

// AT+SPSWITCHDATACARD=<sim>,<attach 0|1>: the data card, kept in `datacard`.
Result cmd_spswitchdatacard(Ctx& c) {
    long sim = 0, attach = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 2 || !c.int_arg(0, 0, 1, sim) ||
        !c.int_arg(1, 0, 1, attach))
        return Result::cme(cme::kInvalidParam);
    c.m.state().set("datacard", std::to_string(sim) + "," + std::to_string(attach));
    return Result::ok();
}

// AT+VOWIFIPCSCF=<address>: the Wi-Fi calling P-CSCF, kept in `vowifi.pcscf`.
Result cmd_vowifipcscf(Ctx& c) {
    if (c.cmd.op != AtOp::Set || c.argc() != 1 || c.arg(0).empty() || c.arg(0).size() > 64)
        return Result::cme(cme::kInvalidParam);
    c.m.state().set("vowifi.pcscf", c.arg(0));
    return Result::ok();
}

// AT+SPIMSREGADDR?: the addresses IMS registered with.
Result cmd_spimsregaddr(Ctx& c) {
    if (c.cmd.op != AtOp::Read) return Result::error();
    c.info("+SPIMSREGADDR: " + quoted(c.m.state().get("imsreg.addr4")) + "," +
           quoted(c.m.state().get("imsreg.addr6")));
    return Result::ok();
}

const CommandRow kRows[] = {
    {"+SPACTFB", cmd_spactfb},
    {"+XCAPIP", cmd_xcapip},
    {"+SPVOOLTE", cmd_spvoolte},
    {"+SPREATTACH", cmd_spreattach},
    {"+SGFD", cmd_exec_only},
    {"+SPSWITCHDATACARD", cmd_spswitchdatacard},
    {"+SPEUTRAN", cmd_speutran},
    {"+CLSSPDT", cmd_clsspdt},
    {"+SPREPORTRAU", cmd_spreportrau},
    {"+VOWIFIPCSCF", cmd_vowifipcscf},
    {"+SPIMSREGADDR", cmd_spimsregaddr},
    {"+CGDCONT", cmd_cgdcont},
    {"+CGACT", cmd_cgact},
    {"+CGPADDR", cmd_cgpaddr},
    {"+CGEREP", cmd_cgerep},
    {"+CGPIAF", cmd_cgpiaf},
    {"+CGATT", cmd_cgatt},
    {"+CGAUTH", cmd_cgauth},
    {"+CGPCO", cmd_cgpco},
    {"+CGDSCONT", cmd_cgdscont},
    {"+CGEQOS", cmd_cgeqos},
    {"+CGCONTRDP", cmd_cgcontrdp},
    {"+CGDATA", cmd_cgdata},
    {"+CGQMIN", cmd_cgqmin},
    {"+SPIPCONTEXT", cmd_spipcontext},
    {"+SPIPV6PREFIX", cmd_spipv6prefix},
};

}  // namespace

std::string pdp_set_active(Modem& m, int cid, bool on) {
    auto it = m.pdp.find(cid);
    if (it == m.pdp.end()) return "no such context";
    if (on && (!m.sim_ready() || !m.ps_attached())) return "not attached";
    if (on && !it->second.active) activate(m, it->second);
    if (!on && it->second.active) deactivate(m, it->second);
    m.flush_urcs();
    return {};
}

void pdp_report_end(Modem& m, int cid) {
    m.urc("^CEND: " + std::to_string(cid) + ",0," + m.state().get("pdp.cend") + ",2");
}

std::string pdp_network_drop(Modem& m, int cid) {
    auto it = m.pdp.find(cid);
    if (it == m.pdp.end()) return "no such context";
    if (!it->second.active) return "not active";
    take_down(it->second);
    cgev_urc(m, "+CGEV: NW PDN DEACT " + std::to_string(cid));
    pdp_report_end(m, cid);
    m.flush_urcs();
    return {};
}

void pdp_restart(Modem& m) {
    for (auto& [cid, ctx] : m.pdp)
        if (ctx.active) take_down(ctx);
}

int Modem::set_init_apn(const std::string& text) {
    long error = state().get_int("initapn.error");
    if (error != 0) return static_cast<int>(error);
    init_apn = text;
    // The initial attach APN is context 1's: "apn,user,password,protocol,auth" with
    // protocol 0 IP, 1 IPV6, 2 IPV4V6 and auth 0 CHAP, 1 PAP, 2 none.
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == ',') {
            f.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    if (f.size() == 5 && !f[0].empty()) {
        PdpContext& ctx = pdp[1];
        ctx.cid = 1;
        ctx.apn = f[0];
        ctx.type = f[3] == "1" ? "IPV6" : f[3] == "2" ? "IPV4V6" : "IP";
        PdpAuth& a = pdp_auth[1];
        a.user = f[1];
        a.password = f[2];
        a.auth = f[4] == "0" ? 2 : f[4] == "1" ? 1 : 0;
    }
    reattach();
    return 0;
}

void Modem::reattach() {
    if (!radio_on()) return;
    cgev_urc(*this, "+CGEV: NW DETACH");
    reattaching = true;
    if (reattach_timer) io().cancel_timer(reattach_timer);
    reattach_timer =
        io().add_timer(static_cast<int>(state().get_int("initapn.reattach_ms")), [this] {
            reattach_timer = 0;
            reattaching = false;
            settle();
        });
    settle();
}

CommandTable pdp_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

}  // namespace modemsim
