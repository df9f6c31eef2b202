// modemsim --root DIR [--state KEY=VALUE]...
// Serves the simulated modem under DIR until SIGTERM or SIGINT.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/log.h"
#include "modemsim/simulator.h"

namespace {

modemsim::Simulator* g_sim = nullptr;
// The channel links, made before the handlers are set: a simulator that
// crashes removes them on its way out (unlink is async-signal-safe).
const std::vector<std::string>* g_links = nullptr;

void on_signal(int) {
    if (g_sim) g_sim->request_stop();
}

void on_fatal_signal(int sig) {
    if (g_links)
        for (const auto& link : *g_links) unlink(link.c_str());
    raise(sig);  // the default action, reset on entry
}

int usage() {
    std::fprintf(stderr, "usage: modemsim --root DIR [--state KEY=VALUE]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    common::log_init("modemsim");
    modemsim::Options opt;
    opt.root = common::device_root();
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) {
            opt.root = argv[++i];
        } else if (a == "--state" && i + 1 < argc) {
            std::string kv = argv[++i];
            size_t eq = kv.find('=');
            if (eq == std::string::npos || eq == 0) return usage();
            opt.state.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
        } else {
            return usage();
        }
    }
    if (opt.root.empty()) return usage();
    // our own log belongs under the root we serve
    if (!common::on_build_host()) setenv("DEVICE_ROOT", opt.root.c_str(), 1);

    const std::vector<std::string> links = modemsim::channel_links(opt.root);
    g_links = &links;
    struct sigaction fatal {};
    fatal.sa_handler = on_fatal_signal;
    fatal.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&fatal.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT})
        sigaction(sig, &fatal, nullptr);
    // A stop that comes while the devices are made (the ready file is written
    // before setup returns) waits until it can end the simulator cleanly. A
    // hang-up (its terminal went away) is a clean end too.
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, nullptr);

    modemsim::Simulator sim(opt);
    std::string error;
    if (!sim.setup(&error)) {
        std::fprintf(stderr, "modemsim: %s\n", error.c_str());
        return 1;
    }
    g_sim = &sim;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::printf("modemsim ready\n");
    std::fflush(stdout);
    sim.run();
    g_sim = nullptr;
    sim.stop();
    g_links = nullptr;
    return 0;
}
