#include "ril_internal.h"

extern "C" {
// Guards s_radioState and the move of s_modemState to 0; lock order: after every
// channel mutex is released, never held across an AT command.
pthread_mutex_t s_radioStateMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_radioStateCond = PTHREAD_COND_INITIALIZER;
int s_modemState = 1;
}
