// Recording stubs of device tools for a test root.
//
// install() links the named tools into <root>/usr/sbin; each call of one appends
// "<name> <arg> <arg>..." to <root>/var/log/argv.log (the connman double writes
// the same log, so the order of all outside commands can be checked).
#pragma once
#include <string>
#include <vector>

namespace kr_stubs {

// The tools the data connection runs: ifconfig, iptables, killall, sync.
const std::vector<std::string>& default_tools();
// false when a link could not be made.
bool install(const std::string& root, const std::vector<std::string>& tools = default_tools());

// The exit status of the recording stub under the tool's name from now on
// (0 again: the file goes); false when it cannot be set.
bool set_status(const std::string& root, const std::string& tool, int status);

// A recording stub at any path of the root (usr/sbin/routekit, etc/init.d/qos):
// each call appends "<name> <args>" to var/log/argv.log, where the name is the
// program's name for a stub in one of the root's program folders and its device
// path ("/etc/init.d/qos") elsewhere; then prints `output` as it stands, runs
// `extra` (one shell line, shell built-ins only) and exits with `status`.
struct StubOptions {
    std::string output;
    int status = 0;
    std::string extra;
};
bool install_stub(const std::string& root, const std::string& rel_path,
                  const StubOptions& opt = {});

std::string argv_log_path(const std::string& root);
// The recorded lines, oldest first.
std::vector<std::string> read_argv_log(const std::string& root);
void clear_argv_log(const std::string& root);

}  // namespace kr_stubs
