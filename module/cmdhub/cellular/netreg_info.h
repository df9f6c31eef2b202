// The registration record from oFono, shared with the LED threads of the
// device subsystem (the least of it until that subsystem lands).
#pragma once

#include <pthread.h>

#include "ofono_client.h"

struct netreg_info_record {
    pthread_mutex_t mutex;  // guards info
    pthread_cond_t cond;    // signalled when the status changes
    ofono_netreg_info info;
};

extern netreg_info_record netreg_info;

// Copies the record in; wakes the waiters when the status changed.
void netreg_info_update(const ofono_netreg_info* info);
