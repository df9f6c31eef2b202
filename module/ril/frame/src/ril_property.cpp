#include "kestrel/ril_property.h"

extern "C" {

int ril_property_get(const char* key, char* value, const char* default_value) {
    return property_get(key, value, default_value);
}

int ril_property_set(const char* key, const char* value) { return property_set(key, value); }

// One SIM is served: the SIM index does not change the property's name.
int getProperty(int simId, const char* key, char* value, const char* default_value) {
    (void)simId;
    return property_get(key, value, default_value);
}

int setProperty(int simId, const char* key, const char* value) {
    (void)simId;
    return property_set(key, value);
}

}  // extern "C"
