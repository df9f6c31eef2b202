#include "at_api.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "at_dispatch.h"
#include "at_numbers.h"
#include "at_port.h"
#include "at_rsp.h"
#include "cmdbase/at_request.h"
#include "common/log.h"
#include "kv_storage.h"
#include "property.h"
#include "reply_format.h"

static_assert(ZOR_AT_OK == RSP_TYPE_OK && ZOR_AT_ERROR == RSP_TYPE_ERROR &&
                  ZOR_AT_CONNECT == RSP_TYPE_CONNECT && ZOR_AT_NO_ANSWER == RSP_TYPE_NO_ANSWER &&
                  ZOR_AT_CMS_ERROR == RSP_TYPE_CMS_ERROR &&
                  ZOR_AT_CME_ERROR == RSP_TYPE_CME_ERROR && ZOR_AT_PROMPT == RSP_TYPE_PROMPT &&
                  ZOR_AT_NOT_HANDLED == RSP_TYPE_NOT_HANDLED &&
                  ZOR_AT_COMPLETE == RSP_TYPE_COMPLETE,
              "handler results are the modem library's result codes");

namespace {

// vsnprintf into a string of whatever length the text needs.
std::string format(const char* fmt, va_list ap) {
    char small[256];
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    std::string out;
    if (n < 0) {
        out.clear();
    } else if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&out[0], out.size(), fmt, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

const char* arg(const ATCmdContext* ctx, int i) {
    if (!ctx || !ctx->argv || i < 0 || i >= ctx->argc) return nullptr;
    return ctx->argv[i];
}

// cmd to the modem through the bound port's links, its reply into *rsp;
// false, nothing sent, while no router is bound or SMS text entry is open.
bool modem_exchange(const char* who, const char* cmd, ATResponse* rsp) {
    auto links = zor_at_port_links(0);
    if (!cmd || !links || !links->send_to_modem) return false;
    if (links->edit_mode && links->edit_mode() == 1) {
        LOG_D("%s,sms edit mode", who);
        return false;
    }
    ATRequest req(cmd);
    links->send_to_modem(&req, rsp);
    return true;
}

}  // namespace

int zor_at_print(ATCmdContext* ctx, const char* text, int /*len*/) {
    if (!ctx || !ctx->response || !text) return 1;
    ATCmdContext* self = ctx->self ? ctx->self : ctx;
    uint8_t framing = ctx->framing;
    if (framing & 1) {
        if (!(text[0] == '\n' || (text[0] && text[1] == '\n')))
            ctx->response->AppendResponse("\r\n");
        self->framing = static_cast<uint8_t>(self->framing - 1);
    }
    if (framing & 2) {
        if (text[0] && text[1] == '\n') text += 2;
        self->framing = static_cast<uint8_t>(self->framing - 2);
    }
    ctx->response->AppendResponse(text);
    return 1;
}

int zor_at_printf(ATCmdContext* ctx, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = format(fmt, ap);
    va_end(ap);
    return zor_at_print(ctx, text.c_str(), -1);
}

int zor_at_arg_int(const ATCmdContext* ctx, int i, int lo, int hi, int* v) {
    const char* text = arg(ctx, i);
    if (!text || !v) return 0;
    int value = 0;
    if (zor_at_str_to_int_bounded(text, &value) != 1) return 0;
    if (value < lo || value > hi) return 0;
    *v = value;
    return 1;
}

int zor_at_arg_dec(const ATCmdContext* ctx, int i, int lo, int hi, int* v) {
    const char* text = arg(ctx, i);
    int value = 0;
    if (!text || !v || zor_at_str_to_dec(text, &value) != 1) return 0;
    if (value < lo || value > hi) return 0;
    *v = value;
    return 1;
}

bool zor_at_quotable(std::string_view text) {
    for (unsigned char c : text)
        if (c == '"' || c < 0x20 || c == 0x7f) return false;
    return true;
}

bool zor_at_arg_is(const ATCmdContext* ctx, int i, const char* text) {
    const char* a = arg(ctx, i);
    return a && text && std::strcmp(a, text) == 0;
}

int zor_at_arg_text(const ATCmdContext* ctx, int i, char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    const char* text = arg(ctx, i);
    if (!text) return 0;
    std::string_view t(text);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    if (t.size() >= size || !zor_at_quotable(t)) return 0;
    std::memcpy(buf, t.data(), t.size());
    buf[t.size()] = '\0';
    return 1;
}

int zor_at_test_reply(ATCmdContext* ctx, const char* text) {
    zor_at_printf(ctx, "%s: %s", ctx->name, text);
    return ZOR_AT_OK;
}

int zor_at_test_reply_or_forward(ATCmdContext* ctx, const char* text) {
    if (ctx->mode != ZOR_AT_MODE_TEST) return ZOR_AT_NOT_HANDLED;
    return zor_at_test_reply(ctx, text);
}

int zor_at_value_reply(ATCmdContext* ctx, int v) {
    zor_at_printf(ctx, "%s: %d", ctx->name, v);
    return ZOR_AT_OK;
}

int zor_at_send_cp(ATCmdContext* ctx, const char* cmd, char* out, int out_len) {
    ATResponse rsp;
    if (!ctx || !modem_exchange("zor_at_send_cp", cmd, &rsp)) return 1;
    if (out && out_len > 0) {
        std::string text = rsp.GetReponse();
        size_t n = std::min(text.size(), static_cast<size_t>(out_len - 1));
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return rsp.GetResultType();
}

int zor_at_send_cp_text(const char* cmd, std::string* reply) {
    if (reply) reply->clear();
    ATResponse out;
    if (!modem_exchange("zor_at_send_cp_text", cmd, &out)) return 1;
    if (reply) *reply = out.GetReponse();
    return out.GetResultType();
}

int zor_at_send_cp_on_port(int port, const char* cmd, ATRspRecord* rsp) {
    ATResponse out;
    if (port != 0 || !modem_exchange("zor_at_send_cp_on_port", cmd, &out)) return 1;
    if (rsp && !zor_at_rsp_parse(rsp, false, out.GetReponse().c_str())) return 1;
    return out.GetResultType();
}

int zor_at_send_at(int port, const char* cmd, ATRspRecord* rsp) {
    auto links = zor_at_port_links(port);
    if (port != 0 || !cmd || !links) return 1;
    if (links->edit_mode && links->edit_mode() == 1) {
        LOG_D("zor_at_send_at,sms edit mode");
        return 1;
    }
    ATRequest req(cmd);
    ATResponse out;
    if (!zor_at_cmd_dispatch(&req, &out)) return zor_at_send_cp_on_port(port, cmd, rsp);
    if (rsp && !zor_at_rsp_parse(rsp, false, out.GetReponse().c_str())) return 1;
    return out.GetResultType();
}

int zor_at_pass_refusal(ATCmdContext* ctx, const char* reply) {
    if (!reply || !*reply) return ZOR_AT_ERROR;
    zor_at_print(ctx, reply, -1);
    return ZOR_AT_COMPLETE;
}

int zor_at_send_cp_or_refusal(ATCmdContext* ctx, const char* cmd) {
    char reply[512];
    int rc = zor_at_send_cp_fit(ctx, cmd, reply, sizeof reply);
    return rc == ZOR_AT_OK ? ZOR_AT_OK : zor_at_pass_refusal(ctx, reply);
}

int zor_at_send_cp_printf(ATCmdContext* ctx, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string cmd = format(fmt, ap);
    va_end(ap);
    return zor_at_send_cp(ctx, cmd.c_str(), nullptr, 0);
}

bool zor_at_customer_is(const char* type) {
    char v[PROP_VALUE_MAX];
    property_get("ro.zor.customer_type", v, "0");
    return type && std::strcmp(v, type) == 0;
}

int zor_build_is_bravel() {
    return zor_at_customer_is("BRAVEL") ? 1 : 0;
}

std::string zor_at_property_text(const char* key, const char* fallback) {
    char v[PROP_VALUE_MAX] = {};
    property_get(key, v, fallback);
    return v;
}

int zor_at_property_int(const char* key, const char* fallback) {
    return std::atoi(zor_at_property_text(key, fallback).c_str());
}

int zor_at_switch_property(ATCmdContext* ctx, const char* key, void (*after_set)()) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(0,1)");
    if (ctx->mode == ZOR_AT_MODE_READ)
        return zor_at_value_reply(ctx, zor_at_property_int(key, "0"));
    int v = 0;
    if (ctx->argc != 1 || !zor_at_arg_dec(ctx, 0, 0, 1, &v)) return ZOR_AT_ERROR;
    if (property_set(key, v ? "1" : "0") != 0) return ZOR_AT_ERROR;
    if (after_set) after_set();
    return ZOR_AT_OK;
}

int zor_at_flag_setting(ATCmdContext* ctx, const ZorAtFlag& flag) {
    if (ctx->mode == ZOR_AT_MODE_READ) {
        if (flag.group) {
            char* v = zor_kv_storage_common_get(flag.group, flag.key);
            zor_at_printf(ctx, "%s: \"%s\",%s", flag.family, ctx->name, v ? v : flag.missing);
            if (v) zor_kv_storage_free(v);
        } else {
            char v[PROP_VALUE_MAX] = {};
            property_get(flag.key, v, flag.missing);
            zor_at_printf(ctx, "%s: \"%s\",%s", flag.family, ctx->name, v);
        }
        return ZOR_AT_OK;
    }
    int v = 0;
    if (ctx->argc != 1 || !zor_at_arg_int(ctx, 0, 0, 1, &v)) return ZOR_AT_ERROR;
    if (!flag.group) return property_set(flag.key, v ? "1" : "0") == 0 ? ZOR_AT_OK : ZOR_AT_ERROR;
    zor_kv_storage_common_set(flag.group, flag.key, "%d", v);
    return ZOR_AT_OK;
}

int zor_at_family_list(ATCmdContext* ctx, const ZorAtFamily& family) {
    // one copy for all rows keeps the framing byte it holds as it is, so each
    // row's first print gets its own line break in front
    ATCmdContext shared = *ctx;
    ATCmdIter it;
    zor_at_iter_init(&it, family.table);
    while (const ATCmdEntry* row = zor_at_iter_next(&it)) {
        if (!row->handler.command()) continue;
        ATCmdContext fresh = *ctx;
        ATCmdContext& sub = family.list_frames_each ? shared : fresh;
        sub.name = row->name;
        sub.mode = ZOR_AT_MODE_READ;
        sub.argc = 0;
        sub.self = ctx->self ? ctx->self : ctx;
        row->handler.command()(&sub);
    }
    return ZOR_AT_OK;
}

int zor_at_family_member(ATCmdContext* ctx, const ZorAtFamily& family) {
    if (ctx->argc < 1 || !ctx->argv || !ctx->argv[0]) return ZOR_AT_ERROR;
    std::string name;
    int mode = ZOR_AT_MODE_EXEC;
    if (!family.member(ctx->argv[0], &name, &mode) || name.empty()) return ZOR_AT_ERROR;
    ATCmdIter it;
    zor_at_iter_init(&it, family.table);
    const ATCmdEntry* row = zor_at_iter_find(name.c_str(), &it);
    if (!row || !row->handler.command()) return ZOR_AT_ERROR;
    ATCmdContext sub = *ctx;
    sub.name = row->name;
    sub.mode = mode;
    sub.argc = ctx->argc - 1;
    sub.argv = ctx->argv + 1;
    sub.self = family.member_frames_once ? &sub : (ctx->self ? ctx->self : ctx);
    return row->handler.command()(&sub);
}
