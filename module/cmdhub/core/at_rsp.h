// Modem replies parsed into lines and fields.
//
// A handler clears its record once (zor_at_rsp_clear), may refill it with any
// number of sends, reads it with the accessors and frees it before it goes out of
// scope. Validity is tied to the record's address: never copy or move a record.
#pragma once

#include "at_parser.h"

struct ATRspLine {
    int code;  // final-result code, or ZOR_AT_LINE_INFO
    int field_count;
    const char* name;  // upper-cased, possibly empty
    ATRspLine* next;
    char** fields;  // field_count texts, stored right behind the line record
};

// Room for the first line records; 64 bytes on the 32-bit module.
constexpr size_t ZOR_AT_RSP_LINE_POOL_SIZE = 16 * sizeof(void*);
static_assert(sizeof(void*) != 4 || ZOR_AT_RSP_LINE_POOL_SIZE == 64,
              "64-byte line pool on 32-bit targets");

struct ATRspRecord {
    ATRspRecord* self;  // the record's own address while it is valid
    int line_count;
    ATParser parser;
    ATRspLine* first;
    alignas(void*) unsigned char line_pool[ZOR_AT_RSP_LINE_POOL_SIZE];
    size_t pool_used;
};

int zor_at_rsp_clear(ATRspRecord* rsp);
int zor_at_rsp_parse(ATRspRecord* rsp, bool skip_first_line, const char* text);
void zor_at_rsp_free(ATRspRecord* rsp);
ATRspLine* zor_at_rsp_line_get(ATRspRecord* rsp, int n);
const char* zor_at_rsp_field_get(ATRspRecord* rsp, int line, int field);
