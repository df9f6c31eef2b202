// The 27.007 fronts of the cell commands, the operator-name list and the
// radio-on retry.
#pragma once

struct ATCmdContext;
struct ATUrcParams;

int zor_at_exec_cpol(ATCmdContext* ctx);
int zor_at_exec_cemode(ATCmdContext* ctx);
int zor_at_exec_cesq(ATCmdContext* ctx);
int zor_at_exec_cpls(ATCmdContext* ctx);
int zor_at_exec_cgdata(ATCmdContext* ctx);
int zor_at_exec_cgatt(ATCmdContext* ctx);
int zor_at_exec_copn(ATCmdContext* ctx);
// Writes a +COPN URC with fields straight to the port (1); 0 leaves a
// field-less one to the ordinary URC road.
int zor_at_urc_copn(const char* line, ATUrcParams* params, int port);

// cmd through the hub's tables up to `tries` times, one second apart (the
// waits of zor_nwmode_sleep_ms); 1 once one is answered OK.
int zor_at_send_at_tries(const char* cmd, int tries);
// AT+SFUN=2 through the hub's tables, up to three times one second apart
// (the waits of zor_nwmode_sleep_ms); 1 once one is answered OK.
int zor_sfun_process();
