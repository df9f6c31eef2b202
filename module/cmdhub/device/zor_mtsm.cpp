#include "zor_mtsm.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "at_api.h"
#include "at_port.h"
#include "common/device_path.h"
#include "common/log.h"

ZorMtsmSettings mtsm_settings;

namespace {

std::atomic<int> g_second_ms{1000};
std::atomic<unsigned> g_passes{0};

// The one report thread. It is stopped by a flag and the condition it sleeps
// on, never cancelled, so a stop takes effect during its sleep and a thread
// that ended by itself leaves nothing a later stop could hit.
class Reporter {
public:
    ~Reporter() { stop(); }

    void stop() {
        std::lock_guard<std::mutex> ctl(ctl_mu_);
        stop_locked();
    }

    // Stops the running thread (if any) and starts a new one.
    bool restart() {
        std::lock_guard<std::mutex> ctl(ctl_mu_);
        stop_locked();
        {
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = false;
        }
        running_ = true;
        try {
            thread_ = std::thread(mtsm_report_thread);
        } catch (const std::system_error& e) {
            running_ = false;
            LOG_E("mtsm report thread not started: %s", e.what());
            return false;
        }
        return true;
    }

    // False when a stop came during the sleep.
    bool sleep(int seconds) {
        std::unique_lock<std::mutex> lock(mu_);
        auto span = std::chrono::milliseconds(static_cast<long long>(seconds) * g_second_ms.load());
        return !cv_.wait_for(lock, span, [this] { return stop_; });
    }

    void ended() { running_ = false; }
    bool running() const { return running_; }

private:
    void stop_locked() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    std::mutex ctl_mu_;  // serialises starts and stops; taken before mu_
    std::mutex mu_;      // guards stop_ (with cv_)
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

Reporter& reporter() {
    static Reporter r;
    return r;
}

// The higher of two readings of one zone, in whole degrees.
int zone_twice(int zone) {
    int best = ZOR_MTSM_NO_READING;
    for (int i = 0; i < 2; i++) {
        int v;
        if (mtsm_read_sensor_temperature(zone, &v) == 0) best = std::max(best, v);
    }
    return best / 1000;
}

}  // namespace

int mtsm_read_sensor_temperature(int zone, int* mdeg) {
    if (zone < 0 || zone >= ZOR_THERMAL_ZONES) {
        LOG_E("%s: arg out of range\n", __func__);
        return -1;
    }
    char path[64];
    snprintf(path, sizeof path, ZOR_THERMAL_ZONE_FMT, zone);
    int fd = ::open(device_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror("Open failed");
        return -1;
    }
    char buf[9] = {};
    ssize_t n = ::read(fd, buf, 8);
    ::close(fd);
    if (n < 0) {
        perror("Read failed");
        return -1;
    }
    *mdeg = atoi(buf);
    LOG_D("%s: %s = %d\n", __func__, path, *mdeg);
    return 0;
}

int mtsm_highest_temperature() {
    int best = ZOR_MTSM_NO_READING;
    for (int zone = 0; zone < ZOR_THERMAL_ZONES; zone++) {
        int v;
        if (mtsm_read_sensor_temperature(zone, &v) == 0) best = std::max(best, v);
    }
    return best / 1000;
}

void mtsm_report_thread() {
    for (;;) {
        if (!reporter().sleep(mtsm_settings.period.load())) break;
        int t = mtsm_highest_temperature();
        char text[32];
        snprintf(text, sizeof text, "\r\n+MTSM: %d\r\n", t);
        g_passes++;
        int mode = mtsm_settings.mode.load();
        if (mode == 2 ||
            (mode == 3 && (t < mtsm_settings.low.load() || t > mtsm_settings.high.load())))
            zor_at_port_write(mtsm_settings.port.load(), text, -1);
        else if (mode != 3)
            break;
    }
    reporter().ended();
}

int mtsm_apply(ATCmdContext* ctx, int mode, int period, int low, int high) {
    mtsm_settings.mode = mode;
    mtsm_settings.period = period;
    mtsm_settings.low = low;
    mtsm_settings.high = high;
    mtsm_settings.port = zor_at_current_port();
    switch (mode) {
        case 0:
            reporter().stop();
            break;
        case 1:
            zor_at_printf(ctx, "+MTSM: %d", mtsm_highest_temperature());
            break;
        case 2:
        case 3:
            reporter().restart();  // a failure is logged, not answered
            break;
        case 6:
            zor_at_printf(ctx, "+MTSM: %d", zone_twice(2));
            break;
        case 7:
            zor_at_printf(ctx, "+MTSM: %d", zone_twice(1));
            break;
    }
    return ZOR_AT_OK;
}

int at_exec_mtsm_cmd(ATCmdContext* ctx) {
    LOG_D("at_exec_mtsm_cmd !!!!!! %d \n", ctx->argc);
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(0-3,6-7),(1-255),(0-125),(0-125)");
        case ZOR_AT_MODE_READ: {
            const int mode = mtsm_settings.mode.load();
            if (mode == 2)
                zor_at_printf(ctx, "%s: %d,%d", ctx->name, mode, mtsm_settings.period.load());
            else if (mode == 3)
                zor_at_printf(ctx, "%s: %d,%d,%d,%d", ctx->name, mode, mtsm_settings.period.load(),
                              mtsm_settings.low.load(), mtsm_settings.high.load());
            else
                zor_at_printf(ctx, "%s: 0", ctx->name);
            return ZOR_AT_OK;
        }
        case ZOR_AT_MODE_SET:
            break;
        default:
            return ZOR_AT_ERROR;
    }
    int mode = 0, period = 1, low = 0, high = 0;
    if (ctx->argc < 1 || ctx->argc > 4 || !zor_at_arg_int(ctx, 0, 0, 7, &mode) || mode == 4 ||
        mode == 5)
        return ZOR_AT_ERROR;
    if (ctx->argc > 1 && !zor_at_arg_int(ctx, 1, 1, 255, &period)) return ZOR_AT_ERROR;
    if (mode == 3) {
        if (ctx->argc > 2 && !zor_at_arg_int(ctx, 2, 0, 125, &low)) return ZOR_AT_ERROR;
        if (ctx->argc > 3 && !zor_at_arg_int(ctx, 3, 0, 125, &high)) return ZOR_AT_ERROR;
        if (low > high) return ZOR_AT_ERROR;
    }
    return mtsm_apply(ctx, mode, period, low, high);
}
ZOR_AT_FIXED_ROW("+MTSM", at_exec_mtsm_cmd);

void mtsm_set_second_ms(int ms) {
    g_second_ms = ms > 0 ? ms : 1000;
}

unsigned mtsm_report_passes() {
    return g_passes.load();
}

bool mtsm_report_running() {
    return reporter().running();
}

void mtsm_report_stop() {
    reporter().stop();
}
