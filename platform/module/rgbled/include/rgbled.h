// The module's status LED library.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Sets LED `led` to `colour` (1 red, 2 green, 3 blue); negative on failure.
int set_rgb(int led, int colour);

#ifdef __cplusplus
}
#endif
