#include "modemsim/wildcard.h"

#include <cctype>

namespace modemsim {

bool wildcard_match(const std::string& pattern, const std::string& text) {
    const char* p = pattern.c_str();
    const char* s = text.c_str();
    // on a mismatch after '*', the star takes one character more
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*s) {
        if (*p == '*') {
            star = p++;
            resume = s;
        } else if (*p == '?' || (*p && std::toupper(static_cast<unsigned char>(*p)) ==
                                           std::toupper(static_cast<unsigned char>(*s)))) {
            p++;
            s++;
        } else if (star) {
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') p++;
    return *p == '\0';
}

}  // namespace modemsim
