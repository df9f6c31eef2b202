// Functionality (+CFUN, +GCFUN), the W_DISABLE guard of +SFUN, power-off
// (+CPWROFF), the USB composition (+KZUSBMODE) and the host's shell command
// (+SYSCMD).
#pragma once

#include "at_cmd_table.h"

int zor_at_exec_cfun(ATCmdContext* ctx);
int zor_at_exec_sfun(ATCmdContext* ctx);
int zor_at_exec_cpwroff(ATCmdContext* ctx);
int zor_at_exec_kzusbmode(ATCmdContext* ctx);
int zor_at_exec_syscmd(ATCmdContext* ctx);
