// Call control commands: the hub answers their test forms and the settings it
// keeps itself (+MDC, +CLCC=<n>, +VTD), translates +VTS and +CHLD for the
// modem and arms the call rows' hooks for +CHLD.
#include <cstdio>
#include <cstring>
#include <string>

#include "at_api.h"
#include "at_numbers.h"
#include "at_rsp.h"
#include "kv_storage.h"
#include "modem_reply.h"
#include "property.h"
#include "zor_audio.h"
#include "zor_call.h"

namespace {

constexpr size_t kVtsCmdMax = 64;

// "<name>: <value>" of a setting kept in a property ("0" when unset).
int property_reply(ATCmdContext* ctx, const char* key) {
    return zor_at_test_reply(ctx, zor_at_property_text(key, "0").c_str());
}

int send_ok(const char* cmd) {
    return zor_at_send_cp_on_port(0, cmd, nullptr) == ZOR_AT_OK;
}

// Field 0 of the first line of the modem's reply to cmd; false when the send
// fails or the field is missing.
bool query_field0(const char* cmd, std::string* out) {
    ModemReply rsp;
    bool ok = false;
    if (rsp.send(cmd) == ZOR_AT_OK) {
        if (const char* f = rsp.field(0, 0)) {
            *out = f;
            ok = true;
        }
    }
    return ok;
}

int zor_at_exec_mdc(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(0-2)");
        case ZOR_AT_MODE_READ:
            return property_reply(ctx, "persist.zor.atc.mdc.mode");
        case ZOR_AT_MODE_SET: {
            int v = 0;
            if (ctx->argc != 1 || !zor_at_arg_int(ctx, 0, 0, 2, &v)) return ZOR_AT_ERROR;
            // Stored as the plain digit the connect report compares with.
            char text[4];
            std::snprintf(text, sizeof text, "%d", v);
            return property_set("persist.zor.atc.mdc.mode", text) == 0 ? ZOR_AT_OK : ZOR_AT_ERROR;
        }
        default:
            return ZOR_AT_ERROR;
    }
}

int zor_at_exec_vts(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(0-9,#,*,A-D),(1-10)");
    if (ctx->mode != ZOR_AT_MODE_SET || (ctx->argc != 1 && ctx->argc != 2)) return ZOR_AT_ERROR;
    int vta = zor_audio_vta_get() ? 1 : 0;
    const char* tone = ctx->argv[0] ? ctx->argv[0] : "";
    bool single = std::strlen(tone) == 1;
    char cmd[kVtsCmdMax];
    int n;
    if (ctx->argc == 1)
        n = std::snprintf(cmd, sizeof cmd, single ? "AT+KZVTS=\"%s\",%d\r\n" : "AT+KZVTS=%s,%d\r\n",
                          tone, vta);
    else
        n = std::snprintf(cmd, sizeof cmd,
                          single ? "AT+KZVTS=\"%s\",%d,%s\r\n" : "AT+KZVTS=%s,%d,%s\r\n", tone, vta,
                          ctx->argv[1] ? ctx->argv[1] : "");
    // A cut command would send other tones than asked for.
    if (n < 0 || static_cast<size_t>(n) >= sizeof cmd) return ZOR_AT_ERROR;
    return send_ok(cmd) ? ZOR_AT_OK : ZOR_AT_ERROR;
}

int zor_at_exec_vtd(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(1-10)");
        case ZOR_AT_MODE_READ: {
            std::string f;
            int v = 0;
            if (!query_field0("AT+VTD?", &f) || zor_at_str_to_int(f.c_str(), &v, 10) != 1)
                return ZOR_AT_ERROR;
            return zor_at_value_reply(ctx, v);
        }
        case ZOR_AT_MODE_SET: {
            int v = 0;
            if (ctx->argc != 1 || !zor_at_arg_int(ctx, 0, 1, 10, &v)) return ZOR_AT_ERROR;
            char cmd[24];
            std::snprintf(cmd, sizeof cmd, "AT+VTD=%d\r\n", v);
            if (!send_ok(cmd)) return ZOR_AT_ERROR;
            zor_kv_storage_common_set("MISC", "vtd", "%d", v);
            return ZOR_AT_OK;
        }
        default:
            return ZOR_AT_ERROR;
    }
}

int zor_at_exec_clcc(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(0,1)");
        case ZOR_AT_MODE_READ:
            return property_reply(ctx, "zor.clcc.state");
        case ZOR_AT_MODE_SET:
            if (ctx->argc != 1 || !(zor_at_arg_is(ctx, 0, "0") || zor_at_arg_is(ctx, 0, "1")))
                return ZOR_AT_ERROR;
            return property_set("zor.clcc.state", ctx->argv[0]) == 0 ? ZOR_AT_OK : ZOR_AT_ERROR;
        default:
            return ctx->argc == 0 ? ZOR_AT_NOT_HANDLED : ZOR_AT_ERROR;
    }
}

int zor_at_exec_csta(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(129,145)");
        case ZOR_AT_MODE_READ: {
            std::string f;
            if (!query_field0("AT+CSTA?", &f)) return ZOR_AT_ERROR;
            return zor_at_test_reply(ctx, f.c_str());
        }
        case ZOR_AT_MODE_SET:
            if (ctx->argc == 1 && (zor_at_arg_is(ctx, 0, "129") || zor_at_arg_is(ctx, 0, "145")))
                return ZOR_AT_NOT_HANDLED;
            return ZOR_AT_ERROR;
        default:
            return ZOR_AT_ERROR;
    }
}

int zor_at_exec_crc(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_SET) return zor_call_report_setting(ctx, false);
    return zor_at_test_reply_or_forward(ctx, "(0,1)");
}
int zor_at_exec_cr(ATCmdContext* ctx) {
    return zor_at_test_reply_or_forward(ctx, "(0,1)");
}
int zor_at_exec_colp(ATCmdContext* ctx) {
    return zor_at_test_reply_or_forward(ctx, "(0,1)");
}
int zor_at_exec_cssn(ATCmdContext* ctx) {
    if (ctx->mode != ZOR_AT_MODE_TEST) return ZOR_AT_NOT_HANDLED;
    zor_at_printf(ctx, "%s: %s,%s", ctx->name, "(0,1)", "(0,1)");
    return ZOR_AT_OK;
}
int zor_at_exec_mhup(ATCmdContext* ctx) {
    return zor_at_test_reply_or_forward(
        ctx,
        "(1,3,6,8,16-19,21-22,25-31,34,38,41-44,47,49-50,55,57-58,63,65,68-70,79,81,87-88,91,"
        "95,96-99),(0-17)");
}
int zor_at_exec_cscs(ATCmdContext* ctx) {
    return zor_at_test_reply_or_forward(ctx, "(\"GSM\",\"IRA\",\"HEX\",\"UCS2\")");
}

// The call of the table that is incoming or waiting, 0 when none is.
int call_ringing_id() {
    for (int i = 0; i < ZOR_CALL_ROWS; ++i) {
        ZorCallInfo row = call_info_row(i);
        if (row.call_id >= 1 && row.call_id <= ZOR_CALL_ROWS &&
            (row.call_status == 4 || row.call_status == 5))
            return row.call_id;
    }
    return 0;
}

// +CHLD=7: release the others (the modem's 8) and keep ringing for a call
// that stays incoming.
int chld_keep_incoming() {
    if (!send_ok("AT+CHLD=8")) return ZOR_AT_ERROR;
    ModemReply rsp;
    if (rsp.send("AT+CLCC") == ZOR_AT_OK) {
        for (int i = 0; i + 1 < rsp.record()->line_count; ++i) {
            const char* stat = rsp.field(i, 2);
            int id = 0;
            if (!stat || std::strcmp(stat, "4") != 0) continue;
            if (const char* f = rsp.field(i, 0)) zor_at_str_to_int(f, &id, 10);
            inner_Ring_Flag = 1;
            Clcc_idx = id;
            zor_at_ring_timer_start();
        }
    }
    return ZOR_AT_OK;
}

int zor_at_exec_chld(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(0,1,1x,2,2x,3,4,7,8)");
    if (ctx->mode == ZOR_AT_MODE_READ) return ZOR_AT_NOT_HANDLED;
    int n = 0;
    if (ctx->argc != 1 || !zor_at_arg_dec(ctx, 0, INT_MIN, INT_MAX, &n)) return ZOR_AT_ERROR;
    if (n == 6) return ZOR_AT_ERROR;
    if (n == 7) return chld_keep_incoming();
    // Armed before the send: the release ^DSCI may come ahead of the modem's OK.
    bool arms = n == 1 || n == 8 || (n >= 11 && n <= 19);
    if (arms) chld_nocarrier_pending = 1;
    const bool accepts = n == 1 || n == 2;
    if (accepts) chld_accept_id = call_ringing_id();
    char cmd[48];
    if (n == 8)
        std::snprintf(cmd, sizeof cmd, "AT+CHLD=6");
    else
        std::snprintf(cmd, sizeof cmd, "AT+CHLD=%d\r\n", n);
    if (send_ok(cmd)) return ZOR_AT_OK;
    if (arms) chld_nocarrier_pending = 0;  // nothing was released
    if (accepts) chld_accept_id = 0;       // nor accepted
    return ZOR_AT_ERROR;
}

int zor_at_exec_call(ATCmdContext* ctx) {
    if (ctx->mode != ZOR_AT_MODE_READ) return ZOR_AT_ERROR;
    std::string records;
    if (call_rec_list(&records) && !records.empty()) zor_at_print(ctx, records.c_str(), -1);
    return ZOR_AT_OK;
}

}  // namespace

ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+MDC", zor_at_exec_mdc);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+VTS", zor_at_exec_vts);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+VTD", zor_at_exec_vtd);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CLCC", zor_at_exec_clcc);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CSTA", zor_at_exec_csta);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CRC", zor_at_exec_crc);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CR", zor_at_exec_cr);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CSSN", zor_at_exec_cssn);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+COLP", zor_at_exec_colp);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+MHUP", zor_at_exec_mhup);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CSCS", zor_at_exec_cscs);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CHLD", zor_at_exec_chld);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CALLINFO", zor_at_exec_call);
