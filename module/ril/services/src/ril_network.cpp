// The network family's two switches, the operator requests, the cell queries,
// the engineering queries and the network URCs that no other unit owns.
#include "kestrel/ril_network.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "family_kit.h"
#include "kestrel/async_cmd.h"
#include "kestrel/atchannel.h"
#include "kestrel/request_text.h"
#include "kestrel/ril_property.h"
#include "kestrel/ril_signal.h"

extern "C" {
pthread_mutex_t s_cellIdMutex = PTHREAD_MUTEX_INITIALIZER;
}

namespace kestrel {
// The registration URCs of the registration unit.
bool registration_unsolicited(int simId, const char* line);
bool operator_request(int request, void* data, size_t datalen, RIL_Token t, int channelID);

namespace {

constexpr int kCellInts = 20;
constexpr int kNone = 2147483647;

// Neighbour cells: the first of the 2G, 3G and 4G lines that has content.

void request_neighbours(int channelID, RIL_Token t) {
    struct Query {
        const char* cmd;
        const char* prefix;
        bool extra_text;
    } queries[] = {{"AT+Q2GNCELL", "+Q2GNCELL:", false},
                   {"AT+Q3GNCELL", "+Q3GNCELL:", false},
                   {"AT+SPQ4GNCELL", "+SPQ4GNCELL:", true}};
    for (const auto& q : queries) {
        QueryLine line;
        if (!query_line(channelID, q.cmd, q.prefix, line)) return complete_error(t);
        char* cur = line.cur;
        skipWhiteSpace(&cur);
        if (!at_tok_hasmore(&cur)) continue;
        char* text = nullptr;
        int dropped = 0, count = 0;
        if (at_tok_nextstr(&cur, &text) < 0 || at_tok_nextint(&cur, &dropped) < 0 ||
            at_tok_nextint(&cur, &count) < 0 || count <= 0)
            return complete_error(t);
        // The count must match the cells present before anything is allocated.
        int per_cell = q.extra_text ? 3 : 2;
        int fields = 0;
        for (char* p = cur; p && *p; ++p) fields += *p == ',';
        if (cur && *cur) ++fields;
        if (fields < count * per_cell) return complete_error(t);
        std::vector<RIL_NeighboringCell> cells(static_cast<size_t>(count));
        std::vector<RIL_NeighboringCell*> ptrs;
        for (auto& c : cells) {
            if (q.extra_text && at_tok_nextstr(&cur, &text) < 0) return complete_error(t);
            if (at_tok_nextstr(&cur, &c.cid) < 0 || at_tok_nextint(&cur, &c.rssi) < 0)
                return complete_error(t);
            LOG_D("Neighbor cell_id %s = %d", c.cid, c.rssi);
            ptrs.push_back(&c);
        }
        return complete_request(t, RIL_E_SUCCESS, ptrs.data(), ptrs.size() * sizeof(ptrs[0]));
    }
    complete_error(t);
}

void request_engineering(int request, void*, size_t, RIL_Token t, int channelID) {
    const char* cmd = request == RIL_REQUEST_QUERY_LTE_CTCC_0   ? "AT+SPENGMD=0,6,0"
                      : request == RIL_REQUEST_QUERY_LTE_CTCC_1 ? "AT+SPENGMD=0,0,6"
                                                                : "AT+SPENGMD=0,2,1";
    AtReply r;
    r.send_singleline(channelID, cmd, "");
    const char* line = r.first_line();
    if (line == nullptr) return complete_error(t);
    if (request == RIL_REQUEST_QUERY_LTE_CTCC_MMEI)
        LOG_D("requestQueryLTECtccMmei  %s", line);
    else
        LOG_D("requestQueryLTECtcc  flag = %d, resp = %s",
              request == RIL_REQUEST_QUERY_LTE_CTCC_0 ? 0 : 1, line);
    complete_text(t, line);
}

// ---- cell information (request 4053) ----

struct Operator {
    int mcc = 0, mnc = 0, mncLength = 0;
};

// MCC and MNC only from a numeric operator of five or six digits.
bool split_operator(const char* text, Operator& op) {
    size_t n = std::strlen(text);
    if (n != 5 && n != 6) return false;
    for (size_t i = 0; i < n; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    op.mcc = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
    op.mnc = std::atoi(text + 3);
    op.mncLength = static_cast<int>(n - 3);
    return true;
}

// The serving cell's numeric operator and AcT; the format is set to numeric
// for the query and back to long afterwards.
bool query_operator(int channelID, Operator& op, int& act) {
    send_ignored(channelID, "AT+COPS=3,2");
    QueryLine q;
    bool answered = query_line(channelID, "AT+COPS?", "+COPS:", q);
    send_ignored(channelID, "AT+COPS=3,0");
    if (!answered) return false;
    int mode = 0, format = 0;
    char* oper = nullptr;
    if (at_tok_nextint(&q.cur, &mode) < 0 || at_tok_nextint(&q.cur, &format) < 0 ||
        at_tok_nextstr(&q.cur, &oper) < 0 || at_tok_nextint(&q.cur, &act) < 0)
        return false;
    if (format != 2 || !split_operator(oper, op)) return false;
    return true;
}

struct Serving {
    int type = 0;
    int status = 0;
    long long area = 0, cell = 0;
};

bool query_serving(int channelID, int act, Serving& s) {
    const char *cmd = "AT+CREG?", *prefix = "+CREG:";
    if (act == 10 || act == 11) {
        s.type = 6, cmd = "AT+C5GREG?", prefix = "+C5GREG:";
    } else if (act == 7 || act == 13 || act == 16) {
        s.type = 3, cmd = "AT+CEREG?", prefix = "+CEREG:";
    } else if (act == 0 || act == 1 || act == 3) {
        s.type = 1;
    } else {
        s.type = 4;
    }
    AtReply r;
    r.send_singleline(channelID, cmd, prefix);
    const char* line = r.first_line();
    if (line == nullptr) return false;
    int commas = 0;
    for (const char* p = line; *p; ++p) commas += *p == ',';
    if (commas <= 3) return true;
    QueryLine q;
    int mode = 0;
    char *area = nullptr, *cell = nullptr;
    if (!q.start(line) || at_tok_nextint(&q.cur, &mode) < 0 ||
        at_tok_nextint(&q.cur, &s.status) < 0 || at_tok_nextstr(&q.cur, &area) < 0 ||
        at_tok_nextstr(&q.cur, &cell) < 0)
        return false;
    char* end = nullptr;
    s.area = std::strtoll(area, &end, 16);
    if (end == area) return false;
    // NR cell ids have 36 bits; every id is read as a 64-bit number.
    s.cell = std::strtoll(cell, &end, 16);
    if (end == cell) return false;
    return true;
}

struct Signal {
    int rxlev = 0, ber = 0, rscp = 0, ecno = 0, rsrq = 0, rsrp = 0;
};

bool query_signal(int channelID, Signal& sig) {
    AtReply r, rewritten;
    r.send_singleline(channelID, "AT+CESQ", "+CESQ:");
    QueryLine q;
    if (r.first_line() == nullptr || cesq_execute_cmd_rsp(r.record(), rewritten.receive()) < 0 ||
        rewritten.lines().empty() || !q.start(rewritten.lines().first()))
        return false;
    int* v[] = {&sig.rxlev, &sig.ber, &sig.rscp, &sig.ecno, &sig.rsrq, &sig.rsrp};
    for (int* p : v)
        if (at_tok_nextint(&q.cur, p) < 0) return false;
    return true;
}

void set_time_stamp(int* rec, bool serving) {
    long long ts = serving ? -1000 : 2147483647;
    rec[4] = static_cast<int>(ts & 0xffffffff);
    rec[5] = static_cast<int>(ts >> 32);
}

void set_64(int* rec, int index, long long v) {
    rec[index] = static_cast<int>(v & 0xffffffff);
    rec[index + 1] = static_cast<int>(static_cast<unsigned long long>(v) >> 32);
}

int clamp31(int v) {
    return v < 0 ? 0 : v > 31 ? 31 : v;
}

void fill_records(int type, const Operator& op, const Serving& s, const Signal& sig,
                  const int* serving_r, const std::vector<std::vector<int>>& listed,
                  const std::vector<long long>& gsm_ids, std::vector<int>& out) {
    size_t count = listed.size();
    out.assign((count + 1) * kCellInts, 0);
    for (size_t c = 0; c <= count; ++c) {
        int* rec = &out[c * kCellInts];
        bool serv = c == 0;
        const int* r = serv ? serving_r : listed[c - 1].data();
        rec[0] = type;
        rec[1] = serv ? (s.status == 5 ? 1 : s.status) : 0;
        rec[2] = 3;
        set_time_stamp(rec, serv);
        rec[6] = serv ? op.mcc : kNone;
        rec[7] = serv ? op.mnc : kNone;
        rec[8] = serv ? op.mncLength : 0;
        switch (type) {
            case 6:  // NR
                rec[9] = r[1];
                rec[10] = serv ? static_cast<int>(s.area) : kNone;
                rec[11] = r[0];
                if (serv)
                    set_64(rec, 12, s.cell);
                else
                    rec[12] = kNone, rec[13] = 0;
                rec[14] = -(r[5] / 100);
                rec[15] = -(r[6] / 100);
                rec[16] = r[7];
                rec[17] = -(r[2] / 100);
                rec[18] = -(r[3] / 100);
                rec[19] = r[4];
                break;
            case 3:  // LTE
                rec[9] = serv ? static_cast<int>(s.cell) : kNone;
                rec[10] = r[1];
                rec[11] = serv ? static_cast<int>(s.area) : kNone;
                rec[12] = r[0];
                rec[13] = r[2] / 100 + 140;
                rec[14] = -(r[2] / 100);
                rec[15] = -(r[3] / 100);
                rec[16] = kNone, rec[17] = kNone, rec[18] = kNone;
                break;
            case 1: {  // GSM
                long long id = serv ? 0 : gsm_ids[c - 1];
                rec[9] = serv ? static_cast<int>(s.area) : static_cast<int>(id >> 16);
                rec[10] = serv ? static_cast<int>(s.cell) : static_cast<int>(id & 0xffff);
                rec[11] = r[0];
                rec[12] = r[1] & 0xff;
                rec[13] = serv ? sig.rxlev : clamp31((r[2] + 3) / 2);
                rec[14] = serv ? sig.ber : kNone;
                rec[15] = kNone;
                break;
            }
            default:  // WCDMA
                rec[9] = serv ? static_cast<int>(s.area) : kNone;
                rec[10] = serv ? static_cast<int>(s.cell) : kNone;
                rec[11] = r[1];
                rec[12] = r[0];
                rec[13] = serv ? sig.rscp : clamp31((r[2] - 3) / 2);
                rec[14] = serv ? sig.ecno : kNone;
                rec[15] = 0;
                break;
        }
    }
}

bool query_cells(int channelID, int type, std::vector<int>& serving_r,
                 std::vector<std::vector<int>>& listed, std::vector<long long>& gsm_ids) {
    struct Form {
        int type;
        const char* cmd;
        const char* prefix;
        int serving_ints, cell_ints;
    } forms[] = {{6, "AT+SPQ5GNCELLEX", "+SPQ5GNCELL", 8, 8},
                 {3, "AT+SPQ4GNCELLEX=4,4", "+SPQ4GNCELL", 4, 4},
                 {1, "AT+SPQ2GNCELL", "+SPQ2GNCELL", 2, 3},
                 {4, "AT+SPQ3GNCELLEX=4,3", "+SPQ3GNCELL", 2, 3}};
    const Form* f = nullptr;
    for (const auto& x : forms)
        if (x.type == type) f = &x;
    QueryLine q;
    if (!query_line(channelID, f->cmd, f->prefix, q)) return false;
    char* cur = q.cur;
    serving_r.assign(8, 0);
    char* text = nullptr;
    int dropped = 0, count = 0;
    if ((type == 1 || type == 4) &&
        (at_tok_nextstr(&cur, &text) < 0 || at_tok_nextint(&cur, &dropped) < 0))
        return false;
    if (!next_ints(&cur, serving_r.data(), f->serving_ints) || at_tok_nextint(&cur, &count) < 0 ||
        count < 0)
        return false;
    int commas = 0;
    for (char* p = cur; p && *p; ++p) commas += *p == ',';
    int present = cur && *cur ? commas + 1 : 0;
    int per_cell = type == 1 ? f->cell_ints + 1 : f->cell_ints;
    if (present < count * per_cell) return false;  // checked before allocating
    for (int i = 0; i < count; ++i) {
        std::vector<int> cell(8, 0);
        if (type == 1) {
            // "%04x%04x": area code and cell id, then signal, r1, r2
            if (at_tok_nextstr(&cur, &text) < 0) return false;
            char* end = nullptr;
            long long id = std::strtoll(text, &end, 16);
            if (end == text) return false;
            gsm_ids.push_back(id);
            int sig = 0;
            if (at_tok_nextint(&cur, &sig) < 0 || !next_ints(&cur, cell.data(), 2)) return false;
            cell[2] = sig;
        } else if (type == 4) {
            int v[3];
            if (!next_ints(&cur, v, 3)) return false;
            cell[0] = v[0], cell[1] = v[1], cell[2] = v[2];
        } else if (!next_ints(&cur, cell.data(), f->cell_ints)) {
            return false;
        }
        listed.push_back(cell);
    }
    return true;
}

void request_cell_info(int channelID, RIL_Token t) {
    Operator op;
    int act = 0;
    Serving s;
    Signal sig;
    std::vector<int> serving_r;
    std::vector<std::vector<int>> listed;
    std::vector<long long> gsm_ids;
    if (!query_operator(channelID, op, act) || !query_serving(channelID, act, s) ||
        !query_signal(channelID, sig) ||
        !query_cells(channelID, s.type, serving_r, listed, gsm_ids))
        return complete_error(t);
    std::vector<int> out;
    fill_records(s.type, op, s, sig, serving_r.data(), listed, gsm_ids, out);
    complete_request(t, RIL_E_SUCCESS, out.data(), out.size() * sizeof(int));
}

// ---- URCs ----

void scan_failed() {
    RIL_NetworkScanResult rec = {2, 0, nullptr, 0};
    RIL_onUnsolicitedResponse(RIL_UNSOL_NETWORK_SCAN_RESULT, &rec, sizeof rec);
}

void freq_scan_urc(const char* line) {
    int result = 0;
    std::vector<int> cells;
    if (!parse_freq_scan(line, result, cells)) return;
    if (result == 2) return scan_failed();
    RIL_NetworkScanResult rec = {1, static_cast<int>(cells.size() / kCellInts), cells.data(), 0};
    RIL_onUnsolicitedResponse(RIL_UNSOL_NETWORK_SCAN_RESULT, &rec, sizeof rec);
}

void nr_channel_urc(const char* line) {
    std::vector<int> records;
    if (!parse_nr_channels(line, records)) return;
    RIL_onUnsolicitedResponse(RIL_UNSOL_PHYSICAL_CHANNEL_CONFIGS, records.data(),
                              records.size() * sizeof(int));
}

void pci_urc(int simId, const char* line) {
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    int pci = 0;
    if (at_tok_start(&cur) < 0 || at_tok_nexthexint(&cur, &pci) < 0) {
        LOG_E("get physicel cell id fail");
        return;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%d", pci);
    pthread_mutex_lock(&s_cellIdMutex);
    setProperty(simId, "gsm.cell.physical_cellid", text);
    pthread_mutex_unlock(&s_cellIdMutex);
}

}  // namespace

bool parse_freq_scan(const char* line, int& result, std::vector<int>& cells) {
    cells.clear();
    const char* colon = std::strchr(line, ':');
    if (colon == nullptr) return false;
    const char* p = colon + 1;
    while (*p == ' ') ++p;
    if (*p == '\0') {
        LOG_E("network scan param is NULL");
        return false;
    }
    char* end = nullptr;
    long rat = std::strtol(p, &end, 10);
    if (end == p) return false;
    LOG_D("network scan rat = %ld", rat);
    if (rat == 254 || rat == 255 || rat < 0) {
        result = 2;
        return true;
    }
    const char* dash = std::strchr(end, '-');
    if (dash == nullptr || dash[1] == '\0') {
        LOG_E("network scan param error");
        result = 2;
        return true;
    }
    p = dash + 1;
    long count = std::strtol(p, &end, 10);
    if (end == p || count < 0) return false;
    LOG_D("network scan cell_num = %ld", count);
    // The count must match the cells present before anything is allocated.
    long present = 0;
    for (const char* q = end; *q; ++q) present += *q == '-';
    if (present < count) return false;
    struct Layout {
        int type;
        int fields[9];  // record index, -1 dropped
        int n;
    };
    static const Layout layouts[] = {
        {1, {10, 11, 12, 13, 6, 7, 8, 9}, 8},
        {4, {10, 12, 11, 13, -1, 6, 7, 8, 9}, 9},
        {2, {10, -1, -1, -1, 12, 6, 7, 8, 9}, 9},
        {3, {9, 10, 12, 14, 15, 6, 7, 8, 11}, 9},
    };
    result = 1;
    cells.assign(static_cast<size_t>(count) * kCellInts, 0);
    const char* cur = end;
    for (long c = 0; c < count; ++c) {
        cur = std::strchr(cur, '-');
        if (cur == nullptr) return false;
        ++cur;
        if (rat > 3) continue;
        const Layout& l = layouts[rat];
        int* rec = &cells[static_cast<size_t>(c) * kCellInts];
        rec[0] = l.type;
        for (int i = 0; i < l.n; ++i) {
            char* e = nullptr;
            long v = std::strtol(cur, &e, 10);
            if (e == cur) return false;
            cur = e;
            if (i + 1 < l.n) {
                if (*cur != ',') return false;
                ++cur;
            } else if (*cur != '\0' && *cur != '-') {
                return false;
            }
            int idx = l.fields[i];
            if (idx < 0) continue;
            if (rat == 0 && idx == 12) v &= 0xff;
            if (rat == 3 && (idx == 14 || idx == 15)) v = -(v / 100);
            rec[idx] = static_cast<int>(v);
        }
    }
    return true;
}

bool parse_nr_channels(const char* line, std::vector<int>& records) {
    records.clear();
    const char* colon = std::strchr(line, ':');
    const char* p = colon ? colon + 1 : nullptr;
    while (p && *p == ' ') ++p;
    if (p == nullptr || *p == '\0') {
        LOG_E("processPhysicalChannelConfigs Invalid param, return");
        return false;
    }
    int groups = 0;
    for (const char* q = p; *q; ++q) groups += *q == '(';
    if (groups == 0) return false;
    records.assign(static_cast<size_t>(groups) * 11, 0);
    const char* cur = p;
    for (int g = 0; g < groups; ++g) {
        cur = std::strchr(cur, '(');
        if (cur == nullptr) return false;
        ++cur;
        int v[4];
        for (int i = 0; i < 4; ++i) {
            char* e = nullptr;
            long x = std::strtol(cur, &e, 10);
            if (e == cur) return false;
            v[i] = static_cast<int>(x);
            cur = e;
            if (i < 3) {
                if (*cur != ',') return false;
                ++cur;
            }
        }
        int* rec = &records[static_cast<size_t>(g) * 11];
        rec[0] = g == 1 ? 2 : 1;
        rec[10] = v[0];
        rec[3] = v[1];
        rec[2] = mapAcTToRadioTech(v[2]);
        rec[1] = v[3];
    }
    return true;
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

void requestNeighboringCellIds(int channelID, void* data, size_t datalen, RIL_Token t) {
    (void)data, (void)datalen;
    request_neighbours(channelID, t);
}

void requestQueryLTECtcc(int channelID, void* data, size_t datalen, RIL_Token t, int variant) {
    (void)data, (void)datalen;
    request_engineering(variant == 0 ? RIL_REQUEST_QUERY_LTE_CTCC_0 : RIL_REQUEST_QUERY_LTE_CTCC_1,
                        nullptr, 0, t, channelID);
}

int extract_line(const char* input, char** out, int direction, int n, char symbol) {
    LOG_D("[%s:] entry (input:%s dir:%d num:%d symbol:%d)", "extract_line", input ? input : "",
          direction, n, symbol);
    if (out == nullptr) return -1;
    *out = nullptr;
    if (input == nullptr || (direction != 0 && direction != 1)) return -1;
    const char* at = nullptr;
    int seen = 0;
    for (const char* p = input; *p; ++p)
        if (*p == symbol && ++seen == n) {
            at = p;
            break;
        }
    if (at == nullptr) return -1;
    LOG_D("input is %s", input);
    *out = direction == 1 ? strndup(input, static_cast<size_t>(at - input)) : strdup(at + 1);
    if (*out == nullptr) return -1;
    LOG_D("output is %s", *out);
    return 0;
}

}  // extern "C"

namespace {

const RequestEntry kNetworkRequests[] = {
    {RIL_REQUEST_SIGNAL_STRENGTH, requestOnChannel<requestSignalStrength>},
    {RIL_REQUEST_SIGNAL_STRENGTH_VENDOR, requestOnChannel<requestSignalStrength>},
    {RIL_REQUEST_VOICE_REGISTRATION_STATE, requestRegistrationState},
    {RIL_REQUEST_DATA_REGISTRATION_STATE, requestRegistrationState},
    {RIL_REQUEST_IMS_REGISTRATION_STATE, requestRegistrationState},
    {RIL_REQUEST_DATA_REGISTRATION_STATE_NR, requestRegistrationState},
    {RIL_REQUEST_GET_NEIGHBORING_CELL_IDS, requestWithData<requestNeighboringCellIds>},
    {RIL_REQUEST_GET_CELL_INFO_LIST, requestOnChannel<request_cell_info>},
    {RIL_REQUEST_SET_UNSOL_CELL_INFO_LIST_RATE, kAnswerFailure},
    {RIL_REQUEST_SAC, kBySuccess, "AT+SAC"},
    {RIL_REQUEST_QUERY_LTE_CTCC_0, request_engineering},
    {RIL_REQUEST_QUERY_LTE_CTCC_1, request_engineering},
    {RIL_REQUEST_QUERY_LTE_CTCC_MMEI, request_engineering},
};

}  // namespace

// The network family's own requests, then the operator requests
// (ril_registration) and the radio-power requests.
int processNetworkRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    return dispatchRequest(kNetworkRequests, request, data, datalen, t, channelID) ||
           operator_request(request, data, datalen, t, channelID) ||
           processRadioPowerRequests(request, data, datalen, t, channelID);
}

extern "C" {

int processNetworkUnsolicited(int simId, const char* line) {
    if (line == nullptr) return 0;
    if (strStartsWith(line, "+CSQ:") || strStartsWith(line, "+CESQ:"))
        return signal_unsolicited(simId, line) ? 1 : 0;
    if (strStartsWith(line, "+CREG:") || strStartsWith(line, "+CGREG:") ||
        strStartsWith(line, "+CEREG:")) {
        if (strStartsWith(line, "+CREG:")) radioOnCregLine(simId, line);
        return registration_unsolicited(simId, line) ? 1 : 0;
    }
    if (strStartsWith(line, "+SPFREQSCAN:")) {
        freq_scan_urc(line);
        return 1;
    }
    if (strStartsWith(line, "+C5GREG:") || strStartsWith(line, "+CIREGU:") ||
        strStartsWith(line, "^CONN:"))
        return registration_unsolicited(simId, line) ? 1 : 0;
    if (strStartsWith(line, "+SPPCI:")) {
        pci_urc(simId, line);
        return 1;
    }
    if (strStartsWith(line, "+SPNWNAME:")) return registration_unsolicited(simId, line) ? 1 : 0;
    if (strStartsWith(line, "+SPTESTMODE:")) {
        checkAndCompleteRequest(simId, "+SPTESTMODE:", line);
        return 1;
    }
    if (strStartsWith(line, "+SPNRCHANNEL:")) {
        nr_channel_urc(line);
        return 1;
    }
    if (strStartsWith(line, "+CSCON:")) {
        cscon_unsol(simId, line);
        return 1;
    }
    return 0;
}

}  // extern "C"
