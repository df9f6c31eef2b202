// The two configuration sections "mobileControl" reloads, and what a change of
// their items makes the mobile service do.
#include <cstring>
#include <initializer_list>

#include "mc_mobile/mc_log.h"
#include "mc_mobile/mc_registry.h"

namespace {

enum : int {
    kItemDataSwitch = 6,
    kItemRoamSwitch = 7,
    kItemPrefNet = 8,
    kItemProfileAction = 116,
    kItemProfileIndex = 117,
    kItemProfileChangeMark = 118,
};

int read_items(CCfgHelper& snapshot, std::initializer_list<int> items) {
    snapshot.Clear();
    for (int item : items) snapshot.AddItem(item);
    return snapshot.GetConfig();
}

int load_snapshots(mc_config_entry* e, std::initializer_list<int> items) {
    e->current = std::make_unique<CCfgHelper>();
    e->next = std::make_unique<CCfgHelper>();
    return read_items(*e->current, items);
}

bool setter_ok(bool called, const MP_Ret& ret) {
    return called && ret.result == MP_RET_OK;
}

int mobile_config_load(mc_config_entry* e) {
    return load_snapshots(e, {kItemDataSwitch, kItemRoamSwitch, kItemPrefNet});
}

int mobile_config_reload(mc_config_entry* e) {
    return read_items(*e->next, {kItemDataSwitch, kItemRoamSwitch, kItemPrefNet});
}

// One record for the whole apply: an item set for an earlier call stays set, so a
// later call sends the earlier values again.
int handle_mobile_config_change(mc_config_entry* e) {
    if (!mobile_clnt || !e->current || !e->next) return -1;
    CCfgHelper& cur = *e->current;
    CCfgHelper& nxt = *e->next;
    MP_CfgAll cfg;
    memset(&cfg, 0, sizeof cfg);
    MP_Ret ret;

    if (nxt[kItemDataSwitch] != cur[kItemDataSwitch]) {
        cfg.data_switch_valid = 1;
        cfg.data_switch = nxt[kItemDataSwitch].GetIntVal();
        memset(&ret, 0, sizeof ret);
        bool ok = setter_ok(mobile_clnt->SetAllConfig(&cfg, &ret), ret);
        MC_CONSOLE("set data_switch:%d %s", cfg.data_switch, ok ? "OK" : "failed");
    }
    if (nxt[kItemRoamSwitch] != cur[kItemRoamSwitch]) {
        cfg.roam_switch_valid = 1;
        cfg.roam_switch = nxt[kItemRoamSwitch].GetIntVal();
        memset(&ret, 0, sizeof ret);
        bool ok = setter_ok(mobile_clnt->SetAllConfig(&cfg, &ret), ret);
        MC_CONSOLE("set roam_switch:%d %s", cfg.roam_switch, ok ? "OK" : "failed");
    }
    if (nxt[kItemPrefNet] != cur[kItemPrefNet]) {
        cfg.pref_net_valid = 1;
        cfg.pref_net = nxt[kItemPrefNet].GetIntVal();
        memset(&ret, 0, sizeof ret);
        bool ok = setter_ok(mobile_clnt->SetAllConfig(&cfg, &ret), ret);
        MC_CONSOLE("set pref_net:%d %s", cfg.pref_net, ok ? "OK" : "failed");
    }
    return 0;
}

int profile_action_load(mc_config_entry* e) {
    return load_snapshots(e, {kItemProfileAction, kItemProfileIndex, kItemProfileChangeMark});
}

int profile_action_reload(mc_config_entry* e) {
    return read_items(*e->next, {kItemProfileAction, kItemProfileIndex, kItemProfileChangeMark});
}

// A new change mark with action 1 switches to the profile given by item 117.
int handle_profile_action_config_change(mc_config_entry* e) {
    if (!mobile_clnt || !e->current || !e->next) return -1;
    CCfgHelper& cur = *e->current;
    CCfgHelper& nxt = *e->next;
    if (nxt[kItemProfileChangeMark] == cur[kItemProfileChangeMark]) return 0;
    if (nxt[kItemProfileAction].GetIntVal() != 1) return 0;
    int index = nxt[kItemProfileIndex].GetIntVal();
    MP_Ret ret;
    memset(&ret, 0, sizeof ret);
    bool ok = setter_ok(mobile_clnt->SetCurrProf(index, &ret), ret);
    MC_CONSOLE("set current profile:%d %s", index, ok ? "OK" : "failed");
    return 0;
}

}  // namespace

mc_config_entry mobile_config_prop = {
    0,       "mobile_config", mobile_config_load, mobile_config_reload, handle_mobile_config_change,
    nullptr, nullptr};

mc_config_entry profile_action_config_prop = {3,
                                              "profile_action",
                                              profile_action_load,
                                              profile_action_reload,
                                              handle_profile_action_config_change,
                                              nullptr,
                                              nullptr};
