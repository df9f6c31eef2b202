// Call audio: every ^DSCI line goes into the call table; the first call keeps
// the module awake and switches the codec on, the end of the last one
// switches it off again (10 s later after a busy release).
#include <sys/time.h>

#include "at_api.h"
#include "at_port.h"
#include "at_timer.h"
#include "common/log.h"
#include "device_link.h"
#include "kv_storage.h"
#include "zor_audio.h"
#include "zor_call.h"

namespace {

constexpr const char* kAudioWakeLock = "zor_audio_wake_lock";

const char* field(const ATUrcParams* p, int i) {
    return p && i < p->argc && p->argv[i] ? p->argv[i] : "";
}

void release_timer_fired(void*) {
    zor_audio_call_release();
}

// ^DSCI: <id>,<dir>,<stat>,<type>,<mpty>,<number>,<toa>[,<bs_type>,<cause>]
int zor_at_urc_voice_call_change_process(const char*, ATUrcParams* p, int) {
    if (!p || p->argc < 5) return 0;
    ZorCallInfo info{};
    info.call_id = zor_audio_lenient_number(field(p, 0));
    info.call_direction = zor_audio_lenient_number(field(p, 1));
    info.call_status = zor_audio_lenient_number(field(p, 2));
    info.call_type = zor_audio_lenient_number(field(p, 3));
    info.call_mpty = zor_audio_lenient_number(field(p, 4));
    if (info.call_id < 1 || info.call_id > ZOR_CALL_ROWS || info.call_direction < 0 ||
        info.call_direction > 1 || info.call_status < 0 || info.call_status > 6 ||
        info.call_type < 0 || info.call_type > 3 || info.call_mpty < 0 || info.call_mpty > 1)
        return 0;
    int cause = p->argc >= 9 ? zor_audio_lenient_number(field(p, 8)) : 0;
    bool delayed = cause == 17 || cause == 27;  // busy: the far end's tone plays out

    show_call_info();
    int was = call_info_any_active();
    call_info_update(info);
    show_call_info();
    int now = call_info_any_active();
    int done = call_info_all_released();
    LOG_I("old_actived: %d, new_actived: %d, deactived=%d", was, now, done);

    if (was == 1 && done == 1) {
        struct timeval later = {ZOR_AUDIO_RELEASE_DELAY_SEC, 0};
        if (!delayed || !zor_timer_request_callback(release_timer_fired, nullptr, &later))
            zor_audio_call_release();
    } else if (was == 0 && now == 1) {
        // A release still pending from the last call would take this call's
        // audio away.
        zor_audio_release_cancel();
        zor_device_link().pm_wake_lock(true);
        zor_audio_wake_lock(1);
        set_audio_device(1);
        voice_call_active_set(1);
    }
    return 0;  // the call row behind this one decides what the host gets
}

}  // namespace

ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_URC_DSCI_AUDIO, ZOR_AT_URC, "^DSCI",
                   zor_at_urc_voice_call_change_process);

void zor_audio_release_cancel() {
    zor_timer_cancel_callback(release_timer_fired, nullptr);
}

void zor_audio_wake_lock(int on) {
    zor_kv_storage_wake_lock(on != 0, kAudioWakeLock);
}

void zor_at_idle_un_cmut_proc(intptr_t, int) {
    if (zor_at_send_cp_on_port(0, "AT+CMUT=0", nullptr) != ZOR_AT_OK) LOG_E("cmut=0 error");
    if (zor_at_send_cp_on_port(0, "AT+KZSDMUT=0", nullptr) != ZOR_AT_OK) LOG_E("kzsdmut=0 error");
}

void zor_audio_call_release() {
    set_audio_device(0);
    zor_device_link().pm_wake_line_idle();
    voice_call_active_set(0);
    zor_at_idle_proc_add(zor_at_idle_un_cmut_proc, 0);
    zor_audio_wake_lock(0);
    zor_device_link().pm_listener_apply();
}
