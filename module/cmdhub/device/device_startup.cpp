// The device steps of the phase-2 sequence; each is still empty, so start-up
// keeps its order while they are filled in.
#include "device_startup.h"

void fota_result_init(int) {}
