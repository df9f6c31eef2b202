#include "mc_coex/mc_coex.h"

#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/device_path.h"
#include "libcellsvc/mobile_client.h"
#include "lte_coex_utils/lte_coex_utils.h"
#include "mc_coex/coex_log.h"
#include "mc_dial/dial_files.h"
#include "mc_dial/mc_hybrid.h"
#include "mc_mobile/mc_exec.h"
#include "mc_mobile/mc_reply.h"
#include "mc_mobile/mc_ubus.h"
#include "rtk_utils/rtk_utils.h"

int g_mc_coex_log_level = 3;
int g_mc_coex_period_ms = 5000;

namespace {

constexpr const char kBlockListFile[] = "/tmp/channel_block_list_2_4G";
constexpr int kSpecialChannel = 10;

bool g_prev_registered = false;
bool g_timer_armed = false;
bool g_object_added = false;
SKIPLIST_OBJ g_wifi_channels{};
struct uloop_timeout g_coex_timer;

// An item text as read, at most 63 characters.
std::string item_text(CCfgHelper& cfg, int item) {
    return std::string(cfg[item].GetStrVal()).substr(0, COEX_TEXT_SIZE - 1);
}

void store_items(std::initializer_list<std::pair<int, const char*>> items) {
    CCfgHelper cfg;
    for (const auto& [item, text] : items) cfg.AddItem(item, text);
    cfg.SetConfig();
}

// The block list for the FAP, with a line end.
void write_block_list(const char* text) {
    dial_write_file(kBlockListFile, std::string(text) + "\n");
}

// Registration lost: the next registration builds the lists anew.
void clear_coex_state() {
    if (hybrid_is_fap())
        store_items({{136, "null"}, {151, "0"}});
    else
        write_block_list("0");
}

bool coex_wifi_ready() {
    if (g_wifi_channels.count == 0) rtk_get_channel_list(WIFI0_AP_BACKHAUL, &g_wifi_channels);
    return g_wifi_channels.count > 0;
}

// The span of the 40 MHz pair of channel c with its secondary above (x 1) or below.
bool ht40_span_in(int c, int x, const SKIPLIST_OBJ* list) {
    int lo = x > 0 ? c : (c < 5 ? 1 : c - 4);
    int hi = x > 0 ? (c < 10 ? c + 4 : 13) : c;
    for (int ch = lo; ch <= hi; ++ch)
        if (channelInSkipList(ch, list)) return true;
    return false;
}

void coex_timer_cb(struct uloop_timeout* t);

void coex_timer_start() {
    g_coex_timer.cb = coex_timer_cb;
    uloop_timeout_set(&g_coex_timer, g_mc_coex_period_ms);
    g_timer_armed = true;
}

void coex_timer_cb(struct uloop_timeout* t) {
    coex_loop_handle();
    uloop_timeout_set(t, g_mc_coex_period_ms);
}

// A build host may run the cycle faster, so that its tests need not wait 5 s a cycle.
void take_period_override() {
    if (!common::on_build_host()) return;
    const char* v = getenv("MC_COEX_PERIOD_MS");
    if (!v || !*v) return;
    char* end = nullptr;
    long ms = strtol(v, &end, 10);
    if (*end == '\0' && ms >= 10 && ms <= 60000) g_mc_coex_period_ms = static_cast<int>(ms);
}

}  // namespace

void check_lte_coex() {
    CCfgHelper cfg(3, 134, 135, 136);
    if (cfg.GetConfig() != 0) {
        COEX_ERR("Try to get skip list.");
        return;
    }
    std::string band_str = item_text(cfg, 134), chan_str = item_text(cfg, 135);
    COEX_INFO("band str:%s\tlte channel str:%s", band_str.c_str(), chan_str.c_str());
    int bands[COEX_MAX_LTE_BANDS], earfcns[COEX_MAX_LTE_BANDS];
    int nbands = 0, nearfcns = 0;
    strToIntArray(band_str.c_str(), bands, &nbands, ",");
    strToIntArray(chan_str.c_str(), earfcns, &nearfcns, ",");
    SKIPLIST_OBJ newList{};
    for (int i = 0; i < nbands; ++i) {
        _MIRWEB_LTE_BANDINFO info = {bands[i], i < nearfcns ? earfcns[i] : 0};
        SKIPLIST_OBJ bandList{};
        getBandSkipList(&info, &bandList);
        mergeSkipList(&newList, &bandList, &newList);
    }

    std::string current = item_text(cfg, 136);
    COEX_INFO("current skiplist:%s", current.c_str());
    SKIPLIST_OBJ oldList{};
    skipList_StrToObj(current.c_str(), &oldList, ";");  // "null" reads as no channel
    if (equalSkipList(&oldList, &newList)) {
        COEX_ERR(
            "CHECK(!equalSkipList(&oldSkipList, &tmpSkipList)) failed. current freq-point's "
            "skip list is same with USERCONF");
        return;
    }
    COEX_INFO("!!!LTE freq-point('s skip list) has changed!!!");
    // Channels are only ever added while registered.
    SKIPLIST_OBJ skip{};
    mergeSkipList(&oldList, &newList, &skip);
    if (equalSkipList(&skip, &oldList)) {
        COEX_INFO("==oldSkipList is the same with newSkipList,do not process,return");
        return;
    }

    bool fap = hybrid_is_fap();
    char text[COEX_TEXT_SIZE] = "";
    skipList_ObjToStr(&skip, text, ';', sizeof text);
    if (text[0]) {
        if (fap) {
            COEX_INFO("set newSkipList:%s", text);
            store_items({{136, text}});
        } else {
            COEX_INFO("hybrid mesh on, do not set skiplist to uci: %s", text);
        }
    } else if (fap) {
        store_items({{136, "null"}, {151, "0"}});
    } else {
        write_block_list("0");
    }

    int isup = 0;
    if (!rtk_get_isup(WIFI0_AP_BACKHAUL, &isup)) {
        COEX_ERR("CHECK(rtk_get_isup(WIFI0_AP_BACKHAUL, &isup)) failed. rtk_get_isup %s fail",
                 WIFI0_AP_BACKHAUL);
        return;
    }
    if (!isup) {
        COEX_ERR("CHECK(isup) failed. wlan is down, no need acs");
        return;
    }
    if (!rtk_get_bss_isup(WIFI0_AP_BACKHAUL, &isup) || !isup) {
        COEX_ERR("CHECK(isup) failed. wlan bss is down, no need acs");
        return;
    }
    uint8_t chan = 0;
    if (!rtk_get_current_channel(WIFI0_AP_BACKHAUL, &chan)) {
        COEX_ERR(
            "CHECK(rtk_get_current_channel(WIFI0_AP_BACKHAUL, &chan)) failed. get channal "
            "fail");
        return;
    }
    int chextoffset = 0;
    if (!rtk_get_chext(WIFI0_AP_BACKHAUL, &chextoffset)) {
        COEX_ERR(
            "CHECK(rtk_get_chext(WIFI0_AP_BACKHAUL, &chextoffset)) failed. get chextoffset "
            "fail");
        return;
    }

    bool need_acs = false;
    if (chextoffset == 0) {
        need_acs = channelInSkipList(chan, &skip);
    } else if (ht40_span_in(chan, chextoffset, &skip)) {
        skipList_Ht40Expand(&skip);
        need_acs = true;
        if (is_coex_all_channel(&skip, &g_coex_all_channel_list))
            select_special_channel(&skip, &need_acs, chan, kSpecialChannel);
    }
    if (!need_acs) {
        COEX_ERR("CHECK(need_acs) failed. current chan%d ext%d is not in skiplist, no need acs",
                 chan, chextoffset);
        return;
    }
    COEX_INFO("current chan%d ext%d is in skiplist, need acs", chan, chextoffset);
    if (text[0]) {
        char acs[COEX_TEXT_SIZE] = "";
        skipList_ObjToStr(&skip, acs, ',', sizeof acs);
        COEX_ERR("acs blocklist:%s", acs);
        if (fap)
            store_items({{151, acs}});
        else
            write_block_list(acs);
    }
    if (fap) {
        COEX_INFO("now start acs... ");
        system_exec_args({"/etc/init.d/wireless", "reload"});
    } else {
        COEX_INFO("wait FAP sync acs, do not restart... ");
    }
}

void coex_loop_handle() {
    if (!coex_wifi_ready()) {
        COEX_ERR("CHECK(get_channel_list()) failed.");
        return;
    }
    MP_RegStat reg_stat{};
    if (!GetRegStat(&reg_stat)) {
        COEX_ERR("CHECK(GetRegStat(&reg_stat)) failed.");
        return;
    }
    bool registered = reg_stat.reg_stat == 1;
    if (registered)
        check_lte_coex();
    else if (g_prev_registered)
        clear_coex_state();
    g_prev_registered = registered;
}

void coex_state_clear() {
    g_prev_registered = false;
    g_wifi_channels = SKIPLIST_OBJ{};
}

namespace {

int coex_handle_start(struct ubus_context*, struct ubus_object*, struct ubus_request_data*,
                      const char*, struct blob_attr*) {
    if (!g_timer_armed) coex_timer_start();
    return UBUS_STATUS_OK;
}

int coex_handle_stop(struct ubus_context*, struct ubus_object*, struct ubus_request_data*,
                     const char*, struct blob_attr*) {
    if (g_timer_armed) {
        uloop_timeout_cancel(&g_coex_timer);
        g_timer_armed = false;
    }
    return UBUS_STATUS_OK;
}

enum { COEX_LOG_LEVEL, __COEX_MAX };
const blobmsg_policy coex_set_policy[__COEX_MAX] = {{"log_level", BLOBMSG_TYPE_INT32}};
const blobmsg_policy coex_get_policy[__COEX_MAX] = {{"log_level", BLOBMSG_TYPE_BOOL}};

int coex_handle_set(struct ubus_context* ctx, struct ubus_object*, struct ubus_request_data* req,
                    const char*, struct blob_attr* msg) {
    struct blob_attr* tb[__COEX_MAX];
    McReply r;
    if (!mc_parse_args(coex_set_policy, msg, tb)) {
        r.result(false);
    } else {
        if (tb[COEX_LOG_LEVEL]) {
            g_mc_coex_log_level = static_cast<int32_t>(blobmsg_get_u32(tb[COEX_LOG_LEVEL]));
            r.i32("log_level", g_mc_coex_log_level);
        }
        r.result(true);
    }
    r.send(ctx, req);
    return UBUS_STATUS_OK;
}

int coex_handle_get(struct ubus_context* ctx, struct ubus_object*, struct ubus_request_data* req,
                    const char*, struct blob_attr* msg) {
    struct blob_attr* tb[__COEX_MAX];
    McReply r;
    if (!mc_parse_args(coex_get_policy, msg, tb))
        r.result(false);
    else if (tb[COEX_LOG_LEVEL] && blobmsg_get_bool(tb[COEX_LOG_LEVEL]))
        r.i32("log_level", g_mc_coex_log_level);
    r.send(ctx, req);
    return UBUS_STATUS_OK;
}

const struct ubus_method coex_methods[] = {
    UBUS_METHOD_NOARG("start", coex_handle_start),
    UBUS_METHOD_NOARG("stop", coex_handle_stop),
    UBUS_METHOD("set", coex_handle_set, coex_set_policy),
    UBUS_METHOD("get", coex_handle_get, coex_get_policy),
};

struct ubus_object_type coex_obj_type = UBUS_OBJECT_TYPE("mc.coex", coex_methods);

}  // namespace

struct ubus_object mc_coex_obj = mc_object("mc.coex", &coex_obj_type, coex_methods);

int coex_init(struct ubus_context* ubus) {
    readCoexConf();
    take_period_override();
    int ret = ubus ? ubus_add_object(ubus, &mc_coex_obj) : UBUS_STATUS_CONNECTION_FAILED;
    if (ret != 0) {
        COEX_ERR("CHECK(ret >= 0) failed. Failed to add object: %s", ubus_strerror(ret));
        return 0;
    }
    g_object_added = true;
    coex_timer_start();
    COEX_INFO("coex_init done");
    return 1;
}

void coex_deinit(struct ubus_context* ubus) {
    uloop_timeout_cancel(&g_coex_timer);
    g_timer_armed = false;
    if (g_object_added && ubus) ubus_remove_object(ubus, &mc_coex_obj);
    g_object_added = false;
}
