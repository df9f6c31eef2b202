// The W_DISABLE input's rows and threads: +KZFMODE, the radio on/off sequence
// and the listener and worker that follow GPIO 142 (the flight state they
// share with the other rows: zor_flight.h).
#pragma once

#include "at_cmd_table.h"
#include "zor_flight.h"

int zor_at_exec_kzfmode(ATCmdContext* ctx);

// The radio on/off sequence: on puts connman online, clears the marker and
// sends AT+SFUN=2 (a failure is only logged); off puts connman offline and
// sets the marker. Returns 0.
int set_radio_on(bool on);
// Thread bodies, started detached by the GPIO start-up hook; the argument is
// not used. Both end once +TGPIO takes GPIO 142: the listener at its next
// edge, the worker at its next pause.
void* gpio_listen_thread(void*);
void* gpio_process_thread(void*);
// The worker's pause between wakes (500 ms); tests shorten it.
void zor_wdisable_worker_pause_set_ms(int ms);
