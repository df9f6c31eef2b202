#include "zor_ofono.h"

#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "at_api.h"
#include "at_cmd_table.h"
#include "at_numbers.h"
#include "common/log.h"
#include "kv_file.h"
#include "netreg_info.h"
#include "property.h"
#include "zor_at_sig.h"
#include "zor_rat_model.h"

std::atomic<int> nwmode_pending{ZOR_NWMODE_NONE};
std::atomic<unsigned char> ofono_radio_settings_ready{0};

namespace {

std::atomic<int> wait_ms{5000};    // a blocking get or set gives up after this
constexpr int kPresetResult = 13;  // a wake-up without a stored result reads as failure
std::atomic<unsigned> retire_delay_ms{60000};

const char kZorSettingPath[] = "/home/root/lib/ofono/zor_setting";
// Guards zor_setting_file: +CAVIMS runs on the session and the socket thread.
std::mutex zor_setting_mutex;
GKeyFile* zor_setting_file = nullptr;

const char* const kNwmodeNames[] = OFONO_NETWORK_MODE_NAMES;

int property_store(const char* key, int v) {
    char value[10];
    std::snprintf(value, sizeof value, "%d", v);
    return property_set(key, value) == 0 ? 1 : 0;
}

void common_netreg_cb(int type, void* data, void*) {
    LOG_D("common_netreg_cb: notification (%d)", type);
    if (type == OFONO_NOTIFY_NETREG && data)
        netreg_info_update(static_cast<const ofono_netreg_info*>(data));
}

// One mode change at a time: the start-up's apply of the stored mode reads,
// compares and sets as one step, so that a host's change made meanwhile is
// not undone by the mode the start-up read before it.
std::mutex nwmode_change_mutex;

int nwmode_set_locked(int mode);

void* nwmode_pending_apply_thread(void*) {
    std::lock_guard<std::mutex> change(nwmode_change_mutex);
    int pending = nwmode_pending.load();
    LOG_D("Ofono radio avaliable:pending %d", pending);
    int current = ZOR_NWMODE_NONE;
    if (!zor_at_ofono_get_nwmode(&current)) current = ZOR_NWMODE_NONE;
    if (current != pending && pending != ZOR_NWMODE_NONE) {
        LOG_D("Ofono radio avaliable:set pending %d, current %d", pending, current);
        nwmode_set_locked(pending);
    }
    return nullptr;
}

void ofono_interface_changed_cb(int, void*, void*) {
    unsigned char old = ofono_radio_settings_ready.load();
    ofono_modem* modem = ofono_current_modem.load();
    unsigned char now = modem && ofono_has_interface(modem, OFONO_IF_RADIO_SETTINGS) ? 1 : 0;
    ofono_radio_settings_ready.store(now);
    LOG_D("Ofono radio if avaliable %d, %d", old, now);
    if (old || !now) return;
    // mode get and set wait for this very loop: they run on a thread of their own
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&t, &attr, nwmode_pending_apply_thread, nullptr) != 0)
        LOG_E("nwmode pending thread start failed");
    pthread_attr_destroy(&attr);
}

// Every modem opened here gets both watches, so that registration stays
// current also after a modem comes back.
ofono_modem* ofono_modem_open(const char* path) {
    ofono_radio_settings_ready.store(0);
    ofono_modem* modem = ofono_modem_init(path);
    if (!modem) return nullptr;
    ofono_register_notification_callback(modem, OFONO_NOTIFY_INTERFACES, ofono_interface_changed_cb,
                                         nullptr, nullptr);
    ofono_register_notification_callback(modem, OFONO_NOTIFY_NETREG, common_netreg_cb, nullptr,
                                         nullptr);
    return modem;
}

gboolean close_retired_modem(gpointer data) {
    ofono_modem_deinit(static_cast<ofono_modem*>(data));
    return G_SOURCE_REMOVE;
}

// A replaced handle may still be in a reader's hands: it is closed only after
// a grace time far longer than any call made with it (5 s waits at most).
void retire_modem(ofono_modem* modem) {
    if (!modem) return;
    g_timeout_add(retire_delay_ms.load(), close_retired_modem, modem);
}

void ofono_modems_changed_cb(const char* path, int added) {
    if (added) {
        if (!ofono_current_modem.load()) ofono_current_modem.store(ofono_modem_open(path));
        return;
    }
    // any removal re-opens the first modem still listed
    ofono_string_list* list = ofono_get_modems();
    ofono_modem* old = ofono_current_modem.load();
    ofono_modem* next = list && list->count > 0 ? ofono_modem_open(list->data[0]) : nullptr;
    ofono_current_modem.store(next);
    retire_modem(old);
    ofono_string_list_free(list);
    LOG_D(next ? "modem update..." : "modem removed...");
}

void* ofono_worker_thread(void*) {
    LOG_D("ofono proc start...");
    if (ofono_init())
        LOG_D("ofono connect ...");
    else
        LOG_E("ofono connect failed!");
    while (!ofono_current_modem.load()) {
        ofono_string_list* list = ofono_get_modems();
        if (list && list->count > 0) {
            ofono_current_modem.store(ofono_modem_open(list->data[0]));
            ofono_string_list_free(list);
            if (ofono_current_modem.load()) break;
        } else {
            ofono_string_list_free(list);
        }
        sleep(1);
    }
    ofono_set_modems_changed_callback(ofono_modems_changed_cb);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    LOG_D("ofono proc end...");
    return nullptr;
}

void ofono_set_nwmode_cb(int error, void*, void* user) {
    if (!zor_at_sig_claim(user)) {
        LOG_D("INVALID NWMODESET ZOR SIG %x",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(user)));
        return;
    }
    auto* wait = static_cast<nwmode_wait_object*>(user);
    wait->result = error;
    zor_at_sig_signal(wait);
    zor_at_sig_release(wait);
}

void ofono_get_nwmode_cb(int error, const char* name, void* user) {
    // the mode read is kept even when the waiter has given up
    if (error == 0) nwmode_pending.store(ofono_nwmode_from_name(name));
    if (!zor_at_sig_claim(user)) {
        LOG_D("INVALID NWMODEGET ZOR SIG");
        return;
    }
    auto* wait = static_cast<nwmode_wait_object*>(user);
    wait->result = error;
    zor_at_sig_signal(wait);
    zor_at_sig_release(wait);
}

}  // namespace

void zor_ofono_set_retire_delay_ms(unsigned ms) {
    retire_delay_ms.store(ms);
}

void zor_ofono_set_wait_ms(int ms) {
    wait_ms.store(ms > 0 ? ms : 5000);
}

int zor_at_ofono_init(int port) {
    if (port != 0) return 1;
    {
        std::lock_guard<std::mutex> g(zor_setting_mutex);
        if (!zor_setting_file) zor_setting_file = zor_kv_file_open(kZorSettingPath);
    }
    nwmode_pending.store(zor_at_network_mode_get());
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&t, &attr, ofono_worker_thread, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        LOG_E("zor ofono thread start failed...");
        return 0;
    }
    return 1;
}

int ofono_nwmode_from_name(const char* name) {
    if (!name) {
        LOG_D("network mode string is null");
        return ZOR_NWMODE_UNKNOWN;
    }
    for (int i = 0; i < static_cast<int>(sizeof kNwmodeNames / sizeof kNwmodeNames[0]); i++)
        if (std::strcmp(name, kNwmodeNames[i]) == 0) return i;
    return ZOR_NWMODE_UNKNOWN;
}

int zor_at_ofono_set_nwmode(int mode) {
    LOG_D("zor_at_ofono_set_nwmode mode %d", mode);
    ofono_modem* modem = ofono_modem_handle();
    if (!modem || !ofono_has_interface(modem, OFONO_IF_RADIO_SETTINGS)) return 0;
    nwmode_wait_object wait;
    if (!zor_at_sig_init(&wait, 1)) return 0;
    wait.result = kPresetResult;
    ofono_network_set_mode(modem, mode, ofono_set_nwmode_cb, &wait);
    int outcome = 0;
    if (!zor_at_sig_wait(&wait, wait_ms.load()))
        LOG_E("NWMODEGET TOT");
    else
        outcome = wait.result == 0 ? 1 : 0;
    zor_at_sig_deinit(&wait);
    return outcome;
}

int zor_at_ofono_get_nwmode(int* out) {
    ofono_modem* modem = ofono_modem_handle();
    if (!out || !modem || !ofono_has_interface(modem, OFONO_IF_RADIO_SETTINGS)) return 0;
    nwmode_wait_object wait;
    if (!zor_at_sig_init(&wait, 1)) return 0;
    *out = ZOR_NWMODE_NONE;
    wait.result = kPresetResult;
    ofono_network_get_mode(modem, ofono_get_nwmode_cb, &wait);
    int outcome = 0;
    if (!zor_at_sig_wait(&wait, wait_ms.load())) {
        *out = nwmode_pending.load();
        LOG_E("NWMODEGET TOT");
    } else if (wait.result == 0) {
        *out = nwmode_pending.load();
        outcome = 1;
    }
    zor_at_sig_deinit(&wait);
    return outcome;
}

int ofono_nwmode_current_get(int* out) {
    *out = nwmode_pending.load();
    ofono_modem* modem = ofono_modem_handle();
    if (modem && ofono_has_interface(modem, OFONO_IF_RADIO_SETTINGS) &&
        !zor_at_ofono_get_nwmode(out))
        *out = nwmode_pending.load();
    return 1;
}

int ofono_nwmode_set(int mode) {
    std::lock_guard<std::mutex> change(nwmode_change_mutex);
    return nwmode_set_locked(mode);
}

namespace {
int nwmode_set_locked(int mode) {
    nwmode_pending.store(mode);
    LOG_D("network mode set to %d", mode);
    char before[PROP_VALUE_MAX] = {};
    property_get("persist.zor.network.network_mode", before, "0");
    zor_at_ofono_nwmode_save(mode);
    ofono_modem* modem = ofono_modem_handle();
    if (!modem || !ofono_has_interface(modem, OFONO_IF_RADIO_SETTINGS)) return 1;
    if (zor_at_ofono_set_nwmode(mode)) return 1;
    // not applied: the stored mode goes back, so that the same command tries again
    property_set("persist.zor.network.network_mode", before);
    return 0;
}
}  // namespace

int zor_at_ofono_nwmode_get(int* out) {
    *out = zor_at_property_int("persist.zor.network.network_mode", "0");
    return 1;
}
int zor_at_ofono_nwmode_save(int mode) {
    return property_store("persist.zor.network.network_mode", mode);
}
int zor_at_ofono_dataroam_get(int* out) {
    *out = zor_at_property_int("persist.zor.network.dataroam", "1");
    return 1;
}
int zor_at_ofono_dataroam_set(int allow) {
    return property_store("persist.zor.network.dataroam", allow);
}
int zor_at_ofono_kzroamcfg_get(int* out) {
    *out = zor_at_property_int("zor.network.dataroam", "0");
    return 1;
}
int zor_at_ofono_kzroamcfg_set(int allow) {
    return property_store("zor.network.dataroam", allow);
}

namespace {
int ims_ctrl_locked() {
    if (!zor_setting_file) return 1;
    char* text = zor_kv_file_get(zor_setting_file, "SETTING", "IMSCtrl");
    int v = 1;
    if (!text || !zor_at_str_to_int(text, &v, 10)) v = 1;
    g_free(text);
    return v;
}
}  // namespace

int zor_ims_ctrl_get() {
    std::lock_guard<std::mutex> g(zor_setting_mutex);
    return ims_ctrl_locked();
}

int zor_ims_ctrl_set(int flag) {
    flag = flag ? 1 : 0;
    std::lock_guard<std::mutex> g(zor_setting_mutex);
    if (!zor_setting_file || flag == ims_ctrl_locked()) return 0;
    zor_kv_file_set(zor_setting_file, "SETTING", "IMSCtrl", "%d", flag);
    zor_kv_file_save(zor_setting_file, kZorSettingPath);
    return 0;
}

// The oFono worker starts with the phase-1 hooks.
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK1_OFONO, ZOR_AT_HOOK, "1", zor_at_ofono_init);
