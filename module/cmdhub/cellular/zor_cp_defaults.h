// The modem defaults the hub sends at start-up, and the small commands of
// the same unit (+CAVIMS, ATV, ATQ).
#pragma once

// Start-up hook of phase "2" (the first of that phase): brings the modem into
// the state the hub's own commands rely on. 1.
int zor_at_cp_defaults_init(int port);
// The stored cell or frequency lock (common.ini CELLLOCK); 1 when a lock
// command was sent and accepted, 0 otherwise (also when none is stored).
int zor_celllock_defaults_apply();
