// The hub's command rows in the fuzz target's own process: every row library
// linked whole, the port bound to a modem that answers from a small table (or
// from the input, where a target sets modem_reply), the waits of the rows on
// clocks that do not sleep, and a device root of the target's own, whose
// /bin/sh is /bin/true: no shell line of a row runs.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "at_cmd_table.h"
#include "at_dispatch.h"
#include "at_port.h"
#include "at_reply.h"
#include "at_session.h"
#include "cmdbase/at_request.h"
#include "connman_ctl.h"
#include "fuzz_root.h"
#include "zor_fota.h"
#include "zor_hostapd.h"
#include "zor_mtsm.h"
#include "zor_nv_cmds.h"
#include "zor_nwmode_cmds.h"
#include "zor_ofono.h"
#include "zor_sim_cmds.h"

namespace hub_fuzz {

// What the stand-in modem answers, by the command's first characters; the
// last row answers everything else.
struct ModemRow {
    const char* prefix;
    const char* reply;
};
inline const ModemRow kModemRows[] = {
    {"AT+CGREG?", "\r\n+CGREG: 0,1\r\n\r\nOK\r\n"},
    {"AT+CEREG?", "\r\n+CEREG: 0,1\r\n\r\nOK\r\n"},
    {"AT+CREG?", "\r\n+CREG: 2,1,\"1A2B\",\"00C3D4E5\",7\r\n\r\nOK\r\n"},
    {"AT+CGDCONT?",
     "\r\n+CGDCONT: 1,\"IPV4V6\",\"internet\",\"10.0.0.2\",0,0\r\n"
     "+CGDCONT: 2,\"IP\",\"ims\",\"0.0.0.0\",0,0\r\n\r\nOK\r\n"},
    {"AT+CGAUTH?", "\r\n+CGAUTH: 1,1,\"user\",\"pass\"\r\n\r\nOK\r\n"},
    {"AT+CGACT?", "\r\n+CGACT: 1,1\r\n+CGACT: 2,0\r\n\r\nOK\r\n"},
    {"AT+CGCONTRDP",
     "\r\n+CGCONTRDP: 1,5,\"internet.mnc001\",\"10.0.0.2.255.255.255.0\"\r\n\r\nOK\r\n"},
    {"AT+CPIN?", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
    {"AT+CSQ", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n"},
    {"AT+COPS?", "\r\n+COPS: 0,2,\"26201\",7\r\n\r\nOK\r\n"},
    {"AT+CIMI", "\r\n262011234567890\r\n\r\nOK\r\n"},
    {"AT+CGSN", "\r\n356938035643809\r\n\r\nOK\r\n"},
    {"AT+CCID", "\r\n+CCID: 89490200001234567890\r\n\r\nOK\r\n"},
    {"AT+CMGS", "\r\n> "},
    {"AT+CMGW", "\r\n> "},
    {"AT+CPMS?", "\r\n+CPMS: \"SM\",1,20,\"SM\",1,20,\"SM\",1,20\r\n\r\nOK\r\n"},
    {"AT+CMGR",
     "\r\n+CMGR: "
     "0,,23\r\n0791947106004034040C9194713010000000008110101100000004D4F29C0E\r\n\r\nOK\r\n"},
    {"AT+CEER", "\r\n+CEER: 16,\"Normal call clearing\"\r\n\r\nOK\r\n"},
    {"AT+CCLK?", "\r\n+CCLK: \"24/01/01,12:00:00+04\"\r\n\r\nOK\r\n"},
    {"AT+CFUN?", "\r\n+CFUN: 1\r\n\r\nOK\r\n"},
    {"AT+SPTESTMODE?", "\r\n+SPTESTMODE: 21,254\r\n\r\nOK\r\n"},
    {"ATD", "\r\nNO CARRIER\r\n"},
    {"AT+CHLD", "\r\n+CME ERROR: 3\r\n"},
    {"AT+CSIM", "\r\nERROR\r\n"},
    {"", "\r\nOK\r\n"},
};

// Set by a target: the modem's reply to cmd (empty: the table's).
inline std::function<std::string(const std::string& cmd)> modem_reply;

inline void modem(ATRequest* req, ATResponse* rsp) {
    const std::string& cmd = req->GetCommandText();
    if (modem_reply) {
        std::string r = modem_reply(cmd);
        if (!r.empty()) {
            rsp->AppendResponse(r.c_str());
            return;
        }
    }
    for (const ModemRow& row : kModemRows) {
        if (cmd.compare(0, std::strlen(row.prefix), row.prefix) == 0) {
            rsp->AppendResponse(row.reply);
            return;
        }
    }
}

class NoSleepClock : public CmctlClock {
public:
    void sleep_ms(int) override {}
    time_t now() override { return time(nullptr); }
};

// Only its address is used: the port is bound to it.
alignas(void*) inline char g_router_tag[1];

inline CmdHub* hub() {
    return reinterpret_cast<CmdHub*>(g_router_tag);
}

inline void setup_once() {
    static bool done = [] {
        const std::string& root = kr_fuzz::device_root();
        std::error_code ec;
        std::filesystem::create_directories(root + "/bin", ec);
        std::filesystem::copy_file("/bin/true", root + "/bin/sh",
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) std::abort();  // a shell line would run on the build host
        static NoSleepClock clock;
        cmctl_set_clock(&clock);
        zor_nwmode_set_sleep([](unsigned) {});
        zor_fota_set_sleep([](unsigned) {});
        zor_nv_set_sleep([](unsigned) {});
        zor_simcfg_detect_set_second_ms(1);
        mtsm_set_second_ms(1);
        hostapd_channel_set_sleep([](unsigned) { return false; });
        zor_ofono_set_wait_ms(1);
        ATPortLinks links;
        links.host_output = [](const std::string&) {};
        links.host_urc_output = [](const std::string&) {};
        links.wake_session = [] {};
        links.send_to_modem = modem;
        links.edit_mode = [] { return 0; };
        zor_at_port_bind(hub(), links);
        return true;
    }();
    (void)done;
}

// The command rows of both tables, in table order.
inline const std::vector<const ATCmdEntry*>& command_rows() {
    static const std::vector<const ATCmdEntry*> rows = [] {
        std::vector<const ATCmdEntry*> out;
        int n = 0;
        const ATCmdEntry* fixed = zor_at_fixed_cmd_table(&n);
        for (int i = 0; i < n; i++)
            if (fixed[i].type == ZOR_AT_CMD && fixed[i].handler.command()) out.push_back(&fixed[i]);
        ATCmdIter it;
        zor_at_iter_init(&it, ZOR_AT_CMD);
        while (const ATCmdEntry* row = zor_at_iter_next(&it))
            if (row->handler.command()) out.push_back(row);
        return out;
    }();
    return rows;
}

// The modem's replies, in the order commands reach it, from text: the parts
// between \x01 bytes; once they run out, the table answers. An empty part
// also leaves the answer to the table.
inline void script_replies(const std::string& text) {
    static std::vector<std::string> parts;
    static size_t next = 0;
    parts.clear();
    next = 0;
    size_t p = 0;
    while (p <= text.size()) {
        size_t q = text.find('\x01', p);
        if (q == std::string::npos) q = text.size();
        parts.push_back(text.substr(p, q - p));
        p = q + 1;
    }
    modem_reply = [](const std::string&) { return next < parts.size() ? parts[next++] : ""; };
}

// The input as a target takes it: its first line (returned) and, after it,
// the modem's replies (script_replies).
inline std::string line_then_replies(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t nl = text.find('\n');
    script_replies(nl == std::string::npos ? "" : text.substr(nl + 1));
    return text.substr(0, nl);
}

// A line with a shell command is not run: its row only strips quotes, and
// starting a program for each would slow the run down to a crawl.
inline bool runs_shell(const std::string& cmd) {
    std::string upper;
    for (char c : cmd) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find("SYSCMD") != std::string::npos;
}

// Host bytes through the session's line cutting and the dispatcher; a line
// that no row takes goes to the modem, as the hub sends it.
inline void run_host_bytes(ATSession& session, const std::string& bytes) {
    session.TakeInput(bytes);
    std::string cmd;
    while (session.GetNextATCmd(cmd)) {
        if (runs_shell(cmd)) continue;
        ATRequest req(cmd);
        ATResponse rsp;
        if (!zor_at_cmd_dispatch(&req, &rsp)) modem(&req, &rsp);
        (void)zor_at_reply_postprocess(rsp.GetReponse(), rsp.GetResultType(), 1);
    }
}

// Whatever a line left open (data mode, SMS entry) ends with the input.
inline void end_input() {
    zor_at_datamode_reset(0);
    zor_at_sms_entry_set(false);
}

}  // namespace hub_fuzz
