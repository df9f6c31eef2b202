// The one check a request's text passes before it goes into an AT line. A CR
// ends the modem's command line, a double quote ends a quoted field, and ESC or
// Ctrl-Z end SMS edit mode, so outside text holds none of them.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    REQUEST_TEXT_DIAL = 0,  // a number: digits, + * # A-D, pauses (p w ,)
    REQUEST_TEXT_DIGITS,    // PINs, PUKs, passwords: digits only, not empty
    REQUEST_TEXT_HEX,       // hex data: an even count of hex digits
    REQUEST_TEXT_FREE,      // any text without CR, LF, '"', ESC or Ctrl-Z
} RequestTextKind;

// 1 when the text is of the kind, 0 when not (also for a null text).
int requestTextOk(const char* text, RequestTextKind kind);

#ifdef __cplusplus
}
#endif
