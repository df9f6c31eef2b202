// PDP contexts: +CGDCONT, +CGACT, +CGPADDR, +CGEREP, +CGPIAF, +CGATT, +CGCONTRDP.
//
// A context is a PdpContext in Modem::pdp. A command that configures more of a
// context (authentication, protocol options, dynamic parameters) adds its fields
// to PdpContext and one row below; activation and release stay here.
#include <cctype>
#include <cstdio>

#include "modem.h"

namespace modemsim {
namespace {

constexpr long kMaxCid = 16;

bool valid_type(const std::string& t) {
    return t == "IP" || t == "IPV6" || t == "IPV4V6";
}

std::string ipv4_address(int cid) {
    return "10.0.0." + std::to_string(cid + 1);
}

// 2001:db8:0:<cid>::2, in the form +CGPIAF asks for.
std::string ipv6_address(Modem& m, int cid) {
    const unsigned bytes[16] = {0x20,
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
    std::string out;
    char buf[8];
    if (m.state().get_int("cgpiaf") == 1) {
        for (int i = 0; i < 16; i += 2) {
            std::snprintf(buf, sizeof buf, "%s%X", i ? ":" : "", bytes[i] << 8 | bytes[i + 1]);
            out += buf;
        }
    } else {
        for (int i = 0; i < 16; i++) {
            std::snprintf(buf, sizeof buf, "%s%u", i ? "." : "", bytes[i]);
            out += buf;
        }
    }
    return out;
}

void activate(Modem& m, PdpContext& ctx) {
    ctx.active = true;
    ctx.addr4 = ctx.type != "IPV6" ? ipv4_address(ctx.cid) : "";
    ctx.addr6 = ctx.type != "IP" ? ipv6_address(m, ctx.cid) : "";
    if (m.state().get_int("cgerep.mode") >= 1)
        m.urc("+CGEV: ME PDN ACT " + std::to_string(ctx.cid));
}

void deactivate(Modem& m, PdpContext& ctx) {
    ctx.active = false;
    ctx.addr4.clear();
    ctx.addr6.clear();
    if (m.state().get_int("cgerep.mode") >= 1)
        m.urc("+CGEV: ME PDN DEACT " + std::to_string(ctx.cid));
}

Result cmd_cgdcont(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            for (const char* t : {"IP", "IPV6", "IPV4V6"})
                c.info("+CGDCONT: (1-" + std::to_string(kMaxCid) + "),\"" + t + "\",,,(0-2),(0-4)");
            return Result::ok();
        case AtOp::Read:
            for (const auto& [cid, ctx] : c.m.pdp)
                c.info("+CGDCONT: " + std::to_string(cid) + ",\"" + ctx.type + "\",\"" + ctx.apn +
                       "\",\"\",0,0");
            return Result::ok();
        case AtOp::Exec:
            return Result::error();
        case AtOp::Set: {
            long cid = 0;
            if (!c.int_arg(0, 1, kMaxCid, cid)) return Result::cme(cme::kInvalidParam);
            auto it = c.m.pdp.find(static_cast<int>(cid));
            if (c.argc() == 1) {
                // a cid alone removes the definition
                if (it != c.m.pdp.end()) {
                    if (it->second.active) return Result::cme(cme::kNotAllowed);
                    c.m.pdp.erase(it);
                }
                return Result::ok();
            }
            std::string type = c.arg(1);
            for (auto& ch : type)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (type.empty()) type = "IP";
            if (!valid_type(type)) return Result::cme(cme::kInvalidParam);
            if (it != c.m.pdp.end() && it->second.active) return Result::cme(cme::kNotAllowed);
            PdpContext& ctx = c.m.pdp[static_cast<int>(cid)];
            ctx.cid = static_cast<int>(cid);
            ctx.type = type;
            ctx.apn = c.arg(2);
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
            if (!ctx.addr6.empty()) line += ",\"" + ctx.addr6 + "\"";
        }
        c.info(line);
    }
    return Result::ok();
}

// Name servers and MTU that every active context gets.
constexpr const char* kDns4[2] = {"10.0.0.250", "10.0.0.251"};
constexpr const char* kDns6[2] = {"2001:db8::53", "2001:db8::54"};
constexpr int kMtu = 1500;

// The dotted form of an IPv6 text of ours ("2001:db8:0:<cid>::2") for the
// address-and-mask field, which 27.007 gives as 32 dotted octets.
std::string dotted_ipv6(int cid, bool with_mask) {
    const unsigned bytes[16] = {0x20,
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
    std::string out;
    for (int i = 0; i < 16; i++) out += (i ? "." : "") + std::to_string(bytes[i]);
    if (with_mask)
        for (int i = 0; i < 16; i++) out += std::string(".") + (i < 8 ? "255" : "0");
    return out;
}

// +CGCONTRDP[=<cid>]: one line per address family of every active context:
// cid,bearer,"apn","addr.mask","gw","dns1","dns2","pcscf1","pcscf2",im_cn,lipa,0,mtu.
// The module's modem puts one field more than 27.007 before the IPv4 MTU, which
// is the thirteenth field (the hub reads it there); IPv6 lines leave both out.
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
    for (const auto& [cid, ctx] : c.m.pdp) {
        if (!ctx.active || (only && cid != only)) continue;
        std::string head = "+CGCONTRDP: " + std::to_string(cid) + "," + std::to_string(cid + 4) +
                           ",\"" + ctx.apn + "\"";
        if (!ctx.addr4.empty())
            c.info(head + ",\"" + ctx.addr4 + ".255.255.255.0\",\"10.0.0.1\",\"" + kDns4[0] +
                   "\",\"" + kDns4[1] + "\",\"\",\"\",0,0,0," + std::to_string(kMtu));
        if (!ctx.addr6.empty())
            c.info(head + ",\"" + dotted_ipv6(cid, true) + "\",\"\",\"" + kDns6[0] + "\",\"" +
                   kDns6[1] + "\",\"\",\"\",0,0");
    }
    return Result::ok();
}

Result cmd_cgerep(Ctx& c) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info("+CGEREP: (0-2),(0,1)");
            return Result::ok();
        case AtOp::Read:
            c.info("+CGEREP: " + c.m.state().get("cgerep.mode") + ",0");
            return Result::ok();
        case AtOp::Exec:
            c.m.state().set_int("cgerep.mode", 0);
            return Result::ok();
        case AtOp::Set: {
            long mode = 0, bfr = 0;
            if (!c.int_arg(0, 0, 2, mode)) return Result::cme(cme::kInvalidParam);
            if (c.has(1) && !c.int_arg(1, 0, 1, bfr)) return Result::cme(cme::kInvalidParam);
            c.m.state().set_int("cgerep.mode", mode);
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
            c.info("+CGPIAF: " + c.m.state().get("cgpiaf") + ",0,0,0");
            return Result::ok();
        case AtOp::Exec:
            return Result::ok();
        case AtOp::Set: {
            long v = 0;
            if (!c.int_arg(0, 0, 1, v)) return Result::cme(cme::kInvalidParam);
            c.m.state().set_int("cgpiaf", v);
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

const CommandRow kRows[] = {
    {"+CGDCONT", cmd_cgdcont},     {"+CGACT", cmd_cgact},   {"+CGPADDR", cmd_cgpaddr},
    {"+CGEREP", cmd_cgerep},       {"+CGPIAF", cmd_cgpiaf}, {"+CGATT", cmd_cgatt},
    {"+CGCONTRDP", cmd_cgcontrdp},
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

CommandTable pdp_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

}  // namespace modemsim
