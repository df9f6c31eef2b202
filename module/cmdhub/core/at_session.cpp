#include "at_session.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "at_cmd_table.h"
#include "at_port.h"
#include "at_reply.h"
#include "cmdbase/at_request.h"
#include "common/log.h"
#include "libat_transport.h"
#include "session_queue.h"

namespace {

enum Route { kModemRoute, kPluginRoute };

// V.250's command line editing character (S5, backspace by default) and DEL,
// which terminals send for the same key.
constexpr char kS5Default = '\x08';
constexpr char kDel = '\x7f';
constexpr const char kLineEditChars[] = {kS5Default, kDel, '\0'};

}  // namespace

std::string zor_at_line_edited(const std::string& line) {
    if (line.find_first_of(kLineEditChars) == std::string::npos) return line;
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        if (c != kS5Default && c != kDel) {
            out += c;
        } else if (!out.empty() && out.back() != '\r' && out.back() != '\n') {
            out.pop_back();
        }
    }
    return out;
}

int zor_at_echo_after_reset(const std::string& line) {
    size_t i = 0;
    while (i + 1 < line.size() && !(std::toupper(static_cast<unsigned char>(line[i])) == 'A' &&
                                    std::toupper(static_cast<unsigned char>(line[i + 1])) == 'T'))
        ++i;
    if (i + 1 >= line.size()) return -1;
    int echo = -1;
    for (i += 2; i < line.size();) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
        if (c == ' ' || c == ';') {
            ++i;
            continue;
        }
        // a dial string takes the rest of the line, an extended command up to its ';'
        if (c == 'D' || c == '\r' || c == '\n') break;
        if (std::strchr("+^$*%#", c)) {
            bool quoted = false;
            for (; i < line.size() && (quoted || line[i] != ';'); ++i)
                if (line[i] == '"') quoted = !quoted;
            continue;
        }
        std::string name(1, c);
        ++i;
        if (c == '&' && i < line.size())
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(line[i++])));
        // the value: digits, a read "?" or a set "=<digits>" (S registers)
        const size_t from = i;
        while (i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) ||
                                   line[i] == '?' || line[i] == '='))
            ++i;
        const std::string value = line.substr(from, i - from);
        if (name == "Z" || name == "&F")
            echo = ZOR_AT_ECHO_START;
        else if (name == "E" && echo >= 0 && value.find('?') == std::string::npos)
            echo = std::atoi(value.c_str()) ? 1 : 0;  // E alone is E0
    }
    return echo;
}

bool zor_at_has_inner_line_end(const std::string& line) {
    size_t first = line.find_first_not_of("\r\n");
    size_t last = line.find_last_not_of("\r\n");
    if (first == std::string::npos) return false;
    size_t inner = line.find_first_of("\r\n", first);
    return inner != std::string::npos && inner < last;
}

ATSession::ATSession(ATSessionLinks links) : links_(std::move(links)) {}
ATSession::~ATSession() = default;

void ATSession::createSessionloop() {
    LOG_D("createSessionloop");
    std::thread([this] { sessionthreadfunc(); }).detach();
}

void ATSession::sessionthreadfunc() {
    // Lines dispatched on this thread are the host port's own.
    zor_at_set_host_line(true);
    libat_client_set(LIBAT_CLIENT_HOST);
    EndEntryLeftOpen();
    zor_at_run_init_hooks();
    LOG_D("sessionthreadfunc");
    for (;;) HandleSession();
}

void ATSession::EndEntryLeftOpen() {
    if (!links_.send_to_modem) {
        StartProbeDone();
        return;
    }
    // In command mode "AT" is answered OK at once and nothing else goes. In
    // text entry it is text and the modem prompts again; in PDU entry it is
    // PDU and the modem says nothing: ESC ends either. Probe and ESC are one
    // step: no other line may come between them.
    libat_turn_hold(true);
    libat_reply_bound_set(kStartProbeBoundMs);
    ATRequest probe("AT\r");
    ATResponse rsp;
    links_.send_to_modem(&probe, &rsp);
    if (rsp.GetResultType() != RSP_TYPE_OK) {
        ATRequest esc("\x1b");
        ATResponse ended;
        links_.send_to_modem(&esc, &ended);
        if (rsp.GetResultType() == RSP_TYPE_PROMPT || ended.GetResultType() == RSP_TYPE_OK)
            LOG_W("sessionthreadfunc: the modem was in SMS entry, ended with ESC");
    }
    libat_reply_bound_set(0);
    libat_turn_hold(false);
    StartProbeDone();
}

void ATSession::StartProbeDone() {
    std::lock_guard<std::mutex> lk(start_mu_);
    start_probed_ = true;
    start_cv_.notify_all();
}

void ATSession::WaitStartProbe() {
    std::unique_lock<std::mutex> lk(start_mu_);
    start_cv_.wait(lk, [this] { return start_probed_; });
}

void ATSession::TakeInput(const std::string& chunk) {
    std::string in = chunk;
    // SMS text runs to its Ctrl-Z under the modem's prompt: only command lines are bounded.
    if (m_edit_mode_ == 0) {
        if (discarding_) {
            // The rest of a line that was too long goes unread, up to its end.
            size_t end = in.find_first_of("\r\n");
            if (end == std::string::npos) return;
            after_bare_cr_ = in[end] == '\r';
            in.erase(0, end + 1);
            discarding_ = false;
        }
        size_t end = in.find_first_of("\r\n");
        if (stored_.size() + (end == std::string::npos ? in.size() : end) > kMaxPendingInput) {
            LOG_E("TakeInput: a line of more than %zu bytes, discarded", kMaxPendingInput);
            overflowed_ = true;
            stored_.clear();
            m_cur_input_.clear();
            if (end == std::string::npos) {
                discarding_ = true;
                return;
            }
            after_bare_cr_ = in[end] == '\r';
            in.erase(0, end + 1);
        }
    }
    // The stored part holds no line end: the search for one goes on behind it,
    // so a long line that comes in many reads is looked through once.
    scan_from_ = stored_.size();
    m_cur_input_ = std::move(stored_);
    m_cur_input_ += in;
    stored_.clear();
}

bool ATSession::LineWaits() const {
    if (m_cur_input_.find_first_of("\r\n") != std::string::npos) return true;
    return m_cur_input_.size() >= 2 && (m_cur_input_[0] == 'A' || m_cur_input_[0] == 'a') &&
           m_cur_input_[1] == '/';
}

void ATSession::StoreRest() {
    stored_ = std::move(m_cur_input_);
    m_cur_input_.clear();
}

bool ATSession::TakeOverflow() {
    bool was = overflowed_;
    overflowed_ = false;
    return was;
}

int ATSession::GetNextATCmd(std::string& cmd) {
    cmd.clear();
    if (after_repeat_ && !m_cur_input_.empty()) {
        after_repeat_ = false;
        if (m_edit_mode_ == 0 && (m_cur_input_[0] == '\r' || m_cur_input_[0] == '\n')) {
            after_bare_cr_ = m_cur_input_[0] == '\r';
            m_cur_input_.erase(0, 1);
            scan_from_ = 0;
        }
    }
    if (after_bare_cr_ && !m_cur_input_.empty()) {
        if (m_edit_mode_ == 0 && m_cur_input_[0] == '\n') {
            m_cur_input_.erase(0, 1);
            scan_from_ = 0;
        }
        after_bare_cr_ = false;
    }
    const size_t from = scan_from_;
    scan_from_ = 0;
    if (m_cur_input_.empty()) return 0;
    LOG_D("GetNextATCmd");
    if (m_edit_mode_ == 1) {
        size_t end = m_cur_input_.find_first_of("\x1a\x1b", from);
        if (end == std::string::npos) {
            StoreRest();
            return 0;
        }
        LOG_D("GetNextATCmd. m_edit_mode_ found the end char");
        cmd = m_cur_input_.substr(0, end + 1);
        LOG_D("GetNextATCmd. m_edit_mode_ found the first AT is %s", cmd.c_str());
        m_cur_input_.erase(0, end + 1);
        LOG_D("GetNextATCmd. m_edit_mode_ left is %s", m_cur_input_.c_str());
        m_cur_input_.clear();
        return 1;
    }
    if (CutRepeat(cmd)) return 1;
    size_t crlf = m_cur_input_.find("\r\n", from);
    if (crlf != std::string::npos) {
        LOG_D("GetNextATCmd. found the end char");
        cmd = m_cur_input_.substr(0, crlf + 2);
        LOG_D("GetNextATCmd. found the first AT is %s", cmd.c_str());
        m_cur_input_.erase(0, crlf + 2);
        LOG_D("GetNextATCmd. left is %s", m_cur_input_.c_str());
        m_cur_input_.clear();
        return 1;
    }
    // A bare LF ends a line as a bare CR does.
    size_t cr = m_cur_input_.find_first_of("\r\n", from);
    if (cr == std::string::npos) {
        LOG_D("GetNextATCmd. Can't find end char, store them");
        StoreRest();
        return 0;
    }
    LOG_D("GetNextATCmd. endchar is r");
    after_bare_cr_ = m_cur_input_[cr] == '\r';
    cmd = m_cur_input_.substr(0, cr + 1);
    m_cur_input_.erase(0, cr + 1);
    return 1;
}

bool ATSession::CutRepeat(std::string& cmd) {
    // A/ runs at its "/", without a line end.
    if (m_cur_input_.size() < 2 || (m_cur_input_[0] != 'A' && m_cur_input_[0] != 'a') ||
        m_cur_input_[1] != '/')
        return false;
    LOG_D("GetNextATCmd. A/");
    if (m_cur_input_.compare(2, 2, "\r\n") == 0) {
        // cut at CR LF as any line, and the rest of the input goes with it
        cmd = m_cur_input_.substr(0, 4);
        m_cur_input_.clear();
        return true;
    }
    size_t end = 2;
    if (m_cur_input_.size() == 2) {
        after_repeat_ = true;
    } else if (m_cur_input_[2] == '\r' || m_cur_input_[2] == '\n') {
        after_bare_cr_ = m_cur_input_[2] == '\r';
        end = 3;
    }
    cmd = m_cur_input_.substr(0, end);
    m_cur_input_.erase(0, end);
    return true;
}

void ATSession::RepeatLastLine(int& route) {
    if (last_line_.empty()) {
        LOG_D("HandleSession: A/ with no command line before it");
        links_.output->WriteData("\r\nERROR\r\n");
        return;
    }
    LOG_D("HandleSession: A/ repeats %s", last_line_.c_str());
    const std::string line = last_line_;
    HandleCommand(line, route);
}

void ATSession::HandleCommand(const std::string& cmd, int& route) {
    ATRequest req(cmd);
    ATResponse rsp;
    int type = req.GetRequestType();
    const ATPluginRoute& plugins = links_.plugins;
    if (plugins.list_check && plugins.list_check(cmd) == 6)
        route = kPluginRoute;
    else if (type >= 2 && type <= 6)
        route = kModemRoute;
    if (m_edit_mode_ == 1)
        route = kModemRoute;
    else if (type == 0)
        route = kPluginRoute;

    // A plug-in command behind a command of the tables' in one line is the
    // plug-in's, as the line would be alone.
    ATCommandForward to_plugins;
    if (m_edit_mode_ == 0 && plugins.list_check && plugins.handle) {
        to_plugins.takes = [&plugins](const std::string& own) {
            return plugins.list_check(own) == 6;
        };
        to_plugins.run = plugins.handle;
    }
    zor_at_urc_buffer_begin();
    if (links_.dispatch && links_.dispatch(&req, &rsp, to_plugins)) {
        LOG_D("ZOR AT Handle");
    } else if (route == kModemRoute && m_edit_mode_ == 0 && zor_at_has_inner_line_end(cmd)) {
        // The modem would take a CR or LF inside as a line end and run what
        // follows as a command of its own, past the hub.
        LOG_E("HandleCommand: a line end inside the line, not sent");
        rsp = ATResponse();
        rsp.BuildCommonResponse(RSP_TYPE_ERROR, 0);
        rsp.SetResultType(RSP_TYPE_ERROR);
    } else if (route == kModemRoute && links_.send_to_modem) {
        links_.send_to_modem(&req, &rsp);
        // The modem ran the line; the echo it may have reset is the hub's.
        if (m_edit_mode_ == 0 && rsp.GetResultType() == RSP_TYPE_OK) {
            const int echo = zor_at_echo_after_reset(cmd);
            if (echo >= 0) zor_at_echo_set(zor_at_port_index(), echo);
        }
    } else if (route == kPluginRoute && type != 0 && plugins.handle) {
        plugins.handle(&req, &rsp);
    } else {
        // the dispatcher has put the line start in front already when the
        // host's input was echoed
        if (rsp.GetReponse().empty())
            rsp.BuildCommonResponse(RSP_TYPE_ERROR, 0);
        else
            rsp.AppendFinalResponse(RSP_TYPE_ERROR, 0);
        rsp.SetResultType(RSP_TYPE_ERROR);
    }

    int result = rsp.GetResultType();
    if (result == RSP_TYPE_PROMPT) {
        m_edit_mode_ = 1;
        LOG_D("Sms pdu mode ");
    } else {
        m_edit_mode_ = 0;
    }
    std::string reply = rsp.GetReponse();
    LOG_D("HandleSession, Response is %s", reply.c_str());
    reply = zor_at_reply_postprocess(zor_at_message_headers_for_host(reply), result,
                                     zor_at_cmee_line());
    // The port knows of text entry before the host sees the prompt: text typed
    // at once is then echoed only up to its Ctrl-Z.
    zor_at_sms_entry_set(m_edit_mode_ == 1);
    if (m_edit_mode_ == 1) {
        if (!reply.empty()) links_.output->WriteData(reply);
        return;
    }
    // The URCs held meanwhile in the reply's own write: a client that sends
    // at each final result reads them before it sends again. With the last
    // line read answered, no command of the host's is in flight from that
    // write on, unless its next line is on the port already.
    const bool last = !LineWaits();
    zor_at_urc_buffer_end_with(reply, [this, last](const std::string& text) {
        if (last) links_.input->Done();
        links_.output->WriteData(text);
    });
}

void ATSession::HandleSession() {
    LOG_D("HandleSession");
    std::string chunk;
    links_.input->ReadData(chunk);
    TakeInput(chunk);
    int route = kModemRoute;
    std::string cmd;
    if (TakeOverflow()) links_.output->WriteData("\r\nERROR\r\n");
    while (GetNextATCmd(cmd)) {
        LOG_D("HandleSession m_cur_input_ is %s", m_cur_input_.c_str());
        // A command line is edited as a modem edits it; SMS text stays as typed.
        if (m_edit_mode_ == 0) cmd = zor_at_line_edited(cmd);
        const int type = m_edit_mode_ == 0 ? ATRequest::ClassifyText(cmd) : 0;
        if (type == 1) {
            RepeatLastLine(route);
            continue;
        }
        if (type >= 2) last_line_ = cmd;
        HandleCommand(cmd, route);
    }
    // The lines read have run (a line's start stays stored for the next read).
    links_.input->Done();
    if (m_edit_mode_ == 0) {
        zor_at_urc_buffer_end_unless_pending();
        zor_at_idle_proc_run();
    }
}
