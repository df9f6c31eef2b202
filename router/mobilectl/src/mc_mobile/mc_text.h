// Bounded text copies that every source file of the daemon uses.
//
// Both always leave a NUL-terminated destination and never write past `size`
// bytes: a size of 0 writes nothing, a destination that is already full (no NUL
// in its first `size` bytes) gets nothing appended. They return the length they
// tried to make, as the BSD routines do, so a result >= size means it was cut.
#pragma once

#include <stddef.h>
#include <string.h>

#ifndef MC_HAVE_STRLCPY
size_t strlcpy(char* dst, const char* src, size_t size);
size_t strlcat(char* dst, const char* src, size_t size);
#endif

// An absent source gives an empty destination; otherwise strlcpy.
size_t strcpy_s(char* dst, size_t size, const char* src);
