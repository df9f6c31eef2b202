// AT reply records, final-line predicates and the tokenizer.
//
// Plain functions over caller-owned memory: no locks, no I/O, no global state.
// The tokenizer walks a line in place (it writes NULs into it), so a line can be
// walked only once.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of the AT layer; callers test `< 0`.
enum {
    AT_ERROR_OK = 0,
    AT_ERROR_GENERIC = -1,           // write to the device or allocation failed
    AT_ERROR_COMMAND_PENDING = -2,   // another command is pending on the channel
    AT_ERROR_CHANNEL_CLOSED = -3,    // descriptor closed or reader stopped
    AT_ERROR_TIMEOUT = -4,           // no final line before the command's timeout
    AT_ERROR_INVALID_THREAD = -5,    // called on the reader thread
    AT_ERROR_INVALID_RESPONSE = -6,  // success, but the expected intermediate line is missing
};

typedef struct AtResponseLine {
    struct AtResponseLine* p_next;
    char* line;  // owned copy of one reply line, without its line end
} AtResponseLine;

typedef struct AtResponseRecord {
    int success;                      // 1: final success line (or "> "), 0: final error line
    char* finalResponse;              // owned; null until the final line arrived
    AtResponseLine* p_intermediates;  // arrival order once handed to the caller
} AtResponseRecord;

// Reply classification of getATResponseType().
enum { AT_RESPONSE_OK = 0, AT_RESPONSE_OTHER = 1, AT_RESPONSE_ERROR = 2, AT_RESPONSE_CONNECT = 3 };

int at_tok_start(char** p_cur);
int at_tok_flag_start(char** p_cur, char ch);
int at_tok_nextint(char** p_cur, int* p_out);
int at_tok_nexthexint(char** p_cur, int* p_out);
int at_tok_nextbool(char** p_cur, char* p_out);
int at_tok_nextstr(char** p_cur, char** p_out);
int at_tok_hasmore(char** p_cur);
void skipWhiteSpace(char** p_cur);
void skipNextComma(char** p_cur);

int strStartsWith(const char* line, const char* prefix);
int isFinalResponseSuccess(const char* line);
int isFinalResponseError(const char* line);
int getATResponseType(const char* line);
int findInBuf(const char* buf, int len, const char* needle);

AtResponseRecord* at_response_new(void);
void at_response_free(AtResponseRecord* p_response);
void reWriteIntermediate(AtResponseRecord* p_response, const char* line);
void reverseNewIntermediates(AtResponseRecord* p_response);
int at_get_cme_error(const AtResponseRecord* p_response);

#ifdef __cplusplus
}
#endif
