// The control socket's command language (README.md), run against one modem.
#pragma once

#include <string>

#include "modem.h"

namespace modemsim {

// The modem-control daemon side that "modemd ..." commands reach.
class ModemdPeer {
public:
    virtual ~ModemdPeer() = default;
    // Sends the text (with its terminating NUL) to every client; returns how many.
    virtual int modemd_send(const std::string& text) = 0;
    virtual int modemd_clients() const = 0;
};

// Runs one control line and returns the whole reply, each line ending in "\n":
// "OK[ value]" or "ERR reason", or for listing commands "OK", data lines and ".".
std::string run_control(Modem& modem, ModemdPeer& modemd, const std::string& line);

// Decodes \n \r \t \\ \xHH in a control text.
bool decode_escapes(const std::string& in, std::string& out);

}  // namespace modemsim
