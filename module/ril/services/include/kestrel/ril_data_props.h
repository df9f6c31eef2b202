// What other families read of the data family: the SIM of a pool channel and
// the property texts of the data interfaces.
#pragma once

#include <string>

namespace kestrel {

// The SIM index of a pool channel (0 when it has none).
int data_sim(int channelID);
// A property's value, def when it is not set.
std::string prop_text(const char* key, const char* def);
// net.<eth><index>.<field>: the interface records the PS service writes.
std::string eth_prop(int index, const char* field, const char* def);

}  // namespace kestrel
