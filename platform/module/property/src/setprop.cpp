// setprop NAME VALUE: stores one property; exits 1 when the store refuses it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "property.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: setprop NAME VALUE\n");
        return 2;
    }
    if (property_set(argv[1], argv[2]) != 0) {
        std::fprintf(stderr, "setprop: failed to set property '%s' to '%s': %s\n", argv[1], argv[2],
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
