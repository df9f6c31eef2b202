#include "timebase.h"

#include <time.h>

#include <cerrno>

namespace mendwatch {

Timing& timing() {
    static Timing t;
    return t;
}

void sleep_ms(int ms) {
    if (ms <= 0) return;
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int current_local_hour() {
    const Timing& t = timing();
    if (t.local_hour) return t.local_hour();
    time_t now = time(nullptr);
    struct tm tm;
    if (!localtime_r(&now, &tm)) return -1;
    return tm.tm_hour;
}

}  // namespace mendwatch
