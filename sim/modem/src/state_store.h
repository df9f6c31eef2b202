// Named state values of the simulated radio world, each with a default.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace modemsim {

class StateStore {
public:
    StateStore();
    bool known(const std::string& key) const { return values_.count(key) != 0; }
    // Whether the value is one the key may take.
    bool valid_value(const std::string& key, const std::string& value) const;
    // False (and nothing changed) for an unknown key or a value it may not take.
    bool set(const std::string& key, const std::string& value);
    void set_int(const std::string& key, long value) { set(key, std::to_string(value)); }
    std::string get(const std::string& key) const;
    long get_int(const std::string& key, long fallback = 0) const;
    const std::map<std::string, std::string>& all() const { return values_; }
    // The settings of one AT channel ("hub") back to their start values.
    void reset_channel(const std::string& channel);

private:
    std::map<std::string, std::string> values_;
};

}  // namespace modemsim
