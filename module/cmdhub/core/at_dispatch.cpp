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
    if (ATResponse::FinalLineCode(body.substr(start)) != ZOR_AT_OK) return false;
    body.erase(start);
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.pop_back();
    text = body;
    return true;
}

// One line's run through the tables.
struct LineRun {
    ATRequest* req;
    ATResponse* rsp;
    bool input_seen;  // the host's input was echoed: the reply opens on a line of its own
    bool handled = false;
    int result = ZOR_AT_OK;
    int ran = 0;  // commands whose handler ran
    // The reply so far is complete (its final result is OK) but more follows.
    bool complete_so_far = false;
};

// The tables leave the line (or what is left of it) to the modem or a plug-in.
int not_taken(const LineRun& run) {
    if (run.input_seen) run.rsp->AppendResponse("\r\n");
    return 0;
}

void log_parser_failure(ATParser& parser) {
    LOG_D("ZOR Parser Fail %d, %d", zor_at_parser_error_check(&parser),
          zor_at_parser_error_kind(&parser));
}

// The row of the parser's current command, its parameters read; null when
// the rest of the line is none of the tables'.
const ATCmdEntry* take_row(ATParser& parser) {
    char name[ZOR_AT_NAME_BUF_SIZE];
    if (!zor_at_parser_get_name(&parser, name, sizeof name)) {
        log_parser_failure(parser);
        return nullptr;
    }
    bool extended = parser.flags & ZOR_AT_FLAG_EXTENDED;
    const ATCmdEntry* row = zor_at_cmd_find(name, extended ? 0 : 1);
    if (!row || !row->handler.command()) {
        LOG_D("AT %s is not ZOR AT", name);
        return nullptr;
    }
    LOG_D("ZOR PROC %s", row->name);
    if (!zor_at_parser_get_params(&parser, row->name)) {
        log_parser_failure(parser);
        return nullptr;
    }
    return row;
}

// The host's line has put the port into data mode: only the host's line can
// (a socket client's reply keeps its final result while the host's data flows).
bool host_data_mode() {
    return zor_at_on_host_line() && zor_at_datamode_active(0);
}

// A value the hub could not store as it came is refused before anything is
// sent or changed.
bool fields_are_utf8(const ATParser& parser) {
    for (int i = 0; i < parser.field_count; ++i)
        if (parser.fields[i] && !g_utf8_validate(parser.fields[i], -1, nullptr)) return false;
    return true;
}

// A complete reply before the next command loses its final OK.
void give_way(LineRun& run) {
    if (!run.complete_so_far) return;
    std::string text = run.rsp->GetReponse();
    drop_final_ok(text);
    *run.rsp = ATResponse();
    run.rsp->AppendResponse(text.c_str());
    run.complete_so_far = false;
}

// The row's handler on the parser's current command; its result. The reply
// is left ending in a line end.
int run_row(LineRun& run, ATParser& parser, const ATCmdEntry* row) {
    const std::string own = own_command(parser);
    ATCmdContext ctx;
    ctx.name = row->name;
    ctx.argc = parser.field_count;
    ctx.mode = zor_at_parser_mode(&parser);
    ctx.framing = (run.input_seen || run.ran > 0) ? 1 : 2;
    ctx.argv = parser.fields;
    ctx.line = own.c_str();
    ctx.request = run.req;
    ctx.response = run.rsp;
    ctx.self = &ctx;
    int result = row->handler.command()(&ctx);
    run.handled = true;
    ++run.ran;
    // the data a handler asked for follows its prompt on the same line
    if (host_data_mode()) return result;
    std::string sofar = run.rsp->GetReponse();
    if (!sofar.empty() && sofar.back() != '\n') run.rsp->AppendResponse("\r\n");
    return result;
}

// Whether the line's next command runs after this one's result (the parser
// then stands on it).
bool go_on(LineRun& run, ATParser& parser) {
    if (run.result == ZOR_AT_COMPLETE) {
        // The handler's text holds the modem's final result: an error ends
        // the line; after OK the next command may still run.
        std::string text = run.rsp->GetReponse();
        if (!drop_final_ok(text) || !zor_at_parser_next(&parser)) return false;
        run.complete_so_far = true;
        return true;
    }
    if (run.result == ZOR_AT_ERROR) return false;
    return zor_at_parser_next(&parser) != 0;
}

// The line's commands, one row after another, until one ends the line or
// the rest is none of the tables'.
void run_commands(LineRun& run, ATParser& parser) {
    while (run.ran < kMaxCommandsPerLine) {
        const ATCmdEntry* row = take_row(parser);
        if (!row) return;
        give_way(run);
        if (!fields_are_utf8(parser)) {
            LOG_E("ZOR PROC %s: a parameter is not UTF-8", row->name);
            run.handled = true;
            run.result = ZOR_AT_ERROR;
            return;
        }
        run.result = run_row(run, parser, row);
        if (!go_on(run, parser)) return;
    }
}

// The line's final result, framed for the host.
int finish(LineRun& run) {
    if (!run.handled || run.result == ZOR_AT_NOT_HANDLED) return not_taken(run);
    if (run.result == ZOR_AT_COMPLETE) return 1;
    if (host_data_mode()) {
        LOG_D("ZOR PROT%d enter datamode", 0);
        run.rsp->SetResultType(ZOR_AT_OK);
        return 1;
    }
    // a handler's result is the modem library's code of the same line (at_api.cpp)
    auto result = static_cast<ATC_RSP_COMMON_TYPE_E>(run.result);
    if (!run.input_seen && run.rsp->GetReponse().empty())
        run.rsp->AppendFinalResponse(result, 0);
    else
        run.rsp->BuildCommonResponse(result, 0);
    run.rsp->SetResultType(run.result);
    return 1;
}

}  // namespace

int zor_at_cmd_dispatch(ATRequest* req, ATResponse* rsp) {
    LineRun run{req, rsp, zor_at_port_input_seen(0) != 0};
    // SMS text of the host goes to the modem; a socket or handler line is
    // no part of it.
    if (zor_at_on_host_line() && zor_at_sms_entry_get(0, 0, 0, 0)) return not_taken(run);

    std::string line = command_line(req->GetCommandText());
    ATParser parser;
    if (!zor_at_parser_init(&parser, line.c_str())) {
        LOG_D("ZOR Parser Init Failed");
        return not_taken(run);
    }
    run_commands(run, parser);
    zor_at_parser_release(&parser);
    return finish(run);
}
