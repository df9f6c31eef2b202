// The fixed-table rows of SIM identity, clock and assorted settings. Every
// modem request goes out on port 0; values are stored only once they are
// known good, so a refused command changes nothing.
#include "zor_sim_info.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "at_api.h"
#include "at_numbers.h"
#include "common/device_path.h"
#include "common/log.h"
#include "kv_storage.h"
#include "modem_reply.h"
#include "property.h"
#include "reply_format.h"

ZorEmergencyNumbers emergency_numbers{};
std::atomic<int> ctzu_mode{0};
std::atomic<int> ctzr_mode{0};

namespace {

std::atomic<int> ws46_mode{0};
std::atomic<int> kzdiv_second_value{3};

constexpr const char* kMiscdataPath = "/dev/ubi0_miscdata";
constexpr size_t kMiscdataMax = 28;
// The longest +CRSM line: UPDATE BINARY of 255 bytes (510 hex digits) with
// its five numbers and a path, and room to spare.
constexpr size_t kCrsmLineMax = 1024;

struct BwRow {
    int blocks;
    float log10x10;
};
const BwRow lte_rssi_bw_table[] = {{6, 7.78f},   {15, 11.76f}, {25, 13.97f},
                                   {50, 16.99f}, {75, 18.75f}, {100, 20.0f}};

bool no_args(const ATCmdContext* ctx) {
    return ctx->argc == 0;
}

// Field 0 of the first line of AT+CCID without its quotes.
bool read_iccid(std::string& out) {
    ModemReply r;
    return r.send("AT+CCID\r\n") == ZOR_AT_OK && r.bare_field(0, 0, out);
}

int print_iccid(ATCmdContext* ctx, const char* label) {
    std::string iccid;
    if (!read_iccid(iccid)) return ZOR_AT_ERROR;
    zor_at_printf(ctx, "%s: %s", label, iccid.c_str());
    return ZOR_AT_OK;
}

int zor_at_exec_iccid(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_OK;
    if (!no_args(ctx)) return ZOR_AT_ERROR;
    return print_iccid(ctx, "+ICCID");
}

int zor_at_exec_ccid(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_OK;
    if (!no_args(ctx)) return ZOR_AT_ERROR;
    return print_iccid(ctx, ctx->name);
}

// "+" in the modem channel's character set, in which the modem writes the
// +CNUM number: UCS2 and HEX carry it as hex digits like the rest, IRA and
// GSM as it is. Empty when the set is none of the four the hub offers (the
// modem does not say, or names another): a plus before a number that may be
// encoded would spoil it, and the type 145 tells the number is international.
std::string cnum_plus() {
    ModemReply r;
    std::string set;
    if (r.send("AT+CSCS?\r\n") != ZOR_AT_OK || !r.bare_field(0, 0, set)) return "";
    if (strcasecmp(set.c_str(), "UCS2") == 0) return "002B";
    if (strcasecmp(set.c_str(), "HEX") == 0) return "2B";
    if (strcasecmp(set.c_str(), "IRA") == 0 || strcasecmp(set.c_str(), "GSM") == 0) return "+";
    return "";
}

// One +CNUM line as the host sees it: fields joined with ",", an empty
// alpha field left out (its comma stays) and a plus (`plus`, asked for once
// an international number needs it) before an international number that
// does not carry one yet.
std::string cnum_line(const ATRspLine* line, std::optional<std::string>& plus) {
    std::string out = "+CNUM: ";
    bool international = line->field_count > 2 && std::strcmp(line->fields[2], "145") == 0;
    for (int i = 0; i < line->field_count; ++i) {
        if (i > 0) out += ",";
        std::string f = line->fields[i];
        if (i == 0 && f == "\"\"") continue;
        if (i == 1 && international && f.size() >= 1 && f[0] == '"') {
            if (!plus) plus = cnum_plus();
            if (!plus->empty() && strncasecmp(f.c_str() + 1, plus->c_str(), plus->size()) != 0)
                f.insert(1, *plus);
        }
        out += f;
    }
    return out;
}

int zor_at_exec_cnum(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_OK;
    if (!no_args(ctx)) return ZOR_AT_ERROR;
    ModemReply r;
    if (r.send("AT+CPIN?\r\n") != ZOR_AT_OK) return ZOR_AT_ERROR;
    if (r.send("AT+CNUM\r\n") != ZOR_AT_OK) return ZOR_AT_OK;
    std::string text;
    std::optional<std::string> plus;
    for (int n = 0; const ATRspLine* line = r.line(n); ++n) {
        if (line->code != ZOR_AT_LINE_INFO) continue;
        if (!text.empty()) text += "\r\n";
        text += cnum_line(line, plus);
    }
    if (!text.empty()) zor_at_print(ctx, text.c_str(), -1);
    return ZOR_AT_OK;
}

int zor_at_exec_cfsn(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST || !no_args(ctx)) return ZOR_AT_ERROR;
    if (ctx->mode != ZOR_AT_MODE_READ && ctx->mode != ZOR_AT_MODE_EXEC) return ZOR_AT_ERROR;
    char buf[kMiscdataMax + 1] = {};
    zor_read_miscdata(buf, sizeof buf);
    zor_at_printf(ctx, "%s: \"%s\"", ctx->name, buf);
    return ZOR_AT_OK;
}

// +CTZU and +CTZR: a switch kept in memory, nothing sent.
int mode_setting(ATCmdContext* ctx, std::atomic<int>& value, int hi, const char* ranges) {
    int v = 0;
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, ranges);
        case ZOR_AT_MODE_READ:
            return zor_at_value_reply(ctx, value.load());
        case ZOR_AT_MODE_SET:
            if (ctx->argc != 1 || !zor_at_arg_int(ctx, 0, 0, hi, &v)) return ZOR_AT_ERROR;
            value = v;
            return ZOR_AT_OK;
        default:
            return ZOR_AT_ERROR;
    }
}

int zor_at_exec_ctzu(ATCmdContext* ctx) {
    return mode_setting(ctx, ctzu_mode, 1, "(0,1)");
}
int zor_at_exec_ctzr(ATCmdContext* ctx) {
    return mode_setting(ctx, ctzr_mode, 2, "(0-2)");
}

int cclk_read(ATCmdContext* ctx) {
    ModemReply r;
    std::string time;
    if (r.send("AT+CCLK?\r\n") != ZOR_AT_OK || !r.bare_field(0, 0, time)) return ZOR_AT_ERROR;
    char* zone = zor_kv_storage_common_get(ZOR_TZ_GROUP, ZOR_TZ_KEY);
    zor_at_printf(ctx, "%s: \"%s%s\"", ctx->name, time.c_str(), zone ? zone : "+00");
    zor_kv_storage_free(zone);
    return ZOR_AT_OK;
}

int cclk_set(ATCmdContext* ctx) {
    if (ctx->argc != 1) return ZOR_AT_ERROR;
    const char* param = ctx->argv[0];
    size_t len = std::strlen(param);
    char text[32];
    if (len < 19 || len > 22 || !zor_at_str_is_quoted(param) ||
        !zor_at_arg_text(ctx, 0, text, sizeof text))
        return ZOR_AT_ERROR;
    char time[32], zone[8];
    int split = zor_cclk_split_zone(param, time, sizeof time, zone, sizeof zone);
    if (split < 0) return ZOR_AT_ERROR;
    // The zone is kept once the modem took the time, so a refused time
    // leaves the stored zone as it was.
    std::string cmd = std::string("AT") + ctx->name + "=" + (split ? time : param) + "\r\n";
    if (zor_at_send_cp(ctx, cmd.c_str(), nullptr, 0) != ZOR_AT_OK) return ZOR_AT_ERROR;
    if (split) zor_kv_storage_common_set(ZOR_TZ_GROUP, ZOR_TZ_KEY, "%s", zone);
    return ZOR_AT_OK;
}

int zor_at_exec_cclk(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return ZOR_AT_OK;
        case ZOR_AT_MODE_READ:
            return cclk_read(ctx);
        case ZOR_AT_MODE_SET:
            return cclk_set(ctx);
        default:
            return ZOR_AT_ERROR;
    }
}

bool ws46_value_ok(int v) {
    return v == 12 || v == 22 || v == 25 || (v >= 28 && v <= 31);
}

int zor_at_exec_ws46(ATCmdContext* ctx) {
    int v = 0;
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(12,22,25,28-31)");
        case ZOR_AT_MODE_READ:
            return zor_at_value_reply(ctx, ws46_mode.load());
        case ZOR_AT_MODE_SET:
            if (ctx->argc != 1 || !zor_at_arg_dec(ctx, 0, INT_MIN, INT_MAX, &v) ||
                !ws46_value_ok(v))
                return ZOR_AT_ERROR;
            ws46_mode = v;
            return ZOR_AT_OK;
        default:
            return ZOR_AT_ERROR;
    }
}

int zor_at_exec_ccwa(ATCmdContext* ctx) {
    return zor_at_test_reply_or_forward(ctx, "(0,1)");
}

bool is_bit(const ATCmdContext* ctx, int i) {
    return zor_at_arg_is(ctx, i, "0") || zor_at_arg_is(ctx, i, "1");
}

int kzdiv_read(ATCmdContext* ctx) {
    ModemReply r;
    if (r.send("AT+SPDUALRFSEL?\r\n") != ZOR_AT_OK) return ZOR_AT_ERROR;
    const char* v = r.field(0, 1);
    if (!v || (std::strcmp(v, "1") != 0 && std::strcmp(v, "0") != 0)) return ZOR_AT_ERROR;
    zor_at_printf(ctx, "%s: %s,%d", ctx->name, v, kzdiv_second_value.load());
    return ZOR_AT_OK;
}

int kzdiv_set(ATCmdContext* ctx) {
    if (ctx->argc < 1 || ctx->argc > 3 || !is_bit(ctx, 0)) return ZOR_AT_ERROR;
    int second = -1;
    if (ctx->argc >= 2) {
        const char* s = ctx->argv[1];
        if (std::strlen(s) != 1 || s[0] < '0' || s[0] > '3') return ZOR_AT_ERROR;
        second = s[0] - '0';
    }
    const char* first = ctx->argv[0];
    int inverted = first[0] == '1' ? 0 : 1;
    char cmd[48];
    if (ctx->argc < 3 || zor_at_arg_is(ctx, 2, "0"))
        std::snprintf(cmd, sizeof cmd, "AT+SPDUALRFSEL=,%s\r\n", first);
    else if (zor_at_arg_is(ctx, 2, "1"))
        std::snprintf(cmd, sizeof cmd, "AT+SPDUALRFSEL=%d,\r\n", inverted);
    else if (zor_at_arg_is(ctx, 2, "2"))
        std::snprintf(cmd, sizeof cmd, "AT+SPDUALRFSEL=%d,%s\r\n", inverted, first);
    else
        return ZOR_AT_ERROR;
    if (zor_at_send_cp(ctx, cmd, nullptr, 0) != ZOR_AT_OK) return ZOR_AT_ERROR;
    if (second >= 0) kzdiv_second_value = second;
    return ZOR_AT_OK;
}

int zor_at_exec_kzdiv(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(0-1),(0-3)");
        case ZOR_AT_MODE_READ:
            return kzdiv_read(ctx);
        case ZOR_AT_MODE_SET:
            return kzdiv_set(ctx);
        default:
            return ZOR_AT_ERROR;
    }
}

int zor_at_exec_bipopench(ATCmdContext* ctx) {
    if (ctx->mode != ZOR_AT_MODE_SET || ctx->argc != 1 || !is_bit(ctx, 0)) return ZOR_AT_ERROR;
    return property_set("persist.zor.bipopench", ctx->argv[0]) == 0 ? ZOR_AT_OK : ZOR_AT_ERROR;
}

int kzecc_set(ATCmdContext* ctx) {
    int slot = 0;
    char number[ZOR_ECC_NUMBER_MAX + 1];
    if (ctx->argc != 2 || !zor_at_arg_int(ctx, 0, 1, ZOR_ECC_SLOTS, &slot) ||
        !zor_at_str_is_quoted(ctx->argv[1]) || !zor_at_arg_text(ctx, 1, number, sizeof number))
        return ZOR_AT_ERROR;
    std::lock_guard<std::mutex> lk(emergency_numbers.mutex);
    char* s = emergency_numbers.slots[slot - 1];
    std::memset(s, 0, ZOR_ECC_SLOT_SIZE);
    std::memcpy(s, number, std::strlen(number));
    return ZOR_AT_OK;
}

int zor_at_exec_kzecc(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(1-5),15");
        case ZOR_AT_MODE_READ: {
            std::string text;
            {
                std::lock_guard<std::mutex> lk(emergency_numbers.mutex);
                for (int k = 0; k < ZOR_ECC_SLOTS; ++k) {
                    if (!emergency_numbers.slots[k][0]) continue;
                    char line[64];
                    std::snprintf(line, sizeof line, "%s: %d,\"%s\"\r\n", ctx->name, k + 1,
                                  emergency_numbers.slots[k]);
                    text += line;
                }
            }
            if (!text.empty()) zor_at_print(ctx, text.c_str(), -1);
            return ZOR_AT_OK;
        }
        case ZOR_AT_MODE_SET:
            return kzecc_set(ctx);
        default:
            return ZOR_AT_ERROR;
    }
}

int lenient(const char* text, int* v) {
    return text && zor_at_str_to_int(text, v, 10);
}

// The +CESQ line of an LTE cell; 0 when rsrp is unknown or the cell is not LTE.
int csq_lte(ATCmdContext* ctx, int rsrp, int rsrq) {
    ModemReply r;
    if (r.send("AT+KZBANDWIDTH?\r\n") != ZOR_AT_OK) {
        LOG_E("[zor_at_exec_csq] excute fail");
        return ZOR_AT_ERROR;
    }
    int bandwidth = 0;
    if (!lenient(r.field(0, 0), &bandwidth)) return ZOR_AT_ERROR;
    // An unknown quality is no signal value: the report says "not known".
    if (rsrq == 255)
        zor_at_printf(ctx, "+CSQ: %d,%d", 99, 99);
    else
        zor_at_printf(ctx, "+CSQ: %d,%d", calculate_lte_rssi(rsrp, rsrq, bandwidth), 99);
    return ZOR_AT_OK;
}

int pass_refusal(ATCmdContext* ctx, const ModemReply& r) {
    return zor_at_pass_refusal(ctx, r.text().c_str());
}

}  // namespace

bool zor_emergency_number_get(int slot, char* out, size_t size) {
    if (slot < 1 || slot > ZOR_ECC_SLOTS || !out || size == 0) return false;
    std::lock_guard<std::mutex> lk(emergency_numbers.mutex);
    const char* s = emergency_numbers.slots[slot - 1];
    size_t n = strnlen(s, ZOR_ECC_SLOT_SIZE);
    if (n == 0 || n >= size) return false;
    std::memcpy(out, s, n);
    out[n] = '\0';
    return true;
}

int zor_read_miscdata(char* buf, size_t size) {
    if (!buf || size == 0) return -1;
    std::memset(buf, 0, size);
    std::string path = device_path(kMiscdataPath);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LOG_E("%s open fail miscdata_path = %s ", "zor_read_miscdata", path.c_str());
        return -1;
    }
    size_t want = size - 1 < kMiscdataMax ? size - 1 : kMiscdataMax;
    ssize_t n = read(fd, buf, want);
    close(fd);
    if (n < 0) {
        LOG_E("%s read fail miscdata_path = %s ", "zor_read_miscdata", path.c_str());
        std::memset(buf, 0, size);
        return -1;
    }
    return static_cast<int>(n);
}

int calculate_lte_rssi(int rsrp, int rsrq, int bandwidth) {
    LOG_D("[calculate_lte_rssi] %d,%d,%d", rsrp, rsrq, bandwidth);
    float x = 0;
    for (const auto& row : lte_rssi_bw_table)
        if (row.blocks == bandwidth) {
            x = row.log10x10;
            LOG_D("[calculate_lte_rssi] %f", x);
        }
    int rsrq_db = static_cast<int>(rsrq / 2.0 - 20.0);
    int rssi = static_cast<int>(static_cast<float>(rsrp - 140 - rsrq_db) + x);
    LOG_D("[calculate_lte_rssi] %d,%d,%d", rsrp - 140, rsrq_db, rssi);
    int result = rssi < -110 ? 0 : rssi >= -52 ? 31 : (rssi + 113) / 2;
    LOG_D("[calculate_lte_rssi] %d", result);
    return result;
}

int zor_at_exec_csq(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(0-31,99),(0-7,99)");
    int rxlev = 0, rscp = 0, rsrq = 0, rsrp = 0;
    {
        ModemReply r;
        if (r.send("AT+CESQ\r\n") != ZOR_AT_OK) return ZOR_AT_NOT_HANDLED;
        for (int i = 0; i < 6; ++i)
            if (!r.field(0, i)) return ZOR_AT_ERROR;
        if (!lenient(r.field(0, 0), &rxlev) || !lenient(r.field(0, 2), &rscp) ||
            !lenient(r.field(0, 5), &rsrp))
            return ZOR_AT_ERROR;
        if (!lenient(r.field(0, 4), &rsrq)) rsrq = 255;
    }
    if (rxlev == 99 && rscp == 255 && rsrp != 255) return csq_lte(ctx, rsrp, rsrq);
    char reply[129];
    zor_at_send_cp_fit(ctx, "AT+CSQ\r\n", reply, sizeof reply);
    zor_at_print(ctx, reply, -1);
    return ZOR_AT_COMPLETE;
}

const char* zor_crsm_path_for(int argc, char* const* argv, int sim_type) {
    int file_id = 0;
    if (argc != 5 || !argv || !argv[1] || !zor_at_str_to_dec(argv[1], &file_id)) return nullptr;
    int high = (file_id >> 8) & 0xff;
    if (file_id < 0 || file_id > 0xffff) return nullptr;
    if (high == 0x6F) return sim_type == 1 ? "3F007FFF" : sim_type == 0 ? "3F007F20" : nullptr;
    if (high == 0x2F) return "3F00";
    return nullptr;
}

int zor_crsm(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_NOT_HANDLED;
    std::string line = ctx->line ? ctx->line : "";
    // A line that cannot go whole is refused rather than cut.
    if (line.size() + 2 > kCrsmLineMax) return ZOR_AT_ERROR;
    ModemReply r;
    // A refusal is passed on as the modem gave it, error number included.
    int rc = r.send(ctx, line + "\r\n");
    if (rc != ZOR_AT_OK) return pass_refusal(ctx, r);
    const char* sw1 = r.field(0, 0);
    const char* sw2 = r.field(0, 1);
    if (sw1 && sw2 && std::strcmp(sw1, "0") == 0 && std::strcmp(sw2, "0") == 0) {
        int sim_type = -1;
        {
            ModemReply type;
            const char* t = type.send("AT+EUICC?\r\n") == ZOR_AT_OK ? type.field(0, 2) : nullptr;
            if (!t || !zor_at_str_to_dec(t, &sim_type)) LOG_E("zor_crsm: get simtype error");
        }
        if (const char* path = zor_crsm_path_for(ctx->argc, ctx->argv, sim_type)) {
            rc = r.send(ctx, line + ",0,\"" + path + "\"\r\n");
            if (rc != ZOR_AT_OK) return pass_refusal(ctx, r);
        }
    }
    std::string text;
    for (int n = 0; const ATRspLine* l = r.line(n); ++n) {
        if (l->code != ZOR_AT_LINE_INFO) continue;
        text += "+CRSM: ";
        for (int i = 0; i < l->field_count; ++i) {
            if (i > 0) text += ",";
            if (i == 2) text += "\"";
            text += l->fields[i];
            if (i == 2) text += "\"";
        }
        text += "\r\n";
    }
    if (!text.empty()) zor_at_print(ctx, text.c_str(), -1);
    return ZOR_AT_OK;
}

ZOR_AT_FIXED_ROW("+ICCID", zor_at_exec_iccid);
ZOR_AT_FIXED_ROW("+CCID", zor_at_exec_ccid);
ZOR_AT_FIXED_ROW("+CNUM", zor_at_exec_cnum);
ZOR_AT_FIXED_ROW("+CFSN", zor_at_exec_cfsn);
ZOR_AT_FIXED_ROW("+CTZU", zor_at_exec_ctzu);
ZOR_AT_FIXED_ROW("+CTZR", zor_at_exec_ctzr);
ZOR_AT_FIXED_ROW("+CCLK", zor_at_exec_cclk);
ZOR_AT_FIXED_ROW("+WS46", zor_at_exec_ws46);
ZOR_AT_FIXED_ROW("+CCWA", zor_at_exec_ccwa);
ZOR_AT_FIXED_ROW("+KZDIV", zor_at_exec_kzdiv);
ZOR_AT_FIXED_ROW("+BIPOPENCH", zor_at_exec_bipopench);
ZOR_AT_FIXED_ROW("+KZECC", zor_at_exec_kzecc);
ZOR_AT_FIXED_ROW("+CSQ", zor_at_exec_csq);
ZOR_AT_FIXED_ROW("+CRSM", zor_crsm);
