/*
 * ubus client library: objects with methods served over the ubusd broker,
 * method calls, lookups and events.
 */
#ifndef LIBUBUS_H
#define LIBUBUS_H

#include <libubox/blobmsg.h>
#include <libubox/list.h>
#include <libubox/uloop.h>
#include <libubox/utils.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UBUS_UNIX_SOCKET "/var/run/ubus.sock"
#define UBUS_MAX_MSGLEN 1048576

enum ubus_msg_type {
    UBUS_MSG_HELLO,
    UBUS_MSG_STATUS,
    UBUS_MSG_DATA,
    UBUS_MSG_PING,
    UBUS_MSG_LOOKUP,
    UBUS_MSG_INVOKE,
    UBUS_MSG_ADD_OBJECT,
    UBUS_MSG_REMOVE_OBJECT,
    UBUS_MSG_SUBSCRIBE,
    UBUS_MSG_UNSUBSCRIBE,
    UBUS_MSG_NOTIFY,
    UBUS_MSG_MONITOR,
    __UBUS_MSG_LAST,
};

enum ubus_msg_status {
    UBUS_STATUS_OK,
    UBUS_STATUS_INVALID_COMMAND,
    UBUS_STATUS_INVALID_ARGUMENT,
    UBUS_STATUS_METHOD_NOT_FOUND,
    UBUS_STATUS_NOT_FOUND,
    UBUS_STATUS_NO_DATA,
    UBUS_STATUS_PERMISSION_DENIED,
    UBUS_STATUS_TIMEOUT,
    UBUS_STATUS_NOT_SUPPORTED,
    UBUS_STATUS_UNKNOWN_ERROR,
    UBUS_STATUS_CONNECTION_FAILED,
    UBUS_STATUS_NO_MEMORY,
    UBUS_STATUS_PARSE_ERROR,
    UBUS_STATUS_SYSTEM_ERROR,
    __UBUS_STATUS_LAST
};

struct ubus_context;
struct ubus_object;
struct ubus_request;
struct ubus_request_data;
struct ubus_object_data;
struct ubus_event_handler;

typedef void (*ubus_lookup_handler_t)(struct ubus_context* ctx, struct ubus_object_data* obj,
                                      void* priv);
typedef int (*ubus_handler_t)(struct ubus_context* ctx, struct ubus_object* obj,
                              struct ubus_request_data* req, const char* method,
                              struct blob_attr* msg);
typedef void (*ubus_state_handler_t)(struct ubus_context* ctx, struct ubus_object* obj);
typedef void (*ubus_event_handler_t)(struct ubus_context* ctx, struct ubus_event_handler* ev,
                                     const char* type, struct blob_attr* msg);
typedef void (*ubus_data_handler_t)(struct ubus_request* req, int type, struct blob_attr* msg);
typedef void (*ubus_fd_handler_t)(struct ubus_request* req, int fd);
typedef void (*ubus_complete_handler_t)(struct ubus_request* req, int ret);

struct ubus_method {
    const char* name UBOX_ZERO_INIT;
    ubus_handler_t handler UBOX_ZERO_INIT;
    unsigned long mask UBOX_ZERO_INIT;
    unsigned long tags UBOX_ZERO_INIT;
    const struct blobmsg_policy* policy UBOX_ZERO_INIT;
    int n_policy UBOX_ZERO_INIT;
};

struct ubus_object_type {
    const char* name UBOX_ZERO_INIT;
    uint32_t id UBOX_ZERO_INIT;
    const struct ubus_method* methods UBOX_ZERO_INIT;
    int n_methods UBOX_ZERO_INIT;
};

struct ubus_object {
    struct list_head list UBOX_ZERO_INIT;
    const char* name UBOX_ZERO_INIT;
    uint32_t id UBOX_ZERO_INIT;
    const char* path UBOX_ZERO_INIT;
    struct ubus_object_type* type UBOX_ZERO_INIT;
    ubus_state_handler_t subscribe_cb UBOX_ZERO_INIT;
    bool has_subscribers UBOX_ZERO_INIT;
    const struct ubus_method* methods UBOX_ZERO_INIT;
    int n_methods UBOX_ZERO_INIT;
};

#define UBUS_OBJECT_TYPE(_name, _methods) \
    { .name = _name, .id = 0, .methods = _methods, .n_methods = ARRAY_SIZE(_methods) }

#define UBUS_METHOD_TAG(_name, _handler, _policy, _tags)                                 \
    {                                                                                    \
        .name = _name, .handler = _handler, .mask = 0, .tags = _tags, .policy = _policy, \
        .n_policy = ARRAY_SIZE(_policy)                                                  \
    }
#define UBUS_METHOD(_name, _handler, _policy) UBUS_METHOD_TAG(_name, _handler, _policy, 0)
#define UBUS_METHOD_MASK(_name, _handler, _policy, _mask)                                \
    {                                                                                    \
        .name = _name, .handler = _handler, .mask = _mask, .tags = 0, .policy = _policy, \
        .n_policy = ARRAY_SIZE(_policy)                                                  \
    }
#define UBUS_METHOD_NOARG(_name, _handler) \
    { .name = _name, .handler = _handler, .mask = 0, .tags = 0 }
#define UBUS_METHOD_TAG_NOARG(_name, _handler, _tags) \
    { .name = _name, .handler = _handler, .mask = 0, .tags = _tags }

struct ubus_object_data {
    uint32_t id;
    uint32_t type_id;
    const char* path;
    struct blob_attr* signature;
};

struct ubus_event_handler {
    struct ubus_object obj UBOX_ZERO_INIT;
    ubus_event_handler_t cb UBOX_ZERO_INIT;
};

struct ubus_context {
    struct list_head requests;
    struct list_head pending;
    struct uloop_fd sock;
    struct uloop_timeout pending_timer;
    uint32_t local_id;
    uint16_t request_seq;
    bool cancel_poll;
    int stack_depth;
    /* Called when the broker goes away; by default it ends uloop when the
     * connection is in the loop. */
    void (*connection_lost)(struct ubus_context* ctx);
    void* priv_state;
};

struct ubus_request_data {
    uint32_t object;
    uint32_t peer;
    uint32_t seq;
    bool deferred;
    int fd;
    int req_fd;
};

struct ubus_request {
    struct list_head list;
    struct list_head pending;
    int status_code;
    bool status_msg;
    bool blocked;
    bool cancelled;
    bool notify;
    uint32_t peer;
    uint32_t seq;
    ubus_data_handler_t raw_data_cb;
    ubus_data_handler_t data_cb;
    ubus_fd_handler_t fd_cb;
    ubus_complete_handler_t complete_cb;
    int fd;
    struct ubus_context* ctx;
    void* priv;
};

/* path NULL: the default socket (under the device root on a build host). */
struct ubus_context* ubus_connect(const char* path);
int ubus_reconnect(struct ubus_context* ctx, const char* path);
void ubus_free(struct ubus_context* ctx);
const char* ubus_strerror(int error);

static inline void ubus_add_uloop(struct ubus_context* ctx) {
    uloop_fd_add(&ctx->sock, ULOOP_BLOCKING | ULOOP_READ);
}

/* Reads and handles what the broker sent (for callers without uloop). */
void ubus_handle_event(struct ubus_context* ctx);

int ubus_lookup(struct ubus_context* ctx, const char* path, ubus_lookup_handler_t cb, void* priv);
int ubus_lookup_id(struct ubus_context* ctx, const char* path, uint32_t* id);

int ubus_add_object(struct ubus_context* ctx, struct ubus_object* obj);
int ubus_remove_object(struct ubus_context* ctx, struct ubus_object* obj);

int ubus_register_event_handler(struct ubus_context* ctx, struct ubus_event_handler* ev,
                                const char* pattern);
static inline int ubus_unregister_event_handler(struct ubus_context* ctx,
                                                struct ubus_event_handler* ev) {
    return ubus_remove_object(ctx, &ev->obj);
}
int ubus_send_event(struct ubus_context* ctx, const char* id, struct blob_attr* data);

/* Any number of replies may be sent before the handler returns its status. */
int ubus_send_reply(struct ubus_context* ctx, struct ubus_request_data* req, struct blob_attr* msg);
void ubus_defer_request(struct ubus_context* ctx, struct ubus_request_data* req,
                        struct ubus_request_data* new_req);
void ubus_complete_deferred_request(struct ubus_context* ctx, struct ubus_request_data* req,
                                    int ret);

/* Synchronous call; timeout in milliseconds, 0 waits for ever. Returns the
 * method's status, UBUS_STATUS_TIMEOUT or another error. */
int ubus_invoke(struct ubus_context* ctx, uint32_t obj, const char* method, struct blob_attr* msg,
                ubus_data_handler_t cb, void* priv, int timeout);

#ifdef __cplusplus
}
#endif

#endif
