#include "netreg_info.h"

netreg_info_record netreg_info = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {}};

void netreg_info_update(const ofono_netreg_info* info) {
    if (!info) return;
    pthread_mutex_lock(&netreg_info.mutex);
    bool changed = info->status != netreg_info.info.status;
    netreg_info.info = *info;
    pthread_mutex_unlock(&netreg_info.mutex);
    if (changed) pthread_cond_broadcast(&netreg_info.cond);
}
