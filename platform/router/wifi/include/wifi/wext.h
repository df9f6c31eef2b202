// The wireless-extension requests of the router's Wi-Fi driver, as the daemon
// sends them on its query socket.
//
// On the device this is the kernel's ioctl. With a device root set (a build
// host) the simulated driver of the root answers SIOCGIWRANGE, SIOCGIWAP and
// SIOCGIWFREQ from its state (wifi/sim_state.h); other requests fail with
// EOPNOTSUPP, an interface without state with ENODEV.
#pragma once

#include <linux/wireless.h>

// 0 on success; -1 with errno set, as ioctl().
int wext_ioctl(int sock, unsigned long request, struct iwreq* wrq);
