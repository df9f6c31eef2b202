// What the cellular rows ask of the data rows: their step of the phase-2
// start-up sequence, the VLAN sessions' answers to registration changes, the
// automatic APN after the network refused one and the store's reset for
// another SIM card. The data rows install the
// record when the program loads (data/data_link.cpp); until then every entry
// does nothing.
#pragma once

struct ZorDataLink {
    // Phase-2 step: the stored contexts replayed to the modem, then the
    // registration state.
    void (*gprs_init)(int port);
    // +CGREG stat 0 or 8: the VLAN sessions that are up marked for a re-dial
    // and torn down.
    void (*registration_lost)();
    // +CGREG stat 1: the marked VLAN sessions re-dialled.
    void (*registration_home)();
    // +SPERROR cause 27 for the PLMN (bare texts): the automatic APN selection
    // queued as a deferred call.
    void (*apn_refused)(const char* mcc, const char* mnc);
    // Another SIM card: usr.ini emptied, and the old card's default APN gone
    // from the telephony daemon's file, while no command is on a context. 1
    // when both were saved.
    int (*sim_changed)();
};

// Installs the record (kept, not copied); true.
bool zor_data_link_install(const ZorDataLink* link);
const ZorDataLink& zor_data_link();
