// +CGACT, +CGQMIN, +CGPADDR, +CGCONTRDP, +KZDNS and the +CGDCONT read form:
// the modem's answers rebuilt in the hub's layout.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "at_api.h"
#include "at_rsp.h"
#include "cgcontrdp_cids.h"
#include "common/log.h"
#include "connman_ctl.h"
#include "ipv6_forms.h"
#include "modem_reply.h"
#include "pdp_readback.h"
#include "vlan_pdn.h"

namespace {

// Room for the lines of one context, as the modem library's reply buffer.
constexpr size_t CONTEXT_TEXT_SIZE = 4096;

// The lines of one context for the listing, with the multi-PDN gateway fill.
void print_context(ATCmdContext* ctx, const char* cid) {
    std::vector<char> text(CONTEXT_TEXT_SIZE);
    if (zor_at_exec_cgcontrdp_for_cid(cid, text.data(), text.size()) != 0) return;
    if (zor_mpdn_enabled() && vlan_pdn_find(std::atoi(cid)) >= 0)
        cgcontrdp_link_local_fill(text.data(), text.size(), cgpiaf_address_format());
    if (text[0]) zor_at_print(ctx, text.data(), -1);
}

void print_mapped_context(ATCmdContext* ctx, int target) {
    std::vector<char> text(CONTEXT_TEXT_SIZE);
    const std::string cid = std::to_string(target);
    if (zor_at_exec_cgcontrdp_for_mapped_cid(cid.c_str(), text.data(), text.size()) == 0 && text[0])
        zor_at_print(ctx, text.data(), -1);
}

}  // namespace

int zor_at_rebuilt_read(ATCmdContext* ctx, const char* command, const char* who,
                        const std::function<int(ATRspRecord*, std::string*)>& build) {
    ModemReply rsp;
    if (rsp.send(command) != ZOR_AT_OK) {
        LOG_D("[%s] excute error", who);
        return ZOR_AT_ERROR;
    }
    std::string text;
    int rc = build(rsp.record(), &text);
    if (rc == ZOR_AT_OK && !text.empty()) zor_at_print(ctx, text.c_str(), -1);
    // A read with nothing to list is an empty list, as 27.007 clients expect: plain
    // OK, not the "NO ANSWER" that result 6 would put on the host line.
    if (rc == ZOR_AT_NO_ANSWER) return ZOR_AT_OK;
    return rc;
}

int zor_at_exec_cgact_query(ATCmdContext* ctx) {
    const ApnMapView map = apn_map_view();
    const bool mpdn = zor_mpdn_enabled() != 0;
    return zor_at_rebuilt_read(
        ctx, "AT+CGACT?\r\n", "zor_at_exec_cgact_query", [&](ATRspRecord* rsp, std::string* text) {
            int32_t state = apn_map_target_state.load();
            int rc = cgact_query_text(ctx->name, rsp, map, mpdn, &state, text);
            apn_map_target_state = state;
            return rc;
        });
}

int zor_at_exec_cgact(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_NOT_HANDLED;
    if (ctx->mode == ZOR_AT_MODE_READ) return zor_at_exec_cgact_query(ctx);
    int state = 0, cid = 0;
    if (!cgact_set_args(ctx->argc, ctx->argv, &state, &cid)) return ZOR_AT_ERROR;
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, "AT+CGACT=%d,%d\r\n", state, cid);
    ModemReply rsp;
    int rc = rsp.send(cmd);
    LOG_D("[zor_at_exec_cgact] ---cmd=%s,result=%d", cmd, rc);
    return rc == ZOR_AT_OK || rc == ZOR_AT_CONNECT ? ZOR_AT_OK : ZOR_AT_ERROR;
}
ZOR_AT_FIXED_ROW("+CGACT", zor_at_exec_cgact);

int zor_at_exec_cgqmin(ATCmdContext* ctx) {
    if (ctx->mode != ZOR_AT_MODE_READ) return ZOR_AT_NOT_HANDLED;
    return zor_at_rebuilt_read(ctx, "AT+CGQMIN?\r\n", "zor_at_exec_cgqmin",
                               [&](ATRspRecord* rsp, std::string* text) {
                                   return cgqmin_query_text(ctx->name, rsp, text);
                               });
}
ZOR_AT_FIXED_ROW("+CGQMIN", zor_at_exec_cgqmin);

int zor_at_exec_cgdcont_query(ATCmdContext* ctx) {
    const int form = cgpiaf_address_format();
    const ApnMapView map = apn_map_view();
    const bool mpdn = zor_mpdn_enabled() != 0;
    return zor_at_rebuilt_read(ctx, "AT+CGDCONT?\r\n", "zor_at_exec_cgdcont_query",
                               [&](ATRspRecord* rsp, std::string* text) {
                                   return cgdcont_query_text(ctx->name, rsp, map, mpdn, form,
                                                             zor_at_get_pdp_addr, text);
                               });
}

int zor_at_exec_cgpaddr(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_READ || ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_NOT_HANDLED;
    std::vector<int> cids;
    if (ctx->argc > 11) return ZOR_AT_ERROR;
    for (int i = 0; i < ctx->argc; ++i) {
        int v = 0;
        if (!zor_at_arg_int(ctx, i, 1, 11, &v)) return ZOR_AT_ERROR;
        cids.push_back(v);
    }
    if (cids.empty())
        for (int cid = 1; cid <= 11; ++cid) cids.push_back(cid);
    const int form = cgpiaf_address_format();
    ModemReply rsp;
    const bool listed = rsp.send("AT+CGDCONT?\r\n") == ZOR_AT_OK;
    std::string text;
    cgpaddr_text(ctx->name, cids, listed ? rsp.record() : nullptr, form, zor_at_get_pdp_addr,
                 &text);
    zor_at_print(ctx, text.c_str(), -1);
    return ZOR_AT_OK;
}
ZOR_AT_FIXED_ROW("+CGPADDR", zor_at_exec_cgpaddr);

int zor_at_exec_cgcontrdp(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_READ || ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_NOT_HANDLED;
    int count = 0;
    char cids[CGCONTRDP_CID_MAX][CGCONTRDP_CID_TEXT];
    if (zor_at_cgcontrdp_cid_list(&count, cids) != 0) return ZOR_AT_ERROR;
    if (count == 0) return ZOR_AT_OK;
    const ApnMapView map = apn_map_view();
    if (ctx->argc == 0) {
        for (int i = 0; i < count; ++i) {
            if (map.applies && std::to_string(map.target) == cids[i])
                print_mapped_context(ctx, map.target);
            else
                print_context(ctx, cids[i]);
        }
        return ZOR_AT_OK;
    }
    if (ctx->argc > 1) return ZOR_AT_ERROR;
    // The cid goes into a modem line: digits only.
    char cid[8];
    if (!zor_at_arg_text(ctx, 0, cid, sizeof cid) || !pdp_cid_text_valid(cid)) return ZOR_AT_ERROR;
    if (map.applies && std::atoi(cid) == map.requested)
        print_mapped_context(ctx, map.target);
    else
        print_context(ctx, cid);
    return ZOR_AT_OK;
}
ZOR_AT_FIXED_ROW("+CGCONTRDP", zor_at_exec_cgcontrdp);

int zor_at_exec_kzdns(ATCmdContext* ctx) {
    int count = 0;
    char cids[CGCONTRDP_CID_MAX][CGCONTRDP_CID_TEXT];
    char line[256];
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST: {
            if (zor_at_cgcontrdp_cid_list(&count, cids) != 0 || count == 0) return ZOR_AT_ERROR;
            std::string text = "+KZDNS: (";
            for (int i = 0; i < count; ++i) {
                if (!cids[i][0]) return ZOR_AT_ERROR;
                text += (i ? "," : "") + std::string(cids[i]);
            }
            text += ")";
            zor_at_print(ctx, text.c_str(), -1);
            return ZOR_AT_OK;
        }
        case ZOR_AT_MODE_READ:
            if (zor_at_cgcontrdp_cid_list(&count, cids) != 0) return ZOR_AT_OK;
            for (int i = 0; i < count; ++i)
                if (zor_at_kzdns_for_cid(cids[i], line, sizeof line) == 0)
                    zor_at_print(ctx, line, -1);
            return ZOR_AT_OK;
        case ZOR_AT_MODE_SET: {
            char cid[8];
            if (!zor_at_arg_text(ctx, 0, cid, sizeof cid) ||
                zor_at_kzdns_for_cid(cid, line, sizeof line) != 0)
                return ZOR_AT_ERROR;
            zor_at_print(ctx, line, -1);
            return ZOR_AT_OK;
        }
        default:
            return ZOR_AT_ERROR;
    }
}
ZOR_AT_FIXED_ROW("+KZDNS", zor_at_exec_kzdns);
