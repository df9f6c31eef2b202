// What the modem daemon says of the modem: its socket ("modemd", the one the
// radio library's modem-state watcher reads) reports a modem it has reset or
// that has asserted, which comes back at its defaults. The hub then sets its
// channel's settings again, as after a Z or &F (libat_on_channel_reset).
#pragma once

#include <string>

// Starts the thread that listens to the daemon (it reconnects when the
// daemon goes). Called once the modem link is up.
void zor_modem_restart_watch_start();

// A report of the daemon is a modem restart ("Modem Reset", "Modem Assert").
bool zor_modem_restart_reported(const std::string& text);
