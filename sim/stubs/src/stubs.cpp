#include "kr_stubs/stubs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

bool set_status(const std::string& root, const std::string& tool, int status) {
    std::string dir = root + "/run/record";
    std::string file = dir + "/" + tool + ".status";
    if (status == 0) return unlink(file.c_str()) == 0 || errno == ENOENT;
    if (!make_dirs(dir)) return false;
    std::ofstream out(file, std::ios::trunc);
    out << status << "\n";
    return static_cast<bool>(out);
}

namespace {

// Single quotes around a text for the shell, inner quotes closed and reopened.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool in_program_folder(const std::string& rel) {
    for (const char* dir : {"bin/", "sbin/", "usr/bin/", "usr/sbin/"})
        if (rel.compare(0, strlen(dir), dir) == 0 &&
            rel.find('/', strlen(dir)) == std::string::npos)
            return true;
    return false;
}

}  // namespace

bool install_stub(const std::string& root, const std::string& rel_path, const StubOptions& opt) {
    std::string path = root + "/" + rel_path;
    size_t slash = path.rfind('/');
    if (!make_dirs(path.substr(0, slash)) || !make_dirs(root + "/var/log")) return false;
    std::string name = in_program_folder(rel_path) ? path.substr(slash + 1) : "/" + rel_path;
    // The runner starts it with the root's PATH only: shell built-ins alone.
    std::string script =
        "#!/bin/sh\n"
        "line=" +
        quoted(name) +
        "\n"
        "for a in \"$@\"; do line=\"$line $a\"; done\n"
        "printf '%s\\n' \"$line\" >>" +
        quoted(argv_log_path(root)) +
        "\n"
        "printf '%s' " +
        quoted(opt.output) + "\n" + opt.extra +
        "\n"
        "exit " +
        std::to_string(opt.status) + "\n";
    unlink(path.c_str());
    std::ofstream out(path);
    out << script;
    out.close();
    return out && chmod(path.c_str(), 0755) == 0;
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
