#include "at_dispatch.h"

#include <glib.h>

#include <cstring>
#include <string>

#include "at_cmd_table.h"
#include "at_port.h"
#include "cmd_hub.h"
#include "cmdbase/at_request.h"
#include "common/log.h"
#include "common/mask.h"

#if __has_include("at_parser.h")
#include "at_parser.h"
#include "at_rsp.h"
#define ZOR_AT_HAVE_PARSER 1
#endif
#if __has_include("at_timer.h")
#include "at_timer.h"
#define ZOR_AT_HAVE_TIMER 1
#endif

#ifdef ZOR_AT_HAVE_PARSER

namespace {

constexpr int kMaxCommandsPerLine = 11;
constexpr int kMaxUrcLines = 4;
constexpr int kNameBuffer = 32;

// The command line proper: from the first "A" to the CR or LF that ends it.
std::string command_line(const std::string& text) {
    if (text.find_first_of("\r\n") == std::string::npos) return text;
    size_t a = text.find_first_of("aA");
    if (a == std::string::npos) return text;
    size_t end = text.find_first_of("\r\n", a);
    return text.substr(a, end == std::string::npos ? std::string::npos : end - a);
}

// The current command's own text, "AT" in front: what a handler that forwards
// it sends, so that no other command of the line reaches the modem with it.
std::string own_command(const ATParser& parser) {
    const char* end = parser.next ? parser.next : parser.cursor + std::strlen(parser.cursor);
    std::string own(parser.cursor, static_cast<size_t>(end - parser.cursor));
    while (!own.empty() && (own.back() == ';' || own.back() == ' ')) own.pop_back();
    return "AT" + own;
}

// A complete reply (a forwarded command's) that ends in OK loses that line
// when more commands follow, so the line gets one final result; false (and
// the text kept) when it ends in anything else.
bool drop_final_ok(std::string& text) {
    std::string body = text;
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.pop_back();
    size_t start = body.find_last_of('\n');
    start = start == std::string::npos ? 0 : start + 1;
    if (ATResponse::FinalLineCode(body.substr(start)) != RSP_TYPE_OK) return false;
    body.erase(start);
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.pop_back();
    text = body;
    return true;
}

}  // namespace

int zor_at_cmd_dispatch(CmdHub* hub, ATRequest* req, ATResponse* rsp) {
    std::string text = req->GetCommandText();
    if (hub) zor_at_port_record().router = hub;
    bool input_seen = zor_at_port_input_seen(0);

    // SMS text of the host goes to the modem; a socket or handler line is
    // no part of it.
    if (zor_at_on_host_line() && zor_at_sms_entry_get(0, 0, 0, 0)) {
        if (input_seen) rsp->AppendResponse("\r\n");
        return 0;
    }

    std::string line = command_line(text);
    ATParser parser;
    if (!zor_at_parser_init(&parser, line.c_str())) {
        LOG_D("ZOR Parser Init Failed");
        if (input_seen) rsp->AppendResponse("\r\n");
        return 0;
    }
    bool handled = false;
    int result = RSP_TYPE_OK;
    // The reply so far is complete (its final result is OK) but more follows.
    bool complete_so_far = false;
    auto give_way = [&] {
        if (!complete_so_far) return;
        std::string text = rsp->GetReponse();
        drop_final_ok(text);
        *rsp = ATResponse();
        rsp->AppendResponse(text.c_str());
        complete_so_far = false;
    };
    for (int ran = 0; ran < kMaxCommandsPerLine;) {
        char name[kNameBuffer];
        if (!zor_at_parser_get_name(&parser, name, sizeof name)) {
            LOG_D("ZOR Parser Fail %d, %d", zor_at_parser_error_check(&parser), zor_at_parser_error_kind(&parser));
            break;
        }
        bool extended = parser.flags & ZOR_AT_FLAG_EXTENDED;
        const ATCmdEntry* row = zor_at_cmd_find(name, extended ? 0 : 1);
        if (!row || !row->handler.command()) {
            LOG_D("AT %s is not ZOR AT", name);
            break;
        }
        LOG_D("ZOR PROC %s", row->name);
        if (!zor_at_parser_get_params(&parser, row->name)) {
            LOG_D("ZOR Parser Fail %d, %d", zor_at_parser_error_check(&parser), zor_at_parser_error_kind(&parser));
            break;
        }
        // A value the hub could not store as it came is refused before
        // anything is sent or changed.
        bool text_ok = true;
        for (int i = 0; i < parser.field_count; ++i)
            if (parser.fields[i] && !g_utf8_validate(parser.fields[i], -1, nullptr)) text_ok = false;
        if (!text_ok) {
            LOG_E("ZOR PROC %s: a parameter is not UTF-8", row->name);
            give_way();
            handled = true;
            result = RSP_TYPE_ERROR;
            break;
        }
        give_way();
        const std::string own = own_command(parser);
        ATCmdContext ctx;
        ctx.name = row->name;
        ctx.argc = parser.field_count;
        ctx.mode = zor_at_parser_mode(&parser);
        ctx.framing = (input_seen || ran > 0) ? 1 : 2;
        ctx.argv = parser.fields;
        ctx.line = own.c_str();
        ctx.request = req;
        ctx.response = rsp;
        ctx.router = hub;
        ctx.self = &ctx;
        result = row->handler.command()(&ctx);
        handled = true;
        ++ran;
        std::string sofar = rsp->GetReponse();
        if (!sofar.empty() && sofar.back() != '\n') rsp->AppendResponse("\r\n");
        if (result == RSP_TYPE_COMPLETE) {
            // The handler's text holds the modem's final result: an error
            // ends the line; after OK the next command may still run.
            std::string text = rsp->GetReponse();
            if (!drop_final_ok(text) || !zor_at_parser_next(&parser)) break;
            complete_so_far = true;
            continue;
        }
        if (result == RSP_TYPE_ERROR) break;
        if (!zor_at_parser_next(&parser)) break;
    }
    zor_at_parser_release(&parser);

    if (handled) {
        if (result == RSP_TYPE_COMPLETE) return 1;
        if (result != RSP_TYPE_NOT_HANDLED) {
            if (zor_at_datamode_active(0)) {
                LOG_D("ZOR PROT%d enter datamode", 0);
                rsp->SetResultType(RSP_TYPE_OK);
                return 1;
            }
            if (!input_seen && rsp->GetReponse().empty())
                rsp->AppendFinalResponse(static_cast<ATC_RSP_COMMON_TYPE_E>(result), 0);
            else
                rsp->BuildCommonResponse(static_cast<ATC_RSP_COMMON_TYPE_E>(result), 0);
            rsp->SetResultType(result);
            return 1;
        }
    }
    if (input_seen) rsp->AppendResponse("\r\n");
    return 0;
}

int zor_at_urc_rows_offer(const char* urc, int port) {
    ATParser parser;
    if (!zor_at_parser_init(&parser, urc)) return 0;
    int consumed = 0;
    for (int i = 0; i < kMaxUrcLines; ++i) {
        int code = 0;
        char name[kNameBuffer];
        if (!zor_at_parser_line_code(&parser, &code, name, sizeof name)) {
            LOG_D("ZOR URC GET IND FAILED");
            break;
        }
        ATCmdIter it;
        zor_at_iter_init(&it, ZOR_AT_URC);
        const ATCmdEntry* row = zor_at_iter_find(name, &it);
        if (!row) break;
        // The line as the modem sent it, line end included.
        const char* start = parser.cursor;
        const char* lf = strchr(start, '\n');
        std::string text = lf ? std::string(start, static_cast<size_t>(lf - start + 1)) : std::string(start);
        ATUrcParams params;
        ATUrcParams* p = nullptr;
        if (zor_at_parser_get_params(&parser, nullptr)) {
            params.code = code;
            params.argc = parser.field_count;
            params.argv = parser.fields;
            p = &params;
        }
        for (; row; row = zor_at_iter_find(name, &it)) {
            ATUrcHandler h = row->handler.urc_handler();
            if (!h) continue;
            int r = h(text.c_str(), p, port);
            LOG_D("ZOR URC PROC <%s> %d", row->name, r & 0xff);
            if (r) consumed = 1;
        }
        if (!zor_at_parser_next(&parser)) break;
    }
    zor_at_parser_release(&parser);
    return consumed;
}

int zor_at_send_cp_on_port(int port, const char* cmd, ATRspRecord* rsp) {
    CmdHub* hub = zor_at_port_router(port);
    if (port != 0 || !hub || !cmd) return 1;
    if (hub->GetEditMode() == 1) {
        LOG_D("zor_at_send_cp_on_port,sms edit mode");
        return 1;
    }
    ATRequest req(cmd);
    ATResponse out;
    hub->SendToCP(&req, &out);
    if (rsp && !zor_at_rsp_parse(rsp, false, out.GetReponse().c_str())) return 1;
    return out.GetResultType();
}

int zor_at_send_at(int port, const char* cmd, ATRspRecord* rsp) {
    CmdHub* hub = zor_at_port_router(port);
    if (port != 0 || !hub || !cmd) return 1;
    if (hub->GetEditMode() == 1) {
        LOG_D("zor_at_send_at,sms edit mode");
        return 1;
    }
    ATRequest req(cmd);
    ATResponse out;
    if (!zor_at_cmd_dispatch(hub, &req, &out)) return zor_at_send_cp_on_port(port, cmd, rsp);
    if (rsp && !zor_at_rsp_parse(rsp, false, out.GetReponse().c_str())) return 1;
    return out.GetResultType();
}

#else  // no line parser in this build: every line goes to the modem

int zor_at_cmd_dispatch(CmdHub* hub, ATRequest*, ATResponse* rsp) {
    if (hub) zor_at_port_record().router = hub;
    if (zor_at_port_input_seen(0)) rsp->AppendResponse("\r\n");
    return 0;
}
int zor_at_urc_rows_offer(const char*, int) { return 0; }
int zor_at_send_cp_on_port(int, const char*, ATRspRecord*) { return 1; }
int zor_at_send_at(int, const char*, ATRspRecord*) { return 1; }

#endif

#ifdef ZOR_AT_HAVE_TIMER
namespace {
void urc_hook_expired(void*) { zor_at_urc_hook_expire(nullptr); }
}  // namespace

void zor_at_urc_hook_arm_timer(int seconds) {
    struct timeval tv = {seconds, 0};
    zor_timer_request_callback(urc_hook_expired, nullptr, &tv);
}
void zor_at_urc_hook_cancel_timer() { zor_timer_cancel_callback(urc_hook_expired, nullptr); }
#else
void zor_at_urc_hook_arm_timer(int) {}
void zor_at_urc_hook_cancel_timer() {}
#endif
