// QoS and traffic flow templates (+CGEQMIN, +CGQREQ, +CGEQREQ, +CGTFT, +CGTFTRDP)
// and the maker's settings commands (*FDY, +CALLBREAK, +PDPRETRY, +KZBWLIMIT, +KZMTUEN).
//
// The module's modem answers the QoS and TFT commands without a blank after the
// colon ("+CGEQREQ:1,2"); the hub rewrites that spacing, so the model keeps it.
#include <string>

#include "modem.h"

namespace modemsim {
namespace {

constexpr long kMaxCid = 16;

// The stored parameters of one of the per-context QoS tables, as typed.
Result qos_table(Ctx& c, const char* name, std::map<int, std::string>& table, const char* test) {
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info(std::string(name) + ":" + test);
            return Result::ok();
        case AtOp::Read:
            for (const auto& [cid, params] : table)
                c.info(std::string(name) + ":" + std::to_string(cid) + "," + params);
            return Result::ok();
        case AtOp::Exec:
            return Result::ok();
        case AtOp::Set: {
            long cid = 0;
            if (!c.int_arg(0, 1, kMaxCid, cid)) return Result::cme(cme::kInvalidParam);
            std::string raw = c.cmd.raw;
            size_t comma = raw.find(',');
            std::string params = comma == std::string::npos ? "" : raw.substr(comma + 1);
            // a cid alone removes its entry
            if (params.find_first_not_of(' ') == std::string::npos) {
                table.erase(static_cast<int>(cid));
                return Result::ok();
            }
            for (size_t i = 1; i < c.argc(); i++)
                if (c.arg(i).size() > 64) return Result::cme(cme::kInvalidParam);
            table[static_cast<int>(cid)] = params;
            return Result::ok();
        }
    }
    return Result::error();
}

Result cmd_cgeqmin(Ctx& c) {
    return qos_table(
        c, "+CGEQMIN", c.m.qos_min,
        "\"IP\",(0-4),(0-5760),(0-42000),(0-5760),(0-42000),(0-2),(0-1500),(\"0E0\",\"1E2\","
        "\"7E3\",\"1E3\",\"1E4\",\"1E5\",\"1E6\",\"1E1\"),(\"0E0\",\"5E2\",\"1E2\",\"5E3\",\"4E3\","
        "\"1E3\",\"1E4\",\"1E5\",\"1E6\",\"6E8\"),(0-3),(0-4000),(0-3)");
}

Result cmd_cgeqreq(Ctx& c) {
    return qos_table(
        c, "+CGEQREQ", c.m.qos_req,
        "\"IP\",(0-4),(0-5760),(0-42000),(0-5760),(0-42000),(0-2),(0-1500),(\"0E0\",\"1E2\","
        "\"7E3\",\"1E3\",\"1E4\",\"1E5\",\"1E6\",\"1E1\"),(\"0E0\",\"5E2\",\"1E2\",\"5E3\",\"4E3\","
        "\"1E3\",\"1E4\",\"1E5\",\"1E6\",\"6E8\"),(0-3),(0-4000),(0-3)");
}

Result cmd_cgqreq(Ctx& c) {
    return qos_table(c, "+CGQREQ", c.m.qos_gprs, "\"IP\",(0-3),(0-4),(0-5),(0-9),(0-18,31)");
}

// Packet filters: one entry per context and filter id.
Result cmd_cgtft(Ctx& c) {
    auto& table = c.m.tft;
    switch (c.cmd.op) {
        case AtOp::Test:
            c.info(
                "+CGTFT:\"IP\",(1-16),(0-255),(0.0.0.0.0.0.0.0-255.255.255.255.255.255.255.255),"
                "(0-255),(0.0-65535.65535),(0.0-65535.65535),(00000000-FFFFFFFF),(0.0-255.255),"
                "(00000-FFFFF),(0-3)");
            return Result::ok();
        case AtOp::Read:
            for (const auto& [key, params] : table)
                c.info("+CGTFT:" + std::to_string(key.first) + "," + std::to_string(key.second) +
                       "," + params);
            return Result::ok();
        case AtOp::Exec:
            return Result::ok();
        case AtOp::Set: {
            long cid = 0, pfid = 0, prec = 0;
            if (!c.int_arg(0, 1, kMaxCid, cid)) return Result::cme(cme::kInvalidParam);
            if (c.argc() == 1) {
                for (auto it = table.begin(); it != table.end();)
                    it = it->first.first == cid ? table.erase(it) : std::next(it);
                return Result::ok();
            }
            if (!c.int_arg(1, 1, 16, pfid) || !c.int_arg(2, 0, 255, prec))
                return Result::cme(cme::kInvalidParam);
            std::string raw = c.cmd.raw;
            size_t second = raw.find(',', raw.find(',') + 1);
            table[{static_cast<int>(cid), static_cast<int>(pfid)}] = raw.substr(second + 1);
            return Result::ok();
        }
    }
    return Result::error();
}

// Dynamic TFT parameters: the filters of active contexts.
Result cmd_cgtftrdp(Ctx& c) {
    auto& table = c.m.tft;
    auto active = [&](int cid) {
        auto it = c.m.pdp.find(cid);
        return it != c.m.pdp.end() && it->second.active;
    };
    if (c.cmd.op == AtOp::Test) {
        std::string list;
        for (const auto& [key, params] : table)
            if (active(key.first) && list.find(std::to_string(key.first)) == std::string::npos)
                list += (list.empty() ? "" : ",") + std::to_string(key.first);
        c.info("+CGTFTRDP:(" + list + ")");
        return Result::ok();
    }
    if (c.cmd.op == AtOp::Read) return Result::error();
    long only = 0;
    if (c.cmd.op == AtOp::Set && !c.int_arg(0, 1, kMaxCid, only))
        return Result::cme(cme::kInvalidParam);
    for (const auto& [key, params] : table)
        if (active(key.first) && (only == 0 || key.first == only))
            c.info("+CGTFTRDP:" + std::to_string(key.first) + "," + std::to_string(key.second) +
                   "," + params);
    return Result::ok();
}

// *FDY=<flag>,<time>: fast dormancy.
Result cmd_fdy(Ctx& c) {
    StateStore& st = c.m.state();
    if (c.cmd.op == AtOp::Test) {
        c.info("*FDY: (0-1),(1-65535)");
        return Result::ok();
    }
    if (c.cmd.op == AtOp::Read) {
        c.info("*FDY: " + st.get("fdy.flag") + "," + st.get("fdy.time"));
        return Result::ok();
    }
    long flag = 0, time = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 2 || !c.int_arg(0, 0, 1, flag) ||
        !c.int_arg(1, 1, 65535, time))
        return Result::cme(cme::kInvalidParam);
    st.set_int("fdy.flag", flag);
    st.set_int("fdy.time", time);
    return Result::ok();
}

// +CALLBREAK=7,<n>: data first while a call comes in; only setting 7 is known.
Result cmd_callbreak(Ctx& c) {
    long what = 0, value = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 2 || !c.int_arg(0, 0, 99, what))
        return Result::cme(cme::kInvalidParam);
    if (what != 7) return Result::cme(cme::kNotSupported);
    if (!c.int_arg(1, 0, 1, value)) return Result::cme(cme::kInvalidParam);
    c.m.state().set_int("callbreak.gprsfirst", value);
    return Result::ok();
}

// +PDPRETRY=1 (defaults), =2,<t>,<n> (activation), =3,<t>,<n> (deactivation),
// =4,<t>,<n>,<t>,<n> (both).
Result cmd_pdpretry(Ctx& c) {
    StateStore& st = c.m.state();
    if (c.cmd.op == AtOp::Read) {
        c.info("+PDPRETRY: " + st.get("pdpretry.act") + "," + st.get("pdpretry.deact"));
        return Result::ok();
    }
    long mode = 0;
    if (c.cmd.op != AtOp::Set || !c.int_arg(0, 1, 4, mode)) return Result::cme(cme::kInvalidParam);
    const size_t want[] = {0, 1, 3, 3, 5};
    if (c.argc() != want[mode]) return Result::cme(cme::kInvalidParam);
    long v[4] = {};
    for (size_t i = 1; i < c.argc(); i++) {
        bool time = i % 2 == 1;
        if (!c.int_arg(i, time ? 5 : 2, time ? 30 : 4, v[i - 1]))
            return Result::cme(cme::kInvalidParam);
    }
    auto pair = [&](int i) { return std::to_string(v[i]) + "," + std::to_string(v[i + 1]); };
    if (mode == 1) {
        st.set("pdpretry.act", "default");
        st.set("pdpretry.deact", "default");
    } else if (mode == 2) {
        st.set("pdpretry.act", pair(0));
    } else if (mode == 3) {
        st.set("pdpretry.deact", pair(0));
    } else {
        st.set("pdpretry.act", pair(0));
        st.set("pdpretry.deact", pair(2));
    }
    return Result::ok();
}

// +KZBWLIMIT=<0|1> (the hub sends it in lower case).
Result cmd_kzbwlimit(Ctx& c) {
    if (c.cmd.op == AtOp::Read) {
        c.info("+KZBWLIMIT: " + c.m.state().get("bwlimit"));
        return Result::ok();
    }
    long v = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 1 || !c.int_arg(0, 0, 1, v))
        return Result::cme(cme::kInvalidParam);
    c.m.state().set_int("bwlimit", v);
    return Result::ok();
}

// +KZMTUEN=<0|1>: the MTU report switch the BRAVEL hub turns on at start.
Result cmd_kzmtuen(Ctx& c) {
    if (c.cmd.op == AtOp::Read) {
        c.info("+KZMTUEN: " + c.m.state().get("kzmtuen"));
        return Result::ok();
    }
    long v = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 1 || !c.int_arg(0, 0, 1, v))
        return Result::cme(cme::kInvalidParam);
    c.m.state().set_int("kzmtuen", v);
    return Result::ok();
}

const CommandRow kRows[] = {
    {"+KZMTUEN", cmd_kzmtuen},   {"+CGEQMIN", cmd_cgeqmin},
    {"+CGQREQ", cmd_cgqreq},     {"+CGEQREQ", cmd_cgeqreq},
    {"+CGTFT", cmd_cgtft},       {"+CGTFTRDP", cmd_cgtftrdp},
    {"*FDY", cmd_fdy},           {"+CALLBREAK", cmd_callbreak},
    {"+PDPRETRY", cmd_pdpretry}, {"+KZBWLIMIT", cmd_kzbwlimit},
};

}  // namespace

CommandTable settings_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

}  // namespace modemsim
