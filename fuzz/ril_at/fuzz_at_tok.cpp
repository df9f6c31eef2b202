// Walks one modem reply line with every tokenizer call, in an order the input picks.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kestrel/at_tok.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t plan = data[0];
    std::vector<char> line(data + 1, data + size);
    line.push_back('\0');
    char* cur = line.data();
    isFinalResponseSuccess(cur);
    isFinalResponseError(cur);
    getATResponseType(cur);
    findInBuf(cur, static_cast<int>(size - 1), "OK");
    (plan & 1) ? at_tok_start(&cur) : at_tok_flag_start(&cur, '=');
    for (int step = 0; step < 64 && at_tok_hasmore(&cur); ++step) {
        int i;
        char b;
        char* s;
        switch ((plan >> (step % 4 * 2)) & 3) {
            case 0:
                at_tok_nextint(&cur, &i);
                break;
            case 1:
                at_tok_nexthexint(&cur, &i);
                break;
            case 2:
                at_tok_nextbool(&cur, &b);
                break;
            default:
                if (at_tok_nextstr(&cur, &s) == 0) (void)std::strlen(s);
                break;
        }
    }
    AtResponseRecord* r = at_response_new();
    if (r) {
        r->finalResponse = strdup(line.data());
        reWriteIntermediate(r, line.data());
        reverseNewIntermediates(r);
        at_get_cme_error(r);
        at_response_free(r);
    }
    return 0;
}
