// The get and set entries of "mobileControl": one handler each, talking to the
// mobile service through mobile_clnt. Every handler builds a fresh reply; PINs,
// PUKs and new PINs are never written to a log or the console.
#include <libubox/blobmsg.h>
#include <libubox/ulog.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mc_mobile/mc_log.h"
#include "mc_mobile/mc_registry.h"
#include "mc_mobile/mc_reply.h"
#include "mc_mobile/mc_text.h"
#include "mc_mobile/mc_ubus.h"

namespace {

void reply_result(struct ubus_context* ctx, struct ubus_request_data* req, bool ok) {
    McReply r;
    r.result(ok);
    r.send(ctx, req);
}

// A string argument of at most size - 1 characters; a missing one gets its console line,
// "get <name> from json failed".
bool arg(struct blob_attr* msg, const char* name, char* out, size_t size) {
    if (getParamValue_ByName(msg, name, out, size) == 0) return true;
    MC_CONSOLE("get %s from json failed\n", name);
    return false;
}

bool setter_ok(bool called, const MP_Ret& ret) {
    return called && ret.result == MP_RET_OK;
}

// Every SIM operation is followed by a status query, which refreshes the service's view.
void refresh_sim_status() {
    MP_SimStatus st{};
    if (!mobile_clnt->GetSimStatus(&st, -1, nullptr)) MC_CONSOLE("GetSimStatus fail!!!\n");
}

// The status query, then the reply: "OK" when the operation was made and the card took it.
int finish_sim_operation(struct ubus_context* ctx, struct ubus_request_data* req, bool called,
                         const MP_Ret& ret) {
    bool ok = setter_ok(called, ret);
    refresh_sim_status();
    reply_result(ctx, req, ok);
    return 0;
}

int reply_fail(struct ubus_context* ctx, struct ubus_request_data* req) {
    reply_result(ctx, req, false);
    return 0;
}

// A decimal argument of at most 19 characters; false when missing or not a number.
bool long_arg(struct blob_attr* msg, const char* name, long long& out) {
    char text[20] = {0};
    if (!arg(msg, name, text, sizeof text)) return false;
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE) {
        MC_CONSOLE("%s is not a number\n", name);
        return false;
    }
    out = v;
    return true;
}

// A decimal argument that must fit its record field: a value outside [lo, hi] is
// refused, since the field would keep only its low bits (MCC 4294967297 reads 1).
bool ranged_arg(struct blob_attr* msg, const char* name, long long lo, long long hi,
                long long& out) {
    if (!long_arg(msg, name, out)) return false;
    if (out < lo || out > hi) {
        MC_CONSOLE("%s out of range\n", name);
        return false;
    }
    return true;
}

// ---- get handlers ----

int mobile_control_ubus_get_rt_param_handle(struct ubus_context* ctx, struct ubus_object*,
                                            struct ubus_request_data* req, const char*,
                                            struct blob_attr*) {
    MP_RtParam rt{};
    if (!mobile_clnt->GetRtParam(&rt, -1, nullptr)) return 0;
    MC_CONSOLE("IPv4 Address is %s.\n", rt.ipv4_addr);
    MC_CONSOLE("IPv4 Mask is %s.\n", rt.ipv4_mask);
    MC_CONSOLE("IPv4 Gateway is %s.\n", rt.ipv4_gateway);
    MC_CONSOLE("IPv4 DNS1 is %s.\n", rt.ipv4_dns1);
    MC_CONSOLE("IPv4 DNS2 is %s.\n", rt.ipv4_dns2);
    MC_CONSOLE("IPv6 Address is %s.\n", rt.ipv6_addr);
    MC_CONSOLE("IPv6 Prefix is %s.\n", rt.ipv6_prefix);
    MC_CONSOLE("IPv6 DNS1 is %s.\n", rt.ipv6_dns1);
    MC_CONSOLE("IPv6 DNS2 is %s.\n", rt.ipv6_dns2);
    McReply r;
    r.str("ip", rt.ipv4_addr);
    r.str("mask", rt.ipv4_mask);
    r.send(ctx, req);
    return 0;
}

int mobile_control_ubus_get_soft_version_handle(struct ubus_context* ctx, struct ubus_object*,
                                                struct ubus_request_data* req, const char*,
                                                struct blob_attr*) {
    MP_SoftVersion ver{};
    McReply r;
    bool ok = mobile_clnt->GetSoftVersion(&ver, -1, nullptr);
    if (ok) r.str("version", ver.version);
    r.result(ok);
    r.send(ctx, req);
    return 0;
}

int mobile_control_ubus_get_sim_iccid_handle(struct ubus_context* ctx, struct ubus_object*,
                                             struct ubus_request_data* req, const char*,
                                             struct blob_attr*) {
    MP_SimICCID iccid{};
    McReply r;
    bool ok = mobile_clnt->GetSimICCID(&iccid, -1, nullptr);
    if (ok) {
        MC_CONSOLE("LTE cell: simICCID: %s", iccid.iccid);
        r.str("iccid", iccid.iccid);
    }
    r.result(ok);
    r.send(ctx, req);
    return 0;
}

}  // namespace

void _add_cell_info_to_blobmsg(struct blob_buf* b, const ServingCellInfo_STRU* cell) {
    void* t = blobmsg_open_table(b, "");
    // The texts are fixed fields of the record: never read past them.
    char text[sizeof cell->cell_id + 1];
    for (auto [key, field] : {std::pair<const char*, const char*>{"cid", cell->cell_id},
                              {"pci", cell->pci},
                              {"tac", cell->tac}}) {
        memcpy(text, field, sizeof cell->cell_id);
        text[sizeof cell->cell_id] = '\0';
        blobmsg_add_string(b, key, text);
    }
    const std::pair<const char*, int32_t> ints[] = {
        {"networkType", cell->network_type},
        {"cellConnectionStatus", cell->conn_status},
        {"band", cell->band},
        {"arfcn", cell->arfcn},
        {"upFreq", cell->ul_freq},
        {"downFreq", cell->dl_freq},
        {"upBandWidth", cell->ul_bandwidth},
        {"downBandWidth", cell->dl_bandwidth},
        {"rsrp", cell->rsrp},
        {"rsrq", cell->rsrq},
        {"signalStrength", cell->signal_strength},
        {"rssi", cell->rssi},
        {"upMCS", cell->ul_mcs},
        {"downMCS", cell->dl_mcs},
        {"txPowerPUCCH", cell->tx_power_pucch},
        {"ri", cell->ri},
        {"cqi", cell->cqi},
        {"snr", cell->snr},
    };
    for (const auto& [key, v] : ints) blobmsg_add_u32(b, key, static_cast<uint32_t>(v));
    blobmsg_close_table(b, t);
}

namespace {

// Item 50 says whether the module aggregates carriers (7): then both cells.
constexpr int kCaModeItem = 50;
constexpr int kCaModeValue = 7;

int mobile_control_ubus_get_cell_info_handle(struct ubus_context* ctx, struct ubus_object*,
                                             struct ubus_request_data* req, const char*,
                                             struct blob_attr*) {
    CCfgHelper cfg(1, kCaModeItem);
    if (cfg.GetConfig() != 0) {
        log(5, __FILE__, __LINE__, __func__, "Retriving data failed.");
        return 0;
    }
    McReply r;
    bool ok;
    if (cfg[kCaModeItem].GetIntVal() == kCaModeValue) {
        MP_CAInfo ca{};
        ok = mobile_clnt->GetLTECPhyCAInfo(&ca, -1, nullptr);
        if (ok) {
            r.i32("pcell_valid", ca.pcell_valid);
            r.i32("pcell_band", ca.pcell_band);
            r.i32("pcell_channel", ca.pcell_channel);
            r.i32("scell_valid", ca.scell_valid);
            r.i32("scell_band", ca.scell_band);
            r.i32("scell_channel", ca.scell_channel);
            void* list = blobmsg_open_array(r.buf(), "servingCellList");
            for (const auto& cell : ca.cell) _add_cell_info_to_blobmsg(r.buf(), &cell);
            blobmsg_close_array(r.buf(), list);
        }
    } else {
        MP_CellInfo info{};
        ok = mobile_clnt->GetCellInfo(&info, -1, nullptr);
        if (ok) {
            r.i32("cid", info.cell_id);
            r.i32("channel", info.channel);
            r.i32("lte_band", info.lte_band);
            r.i32("band", info.band);
            r.i32("lac", info.lac);
            void* list = blobmsg_open_array(r.buf(), "servingCellList");
            _add_cell_info_to_blobmsg(r.buf(), &info.cell);
            blobmsg_close_array(r.buf(), list);
        }
    }
    r.result(ok);
    r.send(ctx, req);
    return 0;
}

int mobile_control_ubus_get_log_level_handle(struct ubus_context* ctx, struct ubus_object*,
                                             struct ubus_request_data* req, const char*,
                                             struct blob_attr*) {
    McReply r;
    r.i32("log_level", g_mc_log_level);
    r.send(ctx, req);
    return 0;
}

int mobile_control_ubus_get_ussd_send_result_handle(struct ubus_context* ctx, struct ubus_object*,
                                                    struct ubus_request_data* req, const char*,
                                                    struct blob_attr*) {
    MP_MtUssdStrType resp{};
    McReply r;
    bool ok = mobile_clnt->GetUssdResp(&resp, -1, nullptr);
    if (ok) {
        resp.text[sizeof resp.text - 1] = '\0';
        r.str("ussd_res", resp.text);
    }
    r.result(ok);
    r.send(ctx, req);
    return 0;
}

// ---- set handlers ----

// PINs and PUKs: at most 8 characters.
constexpr size_t kPinSize = 9;

// A PIN or PUK argument. A longer code is refused, not cut: the card would count
// the cut code as a wrong try. The code itself is never logged.
bool pin_arg(struct blob_attr* msg, const char* name, char (&out)[kPinSize]) {
    char code[kPinSize + 1] = {0};  // one byte more, to tell a code that would be cut
    if (!arg(msg, name, code, sizeof code)) return false;
    if (strlen(code) >= kPinSize) {
        MC_CONSOLE("%s longer than %zu characters\n", name, kPinSize - 1);
        return false;
    }
    memcpy(out, code, kPinSize);
    return true;
}

int mobile_control_ubus_set_test_handle(struct ubus_context* ctx, struct ubus_object*,
                                        struct ubus_request_data* req, const char*,
                                        struct blob_attr*) {
    reply_result(ctx, req, true);
    return 0;
}

int mobile_control_ubus_unlock_pin_handle(struct ubus_context* ctx, struct ubus_object*,
                                          struct ubus_request_data* req, const char*,
                                          struct blob_attr* msg) {
    char pin[kPinSize] = {0};
    if (!pin_arg(msg, "pin", pin)) {
        return reply_fail(ctx, req);
    }
    MP_Ret ret{};
    return finish_sim_operation(ctx, req, mobile_clnt->EnterPin(pin, &ret, -1, nullptr), ret);
}

int mobile_control_ubus_sim_lock_handle(struct ubus_context* ctx, struct ubus_object*,
                                        struct ubus_request_data* req, const char*,
                                        struct blob_attr* msg) {
    MP_SimLock lock{};
    char enable[8] = {0};
    if (!pin_arg(msg, "pin", lock.pin) || !arg(msg, "enable", enable, sizeof enable)) {
        return reply_fail(ctx, req);
    }
    // Case matters, and only the first letters count: "trueX" locks, "TRUE" does not.
    if (strncmp(enable, "true", 4) == 0) {
        lock.enable = 1;
    } else if (strncmp(enable, "false", 5) == 0) {
        lock.enable = 0;
    } else {
        MC_CONSOLE("enable param is not correct!!!\n");
        return reply_fail(ctx, req);
    }
    MP_Ret ret{};
    return finish_sim_operation(ctx, req, mobile_clnt->SetSimLock(&lock, &ret, -1, nullptr), ret);
}

int mobile_control_ubus_change_pin_handle(struct ubus_context* ctx, struct ubus_object*,
                                          struct ubus_request_data* req, const char*,
                                          struct blob_attr* msg) {
    MP_ChangePin pins{};
    if (!pin_arg(msg, "old_pin", pins.old_pin) || !pin_arg(msg, "new_pin", pins.new_pin)) {
        return reply_fail(ctx, req);
    }
    MP_Ret ret{};
    return finish_sim_operation(ctx, req, mobile_clnt->ChangePin(&pins, &ret, -1, nullptr), ret);
}

int mobile_control_ubus_enter_puk_handle(struct ubus_context* ctx, struct ubus_object*,
                                         struct ubus_request_data* req, const char*,
                                         struct blob_attr* msg) {
    MP_SimPuk puk{};
    if (!pin_arg(msg, "puk", puk.puk) || !pin_arg(msg, "pin", puk.new_pin)) {
        return reply_fail(ctx, req);
    }
    MP_Ret ret{};
    return finish_sim_operation(ctx, req, mobile_clnt->EnterPuk(&puk, &ret, -1, nullptr), ret);
}

enum { SMS_TIME, SMS_TO, SMS_CONTENT, __SMS_MAX };
const struct blobmsg_policy send_sms_policy[__SMS_MAX] = {
    {"time", BLOBMSG_TYPE_STRING},
    {"to", BLOBMSG_TYPE_STRING},
    {"content", BLOBMSG_TYPE_STRING},
};

int mobile_control_ubus_send_sms_handle(struct ubus_context* ctx, struct ubus_object*,
                                        struct ubus_request_data* req, const char*,
                                        struct blob_attr* msg) {
    struct blob_attr* tb[__SMS_MAX];
    if (!mc_parse_args(send_sms_policy, msg, tb)) {
        MC_CONSOLE("blobmsg_parse error");
        return reply_fail(ctx, req);
    }
    for (int i = 0; i < __SMS_MAX; ++i) {
        if (!tb[i]) {
            MC_CONSOLE("'%s' filed missing", send_sms_policy[i].name);
            return reply_fail(ctx, req);
        }
    }
    MP_SmsOutbox sms{};
    sms.index = -1;
    unsigned long t = strtoul(blobmsg_get_string(tb[SMS_TIME]), nullptr, 10);
    sms.send_time = static_cast<int32_t>(t);
    strcpy_s(sms.number, sizeof sms.number, blobmsg_get_string(tb[SMS_TO]));
    // A text that does not fit is refused, not cut: the message would go out short.
    if (strcpy_s(sms.content, sizeof sms.content, blobmsg_get_string(tb[SMS_CONTENT])) >=
        sizeof sms.content) {
        MC_CONSOLE("sms content longer than %zu bytes", sizeof sms.content - 1);
        return reply_fail(ctx, req);
    }
    MC_CONSOLE("[sms]time:%ld,to:%s,content:%s", static_cast<long>(t), sms.number, sms.content);
    MP_SmsSendResp resp{};
    bool called = mobile_clnt->SendSmsMessage(&sms, &resp, -1, nullptr);
    if (!called || resp.result != 0) {
        if (!called)
            MC_CONSOLE("SendSmsMessage fail");
        else
            MC_CONSOLE("SendSmsMessage fail, ret:%d", resp.result);
        return reply_fail(ctx, req);
    }
    char id[16];
    snprintf(id, sizeof id, "%d", resp.msg_id);
    McReply r;
    r.str("id", id);
    r.result(true);
    r.send(ctx, req);
    return 0;
}

int mobile_control_ubus_start_network_search_handle(struct ubus_context* ctx, struct ubus_object*,
                                                    struct ubus_request_data* req, const char*,
                                                    struct blob_attr*) {
    MP_NetInfo net{};
    bool ok = mobile_clnt->GetAvailableNet(&net, -1, nullptr) && net.result == 0;
    reply_result(ctx, req, ok);
    return 0;
}

int mobile_control_ubus_set_network_sel_handle(struct ubus_context* ctx, struct ubus_object*,
                                               struct ubus_request_data* req, const char*,
                                               struct blob_attr* msg) {
    long long mode = 0, mcc = 0, mnc = 0;
    if (!ranged_arg(msg, "net_sel_mode", INT32_MIN, INT32_MAX, mode) ||
        !ranged_arg(msg, "net_sel_mcc", 0, UINT32_MAX, mcc) ||
        !ranged_arg(msg, "net_sel_mnc", 0, UINT32_MAX, mnc)) {
        return reply_fail(ctx, req);
    }
    MP_NetSel sel{};
    sel.mode = static_cast<int32_t>(mode);
    sel.mcc = static_cast<uint32_t>(mcc);
    sel.mnc = static_cast<uint32_t>(mnc);
    MP_Ret ret{};
    bool ok = setter_ok(mobile_clnt->SetNetSel(&sel, &ret, -1, nullptr), ret);
    if (ok)
        MC_CONSOLE("set net_sel:%d ok, mcc : %d, mnc : %d", sel.mode, static_cast<int>(sel.mcc),
                   static_cast<int>(sel.mnc));
    else
        MC_CONSOLE("set net_sel:%d failed, ret:%d, mcc : %d, mnc : %d", sel.mode, ret.result,
                   static_cast<int>(sel.mcc), static_cast<int>(sel.mnc));
    reply_result(ctx, req, ok);
    return 0;
}

int mobile_control_ubus_start_band_search_handle(struct ubus_context* ctx, struct ubus_object*,
                                                 struct ubus_request_data* req, const char*,
                                                 struct blob_attr*) {
    MP_BandInfo band{};
    bool ok = mobile_clnt->GetAvailableBand(&band, -1, nullptr) && band.scan_state == 0;
    reply_result(ctx, req, ok);
    return 0;
}

int mobile_control_ubus_stop_band_search_handle(struct ubus_context* ctx, struct ubus_object*,
                                                struct ubus_request_data* req, const char*,
                                                struct blob_attr*) {
    MP_Ret ret{};
    reply_result(ctx, req, setter_ok(mobile_clnt->AbortScanBand(&ret, -1, nullptr), ret));
    return 0;
}

int mobile_control_ubus_set_band_sel_handle(struct ubus_context* ctx, struct ubus_object*,
                                            struct ubus_request_data* req, const char*,
                                            struct blob_attr* msg) {
    long long mode = 0;
    if (!long_arg(msg, "band_sel_mode", mode)) {
        return reply_fail(ctx, req);
    }
    MP_BandSel sel{};
    if (mode == 1) {
        static const char* const kMasks[] = {"band_selected_mask_l", "band_selected_mask_h",
                                             "band_selected_5g_mask_l", "band_selected_5g_mask_h",
                                             "band_selected_mask_h_5g"};
        uint32_t* words[] = {&sel.lte_mask_l, &sel.lte_mask_h, &sel.nr_mask_l, &sel.nr_mask_h,
                             &sel.nr_mask_h2};
        for (size_t i = 0; i < 5; ++i) {
            long long v = 0;
            if (!long_arg(msg, kMasks[i], v)) return reply_fail(ctx, req);
            *words[i] = static_cast<uint32_t>(v);
        }
        sel.mode = 1;
    } else if (!mobile_clnt->GetSupportBand(&sel, -1, nullptr)) {
        MC_CONSOLE("[band scan] get device support band failed!!");
        return reply_fail(ctx, req);
    }
    MP_Ret ret{};
    bool ok = setter_ok(mobile_clnt->SetBandSelect(&sel, &ret, -1, nullptr), ret);
    MC_CONSOLE("set band sel mode:%d, lte mask:0x%" PRIx64 " %s", static_cast<int>(mode),
               mp_band_sel_lte_mask(sel), ok ? "ok" : "failed");
    reply_result(ctx, req, ok);
    return 0;
}

int mobile_control_ubus_send_ussd_handle(struct ubus_context* ctx, struct ubus_object*,
                                         struct ubus_request_data* req, const char*,
                                         struct blob_attr* msg) {
    MP_UssdMsg ussd{};
    // One byte more than the record holds, to tell a text that would be cut.
    char content[sizeof ussd.text + 1] = {0};
    if (getParamValue_ByName(msg, "content", content, sizeof content) != 0) {
        MC_CONSOLE("get ussd content from json failed\n");
        return reply_fail(ctx, req);
    }
    if (strlen(content) >= sizeof ussd.text) {
        MC_CONSOLE("ussd content longer than %zu bytes\n", sizeof ussd.text - 1);
        return reply_fail(ctx, req);
    }
    strcpy_s(ussd.text, sizeof ussd.text, content);
    MP_Ret ret{};
    bool ok = setter_ok(mobile_clnt->SendUssdReq(&ussd, &ret, -1, nullptr), ret);
    if (ok)
        MC_CONSOLE("send ussd [%s]", ussd.text);
    else
        MC_CONSOLE("send ussd [%s] failed, ret = %d", ussd.text, ret.result);
    reply_result(ctx, req, ok);
    return 0;
}

int mobile_control_ubus_cancel_ussd_handle(struct ubus_context* ctx, struct ubus_object*,
                                           struct ubus_request_data* req, const char*,
                                           struct blob_attr*) {
    MP_Ret ret{};
    reply_result(ctx, req, setter_ok(mobile_clnt->CancelUssdReq(&ret, -1, nullptr), ret));
    return 0;
}

enum { LOG_LEVEL, __LOG_LEVEL_MAX };
const struct blobmsg_policy log_level_policy[__LOG_LEVEL_MAX] = {
    {"log_level", BLOBMSG_TYPE_INT32},
};

int mobile_control_ubus_set_log_level_handle(struct ubus_context* ctx, struct ubus_object*,
                                             struct ubus_request_data* req, const char*,
                                             struct blob_attr* msg) {
    struct blob_attr* tb[__LOG_LEVEL_MAX];
    if (!mc_parse_args(log_level_policy, msg, tb)) {
        MC_CONSOLE("blobmsg_parse error");
        return reply_fail(ctx, req);
    }
    McReply r;
    if (tb[LOG_LEVEL]) {
        g_mc_log_level = static_cast<int32_t>(blobmsg_get_u32(tb[LOG_LEVEL]));
        ulog_threshold(g_mc_log_level);
        r.i32("log_level", g_mc_log_level);
    }
    r.result(true);
    r.send(ctx, req);
    return 0;
}

}  // namespace

const mc_ubus_entry ubus_get_param_prop = {0, "rt_param", mobile_control_ubus_get_rt_param_handle};
const mc_ubus_entry ubus_get_soft_version_prop = {1, "soft_version",
                                                  mobile_control_ubus_get_soft_version_handle};
const mc_ubus_entry ubus_get_sim_iccid_prop = {2, "sim_iccid",
                                               mobile_control_ubus_get_sim_iccid_handle};
const mc_ubus_entry ubus_get_cell_info_prop = {3, "cell_info",
                                               mobile_control_ubus_get_cell_info_handle};
const mc_ubus_entry ubus_get_log_level_prop = {4, "log_level",
                                               mobile_control_ubus_get_log_level_handle};
const mc_ubus_entry ubus_get_ussd_send_result_prop = {
    5, "get_ussd_send_result", mobile_control_ubus_get_ussd_send_result_handle};

const mc_ubus_entry ubus_set_test_prop = {0, "set_test", mobile_control_ubus_set_test_handle};
const mc_ubus_entry ubus_set_unlock_pin_prop = {1, "unlock_pin",
                                                mobile_control_ubus_unlock_pin_handle};
const mc_ubus_entry ubus_set_sim_lock_prop = {2, "sim_lock", mobile_control_ubus_sim_lock_handle};
const mc_ubus_entry ubus_set_change_pin_prop = {3, "change_pin",
                                                mobile_control_ubus_change_pin_handle};
const mc_ubus_entry ubus_set_enter_puk_prop = {4, "enter_puk",
                                               mobile_control_ubus_enter_puk_handle};
const mc_ubus_entry ubus_set_send_sms_prop = {5, "send_sms", mobile_control_ubus_send_sms_handle};
const mc_ubus_entry ubus_set_start_network_search_prop = {
    6, "start_network_search", mobile_control_ubus_start_network_search_handle};
const mc_ubus_entry ubus_set_net_sel_prop = {7, "set_net_sel",
                                             mobile_control_ubus_set_network_sel_handle};
const mc_ubus_entry ubus_set_start_band_search_prop = {
    8, "start_band_search", mobile_control_ubus_start_band_search_handle};
const mc_ubus_entry ubus_set_stop_band_search_prop = {9, "stop_band_search",
                                                      mobile_control_ubus_stop_band_search_handle};
const mc_ubus_entry ubus_set_band_sel_prop = {10, "set_band_sel",
                                              mobile_control_ubus_set_band_sel_handle};
const mc_ubus_entry ubus_set_send_ussd_prop = {11, "send_ussd",
                                               mobile_control_ubus_send_ussd_handle};
const mc_ubus_entry ubus_set_cancel_ussd_prop = {12, "cancel_ussd",
                                                 mobile_control_ubus_cancel_ussd_handle};
const mc_ubus_entry ubus_set_log_level_prop = {13, "log_level",
                                               mobile_control_ubus_set_log_level_handle};
