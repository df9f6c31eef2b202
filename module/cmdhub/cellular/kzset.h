// +KZSET and the helpers other start-up code reads the settings with.
#pragma once

struct ATCmdContext;

int zor_at_exec_kzset(ATCmdContext* ctx);
int zor_at_exec_bwlimit(ATCmdContext* ctx);
// fd_flag and fd_time of ZORSETTING (0 and 1 when either is missing); 1 when both exist.
int kzset_fd_get(int* flag, int* time);
// Sends the stored PDP retry settings (start-up, phase 2).
void pdp_retry_init(int port);
