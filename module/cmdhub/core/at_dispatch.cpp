#include "at_dispatch.h"

#include <glib.h>

#include <cstring>
#include <string>

#include "at_cmd_table.h"
#include "at_parser.h"
#include "at_port.h"
#include "cmdbase/at_request.h"
#include "common/log.h"

namespace {

constexpr int kMaxCommandsPerLine = 11;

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
        char name[ZOR_AT_NAME_BUF_SIZE];
        if (!zor_at_parser_get_name(&parser, name, sizeof name)) {
            LOG_D("ZOR Parser Fail %d, %d", zor_at_parser_error_check(&parser),
                  zor_at_parser_error_kind(&parser));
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
            LOG_D("ZOR Parser Fail %d, %d", zor_at_parser_error_check(&parser),
                  zor_at_parser_error_kind(&parser));
            break;
        }
        // A value the hub could not store as it came is refused before
        // anything is sent or changed.
        bool text_ok = true;
        for (int i = 0; i < parser.field_count; ++i)
            if (parser.fields[i] && !g_utf8_validate(parser.fields[i], -1, nullptr))
                text_ok = false;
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
