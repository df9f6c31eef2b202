// wifisim: sets the simulated Wi-Fi driver's state under DEVICE_ROOT. Called as
// iwconfig (a link in the root), prints what iwconfig shows for an interface.
//
//   wifisim init [IFNAME]          default state (wlan1), iwconfig linked into the root
//   wifisim set IFNAME key=value...
//   wifisim show IFNAME
//   wifisim down IFNAME            the driver forgets the interface
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/device_path.h"
#include "wifi/sim_state.h"

namespace fs = std::filesystem;

namespace {

int usage() {
    fputs(
        "usage: wifisim init [IFNAME] | set IFNAME key=value... | show IFNAME | down IFNAME\n"
        "keys: up=0|1 bssid=xx:xx:xx:xx:xx:xx channel=N chext=above|below|none "
        "freqs=M[:E],...\n",
        stderr);
    return 2;
}

int iwconfig(int argc, char** argv) {
    if (argc < 2) {
        fputs("iwconfig: give the interface\n", stderr);
        return 1;
    }
    wifisim::State st;
    if (!wifisim::load(argv[1], st)) {
        fprintf(stderr, "%-10sNo such device\n\n", argv[1]);
        return 1;
    }
    fputs(wifisim::iwconfig_text(argv[1], st).c_str(), stdout);
    return 0;
}

bool link_iwconfig() {
    std::error_code ec;
    std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec) return false;
    std::string link = device_path("/usr/sbin/iwconfig");
    fs::create_directories(fs::path(link).parent_path(), ec);
    fs::remove(link, ec);
    fs::create_symlink(self, link, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    const char* base = strrchr(argv[0], '/');
    base = base ? base + 1 : argv[0];
    if (strcmp(base, "iwconfig") == 0) return iwconfig(argc, argv);
    if (!common::on_build_host()) {
        fputs("wifisim: DEVICE_ROOT is not set\n", stderr);
        return 1;
    }
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    std::string ifname = argc > 2 ? argv[2] : "wlan1";
    if (!wifisim::valid_ifname(ifname)) {
        fprintf(stderr, "wifisim: bad interface name\n");
        return 1;
    }
    if (cmd == "init") {
        if (!wifisim::save(ifname, wifisim::default_state()) || !link_iwconfig()) {
            fputs("wifisim: cannot write the root\n", stderr);
            return 1;
        }
        return 0;
    }
    if (cmd == "show" && argc == 3) {
        wifisim::State st;
        if (!wifisim::load(ifname, st)) return 1;
        fputs(wifisim::to_text(st).c_str(), stdout);
        return 0;
    }
    if (cmd == "down" && argc == 3) {
        wifisim::remove(ifname);
        return 0;
    }
    if (cmd == "set" && argc >= 4) {
        wifisim::State st;
        if (!wifisim::load(ifname, st)) st = wifisim::default_state();
        for (int i = 3; i < argc; ++i) {
            if (!wifisim::apply(st, argv[i])) {
                fprintf(stderr, "wifisim: cannot read %s\n", argv[i]);
                return 1;
            }
        }
        return wifisim::save(ifname, st) ? 0 : 1;
    }
    return usage();
}
