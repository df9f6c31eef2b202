// The device subsystem's phase-0 start-up hook: the W_DISABLE and flight-mode
// state, the timed-callback service (which the key-value store's hook relies
// on), the LED settings, the dump switch and the GPIO and LED threads.
#pragma once

#include <functional>

// 0, or 1 when a thread cannot be created (no later thread is created then).
int zor_at_gpio_int(int port);
// 1 once the hook has started the timed-callback service.
int zor_at_gpio_timer_started();

// How the hook starts a detached thread: 0, or an error number. An empty
// function restores pthread_create (tests).
using ZorThreadStart = std::function<int(void* (*body)(void*), const char* name)>;
void zor_gpio_hook_thread_start_set(ZorThreadStart start);
// Starts a detached thread of the device start-up steps the way above: 0, or
// an error number.
int zor_device_thread_start(void* (*body)(void*), const char* name);
