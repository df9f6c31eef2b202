#include "common/device_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <vector>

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

namespace {

void push_parts(std::deque<std::string>& todo, const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_front(*it);
}

}  // namespace

std::string device_realpath(const std::string& path) {
    std::string root = device_root();
    std::string dev = path;
    // A path already mapped under the root is taken as the device path it names.
    if (!root.empty() && dev.compare(0, root.size(), root) == 0 &&
        (dev.size() == root.size() || dev[root.size()] == '/'))
        dev = dev.substr(root.size());
    if (dev.empty() || dev[0] != '/') return {};
    std::deque<std::string> todo;
    push_parts(todo, dev);
    std::vector<std::string> done;
    auto joined = [&](const std::vector<std::string>& parts) {
        std::string out = root;
        for (const auto& p : parts) out += "/" + p;
        return out.empty() ? std::string("/") : out;
    };
    int links = 0;
    while (!todo.empty()) {
        std::string part = todo.front();
        todo.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            if (done.empty()) return {};  // above the device's own root
            done.pop_back();
            continue;
        }
        done.push_back(part);
        std::string here = joined(done);
        struct stat st;
        if (lstat(here.c_str(), &st) != 0) return {};
        if (!S_ISLNK(st.st_mode)) continue;
        if (++links > 40) return {};
        char target[4096];
        ssize_t n = readlink(here.c_str(), target, sizeof target - 1);
        if (n <= 0) return {};
        target[n] = '\0';
        done.pop_back();
        if (target[0] == '/') done.clear();
        push_parts(todo, target);
    }
    return joined(done);
}

}  // namespace common
