#include "mc_mobile/mc_registry.h"

#include <cstring>
#include <new>

#include "mc_mobile/mc_log.h"

mc_registry_slot mc_registry[MC_REGISTRY_SLOTS];
std::unique_ptr<CMobileClient> mobile_clnt;

namespace {

CMobileClient* new_default_client() {
    return new (std::nothrow) CMobileClient();
}

constexpr int kGetBase = MC_CONFIG_SLOTS;
constexpr int kSetBase = MC_CONFIG_SLOTS + MC_GET_SLOTS;

bool is_prefix_of(const char* prefix, const char* name) {
    return prefix && strncmp(prefix, name, strlen(prefix)) == 0;
}

int register_ubus(const mc_ubus_entry* e, int base, int count) {
    if (!e || e->id < 0 || e->id >= count) return -1;
    mc_registry[base + e->id].ubus = e;
    return 0;
}

// The first entry of slots [base, base + count) that takes `name` and has a handler.
const mc_ubus_entry* find_ubus(const char* name, int base, int count) {
    if (!name) return nullptr;
    for (int i = base; i < base + count; ++i) {
        const mc_ubus_entry* e = mc_registry[i].ubus;
        if (e && e->handler && is_prefix_of(e->name, name)) return e;
    }
    return nullptr;
}

}  // namespace

CMobileClient* (*mc_new_mobile_client)() = new_default_client;

int mc_register_config(mc_config_entry* e) {
    if (!e || e->id < 0 || e->id >= MC_CONFIG_SLOTS) return -1;
    if (e->load) e->load(e);
    mc_registry[e->id].config = e;
    return 0;
}

int mc_register_get(const mc_ubus_entry* e) {
    return register_ubus(e, kGetBase, MC_GET_SLOTS);
}
int mc_register_set(const mc_ubus_entry* e) {
    return register_ubus(e, kSetBase, MC_SET_SLOTS);
}

void mc_registry_clear() {
    for (auto& s : mc_registry) s = mc_registry_slot{};
}

int init_mobile_config() {
    mc_registry_clear();
    mobile_clnt.reset(mc_new_mobile_client ? mc_new_mobile_client() : nullptr);
    if (!mobile_clnt) {
        MC_CONSOLE("mobile client init failed.\n");
        return -1;
    }
    mc_register_config(&mobile_config_prop);
    mc_register_config(&profile_action_config_prop);
    for (const mc_ubus_entry* e :
         {&ubus_get_param_prop, &ubus_get_soft_version_prop, &ubus_get_sim_iccid_prop,
          &ubus_get_cell_info_prop, &ubus_get_ussd_send_result_prop})
        mc_register_get(e);
    for (const mc_ubus_entry* e :
         {&ubus_set_test_prop, &ubus_set_unlock_pin_prop, &ubus_set_sim_lock_prop,
          &ubus_set_change_pin_prop, &ubus_set_enter_puk_prop, &ubus_set_send_sms_prop,
          &ubus_set_start_network_search_prop, &ubus_set_net_sel_prop,
          &ubus_set_start_band_search_prop, &ubus_set_stop_band_search_prop,
          &ubus_set_band_sel_prop, &ubus_set_send_ussd_prop, &ubus_set_cancel_ussd_prop,
          &ubus_set_log_level_prop})
        mc_register_set(e);
    mc_register_get(&ubus_get_log_level_prop);
    return 0;
}

int handle_config_change(const char* section) {
    if (!section) return -1;
    for (int i = 0; i < MC_CONFIG_SLOTS; ++i) {
        mc_config_entry* e = mc_registry[i].config;
        if (!e || !is_prefix_of(e->section, section)) continue;
        // A snapshot that could not be read is not compared: its empty items would
        // look like a change to 0 and switch the data connection off.
        if (e->reload && e->reload(e) != 0) {
            MC_CONSOLE("hanele config %s reload failed, keep config.\n", e->section);
            return 0;
        }
        if (e->apply) e->apply(e);
        MC_CONSOLE("hanele config %s exchange config.\n", e->section);
        std::swap(e->current, e->next);
        MC_CONSOLE("hanele config %s change done.\n", e->section);
        return 0;
    }
    MC_CONSOLE("mobile control do not care about %s.\n", section);
    return 0;
}

int handle_ubus_get_function_dispach(const char* name, struct ubus_context* ctx,
                                     struct ubus_object* obj, struct ubus_request_data* req,
                                     const char* method, struct blob_attr* msg) {
    const mc_ubus_entry* e = find_ubus(name, kGetBase, MC_GET_SLOTS);
    if (!e) {
        MC_CONSOLE("mobile control do not care about get %s.\n", name ? name : "");
        return -1;
    }
    e->handler(ctx, obj, req, method, msg);
    return 0;
}

int handle_ubus_set_function_dispach(const char* name, struct ubus_context* ctx,
                                     struct ubus_object* obj, struct ubus_request_data* req,
                                     const char* method, struct blob_attr* msg) {
    const mc_ubus_entry* e = find_ubus(name, kSetBase, MC_SET_SLOTS);
    if (!e) {
        MC_CONSOLE("mobile control do not care about set %s.\n", name ? name : "");
        return -1;
    }
    e->handler(ctx, obj, req, method, msg);
    return 0;
}
