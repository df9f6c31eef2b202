#include "at_dispatch.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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
    bool input_seen;  // the host's input was echoed, or the line is no host line: the
                      // reply opens on a line of its own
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

// A complete reply before the next command loses its final OK; its last
// line keeps its end, so that the next command's text opens on a line of its
// own behind a blank one, as a row's does.
void give_way(LineRun& run) {
    if (!run.complete_so_far) return;
    std::string text = run.rsp->GetReponse();
    if (drop_final_ok(text) && !text.empty()) text += "\r\n";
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

// A command of a line of several, found in the tables before any runs.
struct LineCommand {
    ATParser parser;  // on `own`, which it points into
    std::string own;  // "AT" and the command's own text
    std::string text;
    const ATCmdEntry* row = nullptr;  // null: none of the tables'
    bool extended = false;
};

// How the line's commands were found: every command found and read, or the
// line is no whole command line of the tables'.
enum class LineFound { Runs, Refused, NotOurs };

// Finds the row of each command and reads its parameters. A command a row
// cannot read, or a parameter that is no UTF-8, refuses the line.
bool find_row(LineCommand& c) {
    c.own = "AT" + c.text;
    char name[ZOR_AT_NAME_BUF_SIZE];
    if (!zor_at_parser_init(&c.parser, c.own.c_str()) ||
        !zor_at_parser_get_name(&c.parser, name, sizeof name)) {
        // no name a row could have: the modem's own
        return true;
    }
    bool extended = c.parser.flags & ZOR_AT_FLAG_EXTENDED;
    const ATCmdEntry* row = zor_at_cmd_find(name, extended ? 0 : 1);
    if (!row || !row->handler.command()) return true;
    if (!zor_at_parser_get_params(&c.parser, row->name)) {
        log_parser_failure(c.parser);
        return false;
    }
    if (!fields_are_utf8(c.parser)) {
        LOG_E("ZOR PROC %s: a parameter is not UTF-8", row->name);
        return false;
    }
    c.row = row;
    return true;
}

// The modem's reply to a text (or the hub's ERROR when the line cannot reach
// it: no router, or SMS text entry open).
std::string modem_reply(const std::string& cmd) {
    auto links = zor_at_port_links(0);
    if (!links || !links->send_to_modem || (links->edit_mode && links->edit_mode() == 1)) {
        LOG_D("zor_at_cmd_dispatch: %s not sent", cmd.c_str());
        return "ERROR\r\n";
    }
    ATRequest req(cmd);
    ATResponse rsp;
    links->send_to_modem(&req, &rsp);
    std::string text = rsp.GetReponse();
    return text.empty() ? "ERROR\r\n" : text;
}

// A complete reply of the modem or a plug-in in the line's reply, framed as a
// handler's print is; its result as a handler's.
int print_complete(LineRun& run, const std::string& text) {
    give_way(run);
    // the first print's framing of a handler (zor_at_print)
    const bool opens_line = text.size() > 1 && (text[0] == '\n' || text[1] == '\n');
    if (run.input_seen || run.ran > 0) {
        if (!opens_line && !(text.size() == 1 && text[0] == '\n')) run.rsp->AppendResponse("\r\n");
        run.rsp->AppendResponse(text.c_str());
    } else {
        run.rsp->AppendResponse(text.size() > 1 && text[1] == '\n' ? text.c_str() + 2
                                                                   : text.c_str());
    }
    run.handled = true;
    ++run.ran;
    return ZOR_AT_COMPLETE;
}

// Whether the line goes on after a command's result, more commands following.
bool goes_on(LineRun& run, int result) {
    if (host_data_mode()) return false;
    if (result == ZOR_AT_OK) return true;
    if (result != ZOR_AT_COMPLETE) return false;
    std::string text = run.rsp->GetReponse();
    if (!drop_final_ok(text)) return false;
    run.complete_so_far = true;
    return true;
}

// Commands no table knows, in a row, sent to the modem as the one line they
// make; false when the line ends here (its result in run.result).
bool send_group(LineRun& run, std::string& group, bool& resets, bool last) {
    if (group.empty()) return true;
    const std::string cmd = "AT" + group + "\r";
    group.clear();
    std::string reply = modem_reply(cmd);
    // Z and &F bring the host's echo back to its start value, which the modem
    // cannot do for the hub; an E of the hub's behind them sets it again
    std::string ran_ok = reply;
    if (resets && zor_at_on_host_line() && drop_final_ok(ran_ok))
        zor_at_echo_set(0, ZOR_AT_ECHO_START);
    resets = false;
    const bool prompt = reply.size() >= 2 && reply.compare(reply.size() - 2, 2, "> ") == 0;
    if (prompt && !last) {
        // text entry would take the place of the rest of the line: the modem
        // leaves it at once, and the line ends in ERROR
        LOG_E("zor_at_cmd_dispatch: a prompt before the end of the line, left with ESC");
        modem_reply("\x1b");
        run.result = ZOR_AT_ERROR;
        run.handled = true;
        return false;
    }
    run.result = print_complete(run, reply);
    return last || goes_on(run, run.result);
}

// The commands of a line of several, in order.
void run_line(LineRun& run, std::vector<std::unique_ptr<LineCommand>>& cmds,
              const ATCommandForward& others) {
    std::string group;  // commands for the modem, not sent yet
    bool group_extended = false;
    bool resets = false;  // the group holds a Z or &F
    for (size_t i = 0; i < cmds.size(); ++i) {
        LineCommand& c = *cmds[i];
        const bool last = i + 1 == cmds.size();
        const std::string own = "AT" + c.text + "\r";
        const bool elsewhere = !c.row && others && others.takes(own);
        if ((c.row || elsewhere) && !send_group(run, group, resets, false)) return;
        if (c.row) {
            give_way(run);
            run.result = run_row(run, c.parser, c.row);
            if (run.result == ZOR_AT_NOT_HANDLED) {
                // the modem runs it, in its place
                run.result = ZOR_AT_OK;
            } else {
                if (!last && !goes_on(run, run.result)) return;
                continue;
            }
        } else if (elsewhere) {
            ATRequest req(own);
            ATResponse taken;
            others.run(&req, &taken);
            run.result = print_complete(run, taken.GetReponse());
            if (!last && !goes_on(run, run.result)) return;
            continue;
        }
        // V.250 wants a ';' only behind an extended command
        if (!group.empty() && group_extended) group += ';';
        group += c.text;
        group_extended = c.extended;
        const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(c.text[0])));
        resets = resets || first == 'Z' ||
                 (first == '&' && c.text.size() > 1 && std::toupper(c.text[1]) == 'F');
    }
    send_group(run, group, resets, true);
}

// A line of several commands, or one that is none: found and checked whole,
// then run. 0 when the tables take no part in it.
int dispatch_line(LineRun& run, const std::vector<ATLineCommand>& split, bool whole,
                  const ATCommandForward& others) {
    std::vector<std::unique_ptr<LineCommand>> cmds;
    bool ours = false, readable = true;
    for (const auto& s : split) {
        cmds.push_back(std::make_unique<LineCommand>());
        cmds.back()->text = s.text;
        cmds.back()->extended = s.extended;
        if (!find_row(*cmds.back())) readable = false;
        // a plug-in's command is cut from the line as a row's is
        const bool elsewhere = others && others.takes("AT" + s.text + "\r");
        ours = ours || cmds.back()->row || !readable || elsewhere;
    }
    int taken = 0;
    if (!ours) {
        taken = not_taken(run);
    } else if (!whole || !readable || cmds.size() > static_cast<size_t>(kMaxCommandsPerLine)) {
        LOG_E("zor_at_cmd_dispatch: %s, nothing of the line runs",
              !whole      ? "a text that is no command"
              : !readable ? "a command that cannot be read"
                          : "more than 11 commands");
        run.handled = true;
        run.result = ZOR_AT_ERROR;
        taken = finish(run);
    } else {
        run_line(run, cmds, others);
        taken = finish(run);
    }
    for (auto& c : cmds) zor_at_parser_release(&c->parser);
    return taken;
}

}  // namespace

int zor_at_cmd_dispatch(ATRequest* req, ATResponse* rsp, const ATCommandForward& others) {
    // A line of another program's is framed as the host sees a line it typed,
    // whether or not the host has typed one yet.
    LineRun run{req, rsp, !zor_at_on_host_line() || zor_at_port_input_seen(0) != 0};
    // SMS text of the host goes to the modem; a socket or handler line is
    // no part of it.
    if (zor_at_on_host_line() && zor_at_sms_entry_get(0, 0, 0, 0)) return not_taken(run);

    std::string line = command_line(req->GetCommandText());
    // A text that does not open with AT is no command line: no row runs on it
    // ("abc" is not ATA, "e1" not ATE1).
    if (ATRequest::ClassifyText(line) < 2) return not_taken(run);
    // A string constant left open takes the rest of the line for its text,
    // other commands included: a syntax error (V.250), nothing of it runs.
    if (std::count(line.begin(), line.end(), '"') % 2 != 0) {
        LOG_E("zor_at_cmd_dispatch: a quote left open, nothing of the line runs");
        run.handled = true;
        run.result = ZOR_AT_ERROR;
        return finish(run);
    }
    std::vector<ATLineCommand> split;
    const bool whole = zor_at_line_split(line.c_str(), &split);
    if (split.size() > 1 || (!whole && !split.empty()))
        return dispatch_line(run, split, whole, others);

    // One command (or what the cut cannot read): as it always ran.
    ATParser parser;
    if (!zor_at_parser_init(&parser, line.c_str())) {
        LOG_D("ZOR Parser Init Failed");
        return not_taken(run);
    }
    run_commands(run, parser);
    zor_at_parser_release(&parser);
    return finish(run);
}
