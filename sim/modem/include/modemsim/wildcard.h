// The one pattern match of the simulator: rules and transcript waits use it.
#pragma once

#include <string>

namespace modemsim {

// '*' matches any run of characters, '?' any one; letters match without regard to case.
bool wildcard_match(const std::string& pattern, const std::string& text);

}  // namespace modemsim
