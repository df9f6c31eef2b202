// The mode table of +KZRAT: user mode, access-technology mask and the oFono
// network-mode number (the rest of the RAT and band model joins with the
// network mode commands).
#pragma once

struct zor_mode_table_row {
    int mode;    // the user's mode number
    int act;     // access technologies: 1 GSM, 4 WCDMA, 8 LTE, 15 all
    int nwmode;  // oFono network-mode number
};

extern const zor_mode_table_row zor_kzrat_mode_table[8];

// Each takes the first matching row; 0 when none matched (out untouched).
int zor_mode_table_mode_to_act(const zor_mode_table_row* table, int mode, int* act);
int zor_mode_table_act_to_mode(const zor_mode_table_row* table, int act, int* mode);
int zor_mode_table_act_to_nwmode(const zor_mode_table_row* table, int act, int* nwmode);

// persist.zor.network.act, 12 when unset; a text that does not parse leaves *act.
int zor_at_mode_pref_act_property_get(int* act);
// The network-mode number of the stored act, 18 when the act has no row.
int zor_at_network_mode_get();
