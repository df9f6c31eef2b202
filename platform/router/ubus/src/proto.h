// Framing between ubusd and its clients (our own, not the real broker's).
//
// A frame is one blob attribute: its id is the message type, its payload the
// blobmsg fields below. The attribute header carries the frame length.
#pragma once

#include <libubox/blobmsg.h>
#include <libubus.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ubusproto {

// Message types beyond the public ubus_msg_type values.
enum : int {
    MSG_EVENT_REGISTER = 100,
    MSG_EVENT = 101,
};

enum Field {
    F_SEQ,     // u32: request number (client's, or the broker's routing number)
    F_STATUS,  // u32
    F_OBJID,   // u32
    F_PATH,    // string: object path, lookup pattern or event pattern
    F_METHOD,  // string
    F_DATA,    // table: call arguments, reply or event data
    F_SIG,     // table: method name -> table of argument name -> blobmsg type
    F_TYPE,    // string: event type
    F_PEER,    // u32: client id of the caller
    F_COUNT
};

extern const blobmsg_policy kPolicy[F_COUNT];

// Smallest and largest frame accepted.
constexpr size_t kMinFrame = sizeof(blob_attr);
constexpr size_t kMaxFrame = UBUS_MAX_MSGLEN + 4096;

// Length of the frame that starts at data, 0 when fewer than 4 bytes are
// there, SIZE_MAX when the header is out of bounds.
size_t frame_length(const char* data, size_t len);

// Parses a whole frame's fields; false when malformed.
bool parse_frame(const blob_attr* frame, blob_attr* tb[F_COUNT]);

// Turns a "data" table back into the plain container handlers get: a blob
// attribute with id 0 whose payload is the table's members.
std::vector<char> plain_container(const blob_attr* table);

// Adds a plain container (or nothing when msg is null) as the table "data".
void add_data(blob_buf* b, const blob_attr* msg);

bool pattern_matches(const std::string& pattern, const std::string& name);

}  // namespace ubusproto
