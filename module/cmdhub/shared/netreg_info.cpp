#include "netreg_info.h"

netreg_info_record netreg_info = {PTHREAD_MUTEX_INITIALIZER, {}};

void netreg_info_update(const ofono_netreg_info* info) {
    if (!info) return;
    pthread_mutex_lock(&netreg_info.mutex);
    netreg_info.info = *info;
    pthread_mutex_unlock(&netreg_info.mutex);
}

void netreg_info_get(ofono_netreg_info* out) {
    if (!out) return;
    pthread_mutex_lock(&netreg_info.mutex);
    *out = netreg_info.info;
    pthread_mutex_unlock(&netreg_info.mutex);
}

void netreg_info_clear() {
    ofono_netreg_info zero{};
    netreg_info_update(&zero);
}
