#include "cli.h"

const char card_stat_text[5][8] = {"invalid", "init", "absent", "present", "error"};
const char pin_stat_text[7][32] = {
    "invalid",  "unknown", "enable but not verified", "enable and verified",
    "disabled", "blocked", "permenent blocked"};
const char card_type_text[3][32] = {"invalid card type", "gsm card", "cdma card"};
const char detail_sim_text[8][32] = {
    "not insert or error", "not insert",   "error",      "ready",
    "pin locked",          "pin verified", "puk locked", "locked forever"};
const char pref_net_text[7][32] = {"invalid",
                                   "2G Only",
                                   "3G Only",
                                   "4G Only",
                                   "Auto (4G Preferred)",
                                   "5G Only",
                                   "Auto (5G Preferred)"};
const char fail_reason_text[4][32] = {"no failure", "roaming control", "flow control",
                                      "time control"};
const char conn_stat_text[7][16] = {"invalid",       "disabled",  "disconnected", "connecting",
                                    "disconnecting", "connected", "enabled"};
const char net_type_text[8][32] = {"invalid",         "no network",       "GSM network",
                                   "WCDMA network",   "LTE network",      "TD-SCDMA network",
                                   "CDMA-1X network", "CDMA-EVDO network"};
const char reg_stat_text[6][40] = {"invalid",
                                   "not registered",
                                   "registered",
                                   "not registered but now searching",
                                   "denied by the network",
                                   "unknown"};
const char net_sel_text[3][32] = {"invalid", "Auto Mode", "Manual Selection Mode"};
const char roam_stat_text[3][8] = {"invalid", "home", "roaming"};
