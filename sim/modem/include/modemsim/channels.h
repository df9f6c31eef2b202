// The devices and sockets the modem simulator makes under the root, besides the
// two its stand-ins name: the modem AT library's channel (MODEM_AT_CHANNEL,
// modem_at/modem_channel.h) and the telephony daemon's socket
// (OFONO_DAEMON_SOCKET, ofono_daemon.h).
// All paths are device paths: map them with device_path() (common/device_path.h).
#pragma once

// The radio library's four AT channels: MODEMSIM_RIL_CHANNEL_PREFIX followed by 0..3.
#define MODEMSIM_RIL_CHANNEL_PREFIX "/dev/stty_lte"
#define MODEMSIM_RIL_CHANNEL_COUNT 4

// Text control socket of the simulator (one command a line).
#define MODEMSIM_CONTROL_SOCKET "/run/modemsim.sock"

// Written once every device and socket is in place, and locked while the
// simulator runs; its lines are those the modem AT library reads
// (MODEM_AT_READY_FILE, modem_at/modem_channel.h).
#define MODEMSIM_READY_FILE "/run/modemsim.ready"

// The modem-control daemon's socket "modemd", as a path socket under the root.
#define MODEMSIM_MODEMD_SOCKET "/dev/socket/modemd"

// The modem's diagnostic channel (raw, 0x7E-framed NV item messages).
#define MODEMSIM_DIAG_CHANNEL "/dev/sdiag_lte"
