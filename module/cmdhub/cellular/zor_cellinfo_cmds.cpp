// Cell and carrier information and the network cell scan. The scan blocks
// the session thread while its results come in as URCs on the modem
// library's thread; those are appended to the waiting command's reply.
#include "zor_cellinfo_cmds.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "at_api.h"
#include "at_rsp.h"
#include "common/log.h"
#include "modem_reply.h"
#include "zor_cell_cmds.h"
#include "zor_netreg.h"
#include "zor_nwmode_cmds.h"

std::mutex zor_scan_lock;
std::atomic<ATCmdContext*> zor_scan_ctx{nullptr};

namespace {

constexpr size_t kCaReplyMax = 255;  // 256-byte reply buffers, NUL included
constexpr size_t kCcReplyMax = 499;
constexpr size_t kKzactKeptMax = 63;
constexpr int kKzactAllBandsFields = 17;
constexpr unsigned kPollMs = 200;

// Both registration stats; a query that failed counts as 0.
struct RegStates {
    int cs = 0, eps = 0;
    bool cs_ok = false, eps_ok = false;
    bool any_ok() const { return cs_ok || eps_ok; }
    bool registered() const { return cs == 1 || cs == 5 || eps == 1 || eps == 5; }
    bool emergency() const { return cs == 8 || eps == 8; }
};

RegStates reg_states() {
    RegStates s;
    s.eps_ok = zor_cereg_state_get(&s.eps) == 1;
    if (!s.eps_ok) s.eps = 0;
    s.cs_ok = zor_creg_state_get(&s.cs) == 1;
    if (!s.cs_ok) s.cs = 0;
    return s;
}

const char* field_or_empty(ATRspRecord* rsp, int line, int field) {
    const char* f = zor_at_rsp_field_get(rsp, line, field);
    return f ? f : "";
}

void cut(std::string* text, size_t max) {
    if (text->size() > max) text->resize(max);
}

// A reply line's fields 0..last, joined with ",", missing ones empty.
std::string joined_fields(ATRspRecord* rsp, int line, int last) {
    std::string out = field_or_empty(rsp, line, 0);
    for (int f = 1; f <= last; f++) out += std::string(",") + field_or_empty(rsp, line, f);
    return out;
}

// The header of a section line of the cell report.
std::string cell_header(const char* name) {
    std::string n = name ? name : "";
    if (n.find("LTE S") != std::string::npos) return "LTE service cell:";
    if (n.find("LTE N") != std::string::npos) return "LTE neighbor cell:";
    if (n.find("UMTS S") != std::string::npos) return "UMTS service cell:";
    if (n.find("UMTS N") != std::string::npos) return "UMTS neighbor cell:";
    return n + ":";
}

// The all-bands setting that the BRAVEL scan needs, and what to put back.
struct ScanBands {
    std::vector<std::string> kept;  // fields of the +KZACT read line before the scan
    bool all_bands = false;
};

bool kzact10() {
    if (zor_at_send_at_tries("AT+KZACT=10\r\n", 3)) return true;
    LOG_E("AT+KZACT=10 ERROR!");
    return false;
}

bool bravel_restore(const ScanBands& bands);

// The radio and band setting before a BRAVEL scan; false answers ERROR.
bool bravel_prepare(ScanBands* bands) {
    ModemReply kzact;
    if (kzact.send_at("AT+KZACT?\r\n") != ZOR_AT_OK) {
        LOG_E("[zor_at_exec_spncellscan] AT+KZACT? ERROR!");
        return false;
    }
    if (ATRspLine* first = kzact.line(0)) {
        for (int f = 0; f < first->field_count; f++)
            bands->kept.push_back(first->fields[f] ? first->fields[f] : "");
    }
    bands->all_bands = bands->kept.size() == kKzactAllBandsFields;
    const bool no_sim = zor_at_send_at(0, "AT+CPIN?\r\n", nullptr) == ZOR_AT_ERROR;
    if (no_sim) {
        zor_sfun_process();
        return bands->all_bands || kzact10();
    }
    if (zor_at_send_at(0, "AT+SFUN=3\r\n", nullptr) != ZOR_AT_OK) {
        LOG_E("AT+SFUN=3 ERROR!");
        zor_sfun_process();
        return false;
    }
    zor_nwmode_sleep_ms(1000);
    if (!bands->all_bands && !kzact10()) {
        zor_sfun_process();
        return false;
    }
    // The modem scans with its radio, and the network takes us again only
    // with it on: AT+SFUN=3 was for the band setting alone.
    if (!zor_sfun_process()) {
        bravel_restore(*bands);
        return false;
    }
    zor_nwmode_sleep_ms(2000);
    return true;
}

// Puts the setting before the scan back and the radio on; false answers ERROR.
bool bravel_restore(const ScanBands& bands) {
    if (!bands.all_bands) {
        std::string setting;
        for (const auto& f : bands.kept) setting += f + ",";
        cut(&setting, kKzactKeptMax);
        if (!setting.empty() && setting.back() == ',') setting.pop_back();
        if (zor_at_send_at(0, ("AT+KZACT=" + setting + "\r\n").c_str(), nullptr) != ZOR_AT_OK) {
            zor_sfun_process();
            LOG_E("AT+KZACT=before ERROR!");
            return false;
        }
    }
    if (!zor_sfun_process()) {
        LOG_E("AT+SFUN=2 ERROR!");
        return false;
    }
    return true;
}

// Up to three checks, 3 s apart; false when the network never took us.
bool registration_wait() {
    for (int i = 0; i < 3; i++) {
        if (i > 0) zor_nwmode_sleep_ms(3000);
        RegStates s = reg_states();
        if (!s.any_ok() || s.registered() || s.emergency()) return true;
        LOG_D("[zor_at_exec_spncellscan] creg_state=%d,cereg_state=%d,i=%d", s.cs, s.eps, i);
    }
    return false;
}

// Waits until the URC rows have ended the scan; false when the polls ran out.
bool scan_poll(int polls) {
    for (int n = 0; n < polls; n++) {
        if (!zor_scan_ctx.load()) return true;
        zor_nwmode_sleep_ms(kPollMs);
    }
    return !zor_scan_ctx.load();
}

// Sends the scan and waits for its results, as the build does it; false
// when the modem never took the scan (or it was not to be sent).
bool scan_run(ATCmdContext* ctx, bool send, bool bravel) {
    const int attempts = bravel ? 3 : 2;
    const unsigned retry_ms = bravel ? 1300 : 2000;
    bool taken = false;
    for (int a = 0; a < attempts; a++) {
        if (a > 0) zor_nwmode_sleep_ms(retry_ms);
        if (!send || zor_at_send_cp_on_port(0, ctx->line, nullptr) != ZOR_AT_OK) continue;
        taken = true;
        // other builds finish after one scan that the modem took
        if (scan_poll(bravel ? 300 : 800) || !bravel) return true;
    }
    return taken;
}

bool scan_parameter_known(const char* p) {
    const size_t n = std::strlen(p);
    for (const char* full : {"1", "2", "16", "19"})
        if (std::strncmp(p, full, n) == 0) return true;
    return false;
}

}  // namespace

std::string zor_kzcainfo_text(ATRspRecord* rsp, const char* name) {
    std::string out = std::string(name) + ": \r\n";
    out += "PCC:" + joined_fields(rsp, 1, 8) + "\n";
    out += "SCC1:" + joined_fields(rsp, 2, 10);
    cut(&out, kCaReplyMax);
    return out;
}

bool zor_kzccinfo_text(ATRspRecord* rsp, bool emergency, std::string* out) {
    out->clear();
    for (int i = 0; i + 1 < rsp->line_count; i++) {
        ATRspLine* line = zor_at_rsp_line_get(rsp, i);
        if (!line) break;
        if (line->field_count == 0) {
            std::string header = cell_header(line->name);
            if (emergency && header == "LTE service cell:") {
                out->clear();
                return false;
            }
            if (i >= 3) *out += "\r\n";
            *out += header;
        } else {
            *out += joined_fields(rsp, i, line->field_count - 1);
        }
        *out += "\r\n";
    }
    cut(out, kCcReplyMax);
    return true;
}

int zor_at_exec_kzcainfo(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_OK;
    if (ctx->mode != ZOR_AT_MODE_READ) return ZOR_AT_NOT_HANDLED;
    RegStates s = reg_states();
    if (s.any_ok() && !s.registered()) {
        LOG_D("[zor_at_exec_kzcainfo] creg_state=%d,cereg_state=%d", s.cs, s.eps);
        return ZOR_AT_OK;
    }
    if (zor_at_customer_is("PELLOKAR")) return ZOR_AT_NOT_HANDLED;
    ModemReply r;
    if (r.send("AT+KZCAINFO?\r\n") != ZOR_AT_OK) return ZOR_AT_ERROR;
    zor_at_print(ctx, zor_kzcainfo_text(r.record(), ctx->name).c_str(), -1);
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZCAINFO", zor_at_exec_kzcainfo);

int zor_at_exec_kzccinfo(ATCmdContext* ctx) {
    if (ctx->mode != ZOR_AT_MODE_READ) return ZOR_AT_NOT_HANDLED;
    RegStates s = reg_states();
    if (s.any_ok() && !s.registered() && !s.emergency()) return ZOR_AT_OK;
    char cmd[32];
    // no line end: the modem library adds it
    std::snprintf(cmd, sizeof cmd, "AT%s?", ctx->name);
    ModemReply r;
    if (r.send(cmd) != ZOR_AT_OK) return ZOR_AT_ERROR;
    std::string text;
    if (!zor_kzccinfo_text(r.record(), s.emergency(), &text) || text.empty()) return ZOR_AT_OK;
    zor_at_print(ctx, text.c_str(), -1);
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZCCINFO", zor_at_exec_kzccinfo);

int zor_at_exec_spncellscan(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST || ctx->mode == ZOR_AT_MODE_READ) return ZOR_AT_NOT_HANDLED;
    if (ctx->argc == 1 && (std::strcmp(ctx->argv[0], "0") == 0 || !ctx->argv[0][0]))
        return ZOR_AT_OK;
    if (ctx->argc != 1 || !scan_parameter_known(ctx->argv[0])) return ZOR_AT_ERROR;
    const bool bravel = zor_build_is_bravel() == 1;
    ScanBands bands;
    if (bravel && !bravel_prepare(&bands)) return ZOR_AT_ERROR;
    const bool send = registration_wait();
    {
        std::lock_guard<std::mutex> g(zor_scan_lock);
        zor_scan_ctx = ctx;
        LOG_D("[zor_at_exec_spncellscan] lock1!");
    }
    const bool scanned = scan_run(ctx, send, bravel);
    {
        std::lock_guard<std::mutex> g(zor_scan_lock);
        zor_scan_ctx = nullptr;
    }
    if (bravel && !bravel_restore(bands)) return ZOR_AT_ERROR;
    // A scan the modem never took has no results to stand for.
    if (!scanned) {
        LOG_E("[zor_at_exec_spncellscan] scan not sent");
        return ZOR_AT_ERROR;
    }
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+SPNCELLSCAN", zor_at_exec_spncellscan);

int zor_at_urc_spncellscan(const char* line, ATUrcParams* params, int /*port*/) {
    std::lock_guard<std::mutex> g(zor_scan_lock);
    ATCmdContext* ctx = zor_scan_ctx.load();
    if (!ctx) return 1;
    const bool has_fields = params && params->argc > 0 && params->argv && params->argv[0];
    const char* index = has_fields ? params->argv[0] : "";
    const bool nothing = has_fields && std::strcmp(index, "255") == 0;
    if (has_fields && !nothing && line) zor_at_print(ctx, line, -1);
    const bool last = has_fields && params->argc > 1 && params->argv[1] &&
                      std::strcmp(index, params->argv[1]) == 0;
    if (!has_fields || nothing || last) zor_scan_ctx = nullptr;
    return 1;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+SPNCELLSCAN", zor_at_urc_spncellscan);

int zor_at_urc_spucopslist(const char* /*line*/, ATUrcParams* /*params*/, int /*port*/) {
    std::lock_guard<std::mutex> g(zor_scan_lock);
    zor_scan_ctx = nullptr;
    return 1;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "SPUCOPSLIST", zor_at_urc_spucopslist);
