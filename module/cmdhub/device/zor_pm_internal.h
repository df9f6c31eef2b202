// What the power-management files share among themselves.
#pragma once

// The PM wake lock; a hold cycle's own takes (by_cycle) do not count as
// someone else taking the lock during the cycle.
void zor_pm_wake_lock_by(bool take, bool by_cycle);
// Zeroes the record (the pipe and the listener flag stay).
void zor_pm_clear_record();
// The listener's wake-up pipe, made once.
void zor_pm_pipe_open();
