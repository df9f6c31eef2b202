/* Small helpers shared by the ubox stand-in and its users. */
#ifndef LIBUBOX_UTILS_H
#define LIBUBOX_UTILS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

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

/* Byte order helpers, independent of the libc's feature macros. */
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define cpu_to_be16(x) ((uint16_t)(x))
#define cpu_to_be32(x) ((uint32_t)(x))
#define cpu_to_be64(x) ((uint64_t)(x))
#else
#define cpu_to_be16(x) ((uint16_t)__builtin_bswap16((uint16_t)(x)))
#define cpu_to_be32(x) ((uint32_t)__builtin_bswap32((uint32_t)(x)))
#define cpu_to_be64(x) ((uint64_t)__builtin_bswap64((uint64_t)(x)))
#endif
#define be16_to_cpu(x) cpu_to_be16(x)
#define be32_to_cpu(x) cpu_to_be32(x)
#define be64_to_cpu(x) cpu_to_be64(x)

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
