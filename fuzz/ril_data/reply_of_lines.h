// The fuzz input's lines (cut at '\n', lines holding a NUL left out) as one
// successful modem reply; each line is also handed to `each` first.
#pragma once

#include <cstring>
#include <string>

#include "kestrel/at_tok.h"

template <typename EachLine>
AtResponseRecord* reply_of_lines(const std::string& text, EachLine each) {
    AtResponseRecord* r = at_response_new();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find('\0') == std::string::npos) {
            each(line.c_str());
            reWriteIntermediate(r, line.c_str());
        }
        start = end + 1;
    }
    reverseNewIntermediates(r);
    r->finalResponse = strdup("OK");
    r->success = 1;
    return r;
}
