#include "zor_rat_model.h"

#include <cstring>

#include "at_numbers.h"
#include "common/log.h"
#include "property.h"

const zor_mode_table_row zor_kzrat_mode_table[8] = {
    {0, 1, 1}, {1, 5, 0}, {2, 4, 2}, {3, 8, 11}, {4, 12, 12}, {5, 9, 19}, {6, 13, 9}, {10, 15, 12},
};

namespace {
constexpr int kRows = 8;
constexpr int kNoNetworkMode = 18;
}  // namespace

int zor_mode_table_mode_to_act(const zor_mode_table_row* table, int mode, int* act) {
    for (int i = 0; i < kRows; i++)
        if (table[i].mode == mode) {
            if (act) *act = table[i].act;
            return 1;
        }
    return 0;
}

int zor_mode_table_act_to_mode(const zor_mode_table_row* table, int act, int* mode) {
    for (int i = 0; i < kRows; i++)
        if (table[i].act == act) {
            if (mode) *mode = table[i].mode;
            return 1;
        }
    return 0;
}

int zor_mode_table_act_to_nwmode(const zor_mode_table_row* table, int act, int* nwmode) {
    for (int i = 0; i < kRows; i++)
        if (table[i].act == act) {
            if (nwmode) *nwmode = table[i].nwmode;
            return 1;
        }
    return 0;
}

int zor_at_mode_pref_act_property_get(int* act) {
    char value[PROP_VALUE_MAX] = {};
    property_get("persist.zor.network.act", value, "12");
    if (std::strcmp(value, "12") == 0) {
        *act = 12;
        return 1;
    }
    return zor_at_str_to_int(value, act, 10);
}

int zor_at_network_mode_get() {
    int act = 12, nwmode = kNoNetworkMode;
    zor_at_mode_pref_act_property_get(&act);
    if (!zor_mode_table_act_to_nwmode(zor_kzrat_mode_table, act, &nwmode)) nwmode = kNoNetworkMode;
    LOG_D("[zor_at_network_mode_get],sys_mode=%d", nwmode);
    return nwmode;
}
