#include "common/kernel_guard.h"

#include <fcntl.h>
#include <linux/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/device_path.h"
#include "common/log.h"
#include "common/unique_fd.h"

namespace common {

namespace {

std::atomic<bool> g_allowed{false};

bool write_to(const std::string& path, const std::string& text, int flags) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
    if (fd < 0) {
        LOG_E("open %s failed: %s", path.c_str(), strerror(errno));
        return false;
    }
    bool ok = common::write_all(fd, text);
    ::close(fd);
    return ok;
}

// The real kernel is reached only with no root and with main()'s consent.
bool kernel_reachable(const char* what) {
    if (g_allowed.load()) return true;
    LOG_E("%s refused: no device root and not allowed by the program", what);
    return false;
}

}  // namespace

void kernel_actions_allow() {
    g_allowed.store(true);
}

bool kernel_restart(const std::string& command) {
    if (on_build_host()) {
        std::string dir = device_path("/run");
        ::mkdir(dir.c_str(), 0755);
        return write_to(dir + "/reboot", command + "\n", O_CREAT | O_APPEND);
    }
    if (!kernel_reachable("restart")) return false;
    ::sync();
    long rc;
    if (command.empty())
        rc = ::syscall(SYS_reboot, LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2,
                       LINUX_REBOOT_CMD_RESTART, nullptr);
    else
        rc = ::syscall(SYS_reboot, LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2,
                       LINUX_REBOOT_CMD_RESTART2, command.c_str());
    if (rc != 0) LOG_E("restart failed: %s", strerror(errno));
    return rc == 0;
}

bool kernel_sysrq(char c) {
    std::string text(1, c);
    if (on_build_host()) {
        std::string dir = device_path("/proc");
        ::mkdir(dir.c_str(), 0755);
        return write_to(dir + "/sysrq-trigger", text, O_CREAT | O_TRUNC);
    }
    if (!kernel_reachable("sysrq trigger")) return false;
    return write_to("/proc/sysrq-trigger", text, 0);
}

}  // namespace common
