#include "mc_mobile/mc_text.h"

#ifndef MC_HAVE_STRLCPY
size_t strlcpy(char* dst, const char* src, size_t size) {
    size_t len = strlen(src);
    if (size == 0) return len;
    size_t n = len < size - 1 ? len : size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return len;
}

size_t strlcat(char* dst, const char* src, size_t size) {
    size_t used = strnlen(dst, size);
    // A full destination (or size 0) has no room, not even for the NUL.
    if (used == size) return size + strlen(src);
    return used + strlcpy(dst + used, src, size - used);
}
#endif

size_t strcpy_s(char* dst, size_t size, const char* src) {
    if (!dst) return 0;
    if (!src) {
        if (size > 0) dst[0] = '\0';
        return 0;
    }
    return strlcpy(dst, src, size);
}
