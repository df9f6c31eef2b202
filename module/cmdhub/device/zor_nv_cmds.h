// The NV backup and restore commands (+BACKUPRFNV, +KZBACKUPDUT, +ERRFATAL,
// +NVMRECORD), the IMEI command +KZCSNUM, the engineering daemon engpc that
// the NV flows stop and start again, and the start-up check of the backup
// volume.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "zor_nv_flag.h"

struct ATCmdContext;

// Reads every listed item from the open channel and writes the volume; false
// when no item could be read or the volume could not be written.
bool backuprfnv_list();
// The backup of +KZBACKUPDUT, from the item list to engpc started again.
bool get_nvm_backupdut();

// The reboot 200 ms from now on the timer thread; the callback waits 1 s more.
void errfatal_reboot_schedule(int port);
void errfatal_reboot_cb(void* user_data);

// out = "0" and the len characters of imei (out holds len + 2 bytes).
bool imei_fill_BCD(const char* imei, int len, char* out);
// Each pair of characters swapped; len even (out holds len + 1 bytes).
bool imei_octet_reverse(const char* in, int len, char* out);

// Waits 1 s and starts the root's /usr/bin/engpc; detaches itself.
void* engpc_thread_func(void* arg);

int zor_at_exec_backuprfnv(ATCmdContext* ctx);
int zor_at_exec_kzbackupdut(ATCmdContext* ctx);
int zor_at_exec_nvmrecord(ATCmdContext* ctx);
int zor_at_exec_errfatal(ATCmdContext* ctx);
int zor_at_exec_kzcsnum(ATCmdContext* ctx);

// The phase-2 hook: checks the backup volume on a thread of its own. 1, or 0
// when the thread could not be made.
int check_zornv_partition_init(int port);
void* check_zornv_partition_thread_func(void* arg);

// Sends SIGKILL to every process whose name (/proc/<pid>/comm) is exactly
// "engpc"; the number signalled.
int zor_nv_engpc_stop();
// engpc_thread_func on a detached thread.
void zor_nv_engpc_start();

// The waits of the NV flows (1 s and 5 s, the pauses between channel opens and
// the 1 s before the reboot); tests put a function that returns at once.
void zor_nv_set_sleep(void (*sleep_ms)(unsigned ms));
// Blocks until the start-up volume check has finished (at once when none runs).
void zor_nv_wait_check();
