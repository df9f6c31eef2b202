#include "kestrel/request_text.h"

#include <cstring>

extern "C" int requestTextOk(const char* text, RequestTextKind kind) {
    if (text == nullptr) return 0;
    size_t n = std::strlen(text);
    switch (kind) {
        case REQUEST_TEXT_DIAL:
            if (n == 0) return 0;
            for (const char* p = text; *p; ++p)
                if (std::strchr("0123456789+*#ABCDabcdpPwW,", *p) == nullptr) return 0;
            return 1;
        case REQUEST_TEXT_DIGITS:
            if (n == 0) return 0;
            for (const char* p = text; *p; ++p)
                if (*p < '0' || *p > '9') return 0;
            return 1;
        case REQUEST_TEXT_HEX:
            if (n % 2 != 0) return 0;
            for (const char* p = text; *p; ++p)
                if (std::strchr("0123456789ABCDEFabcdef", *p) == nullptr) return 0;
            return 1;
        case REQUEST_TEXT_FREE:
            for (const char* p = text; *p; ++p)
                if (*p == '\r' || *p == '\n' || *p == '"' || *p == 0x1b || *p == 0x1a) return 0;
            return 1;
    }
    return 0;
}
