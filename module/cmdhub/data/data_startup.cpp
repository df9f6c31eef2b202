#include "data_startup.h"

// The stored contexts are not replayed yet: nothing to do at start-up.
void gprs_init(int) {}
