#include <cstdio>

#include "cli.h"

namespace {

struct HelpRow {
    const char* name;
    const char* text;
};

void print_rows(const HelpRow* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) printf("  %-22s%s\n", rows[i].name, rows[i].text);
}

const HelpRow kCommRows[] = {
    {"exit", "Exit the mobile module."},
    {"add_prof", "Add a profile and apply immediately."},
    {"add_prof_wzd", "Add a profile without applying."},
    {"edit_prof", "Edit a profile and apply immediately."},
    {"edit_prof_wzd", "Edit a profile without applying."},
    {"del_prof", "Delete a user profile."},
    {"set_prof", "Set the currently used profile."},
    {"get_prof_list", "Get the profile list by MCC and MNC."},
    {"get_all_stat", "Get all the status information in AP."},
    {"get_fail_reason", "Get the call fail reason in AP."},
    {"get_conn_stat", "Get the connection status in AP."},
    {"get_data_switch", "Get the data switch status in AP."},
    {"get_mc", "Get the MCC and MNC in AP."},
    {"get_net_sel_mode", "Get the network selection mode in AP."},
    {"get_net_type", "Get the currently network type in AP."},
    {"get_opr_name", "Get the ISP name (operator name)."},
    {"get_pkt_stat", "Get the packet statistic from MP."},
    {"get_pref_net", "Get the preferred network type in AP."},
    {"get_reg_stat", "Get the current register status."},
    {"get_roam_stat", "Get the current roaming status."},
    {"get_roam_switch", "Get the current roam switch status."},
    {"get_rt_param", "Get mobile network runtime params."},
    {"get_net_sel_stat", "Get the network selection status."},
    {"get_cell", "Get the cell location information."},
    {"get_modem_conn_stat", "Get the connection status in MP."},
    {"get_modem_mc", "Get the MCC and MNC in MP."},
    {"get_modem_net_sel", "Get the network selection in MP."},
    {"get_modem_pref_net", "Get the preferred network type in MP."},
    {"get_modem_reg_stat", "Get the PS registration state in MP."},
    {"get_modem_sig_lvl", "Get the network signal level in MP."},
    {"set_data_switch", "Set the mobile data switch."},
    {"set_net_sel", "Set the network selection."},
    {"set_pref_net", "Set the preferred network type."},
    {"set_roam_switch", "Set the mobile roaming switch."},
    {"set_mode", "Set the modem to online or offline."},
    {"scan_net", "Scan mobile network mamually."},
    {"get_scan_ret", "Get the network scanning result."},
    {"update_backhaul", "Update the backhaul auotmatically."},
    {"reload_isp", "Reload the isp profile information."},
    {"conn_backhaul", "start mobile connect. "},
    {"disconn_backhaul", "disconnect mobile connection."},
    {"get_band_select", "Get pref lte band."},
    {"set_band_select", "Set pref lte band."},
    {"scan_band", "Scan mobile band manually."},
    {"get_band_scan_ret", "Get the band scanning result."},
    {"abort_band_scan", "abort band scan."},
    {"set_rat_band_auto", "Set Rat and band auto."},
    {"set_cur_access_mode", "set current access mode."},
    {"get_sig_lvl", "Get signal level."},
    {"get_rf_sig_info", "Get rf signal information."},
    {"get_rf_band_info", "Get rf band information."},
};

const HelpRow kSimRows[] = {
    {"get_sim_stat", "Get the sim card and pin status."},
    {"get_sim_stat_for_web", "Get the sim card status for web."},
    {"get_card_type", "Get the sim card type."},
    {"get_pin_times", "Get the pin and puk remaining times."},
    {"get_imsi", "Get the imsi number."},
    {"get_sim_num", "Get the sim card number."},
    {"enter_pin", "Enter the pin code to unlock sim card."},
    {"enter_puk", "Enter the puk code to unlock sim card."},
    {"lock_sim", "Lock the sim card."},
    {"unlock_sim", "Unlock the sim card, disable PIN code."},
    {"change_pin", "Change the sim card pin."},
    {"powerdown_sim", "Power down sim card slot."},
    {"powerup_sim", "Power up sim card slot."},
};

const HelpRow kSmsRows[] = {
    {"send_sms", "Send a sms."},
    {"mark_sms", "Mark a sms status as read"},
    {"get_result", "Get send result"},
    {"read_sms", "Get messages from database: 0->inbox 1->outbox 2->draftbox"},
    {"delete_sms", "Delete a sms from database:0->inbox 1->outbox 2->draftbox"},
    {"save_sms", "Save a sms into draftbox"},
    {"set_conf", "Set config for SMS"},
    {"get_conf", "Get config for SMS"},
    {"new_sms_count", "Get unread sms count"},
};

const HelpRow kVoiceRows[] = {
    {"voice_call", "Start a voice call."},
    {"end_call", "End a voice call."},
    {"start_dtmf", "Start a voice DTMF."},
    {"stop_dtmf", "Stop a voice DTMF."},
};

template <size_t N>
void print_rows(const HelpRow (&rows)[N]) {
    print_rows(rows, N);
}

}  // namespace

void print_instruction() {
    printf(
        "Usage: celltool command [options]\n"
        "Detail instruction commands:\n"
        "  celltool comm --help    Print the instruction for common.\n"
        "  celltool sim --help     Print the instruction for sim card.\n"
        "  celltool sms --help     Print the instruction for SMS.\n"
        "  celltool voice --help   Print the instruction for voice.\n");
}

void print_comm_instruction() {
    printf("Usage: celltool command [options]\nCommands:\n");
    print_rows(kCommRows);
    // These rows keep their own spacing.
    printf(
        "  update_rf_ca_info   \tUpdate all of cell information.\n"
        "  get_modem_sig_info   \tGet real signal information from Modem.\n"
        "  get_modem_rf_band_info     \tGet real band information from Modem.\n"
        "  get_modem_cell_location_info  Get real cell location from Modem.\n"
        "  get_modem_lte_cphy_ca_info\tGet real all cell information from Modem.\n");
}

void print_sim_instruction() {
    printf("Usage: celltool command [options]\nCommands:\n");
    print_rows(kSimRows);
}

void print_sms_instruction() {
    printf("Usage: celltool command [options]\nCommands:\n");
    print_rows(kSmsRows);
}

void print_voice_instruction() {
    printf("Usage: celltool command [options]\n");
    print_rows(kVoiceRows);
}
