// A program under test that dies in the middle of a write (die_writing.cpp,
// preloaded); tests that use it link kr_die_writing_env.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kr_test {

// The environment of a program that dies in the middle of its first write into
// a file whose name starts with `name`: half of that write is done, then the
// program is killed as kill -9 would.
std::vector<std::pair<std::string, std::string>> die_writing_env(const std::string& name);

}  // namespace kr_test
