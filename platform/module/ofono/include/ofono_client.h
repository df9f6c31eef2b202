/* The oFono client library (libofono) as cmdhub uses it.
 *
 * Completions and notifications are dispatched from the GLib default main
 * context, never from inside the call that asked for them: a thread that waits
 * for a completion must not be the one that runs that context's loop.
 *
 * On a build host the library talks to the modem simulator's telephony daemon
 * (sim/modem/README.md, "oFono"); its socket is found under DEVICE_ROOT. */
#ifndef OFONO_CLIENT_H
#define OFONO_CLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Interface numbers of ofono_has_interface. */
#define OFONO_IF_CONNMAN 15
#define OFONO_IF_RADIO_SETTINGS 19

/* Notification types of ofono_register_notification_callback. */
#define OFONO_NOTIFY_INTERFACES 1 /* data: pointer to the int interface that changed */
#define OFONO_NOTIFY_NETREG 3     /* data: pointer to an ofono_netreg_info */

/* The technology of an ofono_netreg_info on LTE. */
#define OFONO_TECH_LTE 8

/* Completion error codes (0 success; the rest only say why it failed). */
#define OFONO_OK 0
#define OFONO_ERR_FAILED 1
#define OFONO_ERR_INVALID 2
#define OFONO_ERR_NO_LINK 3 /* the daemon could not be reached */

/* The radio access mode names the telephony daemon takes and reports, by mode
 * number 0..12, as an initializer: const char* const names[] = OFONO_NETWORK_MODE_NAMES; */
#define OFONO_NETWORK_MODE_NAMES                                                               \
    {                                                                                          \
        "WCDMA preferred", "GSM only", "WCDMA only", "GSM/WCDMA auto", "CDMA/EvDo auto",       \
            "CDMA only", "EvDo only", "GSM/WCDMA/CDMA/EvDo auto", "LTE/CDMA/EvDo auto",        \
            "LTE/GSM/WCDMA auto", "LTE/CDMA/EvDo/GSM/WCDMA auto", "LTE only", "LTE/WCDMA auto" \
    }

typedef struct ofono_modem ofono_modem; /* opaque handle */

typedef struct ofono_string_list {
    char** data;
    int count;
} ofono_string_list;

/* The network registration as oFono reports it: 24 bytes, no pointers. */
typedef struct ofono_netreg_info {
    int32_t status;     /* 0 not registered, 1 home, 2 searching, 3 denied, 5 roaming */
    int32_t technology; /* the library's access technology: 27.007 <AcT>, except E-UTRAN
                           (AcT 7), which it reports as OFONO_TECH_LTE; -1 while not registered */
    uint32_t lac;       /* location or tracking area code */
    uint32_t cell_id;
    char mcc[4]; /* NUL-terminated digits, "" when unknown */
    char mnc[4];
} ofono_netreg_info;

typedef void (*ofono_notification_cb)(int type, void* data, void* user_data);
typedef void (*ofono_destroy_cb)(void* user_data);
typedef void (*ofono_modems_changed_cb)(const char* path, int added);
/* set requests: the second argument carries nothing (NULL) */
typedef void (*ofono_set_cb)(int error, void* reply, void* user_data);
typedef void (*ofono_get_mode_cb)(int error, const char* mode, void* user_data);

/* Connects to the daemon; nonzero when it answered. Other calls connect on first use. */
int ofono_init(void);

/* The modem paths, never NULL; free with ofono_string_list_free. */
ofono_string_list* ofono_get_modems(void);
void ofono_string_list_free(ofono_string_list* list);

/* NULL when there is no such modem. A closed handle must not be used again. */
ofono_modem* ofono_modem_init(const char* path);
void ofono_modem_deinit(ofono_modem* modem);

int ofono_has_interface(ofono_modem* modem, int iface);

/* Calls back on every notification of the type; destroy (may be NULL) runs on
 * user_data when the handle is closed. 1 when registered. */
int ofono_register_notification_callback(ofono_modem* modem, int type, ofono_notification_cb cb,
                                         void* user_data, ofono_destroy_cb destroy);
/* Modems coming (added 1) and going (0); NULL stops the calls. */
void ofono_set_modems_changed_callback(ofono_modems_changed_cb cb);

/* Asynchronous requests: the callback (may be NULL) runs exactly once, unless
 * the daemon never completes. 1 when the request reached the daemon; 0 when not,
 * and then the callback still runs, with OFONO_ERR_NO_LINK. */
int ofono_network_set_mode(ofono_modem* modem, int mode, ofono_set_cb cb, void* user_data);
int ofono_network_get_mode(ofono_modem* modem, ofono_get_mode_cb cb, void* user_data);
int ofono_connman_set_roaming_allowed(ofono_modem* modem, int allowed, ofono_set_cb cb,
                                      void* user_data);
/* The initial attach APN, "apn,user,password,protocol,auth" (",,,," clears it). */
int ofono_connman_set_init_apn(ofono_modem* modem, const char* apn, ofono_set_cb cb,
                               void* user_data);

/* Synchronous: 1 and *allowed set, or 0 (no connection manager, no daemon). */
int ofono_connman_get_roaming_allowed(ofono_modem* modem, int* allowed);

#ifdef __cplusplus
}
#endif

#endif /* OFONO_CLIENT_H */
