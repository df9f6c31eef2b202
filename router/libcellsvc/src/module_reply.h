// The module's cell and band replies, in the layouts the hub gives them: one
// reader for each, used by every member that needs the reply.
#pragma once

#include <cstdint>
#include <string>

namespace cellsvc {

// The serving cell of the hub's cell report (AT+KZCCINFO?): a header line, then
// the cell's fields, with or without the "+KZCCINFO: " name in front:
//   LTE service cell:
//   4,"<plmn>","<tac>","<ci>",<earfcn>,<pci>,<rsrp>,<rsrq>,<band>,<bandwidth>
//   UMTS service cell:
//   2,"<plmn>","<lac>","<ci>",<uarfcn>,<psc>,<rscp>,<ecno>
// Neighbour sections follow; no serving cell (OK alone) while not camped.
struct ServingCell {
    int network_type = 0;  // 3 LTE, 2 WCDMA, 0 none
    std::string plmn;
    std::string area;     // TAC or LAC, hex as given
    std::string cell_id;  // hex as given
    long channel = 0;     // EARFCN or UARFCN
    long pci = 0;         // PCI or PSC
    long rsrp = 0;        // RSRP or RSCP, dBm
    long rsrq = 0;        // RSRQ or Ec/No, dB
    long band = 0;        // LTE only
    long bandwidth = 0;   // LTE only
};
bool parse_serving_cell(const std::string& reply, ServingCell& out);

// One carrier of the hub's carrier aggregation report (AT+KZCAINFO?):
//   +KZCAINFO:
//   PCC:<earfcn>,<pci>,<band>,<bandwidth>,<rsrp>,<rsrq>,<rssi>,<sinr>,<state>
//   SCC1:<the same nine fields>,...
// A line with band 0 or none is no carrier; nothing but OK while not registered.
struct CaCarrier {
    bool valid = false;
    long earfcn = 0, pci = 0, band = 0, bandwidth = 0, rsrp = 0, rsrq = 0, rssi = 0, sinr = 0;
};
struct CaReport {
    CaCarrier pcc, scc;
};
void parse_ca_report(const std::string& reply, CaReport& out);

// A result line of the network cell scan (AT+SPNCELLSCAN=1, URCs the hub adds
// to the reply): +SPNCELLSCAN: <index>,<total>,<act>,"<plmn>",<earfcn>,<pci>,<rsrp>
struct ScanCell {
    long act = 0, earfcn = 0, pci = 0, rsrp = 0;
    long mcc = 0, mnc = 0;  // 0 when the PLMN does not read
    int band = 0;           // from the EARFCN; 0 when it is in no known LTE band
};
bool parse_scan_cell(const std::string& line, ScanCell& out);

// The LTE band of a downlink EARFCN (3GPP TS 36.101), 0 when none.
int lte_band_of_earfcn(long earfcn);

// The LTE bands of the hub's +KZACT read reply: "+KZACT: <mode>,<prio>,<prio>,
// then the GSM, WCDMA and LTE band codes in force (LTE band n is code 100 + n).
// The mode is 10 (all RATs) when it does not read.
struct BandLock {
    long mode = 10;
    uint64_t lte_mask = 0;  // band n as bit n - 1
};
bool parse_band_lock(const std::string& reply, BandLock& out);

// The LTE bands of the hub's +KZACT test reply: "+KZACT: (modes),(prio),(prio),
// (GSM codes),(WCDMA codes),(LTE codes),(),()" with ranges such as 107-108.
bool parse_band_support(const std::string& reply, uint64_t& lte_mask);

}  // namespace cellsvc
