// The serial channel this build of the library opens, a device path (map it
// with device_path(), common/device_path.h). The modem simulator links its hub
// channel here.
#pragma once

#define MODEM_AT_CHANNEL "/dev/stty_hub"

// What the modem publishes once its channels are in place, a device path: its
// pid on the first line, then a line "<channel> <pseudo-terminal>" for each
// channel ("/dev/stty_hub /dev/pts/7"). The modem holds an exclusive flock()
// on the file as long as it runs. A file nobody holds is a killed modem's: its
// links may name pseudo-terminals that belong to other programs by now, so the
// library opens the channel only while the file is held, and only when the
// channel is the pseudo-terminal the file names.
#define MODEM_AT_READY_FILE "/run/modemsim.ready"
