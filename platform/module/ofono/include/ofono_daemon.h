/* The telephony daemon's socket as this build of the library reaches it, a
 * device path (map it with device_path(), common/device_path.h). The modem
 * simulator listens here (sim/modem/README.md, "oFono"). */
#ifndef OFONO_DAEMON_H
#define OFONO_DAEMON_H

#define OFONO_DAEMON_SOCKET "/run/ofono-sim.sock"

#endif
