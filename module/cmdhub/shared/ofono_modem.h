// The oFono modem in use: opened and replaced by the oFono worker of the
// cellular rows (zor_ofono.h), read by the rows and threads that call oFono.
#pragma once

#include <atomic>

#include "ofono_client.h"

extern std::atomic<ofono_modem*> ofono_current_modem;

// The modem in use, or null. A handle that a removal replaced stays usable
// (calls on it fail) for a while after, so a reader holding it is safe.
ofono_modem* ofono_modem_handle();
