#include "zor_phase2.h"

#include "at_cmd_table.h"
#include "kzset.h"

void zor_at_phase2_init(int port) {
    if (port != 0) return;
    // gprs_init, fota_result_init (0), sim_hot_switch_init, zor_pm_kzlpm_init,
    // zor_at_audio_init, webserver_init and the RAT-priority apply come first
    pdp_retry_init(0);
    // hostapd_channel_init comes last
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK2_PHASE2, ZOR_AT_HOOK, "2", zor_at_phase2_init);
