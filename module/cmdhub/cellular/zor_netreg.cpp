// Registration commands and URCs. The hub keeps its own URC mode for +CREG,
// +CGREG and +CEREG, whatever mode the modem runs with: the read forms show
// the hub's mode, and the modem's URCs are dropped, shortened, passed on or
// rebuilt for it (the modem's AcT 15 and 16 shown as 6 and 7).
#include "zor_netreg.h"

#include <strings.h>
#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "at_api.h"
#include "at_numbers.h"
#include "at_port.h"
#include "at_rsp.h"
#include "at_timer.h"
#include "common/log.h"
#include "data_link.h"
#include "modem_reply.h"

namespace {

constexpr int kUrcBufSize = 128;  // rebuilt URCs, CR LF and NUL included
constexpr int kAnyNumberLo = -999999999;
constexpr int kChannelReportMode = 2;  // stat, area, cell and AcT

std::atomic<int> zor_creg_urc_mode{0};
std::atomic<int> zor_cgreg_urc_mode{0};
std::atomic<int> zor_cereg_urc_mode{0};
std::atomic<int> s_cops_format{0};
std::atomic<int> zor_cgerep_mode{0};
std::atomic<int> zor_cgerep_bfr{0};
// The stat of the last +CREG on UTRAN, "" when the last one was not on
// UTRAN. g_utran_mutex guards it (the URC thread, and tests resetting it).
std::mutex g_utran_mutex;
std::string g_utran_stat;

// The differences of the three registration commands.
struct RegDomain {
    const char* name;         // "+CREG"
    const char* test_ranges;  // "(0-2)"
    int set_max;
    const char* query;       // "AT+CREG?"
    const char* set_format;  // "AT+CREG=%d\r\n"
    bool empty_location;     // read form: absent area and cell as empty fields
    bool map_act;            // read form: AcT 15/16 shown as 6/7
    std::atomic<int>* mode;
};

const RegDomain kCreg{"+CREG",          "(0-2)", 2,     "AT+CREG?",
                      "AT+CREG=%d\r\n", false,   false, &zor_creg_urc_mode};
const RegDomain kCgreg{"+CGREG",          "(0-2)", 2,    "AT+CGREG?",
                       "AT+CGREG=%d\r\n", true,    true, &zor_cgreg_urc_mode};
const RegDomain kCereg{"+CEREG",          "(0-3)", 3,     "AT+CEREG?",
                       "AT+CEREG=%d\r\n", true,    false, &zor_cereg_urc_mode};

// The AcT as the host is shown it: the modem's 15 and 16 (E-UTRAN with NR
// flavours) become 6 and 7.
std::string host_act(const char* act) {
    if (std::strncmp(act, "15", 2) == 0) return "6";
    if (std::strncmp(act, "16", 2) == 0) return "7";
    return act;
}

// A URC to the host: ends with CR LF and fits the 128-byte buffer.
void send_urc(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (text.size() > kUrcBufSize - 3) text.resize(kUrcBufSize - 3);
    text += "\r\n";
    zor_at_urc_output(0, text.c_str(), -1);
}

const char* urc_field(const ATUrcParams* p, int i) {
    return p && i < p->argc && p->argv ? p->argv[i] : nullptr;
}

// The report mode the hub's channel runs with for a host mode: at least the
// long form (2); the modem refuses a negative number as ever.
int channel_mode(int host_mode) {
    return host_mode < 0 ? host_mode : std::max(host_mode, kChannelReportMode);
}

int reg_command(ATCmdContext* ctx, const RegDomain& d) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, d.test_ranges);
    if (ctx->mode == ZOR_AT_MODE_READ) {
        ModemReply r;
        if (r.send(d.query) != ZOR_AT_OK) return ZOR_AT_ERROR;
        const char* stat = r.field(0, 1);
        if (!r.field(0, 0) || !stat) {
            LOG_E("[%s] para error", ctx->name);
            return ZOR_AT_ERROR;
        }
        int stat_n = -1;
        zor_at_str_to_int(stat, &stat_n, 10);
        int m = d.mode->load();
        if (stat_n == 8) {
            zor_at_printf(ctx, "%s: %d,%d", ctx->name, m, 0);
            return ZOR_AT_OK;
        }
        std::string line = std::to_string(m) + "," + stat;
        if (m >= 2) {
            for (int i = 2; i <= 4; ++i) {
                const char* f = r.field(0, i);
                if (!f) {
                    if (d.empty_location) line += ",";
                    continue;
                }
                line += "," + (i == 4 && d.map_act ? host_act(f) : std::string(f));
            }
        }
        return zor_at_test_reply(ctx, line.c_str());
    }
    int v = 0;
    if (ctx->mode != ZOR_AT_MODE_SET || ctx->argc != 1 ||
        !zor_at_arg_int(ctx, 0, kAnyNumberLo, d.set_max, &v))
        return ZOR_AT_ERROR;
    // The modem sends the hub's channel the long form whatever the host
    // asked for: the rows need the stat and the AcT of every change, and
    // build the host's own form from it.
    if (v != 0 && zor_at_send_cp_printf(ctx, d.set_format, channel_mode(v)) != ZOR_AT_OK)
        return ZOR_AT_ERROR;
    d.mode->store(v);
    return ZOR_AT_OK;
}

// The registration URC rows, one design: `m` decides what the host sees.
void reg_urc_forward(const RegDomain& d, const char* line, const ATUrcParams* p, bool keep_act16) {
    const char* stat = urc_field(p, 0);
    const char* act = urc_field(p, 3);
    int m = d.mode->load();
    std::string name = d.name;
    if (m == 0) {
        LOG_D("urc=%s", line);
        return;
    }
    if (stat && std::strcmp(stat, "8") == 0) {
        send_urc("\r\n" + name + ": 0\r\n");
        return;
    }
    // Mode 1 is the stat alone, whatever form the channel gets.
    if (m == 1 && stat) {
        send_urc("\r\n" + name + ": " + stat + "\r\n");
        return;
    }
    if (!act || (std::strcmp(act, "15") != 0 && std::strcmp(act, "16") != 0)) {
        send_urc(std::string("\r\n") + line);
        return;
    }
    const char* area = urc_field(p, 1);
    const char* cell = urc_field(p, 2);
    std::string out = "\r\n" + name + ": " + (stat ? stat : "");
    out += std::string(",") + (area ? area : "");
    out += std::string(",") + (cell ? cell : "");
    out += "," + (keep_act16 && std::strcmp(act, "16") == 0 ? std::string(act) : host_act(act));
    send_urc(out);
}

int stat_query(const char* cmd, const char* fn, int* stat) {
    ModemReply r;
    if (r.send(cmd) != ZOR_AT_OK) return 0;
    const char* f = r.field(0, 1);
    if (!r.field(0, 0) || !f) {
        LOG_E("[%s] para error", fn);
        return 0;
    }
    int v = 0;
    if (!zor_at_str_to_int(f, &v, 10)) {
        LOG_E("[%s] para error", fn);
        return 0;
    }
    *stat = v;
    return 1;
}

// The data-card check, a second after the idle procedure asked for it: the
// wait runs on the timer thread so that no command waits behind it.
void data_card_check_due(void*) {
    ModemReply r;
    if (r.send("AT+CEREG?") != ZOR_AT_OK) return;
    const char* stat = r.field(0, 1);
    if (!stat) {
        LOG_E("creg data card check: no stat in the CEREG reply, nothing sent");
        return;
    }
    if (std::strcmp(stat, "1") == 0) return;
    LOG_D("creg begin to set data card");
    if (zor_at_send_cp_on_port(0, "AT+SPSWDATA", nullptr) != ZOR_AT_OK)
        LOG_E("creg set data card error!");
}

}  // namespace

int zor_creg_state_get(int* stat) {
    return stat_query("AT+CREG?", "zor_creg_state_get", stat);
}
int zor_cereg_state_get(int* stat) {
    return stat_query("AT+CEREG?", "zor_cereg_state_get", stat);
}

int zor_at_get_curr_band_LTE() {
    ModemReply r;
    if (r.send("AT+KZCCINFO?") != ZOR_AT_OK) return -1;
    for (int i = 0; i + 1 < r.record()->line_count; ++i) {
        ATRspLine* line = zor_at_rsp_line_get(r.record(), i);
        if (!line || !line->name) continue;
        // the name is upper-cased by the parser; the header may also be a field
        std::string text = line->name;
        for (int f = 0; f < line->field_count; ++f)
            if (line->fields[f]) text += std::string(" ") + line->fields[f];
        std::string upper;
        for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper.find("LTE SERVICE CELL") == std::string::npos) continue;
        const char* band_str = r.field(i + 1, 8);
        if (!band_str) return -1;
        LOG_D("[zor_at_get_curr_band_LTE] band_str:\"%s\"", band_str);
        int band = 0;
        if (zor_at_str_to_dec(band_str, &band) != 1 || band < 1 || band > 44) return -1;
        return band;
    }
    return -1;
}

void zor_creg_data_card_check(intptr_t /*arg*/, int /*port*/) {
    struct timeval one_second = {1, 0};
    if (!zor_timer_request_callback(data_card_check_due, nullptr, &one_second))
        LOG_E("creg data card check: timer not available");
}

int zor_at_exec_creg(ATCmdContext* ctx) {
    return reg_command(ctx, kCreg);
}
int zor_at_exec_cgreg(ATCmdContext* ctx) {
    return reg_command(ctx, kCgreg);
}
int zor_at_exec_cereg(ATCmdContext* ctx) {
    return reg_command(ctx, kCereg);
}

int zor_at_exec_cops(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_NOT_HANDLED;
    if (ctx->mode == ZOR_AT_MODE_READ) {
        int eps = 0, cs = 0;
        if (zor_cereg_state_get(&eps) && zor_creg_state_get(&cs) && eps != 1 && eps != 5 &&
            cs != 1 && cs != 5) {
            return zor_at_value_reply(ctx, 2);
        }
        char cmd[32];
        std::snprintf(cmd, sizeof cmd, "AT+COPS=3,%d\r\n", s_cops_format.load());
        int set = zor_at_send_cp_on_port(0, cmd, nullptr);
        if (set != ZOR_AT_OK) LOG_D("[zor_at_exec_cops] %s: %d", "AT+COPS=3", set);
        ModemReply r;
        if (r.send("AT+COPS?\r\n") != ZOR_AT_OK) return ZOR_AT_ERROR;
        const char* mode = r.field(0, 0);
        if (!mode) {
            LOG_E("[%s] para error", ctx->name);
            return ZOR_AT_ERROR;
        }
        std::string line = mode;
        for (int i = 1; i <= 2; ++i)
            if (const char* f = r.field(0, i)) line += std::string(",") + f;
        if (const char* act = r.field(0, 3)) line += "," + host_act(act);
        return zor_at_test_reply(ctx, line.c_str());
    }
    int a = 0, b = 0;
    bool numeric = ctx->argc >= 2 && zor_at_arg_int(ctx, 0, kAnyNumberLo, INT_MAX, &a) &&
                   zor_at_arg_int(ctx, 1, kAnyNumberLo, INT_MAX, &b);
    if (!numeric) return ZOR_AT_NOT_HANDLED;
    if (ctx->argc >= 3) {
        if (a == 3 || a == 1) s_cops_format = b;
        return ZOR_AT_NOT_HANDLED;
    }
    // the format of an automatic selection holds even when the modem refuses it
    if (a == 0 && (b == 1 || b == 2)) s_cops_format = b;
    if (zor_at_send_cp_printf(ctx, "AT+COPS=%d,%d\r\n", a, b) != ZOR_AT_OK) return ZOR_AT_ERROR;
    if ((a == 0 && b == 0) || a == 3) s_cops_format = b;
    return ZOR_AT_OK;
}

int zor_at_exec_cgerep(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(0-2),(0,1)");
    if (ctx->mode == ZOR_AT_MODE_READ) {
        zor_at_printf(ctx, "%s: %d,%d", ctx->name, zor_cgerep_mode.load(), zor_cgerep_bfr.load());
        return ZOR_AT_OK;
    }
    if (ctx->argc == 0) return ZOR_AT_NOT_HANDLED;
    int mode = 0, bfr = 0;
    if (ctx->argc > 2 || !zor_at_arg_int(ctx, 0, 0, 2, &mode) ||
        (ctx->argc == 2 && !zor_at_arg_int(ctx, 1, 0, 1, &bfr)))
        return ZOR_AT_ERROR;
    zor_cgerep_mode = mode;
    if (ctx->argc == 2) zor_cgerep_bfr = bfr;
    return ZOR_AT_OK;
}

int zor_at_exec_psrat(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_OK;
    if (ctx->mode == ZOR_AT_MODE_SET || ctx->argc > 0) return ZOR_AT_ERROR;
    int act = 0;
    {
        ModemReply r;
        const char* f = r.send("AT+COPS?") == ZOR_AT_OK ? r.field(0, 3) : nullptr;
        // E-UTRAN comes as 15 and 16, read as the host is shown them
        if (!f || !zor_at_str_to_int(host_act(f).c_str(), &act, 10)) act = 0;
    }
    const char* text = "NONE";
    switch (act) {
        case 2:
        case 6:
            text = "WCDMA";
            break;
        case 4:
            text = "HSDPA";
            break;
        case 5:
            text = "HSUPA";
            break;
        case 7: {
            int band = zor_at_get_curr_band_LTE();
            text = band >= 1 && band <= 28    ? "FDD LTE"
                   : band >= 33 && band <= 44 ? "TDD LTE"
                                              : "LTE";
            break;
        }
        default:
            break;
    }
    zor_at_printf(ctx, "%s: %s\r\n", ctx->name, text);
    return ZOR_AT_OK;
}

int zor_at_urc_creg(const char* line, ATUrcParams* params, int /*port*/) {
    if (!params) return 0;
    zor_cs_registered_update(params);
    const char* act = urc_field(params, 3);
    const char* stat = urc_field(params, 0);
    const bool utran =
        params->argc > 3 && act && (std::strcmp(act, "6") == 0 || std::strcmp(act, "15") == 0);
    // The channel hears every change of cell in the long form: only a new
    // registration on UTRAN (or a new stat there) asks for the check.
    std::string now = utran && stat ? stat : "";
    {
        std::lock_guard<std::mutex> lk(g_utran_mutex);
        if (utran && now != g_utran_stat) zor_at_idle_proc_add(zor_creg_data_card_check, 0);
        g_utran_stat = now;
    }
    reg_urc_forward(kCreg, line, params, false);
    return 1;
}

int zor_at_urc_cgreg(const char* line, ATUrcParams* params, int /*port*/) {
    if (!params) return 0;
    reg_urc_forward(kCgreg, line, params, false);
    const char* stat = urc_field(params, 0);
    if (stat && (std::strcmp(stat, "0") == 0 || std::strcmp(stat, "8") == 0)) {
        zor_data_link().registration_lost();
    } else if (stat && std::strcmp(stat, "1") == 0) {
        zor_data_link().registration_home();
    }
    return 1;
}

int zor_at_urc_cereg(const char* line, ATUrcParams* params, int /*port*/) {
    if (!params) return 0;
    zor_eps_registered_update(params);
    reg_urc_forward(kCereg, line, params, zor_build_is_bravel() == 1);
    return 1;
}

void zor_at_urc_cgev_rewrite(char* text, int size) {
    if (!text || size <= 0) return;
    size_t n = std::strlen(text);
    if (n >= 127) return;
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == 'N' && text[i + 1] == 'W') {
            out += "ME";
            ++i;
            continue;
        }
        out += text[i];
        if (text[i] == ':' && text[i + 1] != ' ') out += ' ';
    }
    size_t keep = std::min(out.size(), static_cast<size_t>(size - 1));
    std::memcpy(text, out.data(), keep);
    text[keep] = '\0';
}

int zor_at_urc_cgev(const char* line, ATUrcParams* params, int /*port*/) {
    if (!params) return 0;
    int bfr = zor_cgerep_bfr.load();
    if (zor_cgerep_mode.load() != 1 || (bfr != 0 && bfr != 1)) return 1;
    char buf[kUrcBufSize];
    std::snprintf(buf, sizeof buf, "\r\n%s", line);
    zor_at_urc_cgev_rewrite(buf, sizeof buf);
    send_urc(buf);
    return 1;
}

void zor_netreg_channel_modes_init() {
    char cmd[32];
    for (const RegDomain* d : {&kCreg, &kCgreg, &kCereg}) {
        std::snprintf(cmd, sizeof cmd, d->set_format, channel_mode(d->mode->load()));
        if (zor_at_send_cp_on_port(0, cmd, nullptr) != ZOR_AT_OK)
            LOG_E("set the report mode of %s failed", d->name);
    }
}

void zor_netreg_host_modes_reset() {
    zor_creg_urc_mode = 0;
    zor_cgreg_urc_mode = 0;
    zor_cereg_urc_mode = 0;
    zor_cgerep_mode = 0;
    zor_cgerep_bfr = 0;
}

void zor_netreg_reset_for_test() {
    zor_netreg_host_modes_reset();
    s_cops_format = 0;
    {
        std::lock_guard<std::mutex> lk(g_utran_mutex);
        g_utran_stat.clear();
    }
    netreg_registered_flags.cs = 0;
    netreg_registered_flags.eps = 0;
}

ZOR_AT_FIXED_ROW("+CREG", zor_at_exec_creg);
ZOR_AT_FIXED_ROW("+CGREG", zor_at_exec_cgreg);
ZOR_AT_FIXED_ROW("+CEREG", zor_at_exec_cereg);
ZOR_AT_FIXED_ROW("+COPS", zor_at_exec_cops);
ZOR_AT_FIXED_ROW("+CGEREP", zor_at_exec_cgerep);
ZOR_AT_FIXED_ROW("+PSRAT", zor_at_exec_psrat);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+CREG", zor_at_urc_creg);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+CGREG", zor_at_urc_cgreg);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+CEREG", zor_at_urc_cereg);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+CGEV", zor_at_urc_cgev);
