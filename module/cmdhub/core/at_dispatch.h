// The dispatcher: runs a command line through the hub's tables.
#pragma once

#include <functional>
#include <string>

class ATRequest;
class ATResponse;

// Where a command of a line that no table knows goes before the modem (the
// host's plug-ins), given as "AT", its own text and CR.
struct ATCommandForward {
    std::function<bool(const std::string& command)> takes;
    std::function<void(ATRequest*, ATResponse*)> run;
    explicit operator bool() const { return takes && run; }
};

// 1 when the hub's tables handled the line, 0 when it goes elsewhere. A line
// of several commands is cut and checked whole before any of them runs: a
// text that is no command, more than 11 commands, or parameters a row
// cannot read answer ERROR with nothing run; the commands no table knows go
// to `others`, or to the modem, each in its place in the line; the first
// that fails ends the line with its result.
int zor_at_cmd_dispatch(ATRequest* req, ATResponse* rsp, const ATCommandForward& others = {});
