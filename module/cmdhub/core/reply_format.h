// Reply rewriting for commands the hub passes through to the modem: one blank
// after every colon, and the 1023-character cut that still ends in the final
// result line.
#pragma once

#include <cstddef>
#include <string>

// The longest reply the pass-through hands on (its buffer holds 1024 bytes).
constexpr size_t ZOR_REPLY_MAX = 1023;

// Puts a blank after every ':' not already followed by one, in place; text is
// a NUL-terminated buffer of at least ZOR_REPLY_MAX + 1 bytes, and the result
// is cut to ZOR_REPLY_MAX characters.
void zor_reply_colon_space(char* text);

// The whole text with the same rule, not cut.
std::string zor_reply_colon_spaced(const std::string& text);

struct ATCmdContext;

// The pass-through: sends the command line to the modem and answers with its
// whole reply, a blank after every colon (flags ":"), result
// ZOR_AT_COMPLETE; a test form with a fixed reply is answered by the hub
// (ZOR_AT_OK); ZOR_AT_NOT_HANDLED when the flags ask for nothing.
int zor_at_forward_and_reformat(ATCmdContext* ctx, const char* flags, const char* test_reply);

// The reply cut to max_len characters: when it is longer, whole lines are
// dropped from its end, before the final result line, until the final result
// line fits behind them; the host must always see how the command ended.
std::string zor_reply_fit(const std::string& reply, size_t max_len = ZOR_REPLY_MAX);

// zor_at_send_cp for a row that passes the modem's reply on from a buffer of
// its own: the whole reply comes in and is cut to size - 1 characters by
// zor_reply_fit, so that its final result line is always there. The reply's
// result code.
int zor_at_send_cp_fit(ATCmdContext* ctx, const char* cmd, char* out, size_t size);
