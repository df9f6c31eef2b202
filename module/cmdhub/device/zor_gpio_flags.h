// The override flags through which +TGPIO takes pins away from their threads,
// and the W_DISABLE mutex and condition that one of them shares.
#pragma once

// Set when +TGPIO touches a network LED's GPIO (58, 32, 59); never cleared.
int zor_tgpio_led_taken_get();
void zor_tgpio_led_taken_set(bool taken);
// Set when +TGPIO drives W_DISABLE (GPIO 142); never cleared. Under the
// W_DISABLE mutex.
int zor_tgpio_wdisable_taken_get();
void zor_tgpio_wdisable_taken_set(bool taken);

// Waits on the W_DISABLE condition. A signal that comes while nobody waits is
// kept as one pending event, so that the next wait returns at once (an edge
// between a reader's level check and its wait is not lost).
void zor_wdisable_event_wait();
void zor_wdisable_event_signal();
// The condition as the start-up hook makes it: no event pending.
void zor_wdisable_event_init();
