/*
 * Property service of the module platform (libunisoc_property).
 *
 * A property is a name and a text value. Every process of the module shares one
 * store: a value set by one process is what the next property_get of any other
 * process returns.
 *
 *  - "persist." properties keep their values across restarts;
 *  - all others live until the next boot;
 *  - a "ro." property can be set once; later sets fail.
 *
 * Limits (bytes, terminating NUL included):
 *  - PROP_NAME_MAX  64: a name holds 1..63 characters out of [A-Za-z0-9._-:@],
 *    does not start or end with '.' and holds no "..";
 *  - PROP_VALUE_MAX 92: a value holds at most 91 characters.
 * A name or value over its limit is refused whole (-1, errno E2BIG or EINVAL);
 * nothing is cut and the stored value is left as it was.
 */
#ifndef UNISOC_PROPERTY_H
#define UNISOC_PROPERTY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROP_NAME_MAX 64
#define PROP_VALUE_MAX 92
/* The names Android-style callers size their buffers with. */
#define PROPERTY_KEY_MAX PROP_NAME_MAX
#define PROPERTY_VALUE_MAX PROP_VALUE_MAX

/* Makes the store usable for this process. Nonzero once the service can be used,
 * 0 while it cannot (callers retry). The flags are reserved; pass 0. */
int prop_mem_init(int flags);

/* Copies the value of `key` into `value`, which must hold PROP_VALUE_MAX bytes.
 * An unset property (or an invalid name) gives `default_value` instead, cut to
 * PROP_VALUE_MAX - 1 characters, or "" when it is NULL. Returns the length of
 * the text copied. */
int property_get(const char* key, char* value, const char* default_value);

/* As property_get, for a buffer of `size` bytes (at least 1); the text is cut to
 * fit. Returns the length of the text copied. */
int property_get_bounded(const char* key, char* value, size_t size, const char* default_value);

/* Stores `value` (NULL is "") under `key`. 0 on success, -1 with errno set:
 * EINVAL bad name, E2BIG value too long, EROFS "ro." property already set,
 * or the error of the store. */
int property_set(const char* key, const char* value);

/* The same calls under the names the radio library uses. */
int ril_property_get(const char* key, char* value, const char* default_value);
int ril_property_set(const char* key, const char* value);

/* Per-SIM properties: the value holds one entry per SIM, separated by ',' (entry
 * 0 for SIM 0). getProperty copies the entry of `sim` (or the default when the
 * property or the entry is unset or empty); setProperty replaces that entry and
 * keeps the others, adding empty entries as needed. */
void getProperty(int sim, const char* key, char* value, const char* default_value);
void setProperty(int sim, const char* key, const char* value);

#ifdef __cplusplus
}
#endif

#endif /* UNISOC_PROPERTY_H */
