// The serving cell as the hub asks for it: the cell report (+KZCCINFO?), the
// carrier aggregation report (+KZCAINFO?), the network cell scan
// (+SPNCELLSCAN, results as URCs after the OK) and the data-card switch
// (+SPSWDATA).
#include <sstream>
#include <vector>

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
    {"+KZCCINFO", cmd_kzccinfo},
    {"+KZCAINFO", cmd_kzcainfo},
    {"+SPNCELLSCAN", cmd_spncellscan},
    {"+SPSWDATA", cmd_spswdata},
};

}  // namespace

CommandTable serving_commands() {
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

}  // namespace modemsim
