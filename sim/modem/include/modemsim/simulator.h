// The simulated modem: AT channels on pseudo-terminals, the control socket and
// the modem-control daemon's socket, all under one device root.
//
//   modemsim::Simulator sim({"/tmp/kr-abc123"});
//   std::string err;
//   if (!sim.start(&err)) ...;   // devices and sockets ready when it returns
//   ...
//   sim.stop();                  // also done by the destructor
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace modemsim {

struct Options {
    std::string root;  // the device root; the simulator creates dev/ and run/ in it
    // State values set before the first command (keys as for "state set").
    std::vector<std::pair<std::string, std::string>> state;
};

// The device links the simulator makes under the root: the radio library's
// channels, the hub's channel and the diagnostic channel.
std::vector<std::string> channel_links(const std::string& root);
// Removes those of them that are symbolic links. A simulator removes them when
// it ends and when it starts; one that was killed leaves links to
// pseudo-terminals that another program may own by now, and whoever killed it
// removes them.
void remove_channel_links(const std::string& root);

class Simulator {
public:
    explicit Simulator(Options options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Creates the devices and sockets and writes the ready file.
    bool setup(std::string* error = nullptr);
    // Serves until request_stop(); call setup() first.
    void run();
    // Async-signal-safe: makes run() return.
    void request_stop();

    // setup() and run() on a thread of its own.
    bool start(std::string* error = nullptr);
    // Stops the thread (when started) and removes devices, sockets and the ready file.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace modemsim
