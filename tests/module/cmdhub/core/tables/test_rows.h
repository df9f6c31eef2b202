// What the test rows of this program record.
#pragma once

#include <string>
#include <vector>

std::vector<std::string>& test_hook_calls();
std::vector<std::string>& test_urc_calls();
