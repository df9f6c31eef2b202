// The two kernel actions that end the machine: a restart (with a command text
// for the boot loader, such as "recovery") and a sysrq trigger (the crash that
// makes a memory dump). Both go through here and nowhere else.
//
// Under a device root (a build host) neither reaches the kernel: the restart
// appends its text as a line to <root>/run/reboot and the trigger is written
// into <root>/proc/sysrq-trigger, for tests to read. Without a root the real
// call is made only once the program's main() has called
// kernel_actions_allow(); a unit-test binary never does, so it is refused.
#pragma once

#include <string>

namespace common {

// Called by a device program's main() on the device: from then on the real
// kernel calls are made when no device root is set.
void kernel_actions_allow();

// Restarts the machine with `command` ("" for a plain restart). Returns false
// when refused or failed; on the device a success does not return.
bool kernel_restart(const std::string& command);

// Writes one character into /proc/sysrq-trigger ('c' crashes the kernel).
bool kernel_sysrq(char c);

}  // namespace common
