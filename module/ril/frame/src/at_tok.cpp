#include "kestrel/at_tok.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Cuts the next token out of the line; null when no text is left.
char* next_tok(char** p_cur) {
    if (p_cur == nullptr || *p_cur == nullptr) return nullptr;
    skipWhiteSpace(p_cur);
    if (*p_cur == nullptr) return nullptr;
    char* cur = *p_cur;
    if (*cur == '"') {
        char* start = cur + 1;
        char* close = std::strchr(start, '"');
        if (close == nullptr) {
            // Unterminated quote: the rest of the line, and nothing after it.
            *p_cur = nullptr;
            return start;
        }
        *close = '\0';
        *p_cur = close + 1;
        skipNextComma(p_cur);
        return start;
    }
    char* comma = std::strchr(cur, ',');
    if (comma == nullptr) {
        *p_cur = nullptr;
        return cur;
    }
    *comma = '\0';
    *p_cur = comma + 1;
    return cur;
}

int next_number(char** p_cur, int* p_out, int base) {
    char* tok = next_tok(p_cur);
    if (tok == nullptr) return -1;
    char* end = nullptr;
    long value;
    if (base == 16) {
        value = static_cast<long>(std::strtoul(tok, &end, 16));
    } else {
        value = std::strtol(tok, &end, base);
    }
    if (p_out != nullptr) *p_out = static_cast<int>(value);
    return end == tok ? -1 : 0;
}

}  // namespace

extern "C" {

void skipWhiteSpace(char** p_cur) {
    if (p_cur == nullptr || *p_cur == nullptr) return;
    while (**p_cur != '\0' && is_white(**p_cur)) ++*p_cur;
}

void skipNextComma(char** p_cur) {
    if (p_cur == nullptr || *p_cur == nullptr) return;
    while (**p_cur != '\0' && **p_cur != ',') ++*p_cur;
    if (**p_cur == ',') ++*p_cur;
}

int at_tok_flag_start(char** p_cur, char ch) {
    if (p_cur == nullptr || *p_cur == nullptr) return -1;
    char* sep = std::strchr(*p_cur, ch);
    if (sep == nullptr || ch == '\0') {
        *p_cur = nullptr;
        return -1;
    }
    *p_cur = sep + 1;
    return 0;
}

int at_tok_start(char** p_cur) {
    return at_tok_flag_start(p_cur, ':');
}

int at_tok_nextint(char** p_cur, int* p_out) {
    return next_number(p_cur, p_out, 10);
}

int at_tok_nexthexint(char** p_cur, int* p_out) {
    return next_number(p_cur, p_out, 16);
}

int at_tok_nextbool(char** p_cur, char* p_out) {
    int value = 0;
    if (at_tok_nextint(p_cur, &value) < 0) return -1;
    if (value != 0 && value != 1) return -1;
    if (p_out != nullptr) *p_out = static_cast<char>(value);
    return 0;
}

int at_tok_nextstr(char** p_cur, char** p_out) {
    char* tok = next_tok(p_cur);
    if (tok == nullptr) return -1;
    if (p_out != nullptr) *p_out = tok;
    return 0;
}

int at_tok_hasmore(char** p_cur) {
    return p_cur != nullptr && *p_cur != nullptr && **p_cur != '\0';
}

int strStartsWith(const char* line, const char* prefix) {
    if (line == nullptr || prefix == nullptr) return 0;
    for (; *prefix != '\0'; ++line, ++prefix)
        if (*line != *prefix) return 0;
    return 1;
}

int isFinalResponseSuccess(const char* line) {
    return strStartsWith(line, "OK") || strStartsWith(line, "CONNECT");
}

int isFinalResponseError(const char* line) {
    static const char* const kErrors[] = {
        "ERROR", "+CMS ERROR:", "+CME ERROR:", "NO CARRIER", "NO ANSWER", "NO DIALTONE"};
    for (const char* e : kErrors)
        if (strStartsWith(line, e)) return 1;
    return 0;
}

int getATResponseType(const char* line) {
    if (strStartsWith(line, "CONNECT")) return AT_RESPONSE_CONNECT;
    if (isFinalResponseError(line)) return AT_RESPONSE_ERROR;
    if (isFinalResponseSuccess(line)) return AT_RESPONSE_OK;
    return AT_RESPONSE_OTHER;
}

int findInBuf(const char* buf, int len, const char* needle) {
    if (buf == nullptr || needle == nullptr) return 0;
    size_t n = std::strlen(needle);
    if (n == 0) return 1;
    if (len <= 0 || static_cast<size_t>(len) < n) return 0;
    for (size_t i = 0; i + n <= static_cast<size_t>(len); ++i)
        if (std::memcmp(buf + i, needle, n) == 0) return 1;
    return 0;
}

AtResponseRecord* at_response_new(void) {
    return static_cast<AtResponseRecord*>(std::calloc(1, sizeof(AtResponseRecord)));
}

void at_response_free(AtResponseRecord* p_response) {
    if (p_response == nullptr) return;
    AtResponseLine* p = p_response->p_intermediates;
    while (p != nullptr) {
        AtResponseLine* next = p->p_next;
        std::free(p->line);
        std::free(p);
        p = next;
    }
    std::free(p_response->finalResponse);
    std::free(p_response);
}

void reWriteIntermediate(AtResponseRecord* p_response, const char* line) {
    if (p_response == nullptr || line == nullptr) return;
    auto* node = static_cast<AtResponseLine*>(std::malloc(sizeof(AtResponseLine)));
    if (node == nullptr) return;
    node->line = strdup(line);
    if (node->line == nullptr) {
        std::free(node);
        return;
    }
    node->p_next = p_response->p_intermediates;
    p_response->p_intermediates = node;
}

void reverseNewIntermediates(AtResponseRecord* p_response) {
    if (p_response == nullptr) return;
    AtResponseLine* reversed = nullptr;
    AtResponseLine* p = p_response->p_intermediates;
    while (p != nullptr) {
        AtResponseLine* next = p->p_next;
        p->p_next = reversed;
        reversed = p;
        p = next;
    }
    p_response->p_intermediates = reversed;
}

int at_get_cme_error(const AtResponseRecord* p_response) {
    if (p_response == nullptr) return -1;
    if (p_response->success) return 0;
    const char* final_line = p_response->finalResponse;
    if (final_line == nullptr || !strStartsWith(final_line, "+CME ERROR:")) return -1;
    const char* digits = final_line + std::strlen("+CME ERROR:");
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(digits, &end, 10);
    if (end == digits || errno != 0) return -1;
    return static_cast<int>(value);
}

}  // extern "C"
