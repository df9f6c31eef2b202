// In-process property store, used only while the property service stand-in is
// not part of the build: the same three calls over a map.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "kestrel/ril_property.h"

namespace {
std::mutex g_props_mutex;  // guards g_props
std::map<std::string, std::string> g_props;
}  // namespace

extern "C" {

int prop_mem_init(int) { return 1; }

int property_get(const char* key, char* value, const char* default_value) {
    if (value == nullptr) return -1;
    std::string v;
    {
        std::lock_guard<std::mutex> lk(g_props_mutex);
        auto it = key ? g_props.find(key) : g_props.end();
        if (it != g_props.end()) v = it->second;
        else if (default_value) v = default_value;
    }
    std::strncpy(value, v.c_str(), PROPERTY_VALUE_MAX - 1);
    value[PROPERTY_VALUE_MAX - 1] = '\0';
    return static_cast<int>(std::strlen(value));
}

int property_set(const char* key, const char* value) {
    if (key == nullptr || value == nullptr || std::strlen(value) >= PROPERTY_VALUE_MAX) return -1;
    std::lock_guard<std::mutex> lk(g_props_mutex);
    g_props[key] = value;
    return 0;
}

}  // extern "C"
