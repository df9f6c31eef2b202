// The registration record from oFono (status first, access technology
// second): written on the oFono worker's thread by its netreg callback, read
// by the signal LED thread. Nobody waits on it: readers poll a copy.
#pragma once

#include <pthread.h>

#include "ofono_client.h"

struct netreg_info_record {
    pthread_mutex_t mutex;  // the registration mutex: guards info; taken alone
    ofono_netreg_info info;
};

extern netreg_info_record netreg_info;

// Copies a whole record in, under the mutex; signals nothing.
void netreg_info_update(const ofono_netreg_info* info);
// Copies the record out, under the mutex.
void netreg_info_get(ofono_netreg_info* out);
// Back to zeros (the LED threads do it when they start).
void netreg_info_clear();
