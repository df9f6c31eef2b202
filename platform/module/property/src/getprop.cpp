// getprop [NAME [DEFAULT]]: prints one property, or every property as
// "[name]: [value]" lines.
#include <cstdio>

#include "property.h"
#include "property_sim.h"

namespace {
void print_entry(const char* key, const char* value, void*) {
    std::printf("[%s]: [%s]\n", key, value);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc > 3) {
        std::fprintf(stderr, "usage: getprop [NAME [DEFAULT]]\n");
        return 2;
    }
    if (argc == 1) {
        property_list(print_entry, nullptr);
        return 0;
    }
    char value[PROP_VALUE_MAX];
    property_get(argv[1], value, argc == 3 ? argv[2] : "");
    std::printf("%s\n", value);
    return 0;
}
