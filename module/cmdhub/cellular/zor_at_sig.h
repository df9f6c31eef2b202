// A one-shot rendezvous between a thread that waits for an oFono completion
// and the callback that delivers it. The object lives on the waiter's stack;
// a completion that comes after the waiter gave up finds it gone from the
// registry of live waits and leaves it alone.
#pragma once

#include <pthread.h>

#include <cstdint>

extern const char ZOR_AT_SIG_TAG[];

struct nwmode_wait_object {
    nwmode_wait_object* self;  // the object itself while live, null after teardown
    const char* tag;           // ZOR_AT_SIG_TAG while live
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    pthread_condattr_t cond_attr;
    pthread_mutex_t in_use;
    uint8_t monotonic;  // the condition waits on CLOCK_MONOTONIC
    int32_t result;     // the library's error code; the requester presets 13
};

// 1 on success; the mutex is then held by the caller until it waits.
int zor_at_sig_init(nwmode_wait_object* obj, int monotonic);
// ms <= 0 waits without limit. 1 when signalled, 0 on time-out or error.
int zor_at_sig_wait(nwmode_wait_object* obj, int ms);
// Callback side: 1 when the object is a live wait and now claimed.
int zor_at_sig_claim(void* user_data);
void zor_at_sig_signal(nwmode_wait_object* obj);
void zor_at_sig_release(nwmode_wait_object* obj);
void zor_at_sig_deinit(nwmode_wait_object* obj);
