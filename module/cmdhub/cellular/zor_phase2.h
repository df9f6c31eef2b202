// The phase-2 start-up sequence: the start-up steps of the cellular, data
// and device rows that need the modem link, the key files, the timed-callback
// service and the oFono worker, one after the other.
#pragma once

// Start-up hook of phase "2", after the modem defaults. 1.
int zor_at_phase2_init(int port);
// For tests: called with each step's name before the step runs (null: none).
void zor_phase2_observe(void (*step)(const char* name));
