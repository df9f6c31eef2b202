// Dialling, the cell and PLMN locks and the supplementary-service fronts: the
// radio comes on before a call, emergency numbers go out in the modem's
// emergency form, a lock restarts the radio, and before the UT queries over
// IMS the modem's XCAP address is brought in line with the data address.
#pragma once

#include <atomic>

#include "at_cmd_table.h"

// First field of the last +CIREGU URC (written on the modem library's thread).
extern std::atomic<int> ims_reg_state;
// +UTPROC: the XCAP check runs only with this set to 1.
extern std::atomic<int> ut_proc_enable;

// True when the PLMN lock parameters are what a lock holds: numbers and
// quoted digit strings separated by commas, nothing else.
bool zor_plmnlock_params_valid(const char* params);
// Keeps the parameters of an accepted AT+KZPLMNLOCK line (the text after its
// "="), with CR LF, in persist.zor.plmnlock. 1 when stored.
int zor_at_vasko_kzplmnlock_set(const char* line);
// The start-up replay of the stored lock through the hub's own handler; sends
// nothing (and logs) when the stored text is not a lock.
void zor_plmnlock_replay(int port);

// The modem's XCAP address against the IPv6 address of context 1.
bool zor_xcap_ip_in_sync();
// Gives the modem the context's addresses as its XCAP address when they differ.
void zor_xcap_ip_sync();

// The radio restart after a lock: AT+SFUN=5, then AT+SFUN=4 when accepted.
void zor_radio_restart();

int zor_at_exec_atd(ATCmdContext* ctx);
int zor_at_exec_atdl(ATCmdContext* ctx);
int zor_at_exec_ceer(ATCmdContext* ctx);
int zor_at_exec_cscon(ATCmdContext* ctx);
