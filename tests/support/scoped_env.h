// Variables set in the test's environment for as long as the object lives (a
// program started meanwhile inherits them), then put back as they were.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kr_test {

class ScopedEnv {
public:
    explicit ScopedEnv(const std::vector<std::pair<std::string, std::string>>& vars) {
        for (const auto& v : vars) {
            const char* was = getenv(v.first.c_str());
            saved_.emplace_back(v.first, was ? std::optional<std::string>(was) : std::nullopt);
            setenv(v.first.c_str(), v.second.c_str(), 1);
        }
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kr_test
