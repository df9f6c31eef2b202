#include "common/device_path.h"

#include <cstdlib>

namespace common {

std::string device_root() {
    const char* r = std::getenv("DEVICE_ROOT");
    if (!r || !*r) return {};
    std::string root(r);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root == "/") return {};
    return root;
}

bool on_build_host() {
    return !device_root().empty();
}

std::string device_path(const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    std::string root = device_root();
    if (root.empty()) return path;
    // Already under the root (a caller passed a mapped path on): keep it.
    if (path.compare(0, root.size(), root) == 0 &&
        (path.size() == root.size() || path[root.size()] == '/'))
        return path;
    return root + path;
}

}  // namespace common
