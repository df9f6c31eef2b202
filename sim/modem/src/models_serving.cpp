// The serving cell as the hub asks for it: the cell report (+KZCCINFO?), the
// carrier aggregation report (+KZCAINFO?), the network cell scan
// (+SPNCELLSCAN, results as URCs after the OK) and the data-card switch
// (+SPSWDATA), and the neighbour-cell queries of the radio library (+Q2GNCELL,
// +Q3GNCELL, +SPQ4GNCELL, +SPQ4GNCELLEX).
#include <cstdio>
#include <sstream>
#include <vector>

#include "common/text.h"
#include "modem.h"

namespace modemsim {
namespace {

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, sep))
        if (!item.empty()) out.push_back(item);
    return out;
}

bool camped(int stat) {
    return stat == 1 || stat == 5 || stat == 8;
}

// EARFCN, PCI, RSRP and RSRQ of the LTE serving cell.
std::string lte_cell(StateStore& st) {
    return st.get("cell.earfcn") + "," + st.get("cell.pci") + "," + st.get("cell.rsrp") + "," +
           st.get("cell.rsrq");
}

// A section of the cell report: its header, then one line per entry.
void cell_section(Ctx& c, const char* header, const std::string& entries) {
    std::vector<std::string> lines = split(entries, ';');
    if (lines.empty()) return;
    c.info(header);
    for (const auto& e : lines) c.info("+KZCCINFO: " + e);
}

// The entries of a neighbour list whose first n fields are numbers.
std::vector<std::vector<long>> neighbours(Modem& m, const char* key, size_t n) {
    std::vector<std::vector<long>> out;
    for (const auto& e : split(m.state().get(key), ';')) {
        std::vector<std::string> f = split(e, ',');
        std::vector<long> v(n);
        bool ok = f.size() >= n;
        for (size_t i = 0; ok && i < n; i++) ok = common::decimal_in(f[i], -999999, 999999, v[i]);
        if (ok) out.push_back(v);
    }
    return out;
}

bool camped_anywhere(Modem& m) {
    return camped(m.reg_status("reg.eps")) || camped(m.reg_status("reg.cs"));
}

std::string hex4(long v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04lX", static_cast<unsigned long>(v) & 0xFFFFu);
    return buf;
}

// AT+Q2GNCELL, AT+Q3GNCELL, AT+SPQ4GNCELL: the neighbours of one RAT while
// camped, "<prefix> "<serving ci>",<serving AcT>,<count>" then per cell its id
// (UMTS: the scrambling code, LTE: the physical cell id, four hex digits) and
// signal; the LTE form has each cell's channel as a text in front. Nothing
// after the prefix when there is no such cell (the table has no GSM cells).
Result neighbour_report(Ctx& c, const char* key, size_t fields, bool lte) {
    if (c.cmd.op != AtOp::Exec) return Result::error();
    const std::string prefix = c.cmd.name + ":";
    std::vector<std::vector<long>> cells;
    if (key && camped_anywhere(c.m)) cells = neighbours(c.m, key, fields);
    if (cells.empty()) {
        c.info(prefix);
        return Result::ok();
    }
    std::string line = prefix + " \"" + c.m.state().get("reg.ci") + "\"," +
                       c.m.state().get("reg.act") + "," + std::to_string(cells.size());
    for (const auto& v : cells) {
        // UMTS: uarfcn, psc, rscp; LTE: earfcn, pci, rsrp, rsrq
        if (lte) line += ",\"" + std::to_string(v[0]) + "\"";
        line += ",\"" + hex4(v[1]) + "\"," + std::to_string(v[2]);
    }
    c.info(line);
    return Result::ok();
}

Result cmd_q2gncell(Ctx& c) {
    return neighbour_report(c, nullptr, 0, false);
}
Result cmd_q3gncell(Ctx& c) {
    return neighbour_report(c, "cell.umts_neighbors", 3, false);
}
Result cmd_spq4gncell(Ctx& c) {
    return neighbour_report(c, "cell.lte_neighbors", 4, true);
}

// AT+SPQ4GNCELLEX=4,4 while camped on LTE: the serving cell (cell.earfcn,
// cell.pci, cell.rsrp, cell.rsrq) and each LTE
// neighbour as earfcn, pci, rsrp and rsrq (the last two in hundredths of a dB):
// "+SPQ4GNCELL: <serving>,<count>[,<cell>...]"; nothing after the prefix when
// not on LTE. Other selections are not supported.
Result cmd_spq4gncellex(Ctx& c) {
    long rat = 0, what = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 2 || !c.int_arg(0, 0, 255, rat) ||
        !c.int_arg(1, 0, 255, what))
        return Result::cme(cme::kInvalidParam);
    if (rat != 4 || what != 4) return Result::cme(cme::kNotSupported);
    if (!camped(c.m.reg_status("reg.eps"))) {
        c.info("+SPQ4GNCELL:");
        return Result::ok();
    }
    auto cell = [](long earfcn, long pci, long rsrp, long rsrq) {
        return std::to_string(earfcn) + "," + std::to_string(pci) + "," +
               std::to_string(rsrp * 100) + "," + std::to_string(rsrq * 100);
    };
    std::vector<std::vector<long>> cells = neighbours(c.m, "cell.lte_neighbors", 4);
    StateStore& st = c.m.state();
    std::string line = "+SPQ4GNCELL: " +
                       cell(st.get_int("cell.earfcn"), st.get_int("cell.pci"),
                            st.get_int("cell.rsrp"), st.get_int("cell.rsrq")) +
                       "," + std::to_string(cells.size());
    for (const auto& v : cells) line += "," + cell(v[0], v[1], v[2], v[3]);
    c.info(line);
    return Result::ok();
}

// AT+KZCCINFO?: sections of a header line without fields, then field lines:
// the LTE serving cell (camped on LTE, emergency only included)
// +KZCCINFO: 4,"<plmn>","<tac>","<ci>",<earfcn>,<pci>,<rsrp>,<rsrq>,<band>,<bandwidth>
// (cell.earfcn, cell.pci, cell.rsrp, cell.rsrq, reg.band, 20)
// or the UMTS one, then the neighbours of cell.lte_neighbors and
// cell.umts_neighbors; nothing but OK while not camped.
Result cmd_kzccinfo(Ctx& c) {
    if (c.cmd.op != AtOp::Read) return Result::error();
    StateStore& st = c.m.state();
    if (camped(c.m.reg_status("reg.eps"))) {
        c.info("LTE service cell:");
        c.info("+KZCCINFO: 4,\"" + st.get("oper.numeric") + "\",\"" + st.get("reg.tac") + "\",\"" +
               st.get("reg.ci") + "\"," + lte_cell(st) + "," + st.get("reg.band") + ",20");
    } else if (camped(c.m.reg_status("reg.cs"))) {
        c.info("UMTS service cell:");
        c.info("+KZCCINFO: 2,\"" + st.get("oper.numeric") + "\",\"" + st.get("reg.lac") + "\",\"" +
               st.get("reg.ci") + "\",10700,300,-85,-8");
    } else {
        return Result::ok();
    }
    cell_section(c, "LTE neighbor cell:", st.get("cell.lte_neighbors"));
    cell_section(c, "UMTS neighbor cell:", st.get("cell.umts_neighbors"));
    return Result::ok();
}

// AT+KZCAINFO?: "+KZCAINFO: <secondary cells>", then while registered on LTE
// the primary cell
// +KZCAINFO: <earfcn>,<pci>,<band>,<bandwidth>,<rsrp>,<rsrq>,<rssi>,<sinr>,<state>
// and the secondary cell of ca.scc (eleven fields as given; empty: none).
Result cmd_kzcainfo(Ctx& c) {
    if (c.cmd.op != AtOp::Read) return Result::error();
    StateStore& st = c.m.state();
    int eps = c.m.reg_status("reg.eps");
    if (eps != 1 && eps != 5) {
        c.info("+KZCAINFO: 0");
        return Result::ok();
    }
    const std::string scc = st.get("ca.scc");
    c.info(std::string("+KZCAINFO: ") + (scc.empty() ? "0" : "1"));
    c.info("+KZCAINFO: " + st.get("cell.earfcn") + "," + st.get("cell.pci") + "," +
           st.get("reg.band") + ",20," + st.get("cell.rsrp") + "," + st.get("cell.rsrq") +
           ",-60,15,1");
    if (!scc.empty()) c.info("+KZCAINFO: " + scc);
    return Result::ok();
}

// AT+SPNCELLSCAN=<1|2|16|19>: OK, then one URC per entry of scan.results
// ("<act>,<plmn>,<earfcn>,<pci>,<rsrp>"), scan.delay_ms apart, on the asking
// channel: +SPNCELLSCAN: <index>,<total>,<act>,"<plmn>",<earfcn>,<pci>,<rsrp>
// (total scan.total when set); with no entries "+SPNCELLSCAN: 255". Then the
// line of scan.tail, if any. =0 stops nothing and answers OK.
Result cmd_spncellscan(Ctx& c) {
    long mode = 0;
    if (c.cmd.op != AtOp::Set || c.argc() != 1 || !c.int_arg(0, 0, 19, mode))
        return Result::cme(cme::kInvalidParam);
    if (mode == 0) return Result::ok();
    if (mode != 1 && mode != 2 && mode != 16 && mode != 19) return Result::cme(cme::kInvalidParam);
    StateStore& st = c.m.state();
    std::vector<std::string> results = split(st.get("scan.results"), ';');
    std::string total = st.get("scan.total");
    if (total.empty()) total = std::to_string(results.size());
    std::vector<std::string> urcs;
    for (size_t i = 0; i < results.size(); i++) {
        std::vector<std::string> f = split(results[i], ',');
        std::string line = "+SPNCELLSCAN: " + std::to_string(i + 1) + "," + total;
        for (size_t k = 0; k < f.size(); k++) line += "," + (k == 1 ? "\"" + f[k] + "\"" : f[k]);
        urcs.push_back(line);
    }
    if (results.empty()) urcs.push_back("+SPNCELLSCAN: 255");
    if (!st.get("scan.tail").empty()) urcs.push_back(st.get("scan.tail"));
    const int gap = static_cast<int>(st.get_int("scan.delay_ms"));
    Modem* m = &c.m;
    const int ch = c.ch;
    for (size_t i = 0; i < urcs.size(); i++) {
        std::string text = urcs[i];
        m->io().add_timer(gap * static_cast<int>(i + 1), [m, ch, text] { m->urc_to(ch, text); });
    }
    return Result::ok();
}

// AT+SPSWDATA: the platform's switch of the data card; counted in "spswdata".
Result cmd_spswdata(Ctx& c) {
    if (c.cmd.op != AtOp::Exec) return Result::error();
    c.m.state().set_int("spswdata", c.m.state().get_int("spswdata") + 1);
    return Result::ok();
}

const CommandRow kRows[] = {
    {"+KZCCINFO", cmd_kzccinfo},       {"+KZCAINFO", cmd_kzcainfo},
    {"+SPNCELLSCAN", cmd_spncellscan}, {"+SPSWDATA", cmd_spswdata},
    {"+Q2GNCELL", cmd_q2gncell},       {"+Q3GNCELL", cmd_q3gncell},
    {"+SPQ4GNCELL", cmd_spq4gncell},   {"+SPQ4GNCELLEX", cmd_spq4gncellex},
};

}  // namespace

CommandTable serving_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

}  // namespace modemsim
