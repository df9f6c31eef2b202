// The get and set entries of "mobileControl". Each handler is filled in as it is
// built; until then its entry has none and the name is answered as one the daemon
// does not care about.
#include "mc_mobile/mc_registry.h"

const mc_ubus_entry ubus_get_param_prop = {0, "rt_param", nullptr};
const mc_ubus_entry ubus_get_soft_version_prop = {1, "soft_version", nullptr};
const mc_ubus_entry ubus_get_sim_iccid_prop = {2, "sim_iccid", nullptr};
const mc_ubus_entry ubus_get_cell_info_prop = {3, "cell_info", nullptr};
const mc_ubus_entry ubus_get_log_level_prop = {4, "log_level", nullptr};
const mc_ubus_entry ubus_get_ussd_send_result_prop = {5, "get_ussd_send_result", nullptr};

const mc_ubus_entry ubus_set_test_prop = {0, "set_test", nullptr};
const mc_ubus_entry ubus_set_unlock_pin_prop = {1, "unlock_pin", nullptr};
const mc_ubus_entry ubus_set_sim_lock_prop = {2, "sim_lock", nullptr};
const mc_ubus_entry ubus_set_change_pin_prop = {3, "change_pin", nullptr};
const mc_ubus_entry ubus_set_enter_puk_prop = {4, "enter_puk", nullptr};
const mc_ubus_entry ubus_set_send_sms_prop = {5, "send_sms", nullptr};
const mc_ubus_entry ubus_set_start_network_search_prop = {6, "start_network_search", nullptr};
const mc_ubus_entry ubus_set_net_sel_prop = {7, "set_net_sel", nullptr};
const mc_ubus_entry ubus_set_start_band_search_prop = {8, "start_band_search", nullptr};
const mc_ubus_entry ubus_set_stop_band_search_prop = {9, "stop_band_search", nullptr};
const mc_ubus_entry ubus_set_band_sel_prop = {10, "set_band_sel", nullptr};
const mc_ubus_entry ubus_set_send_ussd_prop = {11, "send_ussd", nullptr};
const mc_ubus_entry ubus_set_cancel_ussd_prop = {12, "cancel_ussd", nullptr};
const mc_ubus_entry ubus_set_log_level_prop = {13, "log_level", nullptr};
