/* Single-threaded event loop: descriptors, timers and child processes. */
#ifndef LIBUBOX_ULOOP_H
#define LIBUBOX_ULOOP_H

#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#include "list.h"
#include "utils.h"

#ifdef __cplusplus
extern "C" {
#endif

struct uloop_fd;
struct uloop_timeout;
struct uloop_process;

typedef void (*uloop_fd_handler)(struct uloop_fd* u, unsigned int events);
typedef void (*uloop_timeout_handler)(struct uloop_timeout* t);
typedef void (*uloop_process_handler)(struct uloop_process* c, int ret);

#define ULOOP_READ (1 << 0)
#define ULOOP_WRITE (1 << 1)
#define ULOOP_EDGE_TRIGGER (1 << 2)
#define ULOOP_BLOCKING (1 << 3)
#define ULOOP_EVENT_MASK (ULOOP_READ | ULOOP_WRITE)
#define ULOOP_EVENT_BUFFERED (1 << 4)
#define ULOOP_ERROR_CB (1 << 6)

struct uloop_fd {
    uloop_fd_handler cb UBOX_ZERO_INIT;
    int fd UBOX_ZERO_INIT;
    bool eof UBOX_ZERO_INIT;
    bool error UBOX_ZERO_INIT;
    bool registered UBOX_ZERO_INIT;
    uint8_t flags UBOX_ZERO_INIT;
};

struct uloop_timeout {
    struct list_head list UBOX_ZERO_INIT;
    bool pending UBOX_ZERO_INIT;
    uloop_timeout_handler cb UBOX_ZERO_INIT;
    struct timeval time UBOX_ZERO_INIT;
};

struct uloop_process {
    struct list_head list UBOX_ZERO_INIT;
    bool pending UBOX_ZERO_INIT;
    uloop_process_handler cb UBOX_ZERO_INIT;
    pid_t pid UBOX_ZERO_INIT;
};

extern bool uloop_cancelled;
extern bool uloop_handle_sigchld;

int uloop_fd_add(struct uloop_fd* sock, unsigned int flags);
int uloop_fd_delete(struct uloop_fd* sock);

int uloop_timeout_add(struct uloop_timeout* timeout);
int uloop_timeout_set(struct uloop_timeout* timeout, int msecs);
int uloop_timeout_cancel(struct uloop_timeout* timeout);
int uloop_timeout_remaining(struct uloop_timeout* timeout);
int64_t uloop_timeout_remaining64(struct uloop_timeout* timeout);

int uloop_process_add(struct uloop_process* p);
int uloop_process_delete(struct uloop_process* p);

static inline void uloop_end(void) {
    uloop_cancelled = true;
}

int uloop_init(void);
/* Runs until uloop_end(), SIGINT or SIGTERM; returns the signal that ended
 * it, or 0. With timeout >= 0, also returns after that many milliseconds. */
int uloop_run_timeout(int timeout);
static inline int uloop_run(void) {
    return uloop_run_timeout(-1);
}
void uloop_done(void);

#ifdef __cplusplus
}
#endif

#endif
