#include "kr_stubs/stubs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace kr_stubs {
namespace {

bool make_dirs(const std::string& path) {
    for (size_t p = 1; p <= path.size(); p++) {
        if (p != path.size() && path[p] != '/') continue;
        std::string part = path.substr(0, p);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

const std::vector<std::string>& default_tools() {
    static const std::vector<std::string> tools = {"ifconfig", "iptables", "killall", "sync"};
    return tools;
}

bool install(const std::string& root, const std::vector<std::string>& tools) {
    std::string dir = root + "/usr/sbin";
    if (!make_dirs(dir) || !make_dirs(root + "/var/log")) return false;
    for (const auto& t : tools) {
        std::string link = dir + "/" + t;
        unlink(link.c_str());
        if (symlink(KR_STUB_RECORDER, link.c_str()) != 0) return false;
    }
    return true;
}

std::string argv_log_path(const std::string& root) {
    return root + "/var/log/argv.log";
}

std::vector<std::string> read_argv_log(const std::string& root) {
    std::vector<std::string> lines;
    std::ifstream in(argv_log_path(root));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

void clear_argv_log(const std::string& root) {
    unlink(argv_log_path(root).c_str());
}

}  // namespace kr_stubs
