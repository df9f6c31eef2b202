// Names shared by the modem simulator and the stand-ins that talk to it.
// All paths are device paths: map them with device_path() (common/device_path.h).
#pragma once

// The radio library's four AT channels: MODEMSIM_RIL_CHANNEL_PREFIX followed by 0..3.
#define MODEMSIM_RIL_CHANNEL_PREFIX "/dev/stty_lte"
#define MODEMSIM_RIL_CHANNEL_COUNT 4

// The channel that the modem AT library stand-in (cmdhub's link to the modem) opens.
#define MODEMSIM_HUB_CHANNEL "/dev/stty_hub"

// Text control socket of the simulator (one command a line).
#define MODEMSIM_CONTROL_SOCKET "/run/modemsim.sock"

// Written once every device and socket is in place.
#define MODEMSIM_READY_FILE "/run/modemsim.ready"

// The modem-control daemon's socket "modemd", as a path socket under the root.
#define MODEMSIM_MODEMD_SOCKET "/dev/socket/modemd"

// The telephony daemon as the oFono client stand-in reaches it (line protocol in
// sim/modem/README.md).
#define MODEMSIM_OFONO_SOCKET "/run/ofono-sim.sock"

// The modem's diagnostic channel (raw, 0x7E-framed NV item messages).
#define MODEMSIM_DIAG_CHANNEL "/dev/sdiag_lte"
