// The host-wake listener: while +CSCLK allows sleep, the PM wake lock follows
// the host-wake input (GPIO 289) with the polarity of +KZLPMMODE. The thread
// blocks on the input and on a pipe through which the hub pokes it to re-read
// its settings; with +CSCLK 0 it takes the lock and ends.
//
// Whether a listener runs is decided under the listener mutex on both sides:
// apply marks it running before it creates the thread, and the thread clears
// the mark, in the same locked step in which it sees +CSCLK 0 and tidies up.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "at_timer.h"
#include "common/device_path.h"
#include "common/log.h"
#include "zor_gpio.h"
#include "zor_gpio_edge.h"
#include "zor_pm.h"
#include "zor_pm_internal.h"

namespace {

pthread_t zor_pm_listener_thread;

// Signalled when the thread has started and when it has ended; guarded by
// the record's listener mutex.
std::condition_variable g_listener_cv;
bool g_listener_started = false;

constexpr int kRetryMs = 1000;

// The pause after a failed pass: a poke ends it early (consumed here).
void pause_or_poke(int ms) {
    ZorPmState& s = *zor_pm_state_get();
    pollfd p = {s.wake_pipe[0], POLLIN, 0};
    if (p.fd < 0) {
        usleep(static_cast<useconds_t>(ms) * 1000);
        return;
    }
    if (::poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
        char buf[10];
        ssize_t n = ::read(p.fd, buf, sizeof buf);
        (void)n;
    }
}

void temp_lock_file(bool take) {
    const char* path = take ? "/sys/power/wake_lock" : "/sys/power/wake_unlock";
    int fd = zor_dev_open_write(path);
    if (fd < 0) {
        LOG_E(take ? "wakeup_lock error" : "wakeup_unlock error");
        return;
    }
    zor_dev_fd_put(fd, path, ZOR_PM_TEMP_WAKE_LOCK, std::strlen(ZOR_PM_TEMP_WAKE_LOCK));
    ::close(fd);
}

// The level a read gives: the leading decimal of the text.
bool read_level(int fd, int* level, const char* seek_error, const char* read_error) {
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        LOG_E("%s", seek_error);
        return false;
    }
    char buf[11] = {};
    if (::read(fd, buf, 10) < 0) {
        if (read_error) LOG_E("%s", read_error);
        return false;
    }
    *level = static_cast<unsigned char>(std::atoi(buf));
    return true;
}

}  // namespace

void zor_pm_pipe_open() {
    ZorPmState& s = *zor_pm_state_get();
    if (s.wake_pipe[0] >= 0) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        LOG_E("zor_pm pipe error");
        return;
    }
    s.wake_pipe[0] = fds[0];
    s.wake_pipe[1] = fds[1];
}

void zor_pm_listener_poke() {
    int fd = zor_pm_state_get()->wake_pipe[1];
    if (fd < 0) return;
    ssize_t n = ::write(fd, " ", 1);
    (void)n;  // a full pipe already holds a poke
}

void zor_pm_temp_wake_lock(bool take) {
    temp_lock_file(take);
}

int zor_gpio_set_extint_config(int gpio, int level) {
    if (level != 0 && level != 1) {
        LOG_E("level invalid");
        return -1;
    }
    std::string path = zor_gpio_file(gpio, "extint_config");
    if (zor_dev_write(path.c_str(), level ? "1" : "0", 2) < 0) {
        perror("zor_gpio_set_trigger_edge File open error\n");
        return -1;
    }
    return 0;
}

std::unique_ptr<ZorGpioEdge> zor_pm_wakeup_gpio_open(int gpio, int sub_mode) {
    if (sub_mode != 0 && sub_mode != 1) return nullptr;
    if (zor_gpio_export(gpio) < 0) {
        LOG_E("export gpio_num[%d] fail", gpio);
        return nullptr;
    }
    zor_gpio_set_extint_config(gpio, sub_mode);
    LOG_I("zor_pm: path = %s", zor_gpio_file(gpio, "value").c_str());
    auto edge = std::make_unique<ZorGpioEdge>(gpio);
    if (!edge->ok()) return nullptr;
    return edge;
}

void* wakeup_module_gpio_listen_thread(void*) {
    ZorPmState& s = *zor_pm_state_get();
    LOG_I("zor_pm: enter %s", "wakeup_module_gpio_listen_thread");
    pthread_detach(pthread_self());
    {
        std::lock_guard<std::mutex> lk(s.listener_mutex);
        g_listener_started = true;
    }
    g_listener_cv.notify_all();
    const int gpio = ZOR_PM_LISTEN_GPIO;
    std::unique_ptr<ZorGpioEdge> edge;
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(s.listener_mutex);
            if (s.csclk == 0) {
                zor_pm_wake_lock(true);
                edge.reset();
                zor_gpio_unexport(gpio);
                s.listener_running = 0;
                g_listener_cv.notify_all();
                return nullptr;
            }
        }
        int sub = s.lpm_sub;
        if (!edge) {
            edge = zor_pm_wakeup_gpio_open(gpio, sub);
            if (!edge) {
                pause_or_poke(kRetryMs);
                continue;
            }
        }
        int level = 0;
        if (!read_level(edge->value_fd(), &level, "gpio seek error", "gpio read error")) {
            edge.reset();
            pause_or_poke(kRetryMs);
            continue;
        }
        LOG_I("zor_pm  read: gpio_val = %d", level);
        zor_pm_wake_lock(sub == 0 ? level == 0 : level != 0);

        zor_pm_temp_wake_lock(false);
        ZorGpioEdge::Result r = edge->wait(s.wake_pipe[0]);
        if (r == ZorGpioEdge::kError) {
            LOG_E("poll error");
            pause_or_poke(kRetryMs);  // not a busy loop on a lasting failure
            continue;
        }
        zor_pm_temp_wake_lock(true);
        if (r == ZorGpioEdge::kEdge) {
            if (::lseek(edge->value_fd(), 0, SEEK_SET) < 0) {
                LOG_E("gpio poll seek error");
                continue;
            }
            char buf[11] = {};
            if (::read(edge->value_fd(), buf, 10) < 0) {
                edge.reset();
                continue;
            }
            LOG_I("zor_pm  poll:  gpio_val = %d", std::atoi(buf));
        } else {
            char buf[10];
            ssize_t n = ::read(s.wake_pipe[0], buf, sizeof buf);
            (void)n;
            LOG_I("zor_pm pipe fd receive trigger event");
        }
    }
}

void zor_pm_listener_apply() {
    ZorPmState& s = *zor_pm_state_get();
    std::unique_lock<std::mutex> lk(s.listener_mutex);
    if (s.listener_running) zor_pm_listener_poke();
    zor_timer_cancel_callback(zor_pm_usb_disable_cb, nullptr);
    if (s.csclk == 0) {
        zor_pm_wake_lock(true);
        return;
    }
    if (s.listener_running) return;
    s.listener_running = 1;
    g_listener_started = false;
    if (pthread_create(&zor_pm_listener_thread, nullptr, wakeup_module_gpio_listen_thread,
                       nullptr) != 0) {
        s.listener_running = 0;
        LOG_E("zor_hw_gpio_listen_thread thread_create_fail!");
        return;
    }
    int i = 0;
    while (i < 10 && !g_listener_started) {
        ++i;
        g_listener_cv.wait_for(lk, std::chrono::milliseconds(10));
    }
    LOG_I("zor_pm set wait i = %d", i);
}

void zor_pm_reset_for_test() {
    ZorPmState& s = *zor_pm_state_get();
    {
        std::unique_lock<std::mutex> lk(s.listener_mutex);
        s.csclk = 0;
        zor_pm_listener_poke();
        g_listener_cv.wait_for(lk, std::chrono::seconds(5), [&] { return !s.listener_running; });
    }
    for (ATTimerCallback cb :
         {zor_pm_cced_start_cb, zor_pm_usb_disable_cb, zor_urc_ri_idle_callback,
          zor_urc_gpio_level_callback, zor_urc_nopulse_ring_callback, zor_urc_sms_callback})
        zor_timer_cancel_callback(cb, nullptr);
    zor_pm_clear_record();
    // a poke left over for a listener that is gone
    char buf[64];
    if (s.wake_pipe[0] >= 0)
        while (::read(s.wake_pipe[0], buf, sizeof buf) > 0) {
        }
}
