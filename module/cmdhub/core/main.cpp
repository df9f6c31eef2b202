// cmdhub: the AT command hub on the host serial port.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "at_main.h"
#include "common/device_path.h"
#include "common/kernel_guard.h"
#include "common/log.h"
#include "kv_storage.h"
#include "property.h"
#include "selfcheck.h"

namespace {

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The device does this with "cp"; done natively so it stays in the device root.
void copy_file(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out) {
        LOG_E("copy %s to %s failed", from.c_str(), to.c_str());
        return;
    }
    out << in.rdbuf();
}

}  // namespace

int main(int argc, char** argv) {
    common::log_init("cmdhub");
    // Before any other thread: SIGINT and SIGTERM are blocked here and taken
    // by a thread that saves the key files; threads started later inherit it.
    zor_kv_storage_signal_init();
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);

    // The property service may still be starting; go on without it after six tries.
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (prop_mem_init(0)) break;
        sleep(1);
    }

    auto at_main = std::make_unique<ATMain>();

    if (!file_exists(device_path(CMDHUB_INI_COPY))) {
        if (!file_exists(device_path(CMDHUB_SYSTEM_INI))) {
            LOG_E("file:%s does not exist\n", CMDHUB_INI_COPY);
        } else {
            copy_file(device_path(CMDHUB_SYSTEM_INI), device_path(CMDHUB_INI_COPY));
        }
    }

    at_main->Start();

    if (argc > 1) {
        sleep(1);
        LOG_D("UnitTest");
        if (argc == 2) cmdhub_run_unit_test(at_main.get(), argv[1]);
    }
    for (;;) sleep(1);
}
