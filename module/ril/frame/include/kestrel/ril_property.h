// Properties as the radio library reads and writes them.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_VALUE_MAX 92

// The platform property service.
int prop_mem_init(int flag);
int property_get(const char* key, char* value, const char* default_value);
int property_set(const char* key, const char* value);

// The radio library's names for the same calls; the SIM forms take a SIM index.
int ril_property_get(const char* key, char* value, const char* default_value);
int ril_property_set(const char* key, const char* value);
int getProperty(int simId, const char* key, char* value, const char* default_value);
int setProperty(int simId, const char* key, const char* value);

#ifdef __cplusplus
}
#endif
