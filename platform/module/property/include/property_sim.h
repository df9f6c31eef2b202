/*
 * Build-host side of the property service: what a simulated module needs besides
 * the platform calls. Device code never uses this header.
 */
#ifndef UNISOC_PROPERTY_SIM_H
#define UNISOC_PROPERTY_SIM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Where the store lives (device paths, mapped under DEVICE_ROOT). */
#define PROP_RUNTIME_DIR "/run/property"
#define PROP_PERSIST_DIR "/data/property"
/* "name=value" lines loaded at boot ("#" starts a comment), as a build.prop. */
#define PROP_BOOT_DEFAULTS "/etc/build.prop"

/* A simulated boot: forgets every property that is not "persist." (the "ro."
 * ones included), then loads PROP_BOOT_DEFAULTS when it exists. 0 on success,
 * -1 with errno set. */
int property_sim_boot(void);

/* Calls `fn` for every property that is set (persistent ones first, each folder
 * in name order). Returns the number of properties visited. */
typedef void (*property_visit_fn)(const char* key, const char* value, void* cookie);
int property_list(property_visit_fn fn, void* cookie);

#ifdef __cplusplus
}
#endif

#endif /* UNISOC_PROPERTY_SIM_H */
