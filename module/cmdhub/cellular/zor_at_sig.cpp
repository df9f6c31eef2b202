#include "zor_at_sig.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "common/log.h"

const char ZOR_AT_SIG_TAG[] = "ZOR_AT_SIG";

namespace {

// Guards the live marks and the registry; taken before an in-use mutex (try-lock only).
pthread_mutex_t zor_at_sig_registry_lock = PTHREAD_MUTEX_INITIALIZER;
// The live waits, by the user-data pointer the callbacks get: liveness is
// decided here, never by reading an object that may be gone.
std::set<const void*>& live_waits() {
    static std::set<const void*>* waits = new std::set<const void*>;
    return *waits;
}

}  // namespace

int zor_at_sig_init(nwmode_wait_object* obj, int monotonic) {
    if (!obj) return 0;
    if (pthread_mutex_init(&obj->mutex, nullptr) != 0) return 0;
    // held until the wait, so that a completion before it blocks in signal
    if (pthread_mutex_lock(&obj->mutex) != 0) {
        pthread_mutex_destroy(&obj->mutex);
        return 0;
    }
    pthread_mutex_init(&obj->in_use, nullptr);
    obj->monotonic = monotonic ? 1 : 0;
    pthread_condattr_init(&obj->cond_attr);
    if (obj->monotonic) pthread_condattr_setclock(&obj->cond_attr, CLOCK_MONOTONIC);
    pthread_cond_init(&obj->cond, &obj->cond_attr);
    pthread_mutex_lock(&zor_at_sig_registry_lock);
    obj->self = obj;
    obj->tag = ZOR_AT_SIG_TAG;
    live_waits().insert(obj);
    pthread_mutex_unlock(&zor_at_sig_registry_lock);
    return 1;
}

int zor_at_sig_wait(nwmode_wait_object* obj, int ms) {
    if (!obj) return 0;
    if (ms <= 0) return pthread_cond_wait(&obj->cond, &obj->mutex) == 0 ? 1 : 0;
    timespec ts{};
    clock_gettime(obj->monotonic ? CLOCK_MONOTONIC : CLOCK_REALTIME, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return pthread_cond_timedwait(&obj->cond, &obj->mutex, &ts) == 0 ? 1 : 0;
}

int zor_at_sig_claim(void* user_data) {
    int claimed = 0;
    pthread_mutex_lock(&zor_at_sig_registry_lock);
    if (user_data && live_waits().count(user_data)) {
        auto* obj = static_cast<nwmode_wait_object*>(user_data);
        if (obj->self == obj && obj->tag == ZOR_AT_SIG_TAG)
            claimed = pthread_mutex_trylock(&obj->in_use) == 0 ? 1 : 0;
    }
    pthread_mutex_unlock(&zor_at_sig_registry_lock);
    return claimed;
}

void zor_at_sig_signal(nwmode_wait_object* obj) {
    if (!obj || obj->self != obj) {
        LOG_D("sig invalid");
        return;
    }
    pthread_mutex_lock(&obj->mutex);
    pthread_cond_signal(&obj->cond);
    pthread_mutex_unlock(&obj->mutex);
}

void zor_at_sig_release(nwmode_wait_object* obj) {
    if (obj) pthread_mutex_unlock(&obj->in_use);
}

void zor_at_sig_deinit(nwmode_wait_object* obj) {
    if (!obj) return;
    pthread_mutex_unlock(&obj->mutex);
    pthread_mutex_lock(&zor_at_sig_registry_lock);
    live_waits().erase(obj);
    obj->self = nullptr;
    obj->tag = nullptr;
    pthread_mutex_unlock(&zor_at_sig_registry_lock);
    // a callback that claimed the object before it left the registry finishes first
    for (unsigned tries = 0; pthread_mutex_trylock(&obj->in_use) != 0; tries++) {
        if (tries % 256 == 0) LOG_D("sig deinit failed %u", tries);
        usleep(10000);
    }
    pthread_cond_destroy(&obj->cond);
    if (obj->monotonic) pthread_condattr_destroy(&obj->cond_attr);
    pthread_mutex_destroy(&obj->mutex);
    pthread_mutex_unlock(&obj->in_use);
    pthread_mutex_destroy(&obj->in_use);
}
