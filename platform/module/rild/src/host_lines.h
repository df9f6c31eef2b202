// rild-host's line interface: the words of a command line, the request data the
// REQ commands describe, and the escaping of texts in event lines (README.md,
// "Line interface").
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rild_host {

// A text for an event line: \\ \" \r \n \t, other control and non-ASCII bytes \xHH.
std::string escape(const char* s, size_t n);

// The words of a line, split at blanks.
std::vector<std::string> split(const std::string& line);

// A whole number in C notation (decimal, 0x hex, 0 octal) that fits a long.
bool parse_int(const std::string& s, long& out);

// One request as a REQ, REQS, REQI, REQR or REQT line gives it. The data it
// points to lives in the record, for as long as the record.
struct RequestJob {
    int id = 0;
    void* token = nullptr;  // the host's, handed to onRequest
    std::vector<unsigned char> bytes;
    std::vector<std::string> strings;
    std::vector<bool> nulls;  // per string: a null pointer
    std::vector<char*> pointers;
    std::vector<int> ints;
    // Record: fields in order, 'i' an int, 's' a text pointer.
    std::string fields;
    enum { None, Bytes, Strings, Ints, Record, Text } kind = None;
};

// True when w[0] is one of the request commands and w[1] a request number.
bool is_request_line(const std::vector<std::string>& w);
// The request of such a line; false when an argument is malformed.
bool parse_request(const std::vector<std::string>& w, RequestJob* job);
// The data and length onRequest gets (null and 0 for none); once per record.
void request_data(RequestJob* job, void** data, size_t* len);

}  // namespace rild_host
