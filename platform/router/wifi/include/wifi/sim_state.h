// State of the simulated Wi-Fi driver under the device root, one file per
// interface (/var/lib/wifisim/<ifname>, key=value lines). Saving it also writes
// the driver's /proc/<ifname>/mib_11n. The wext stand-in, the iwconfig stand-in
// and the wifisim command read and write it through these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wifisim {

// A frequency as the driver reports it: m x 10^e Hz.
struct Freq {
    int32_t m = 0;
    int16_t e = 0;
};

struct State {
    bool up = true;
    uint8_t bssid[6] = {0x02, 0x4b, 0x52, 0x00, 0x00, 0x01};
    int channel = 6;
    int chext = 0;  // secondary 40 MHz channel: 1 above, -1 below, 0 none
    std::vector<Freq> freqs;
};

// Up on channel 6, no secondary channel, channels 1 to 13 (m in MHz, e 6).
State default_state();

// An interface name the stand-in takes (1 to 15 characters, no '/', no blank).
bool valid_ifname(const std::string& ifname);

// false when the interface has no state (or it does not read).
bool load(const std::string& ifname, State& st);
// Writes the state and the mib_11n file; false when either cannot be written.
bool save(const std::string& ifname, const State& st);
// Removes both: the driver no longer knows the interface.
void remove(const std::string& ifname);

// One "key=value" change: up=0|1, bssid=xx:xx:xx:xx:xx:xx, channel=N,
// chext=above|below|none, freqs=M[:E],M[:E],... (e defaults to 6). false with
// the state unchanged when it does not read.
bool apply(State& st, const std::string& assignment);

// The state file as it is written.
std::string to_text(const State& st);
// What iwconfig prints for the interface ("Access Point:" only while up).
std::string iwconfig_text(const std::string& ifname, const State& st);
// The mib_11n file's text.
std::string mib_11n_text(const State& st);

}  // namespace wifisim
