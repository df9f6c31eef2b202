// The registry through which "mobileControl" finds its configuration sections and
// its get and set handlers, and the one client of the mobile service.
#pragma once

#include <libubus.h>

#include <cstdint>
#include <memory>

#include "libcellsvc/mobile_client.h"

// One configuration section the daemon follows.
struct mc_config_entry {
    int32_t id;                         // slot 0 to 3
    const char* section;                // matched as a prefix of the name given to "reload"
    int (*load)(mc_config_entry* e);    // once, at registration
    int (*reload)(mc_config_entry* e);  // reads the items into the new snapshot; 0 on success
    int (*apply)(mc_config_entry* e);   // acts on the differences between the snapshots
    std::unique_ptr<CCfgHelper> current;
    std::unique_ptr<CCfgHelper> next;
};

// One get or set handler of "mobileControl".
struct mc_ubus_entry {
    int32_t id;
    const char* name;  // matched as a prefix of the requested get_type or set_type
    ubus_handler_t handler;
};

#define MC_CONFIG_SLOTS 4
#define MC_GET_SLOTS 6
#define MC_SET_SLOTS 14

// 24 slots: 0 to 3 configuration entries by id, 4 + id get entries, 10 + id set entries.
struct mc_registry_slot {
    mc_config_entry* config;
    const mc_ubus_entry* ubus;
};
#define MC_REGISTRY_SLOTS (MC_CONFIG_SLOTS + MC_GET_SLOTS + MC_SET_SLOTS)
extern mc_registry_slot mc_registry[MC_REGISTRY_SLOTS];

// The one client of the mobile service; null when it could not be made.
extern std::unique_ptr<CMobileClient> mobile_clnt;
// Makes the client; null when that fails (tests replace it).
extern CMobileClient* (*mc_new_mobile_client)();

// Each returns -1 and changes nothing for an absent entry or an id out of range.
int mc_register_config(mc_config_entry* e);  // calls load, then fills the slot
int mc_register_get(const mc_ubus_entry* e);
int mc_register_set(const mc_ubus_entry* e);
// Empties every slot (start-up and tests).
void mc_registry_clear();

// Creates mobile_clnt and registers every entry; -1 with nothing registered
// when there is no client.
int init_mobile_config();

// The first filled section whose name is a prefix of `section` is reloaded,
// applied and its snapshots swapped. 0, also when no section cares.
int handle_config_change(const char* section);
// The first entry whose name is a prefix of `name` and that has a handler gets the
// request: 0. -1 when none does.
int handle_ubus_get_function_dispach(const char* name, struct ubus_context* ctx,
                                     struct ubus_object* obj, struct ubus_request_data* req,
                                     const char* method, struct blob_attr* msg);
int handle_ubus_set_function_dispach(const char* name, struct ubus_context* ctx,
                                     struct ubus_object* obj, struct ubus_request_data* req,
                                     const char* method, struct blob_attr* msg);

// The two sections (their own source file).
extern mc_config_entry mobile_config_prop;
extern mc_config_entry profile_action_config_prop;

// The get and set entries of "mobileControl".
extern const mc_ubus_entry ubus_get_param_prop;
extern const mc_ubus_entry ubus_get_soft_version_prop;
extern const mc_ubus_entry ubus_get_sim_iccid_prop;
extern const mc_ubus_entry ubus_get_cell_info_prop;
extern const mc_ubus_entry ubus_get_log_level_prop;
extern const mc_ubus_entry ubus_get_ussd_send_result_prop;
extern const mc_ubus_entry ubus_set_test_prop;
extern const mc_ubus_entry ubus_set_unlock_pin_prop;
extern const mc_ubus_entry ubus_set_sim_lock_prop;
extern const mc_ubus_entry ubus_set_change_pin_prop;
extern const mc_ubus_entry ubus_set_enter_puk_prop;
extern const mc_ubus_entry ubus_set_send_sms_prop;
extern const mc_ubus_entry ubus_set_start_network_search_prop;
extern const mc_ubus_entry ubus_set_net_sel_prop;
extern const mc_ubus_entry ubus_set_start_band_search_prop;
extern const mc_ubus_entry ubus_set_stop_band_search_prop;
extern const mc_ubus_entry ubus_set_band_sel_prop;
extern const mc_ubus_entry ubus_set_send_ussd_prop;
extern const mc_ubus_entry ubus_set_cancel_ussd_prop;
extern const mc_ubus_entry ubus_set_log_level_prop;

// One serving cell as a table with an empty name (the "servingCellList" entries).
void _add_cell_info_to_blobmsg(struct blob_buf* b, const ServingCellInfo_STRU* cell);
