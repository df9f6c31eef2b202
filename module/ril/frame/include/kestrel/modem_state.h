// The modem-state watcher on the modem-control daemon's "modemd" socket.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 while the modem is down or not yet handshaken, 0 after the handshake.
extern int s_modemState;

// Thread body, started detached by RIL_Init; never returns.
void* detectModemState(void* param);

// Writes `command` to the device and waits for "OK" (0) or "ERROR" (-1).
int sendHandshakeCommand(int fd, const char* command, const char* deviceName);

#ifdef __cplusplus
}
#endif
