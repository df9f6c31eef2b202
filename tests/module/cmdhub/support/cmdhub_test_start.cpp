// Linked into every test build of the hub that carries the device rows: its
// start-up takes the PM wake lock, whose cell reports start a second later on
// the device. HubRun waits for that command before a test begins, so a test
// hub sends it soon after instead; the step and its order stay as they are.
#include "zor_pm.h"

namespace {

// Before main(): the start-up takes the wake lock there.
struct Install {
    Install() { zor_pm_set_report_delay_ms(50); }
} g_install;

}  // namespace
