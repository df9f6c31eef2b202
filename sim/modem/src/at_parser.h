// Cuts one AT command line into its commands (V.250 / TS 27.007 syntax).
#pragma once

#include <string>
#include <vector>

namespace modemsim {

enum class AtOp { Exec, Set, Read, Test };

struct AtArg {
    std::string text;  // without the surrounding quotes
    bool quoted = false;
    bool empty() const { return text.empty() && !quoted; }
};

struct AtCommand {
    std::string name;  // upper case: "+CREG", "^DSCI", "D", "E", "S0", "&F"
    AtOp op = AtOp::Exec;
    std::string raw;  // text after the name and operator, as sent
    std::vector<AtArg> args;
};

// Splits a parameter text at commas outside double quotes. Returns false on an
// unterminated quote.
bool split_args(const std::string& text, std::vector<AtArg>& out);

// Parses a whole line ("AT..." without the line end). Returns false, with a
// reason, when it is not a well-formed command line. "AT" alone gives no commands.
bool parse_at_line(const std::string& line, std::vector<AtCommand>& out,
                   std::string* why = nullptr);

}  // namespace modemsim
