// A wait that a signal does not cut short. Code whose waits tests replace keeps
// a pointer to a function of this form and puts this one there by default.
#pragma once

namespace common {

void sleep_ms(unsigned ms);

}  // namespace common
