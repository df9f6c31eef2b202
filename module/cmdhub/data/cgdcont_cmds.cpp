// +CGDCONT (set path) and the registration hold-back hook that a new initial
// APN installs.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "at_api.h"
#include "at_numbers.h"
#include "at_port.h"
#include "at_rsp.h"
#include "at_urc.h"
#include "cgdcont.h"
#include "common/log.h"
#include "modem_reads.h"
#include "modem_reply.h"
#include "ofono_client.h"
#include "ofono_modem.h"
#include "pdp_readback.h"
#include "pdp_store.h"
#include "reply_format.h"

int zor_at_urc_forbid_timeout_cb(int port, int) {
    zor_at_urc_hook_install(port, nullptr, nullptr, 0);
    return 0;
}

int zor_at_urc_forbid_network_state_string_reporting_cb(int port, const char* urc) {
    int verdict = cgdcont_holdback_verdict(urc);
    if (verdict == 0) zor_at_urc_hook_install(port, nullptr, nullptr, 0);
    return verdict;
}

int zor_at_cfun_state(int* state) {
    ModemReply rsp;
    int ok = 0;
    if (rsp.send("AT+CFUN?\r\n") == ZOR_AT_OK) {
        const CfunRead fun = zor_cfun_read(rsp.record());
        ok = fun.answered ? 1 : 0;
        if (fun.lenient && state) *state = fun.lenient_fun;
    }
    LOG_D("[zor_at_cfun_state],state : %d", state ? *state : -1);
    return ok;
}

// Completion of the initial APN hand-over, on the oFono worker thread. The
// hold-back hook is already in place: the modem may report the detach before
// this completion is delivered.
void connman_set_init_apn_cb(int error, void*, void*) {
    if (error != 0) {
        LOG_E("[connman_set_init_apn_cb] set init apn failed, error %d", error);
        zor_at_urc_hook_install(0, nullptr, nullptr, 0);
        gprs_set_default_apn_from_ap(1);
        return;
    }
    LOG_D("[connman_set_init_apn_cb] set init apn success");
}

int ofono_connman_attach(int cid, int mode) {
    ofono_modem* modem = ofono_modem_handle();
    if (!modem) {
        LOG_D("[ofono_connman_attach]ofono_modem NULL");
        return 0;
    }
    char text[256];
    if (mode == 1) {
        std::snprintf(text, sizeof text, ",,,,");
    } else {
        gprs_apn_record rec;
        std::memset(&rec, 0, sizeof rec);
        gprs_load_apn(cid, &rec);
        std::snprintf(text, sizeof text, "%s,%s,%s,%d,%d", rec.apn, rec.username, rec.password,
                      static_cast<int>(rec.protocol), static_cast<int>(rec.auth));
    }
    zor_at_urc_hook_install(0, zor_at_urc_forbid_network_state_string_reporting_cb,
                            zor_at_urc_forbid_timeout_cb, 10);
    // The text holds the APN password: it is never logged.
    ofono_connman_set_init_apn(modem, text, connman_set_init_apn_cb, nullptr);
    return 1;
}

int zor_at_exec_cgdtest(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "%s: (1-11),\"IP\",,,(0-3),(0-4),(0,1),(0-3),(0-2),(0,1)\r\n"
                      "%s: (1-11),\"IPV6\",,,(0-3),(0-4),(0,1),(0-3),(0-2),(0,1)\r\n"
                      "%s: (1-11),\"IPV4V6\",,,(0-3),(0-4),(0,1),(0-3),(0-2),(0,1)",
                      ctx->name, ctx->name, ctx->name);
        zor_at_print(ctx, text, -1);
        return ZOR_AT_OK;
    }
    if (ctx->mode == ZOR_AT_MODE_READ) return zor_at_exec_cgdcont_query(ctx);

    // Stored before anything goes out; every answer but a success puts the
    // old context back, so that the next start replays what the host was told.
    CgdcontParams p;
    PdpGroupBackup before;
    if (!cgdcont_cmd_parameter_parser(ctx->argc, ctx->argv, &p, &before)) return ZOR_AT_ERROR;
    if (p.cid == 1) {
        int state = 0;
        if (zor_at_cfun_state(&state) == 1 && state == 1) {
            if (ofono_connman_attach(1, ctx->argc) == 0) {
                pdp_group_put_back(before, false);
                return ZOR_AT_ERROR;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(350));
            pdp_group_answered(before);
            return ZOR_AT_OK;
        }
    }
    char line[CGDCONT_LINE_SIZE];
    if (!cgdcont_parameter_package(ctx->argc, line, sizeof line, p, 0, 0)) {
        pdp_group_put_back(before, false);
        return ZOR_AT_ERROR;
    }
    if (p.cid == 1 && !pdp_default_apn_or_restore(before)) return ZOR_AT_ERROR;
    char reply[CGDCONT_LINE_SIZE];
    int rc = zor_at_send_cp_fit(ctx, line, reply, sizeof reply);
    LOG_D("[zor_at_exec_cgdtest] at_cmd_buf(%s),ret=%d", reply, rc != 0 ? 1 : 0);
    if (rc != ZOR_AT_OK)
        pdp_group_put_back(before, true);
    else
        pdp_group_answered(before);
    zor_at_print(ctx, reply, -1);
    return ZOR_AT_COMPLETE;
}
ZOR_AT_FIXED_ROW("+CGDCONT", zor_at_exec_cgdtest);
