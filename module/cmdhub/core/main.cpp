// cmdhub: the AT command hub on the host serial port.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "at_main.h"
#include "common/device_path.h"
#include "common/kernel_guard.h"
#include "common/log.h"
#include "kv_file.h"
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

// The lock file, never what a link in its place names; a link there (no hub
// makes one) is replaced by a plain lock file. -1 with errno when neither opens.
int open_lock_file(const std::string& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != ELOOP) return fd;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            LOG_W("%s is a link: replaced by a plain lock file", path.c_str());
            if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
        }
    }
    errno = ELOOP;
    return -1;
}

// One hub a device root: a second one would take the host port, the modem
// channel and the socket from the first. The lock is held as long as the
// process lives and goes with it, however it ends.
bool lock_the_root() {
    const std::string path = device_path(CMDHUB_LOCK_FILE);
    zor_kv_mkdirs(path.c_str(), 0755);
    int fd = open_lock_file(path);
    if (fd < 0) {
        LOG_E("cannot open %s: %s; going on without the lock", path.c_str(), strerror(errno));
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // fd stays open: the lock with it
    const int err = errno;
    LOG_E("%s is locked: another cmdhub runs on this device, this one ends", path.c_str());
    std::fprintf(stderr, "cmdhub: %s: %s: another cmdhub runs on this device\n", path.c_str(),
                 err == EWOULDBLOCK ? "locked" : strerror(err));
    common::log_flush();
    close(fd);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    common::log_init("cmdhub");
    // Before any other thread (the log's writer too): the signals that end the
    // hub are blocked here and taken by a thread that saves the key files
    // first; threads started later inherit it.
    zor_kv_storage_signal_init();
    if (!lock_the_root()) return 1;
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
