// The property service as the cellular handlers use it: the platform's header
// where the build has it, else the two calls it declares.
#pragma once

#if __has_include("property.h")
#include "property.h"
#else
#define PROP_VALUE_MAX 92
extern "C" {
int property_get(const char* key, char* value, const char* default_value);
int property_set(const char* key, const char* value);
}
#endif
