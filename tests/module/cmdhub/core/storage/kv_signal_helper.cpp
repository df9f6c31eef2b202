// Leaves unsaved changes in the store and then waits for a signal (term), or
// crashes (segv). Started by test_cmdhub_kv_signal inside its device root.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "at_timer.h"
#include "common/device_path.h"
#include "common/log.h"
#include "kv_storage.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // a crash must not leave a core file behind
    common::log_init("kv_signal_helper");
    if (zor_kv_storage_signal_init() != 0) return 3;
    zor_at_timer_init();
    zor_kv_init(0);
    zor_kv_storage_common_set("MISC", "k", "%s", "unsaved");
    zor_kv_storage_usr_set("SIMCARD", "k", "%s", "unsaved");
    std::ofstream(device_path("/ready")) << "1";
    if (std::strcmp(argv[1], "segv") == 0) raise(SIGSEGV);
    for (;;) pause();
}
