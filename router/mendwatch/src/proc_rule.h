// The fixed table of daemons that the watchdog may restart, and how.
#pragma once

#include <cstdint>

namespace mendwatch {

struct proc_rule {
    const char* name;     // as the kernel reports it
    uint8_t crash_queue;  // 0: restart at once, 1: in the quiet hour
    const char* restart;  // restart command line
};

constexpr int kProcRuleCount = 24;

const proc_rule* proc_rule_table();

// First row whose name equals `name` exactly, or nullptr.
const proc_rule* proc_rule_find(const char* name);

}  // namespace mendwatch
