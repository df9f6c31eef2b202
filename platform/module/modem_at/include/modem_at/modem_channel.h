// The serial channel this build of the library opens, a device path (map it
// with device_path(), common/device_path.h). The modem simulator links its hub
// channel here.
#pragma once

#define MODEM_AT_CHANNEL "/dev/stty_hub"
