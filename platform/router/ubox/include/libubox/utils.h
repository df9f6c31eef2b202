/* Small helpers shared by the ubox stand-in and its users. */
#ifndef LIBUBOX_UTILS_H
#define LIBUBOX_UTILS_H

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>

#ifndef ARRAY_SIZE
#define ARRAY_SIZE(arr) (sizeof(arr) / sizeof((arr)[0]))
/*
 * C++ callers fill these records with designated initializers, as C callers
 * do; members they leave out start zeroed instead of drawing
 * -Wmissing-field-initializers.
 */
#ifdef __cplusplus
#define UBOX_ZERO_INIT = {}
#else
#define UBOX_ZERO_INIT
#endif

#endif

#ifndef __packed
#define __packed __attribute__((packed))
/*
 * C++ callers fill these records with designated initializers, as C callers
 * do; members they leave out start zeroed instead of drawing
 * -Wmissing-field-initializers.
 */
#ifdef __cplusplus
#define UBOX_ZERO_INIT = {}
#else
#define UBOX_ZERO_INIT
#endif

#endif

/*
 * C++ callers fill these records with designated initializers, as C callers
 * do; members they leave out start zeroed instead of drawing
 * -Wmissing-field-initializers.
 */
#ifdef __cplusplus
#define UBOX_ZERO_INIT = {}
#else
#define UBOX_ZERO_INIT
#endif

#endif
