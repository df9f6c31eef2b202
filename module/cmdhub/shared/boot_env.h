// The boot environment through the platform's fw_printenv and fw_setenv, for
// every row that reads or writes it (+KZBOOTCALI, +KZSET "SIMPHASE", the
// firmware hand-over and report, the NV backup's records). The hub's calls take
// turns: each holds the environment's turn, and a read together with the write
// that depends on it holds one BootEnvTurn across both.
#pragma once

#include <mutex>
#include <string>

class BootEnvTurn {
public:
    BootEnvTurn();

private:
    std::unique_lock<std::recursive_mutex> lock_;  // the calls below nest in it
};

// How long a call may run: the rows' settings give the tool 5 s; the firmware
// hand-over and its report wait for it to end, however long it waits on its
// own lock or the flash, since a write cut off there is a hand-over lost. The
// wait for the hub's turn never counts.
enum class BootEnvWait { kBounded, kToTheEnd };

// fw_setenv NAME VALUE; true when the tool wrote the environment (it keeps the
// old one when it cannot).
bool zor_boot_env_set(const std::string& name, const std::string& value,
                      BootEnvWait wait = BootEnvWait::kBounded);
// fw_setenv NAME: the variable removed.
bool zor_boot_env_unset(const std::string& name, BootEnvWait wait = BootEnvWait::kBounded);
// The first line of "fw_printenv NAME" ("NAME=value"; empty when the variable
// is not set); false when the tool could not run to its end.
bool zor_boot_env_line(const std::string& name, std::string* line,
                       BootEnvWait wait = BootEnvWait::kBounded);
