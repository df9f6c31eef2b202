// The cellular side's phase-2 start-up hook: the start-up steps that send
// settings to the modem or start services once the modem link is up.
#pragma once

// Port 0 only: the stored PDP retry settings. Other steps join in their place
// of the sequence as they are built.
void zor_at_phase2_init(int port);
