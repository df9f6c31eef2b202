// Dialling, locks and the supplementary-service fronts (see zor_dial.h).
#include "zor_dial.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "at_api.h"
#include "at_numbers.h"
#include "at_port.h"
#include "at_rsp.h"
#include "common/log.h"
#include "connman_ctl.h"
#include "modem_reads.h"
#include "modem_reply.h"
#include "property.h"
#include "zor_call.h"
#include "zor_flight.h"
#include "zor_nwmode_cmds.h"
#include "zor_sim_info.h"

std::atomic<int> ims_reg_state{0};
std::atomic<int> ut_proc_enable{0};

namespace {

constexpr int kXcapTries = 5;
constexpr size_t kIpv6TextMax = 39;
constexpr unsigned kAfterXcapSetMs = 1000;
constexpr int kMaxPci = 503;

// The command as the host typed it, for the modem.
std::string own_line(const ATCmdContext* ctx) {
    return std::string(ctx->line ? ctx->line : "") + "\r\n";
}

// Up to five tries until the modem accepts; false when all are refused.
bool send_with_retries(ModemReply& r, const std::string& cmd) {
    for (int i = 0; i < kXcapTries; i++) {
        LOG_D("[zor_at_exec_atd] exec %s command", cmd.c_str());
        if (r.send(cmd) == ZOR_AT_OK) return true;
    }
    LOG_E("[zor_at_exec_atd] exec %s err", cmd.c_str());
    return false;
}

std::string unquoted(const char* f) {
    std::string s = f ? f : "";
    if (!s.empty() && s.front() == '"') s.erase(0, 1);
    if (!s.empty() && s.back() == '"') s.pop_back();
    return s;
}

int field_count(ModemReply& r, int line) {
    ATRspLine* l = r.line(line);
    return l ? l->field_count : 0;
}

void xcap_check_then_forward() {
    if (ims_reg_state.load() == 1 && ut_proc_enable.load() == 1) zor_xcap_ip_sync();
}

bool is_emergency_number(const std::string& number) {
    char slot[ZOR_ECC_SLOT_SIZE];
    for (int k = 1; k <= ZOR_ECC_SLOTS; k++)
        if (zor_emergency_number_get(k, slot, sizeof slot) && number == slot) return true;
    return false;
}

}  // namespace

void zor_radio_restart() {
    if (zor_at_send_cp_on_port(0, "AT+SFUN=5\r\n", nullptr) == ZOR_AT_OK)
        zor_at_send_cp_on_port(0, "AT+SFUN=4\r\n", nullptr);
}

int zor_at_exec_atd(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_READ || ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_NOT_HANDLED;
    if (ctx->argc != 1) {
        LOG_D("[zor_at_exec_atd] args is not one");
        return ZOR_AT_NOT_HANDLED;
    }
    if (zor_wdisable_holds()) return ZOR_AT_ERROR;
    {
        ModemReply fun;
        CfunRead state;
        if (fun.send("AT+CFUN?\r\n") == ZOR_AT_OK) state = zor_cfun_read(fun.record());
        if (state.answered && !state.is_one) {
            // a refusal ends the dial with the modem's own result
            ModemReply on;
            if (on.send(ctx, "AT+SFUN=2\r\n") != ZOR_AT_OK) {
                if (on.text().empty()) return ZOR_AT_ERROR;
                zor_at_print(ctx, on.text().c_str(), -1);
                return ZOR_AT_COMPLETE;
            }
            cmctl_set_online(1);
        }
    }
    std::string dial = ctx->argv[0] ? ctx->argv[0] : "";
    if (dial.empty()) return ZOR_AT_NOT_HANDLED;
    // the ";" of a voice call is the dial string's, not a command separator
    std::string cmd = "ATD" + dial + "\r\n";
    const bool voice = dial.back() == ';';
    if (voice) {
        dial.pop_back();
        if (is_emergency_number(dial)) cmd = "ATD" + dial + "@,#\r\n";
    }
    const bool host_call = voice && zor_at_on_host_line();
    if (host_call) zor_call_host_dial(true);
    if (zor_at_send_cp(ctx, cmd.c_str(), nullptr, 0) != ZOR_AT_OK) {
        if (host_call) zor_call_host_dial(false);
        return ZOR_AT_ERROR;
    }
    LOG_D("[zor_at_exec_atd] sen cp %s", cmd.c_str());
    return ZOR_AT_OK;
}
ZOR_AT_FIXED_ROW("D", zor_at_exec_atd);

int zor_at_exec_atdl(ATCmdContext* ctx) {
    if (ctx->argc > 0 || ctx->mode == ZOR_AT_MODE_READ || ctx->mode == ZOR_AT_MODE_TEST)
        return ZOR_AT_NOT_HANDLED;
    std::string cmd = std::string("AT") + ctx->name + "\r\n";
    const bool host_call = zor_at_on_host_line();
    if (host_call) zor_call_host_dial(true);
    if (zor_at_send_cp(ctx, cmd.c_str(), nullptr, 0) != ZOR_AT_OK) {
        if (host_call) zor_call_host_dial(false);
        zor_at_print(ctx, "\r\nNO CARRIER\r\n", -1);
        return ZOR_AT_COMPLETE;
    }
    LOG_D("[zor_at_exec_atdl] sen cp %s", cmd.c_str());
    return ZOR_AT_OK;
}
ZOR_AT_FIXED_ROW("DL", zor_at_exec_atdl);

int zor_at_exec_cmod(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(0-3)");
    if (ctx->mode == ZOR_AT_MODE_READ) return ZOR_AT_NOT_HANDLED;
    int mode = 0;
    if (ctx->mode != ZOR_AT_MODE_SET || ctx->argc != 1 || !zor_at_arg_dec(ctx, 0, 0, 3, &mode))
        return ZOR_AT_ERROR;
    return zor_at_send_cp_printf(ctx, "AT+CMOD=%d\r\n", mode) == ZOR_AT_OK ? ZOR_AT_OK
                                                                           : ZOR_AT_ERROR;
}
ZOR_AT_FIXED_ROW("+CMOD", zor_at_exec_cmod);

int zor_at_exec_clck(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST)
        return zor_at_test_reply(ctx,
                                 "(\"PS\",\"SC\",\"AO\",\"OI\",\"OX\",\"AI\",\"IR\",\"AB\",\"AG\","
                                 "\"AC\",\"PN\",\"FD\",\"PU\",\"PP\",\"PC\")\r\n");
    return ctx->mode == ZOR_AT_MODE_READ ? ZOR_AT_ERROR : ZOR_AT_NOT_HANDLED;
}
ZOR_AT_FIXED_ROW("+CLCK", zor_at_exec_clck);

int zor_at_exec_kzcelllock(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_READ || ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_NOT_HANDLED;
    if (ctx->mode == ZOR_AT_MODE_SET && ctx->argc == 1 && std::strcmp(ctx->argv[0], "1") == 0)
        return ZOR_AT_OK;
    int pci = 0;
    if (ctx->mode == ZOR_AT_MODE_SET && ctx->argc == 5 && std::strcmp(ctx->argv[1], "0") == 0 &&
        zor_at_str_to_int_bounded(ctx->argv[4], &pci) == 1 && pci > kMaxPci)
        return ZOR_AT_ERROR;
    if (zor_at_send_cp(ctx, own_line(ctx).c_str(), nullptr, 0) != ZOR_AT_OK) return ZOR_AT_ERROR;
    zor_radio_restart();
    return ZOR_AT_OK;
}
ZOR_AT_FIXED_ROW("+KZCELLLOCK", zor_at_exec_kzcelllock);

int zor_at_exec_cscon(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(0-3)\r\n");
    if (ctx->mode == ZOR_AT_MODE_READ) {
        ModemReply r;
        std::string cmd = std::string("AT") + ctx->name + "?";
        if (r.send(cmd) != ZOR_AT_OK) {
            LOG_E("[zor_at_exec_cscon] %s send to cp is failed", cmd.c_str());
            return zor_at_test_reply(ctx, "0,0\r\n");
        }
        ATRspLine* l = r.line(0);
        if (!l || l->code != ZOR_AT_LINE_INFO) return zor_at_test_reply(ctx, "0,0\r\n");
        std::string text;
        for (int i = 0; i < l->field_count && i < 3; i++)
            text += (i ? "," : "") + std::string(l->fields[i]);
        return zor_at_test_reply(ctx, (text + "\r\n").c_str());
    }
    int v = 0;
    if (ctx->mode == ZOR_AT_MODE_SET && ctx->argc == 1 && zor_at_arg_int(ctx, 0, 0, 3, &v))
        return ZOR_AT_NOT_HANDLED;
    return ZOR_AT_ERROR;
}
ZOR_AT_FIXED_ROW("+CSCON", zor_at_exec_cscon);

bool zor_plmnlock_params_valid(const char* params) {
    if (!params || !*params) return false;
    bool quoted = false, digits_in_quote = false;
    for (const char* p = params; *p; ++p) {
        char c = *p;
        if (c == '"') {
            if (quoted && !digits_in_quote) return false;  // "" holds no PLMN
            // a quote opens only at the start of a field and closes before a comma or the end
            if (!quoted && p != params && p[-1] != ',') return false;
            if (quoted && p[1] != '\0' && p[1] != ',') return false;
            quoted = !quoted;
            digits_in_quote = false;
        } else if (c >= '0' && c <= '9') {
            digits_in_quote = quoted;
            if (!quoted && p != params && p[-1] == '"') return false;
        } else if (c != ',' || quoted) {
            return false;
        }
    }
    return !quoted;
}

int zor_at_vasko_kzplmnlock_set(const char* line) {
    const char* eq = line ? std::strchr(line, '=') : nullptr;
    if (!eq) return 0;
    std::string params = eq + 1;
    while (!params.empty() && (params.back() == '\r' || params.back() == '\n')) params.pop_back();
    if (!zor_plmnlock_params_valid(params.c_str()) ||
        property_set("persist.zor.plmnlock", (params + "\r\n").c_str()) != 0) {
        LOG_E("%s exit error!", "zor_at_vasko_kzplmnlock_set");
        return 0;
    }
    LOG_D("%s exit OK!", "zor_at_vasko_kzplmnlock_set");
    return 1;
}

void zor_plmnlock_replay(int port) {
    std::string params = zor_at_property_text("persist.zor.plmnlock", "0");
    LOG_D("set default value for KZPLMNLOCK of buf = %s", params.c_str());
    while (!params.empty() && (params.back() == '\r' || params.back() == '\n')) params.pop_back();
    if (zor_plmnlock_params_valid(params.c_str())) {
        std::string cmd = "AT+KZPLMNLOCK=" + params + "\r\n";
        zor_at_send_at(port, cmd.c_str(), nullptr);
    } else {
        LOG_E("stored KZPLMNLOCK value is not a lock, not sent");
    }
    LOG_D("set default value for KZPLMNLOCK end!");
}

int zor_at_exec_kzplmnlock(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(0,1)");
    if (ctx->mode == ZOR_AT_MODE_READ) return ZOR_AT_NOT_HANDLED;
    std::string line = own_line(ctx);
    if (zor_at_send_cp(ctx, line.c_str(), nullptr, 0) != ZOR_AT_OK) return ZOR_AT_ERROR;
    if (zor_at_customer_is("VASKO") || zor_at_property_text("persist.zor.plmnpers", "0") == "1")
        zor_at_vasko_kzplmnlock_set(line.c_str());
    zor_radio_restart();
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZPLMNLOCK", zor_at_exec_kzplmnlock);

int zor_at_urc_ciregu(const char*, ATUrcParams* params, int) {
    if (params && params->argc > 0 && params->argv[0]) ims_reg_state = std::atoi(params->argv[0]);
    return 0;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+CIREGU", zor_at_urc_ciregu);

int zor_at_exec_utproc(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(0,1)\r\n");
    if (ctx->mode == ZOR_AT_MODE_READ) {
        return zor_at_value_reply(ctx, 0);
    }
    if (ctx->mode != ZOR_AT_MODE_SET || ctx->argc != 1) return ZOR_AT_OK;
    int v = 0;
    if (!zor_at_arg_int(ctx, 0, 0, 1, &v)) {
        LOG_E("[zor_at_exec_atd] UT_EN exc!");
        return ZOR_AT_ERROR;
    }
    ut_proc_enable = v;
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+UTPROC", zor_at_exec_utproc);

// +CLIP and +CLIR: the read form asks the network over UT.
int zor_at_exec_clip(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_READ) xcap_check_then_forward();
    if (ctx->mode == ZOR_AT_MODE_SET && std::strcmp(ctx->name, "+CLIP") == 0)
        return zor_call_report_setting(ctx, true);
    return zor_at_test_reply_or_forward(ctx,
                                        std::strcmp(ctx->name, "+CLIR") == 0 ? "(0-2)" : "(0,1)");
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CLIP", zor_at_exec_clip);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CLIR", zor_at_exec_clip);

int zor_at_exec_ccfc(ATCmdContext*) {
    xcap_check_then_forward();
    return ZOR_AT_NOT_HANDLED;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CCFC", zor_at_exec_ccfc);

int zor_at_exec_cpas(ATCmdContext* ctx) {
    return zor_at_test_reply_or_forward(ctx, "(0,3,4)");
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CPAS", zor_at_exec_cpas);

int zor_at_exec_kzmcscqi(ATCmdContext* ctx) {
    return ctx->mode == ZOR_AT_MODE_TEST ? ZOR_AT_OK : ZOR_AT_NOT_HANDLED;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZMCSCQI", zor_at_exec_kzmcscqi);

int zor_at_exec_ceer(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_READ || ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_NOT_HANDLED;
    ModemReply r;
    std::string cmd = std::string("AT") + ctx->name;
    if (r.send(cmd) != ZOR_AT_OK) return ZOR_AT_ERROR;
    std::string buf;
    int n = field_count(r, 0);
    ATRspLine* l = r.line(0);
    if (l && l->code == ZOR_AT_LINE_INFO && n == 3)
        buf = std::string(ctx->name) + ": " + r.field(0, 0) + "," + r.field(0, 1) + ",\"" +
              unquoted(r.field(0, 2)) + "\"\r\n";
    else if (l && l->code == ZOR_AT_LINE_INFO && n == 1)
        buf = std::string(ctx->name) + ": \"" + unquoted(r.field(0, 0)) + "\"\r\n";
    LOG_D("[zor_at_exec_ceer] at_name = %s,at_cmd = %s,buf = %s", ctx->name, ctx->line,
          buf.c_str());
    if (buf.empty()) return ZOR_AT_NOT_HANDLED;
    zor_at_print(ctx, buf.c_str(), -1);
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CEER", zor_at_exec_ceer);

bool zor_xcap_ip_in_sync() {
    ModemReply x;
    if (!send_with_retries(x, "AT+XCAPIP?\r\n")) return false;
    std::string xcap;
    if (field_count(x, 0) > 2) {
        const char* f2 = x.field(0, 2);
        if (std::strcmp(x.field(0, 0), "0") == 0 || std::strlen(f2) < kIpv6TextMax + 1) {
            LOG_D("[zor_at_exec_atd] xipv6 is %s", f2);
            return false;
        }
        xcap.assign(f2 + 1, kIpv6TextMax);
    }
    ModemReply c;
    if (!send_with_retries(c, "AT+CGCONTRDP=1\r\n")) return false;
    std::string addr;
    if (field_count(c, 1) > 3) {
        const char* f3 = c.field(1, 3);
        if (std::strlen(f3) < kIpv6TextMax + 1) {
            LOG_D("[zor_at_exec_atd] cipv6 is %s", f3);
            return false;
        }
        addr = unquoted(f3).substr(0, kIpv6TextMax);
    }
    if (xcap == addr) return true;
    LOG_D("[zor_at_exec_atd] xipv6 is %s,cipv6 is %s", xcap.c_str(), addr.c_str());
    return false;
}

void zor_xcap_ip_sync() {
    if (zor_xcap_ip_in_sync()) return;
    ModemReply c;
    if (!send_with_retries(c, "AT+CGCONTRDP=1\r\n")) return;
    std::string cmd = "AT+XCAPIP=1,\"";
    bool any = false, closed = false;
    for (int line = 0; line < 2 && !closed; line++) {
        if (field_count(c, line) <= 3) continue;
        std::string f = unquoted(c.field(line, 3));
        any = true;
        if (line == 0 && f.size() >= 18) {
            // the address without its mask: the text before the fourth full stop
            size_t dot = 0;
            for (int k = 0; k < 4 && dot != std::string::npos; k++)
                dot = f.find('.', k ? dot + 1 : 0);
            cmd += f.substr(0, dot).substr(0, 15) + ",[";
        } else {
            cmd += f.substr(0, kIpv6TextMax) + "]\"";
            closed = true;
        }
    }
    if (!any) {
        LOG_E("[zor_at_exec_atd] no address of context 1");
        return;
    }
    if (!closed) cmd += "]\"";
    cmd += "\r\n";
    ModemReply set;
    if (send_with_retries(set, cmd)) zor_nwmode_sleep_ms(kAfterXcapSetMs);
}
