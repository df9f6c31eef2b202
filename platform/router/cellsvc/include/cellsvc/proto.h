// What libcellsvc and the mobile service (cellsvcd) speak over the service's local
// socket, and the AT reply rules both sides share.
//
// A frame is a 4-byte big-endian length and that many bytes of text: a header line
// "<seq> <op> <args...>" and, after its '\n', a body. Requests and their answers:
//   <seq> AT <timeout_ms>\n<command line>        -> <seq> AT <status>\n<reply text>
//   <seq> URC <last|take|clear> <prefix>          -> <seq> URC <0|1>\n<URC text>
//   <seq> GET <store>\n<key>\n...                 -> <seq> GET ok\n<key>=<value>\n...
//   <seq> SET <store>\n<key>=<value>\n...         -> <seq> SET <ok|error>
//   <seq> JOB <start|get|cancel> <name> <timeout_ms>\n<command line>
//                                                 -> <seq> JOB <state> <age_s>\n<reply text>
//   <seq> EXIT                                    -> <seq> EXIT ok, then the service ends
// A connection the service has no room for gets the one frame "0 BUSY" and is closed.
// An answer carries the sequence number of its request, so a client that gave up on
// one request never takes its late answer for the next one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cellsvc {

// Device path of the service's socket.
constexpr const char* kServiceSocket = "/var/run/cellsvc.sock";
// Device path of the service's settings (key=value lines; "port" names the serial port).
constexpr const char* kServiceConfig = "/etc/cellsvc/cellsvcd.conf";
// Folder of the router-side state files (one file per store).
constexpr const char* kStateDir = "/etc/cellsvc/state";

constexpr size_t kMaxFrame = 256 * 1024;
// The op of the frame that turns a connection away: every client slot is taken.
constexpr const char* kBusyOp = "BUSY";
// The longest command line the service puts on the port, its line end not
// counted: it must hold the longest a client sends, AT+SENDPDU= with an SMS of
// 2047 characters (8,188 hex digits), a comma and a number of 31 (8,231 bytes).
constexpr size_t kMaxCommandLine = 8256;
// The longest wait a client may ask of one AT transaction or job, in milliseconds.
constexpr int kMaxAtTimeoutMs = 600000;
// The longest SMS text, in UCS2 characters.
constexpr size_t kMaxSmsChars = 2047;
static_assert(sizeof "AT+SENDPDU=" - 1 + 4 * kMaxSmsChars + 1 + 31 <= kMaxCommandLine,
              "the longest SMS line must fit");

// Result of one AT transaction.
enum class AtStatus { Ok, Error, Prompt, Timeout, Down };
const char* at_status_name(AtStatus s);
bool at_status_from_name(std::string_view name, AtStatus& out);

// How a reply line ends a transaction: not at all, with success, with an error, or
// with the "> " text prompt.
enum class FinalKind { None, Ok, Error, Prompt };
FinalKind classify_final(std::string_view line);

// The stores of router-side state; nothing else names a file.
bool valid_store(std::string_view name);
// Keys and job names: letters, digits, '.', '_' and '-', 1 to 63 characters.
bool valid_key(std::string_view key);

// Values travel one per line: '\\', '\n' and '\r' are escaped.
std::string escape_value(std::string_view v);
std::string unescape_value(std::string_view v);

std::string encode_frame(std::string_view payload);
// Takes one whole frame off the front of buf; false while it is incomplete. A frame
// that is too long sets bad and leaves buf as it was.
bool take_frame(std::string& buf, std::string& payload, bool& bad);

struct Message {
    uint32_t seq = 0;
    std::string op;
    std::vector<std::string> args;
    std::string body;
};
bool parse_message(std::string_view payload, Message& out);
std::string format_message(const Message& m);

// key=value lines to a map and back (values escaped); lines that do not parse are skipped.
std::map<std::string, std::string> parse_pairs(std::string_view body);
std::string format_pairs(const std::map<std::string, std::string>& kv);

}  // namespace cellsvc
