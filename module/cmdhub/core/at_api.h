// The handler API: what a command row's handler uses to read its arguments,
// print its reply and talk to the modem, and templates for the shapes of
// handler that repeat. A row is a few lines on these:
//
//     int zor_at_exec_kzippass(ATCmdContext* ctx) {
//         return zor_at_switch_property(ctx, "persist.zorpublicip.used", data_sync);
//     }
//     ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZIPPASS", zor_at_exec_kzippass);
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

#include "at_cmd_table.h"

struct ATRspRecord;

// Appends text to the reply, framed as the dispatcher asks (the framing acts
// on the first print of a command). `len` is ignored; callers pass -1. 1.
int zor_at_print(ATCmdContext* ctx, const char* text, int len);
// The same with a printf format; the text is not cut. 1.
int zor_at_printf(ATCmdContext* ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Argument i (from 0) as a number of lo..hi: the hub's lenient parser
// (zor_at_str_to_int, base 10: blanks anywhere, one sign), refusing more than
// nine digits so that no text wraps into the range. 1 and *v set, else 0 and
// *v untouched (also for a missing argument).
int zor_at_arg_int(const ATCmdContext* ctx, int i, int lo, int hi, int* v);
// Argument i (from 0) as a strict decimal of lo..hi (zor_at_str_to_dec:
// leading blanks, one sign, then digits to the end, no overflow). 1 and *v
// set, else 0 and *v untouched (also for a missing argument).
int zor_at_arg_dec(const ATCmdContext* ctx, int i, int lo, int hi, int* v);
// Argument i without its enclosing double quotes, copied into buf (size
// bytes with the NUL). 0, and buf empty, for a missing argument, a text that
// does not fit, or a quote or control character inside.
int zor_at_arg_text(const ATCmdContext* ctx, int i, char* buf, size_t size);
// True when argument i is there and is exactly text, as written.
bool zor_at_arg_is(const ATCmdContext* ctx, int i, const char* text);
// True when text may stand inside a quoted modem parameter: no double quote
// or control character that would end the quotes or the line early (the
// check of zor_at_arg_text).
bool zor_at_quotable(std::string_view text);

// "<name>: <text>", the command's fixed test reply (or any one-text reply):
// ZOR_AT_OK.
int zor_at_test_reply(ATCmdContext* ctx, const char* text);
// The same, for the test form only: every other form goes to the modem
// (ZOR_AT_NOT_HANDLED).
int zor_at_test_reply_or_forward(ATCmdContext* ctx, const char* text);
// "<name>: <v>": ZOR_AT_OK.
int zor_at_value_reply(ATCmdContext* ctx, int v);

// Sends cmd to the modem and waits for its reply; with out, the reply text is
// copied there (cut to out_len - 1 bytes, always NUL-terminated). The reply's
// result code; 1 while no router is bound or SMS text entry is open.
int zor_at_send_cp(ATCmdContext* ctx, const char* cmd, char* out, int out_len);
// The same for code without a command context: the reply's whole text in
// *reply (when given; empty when nothing was sent).
int zor_at_send_cp_text(const char* cmd, std::string* reply);
// The modem on a port (0), for code without a command context: the reply
// parsed into rsp (when given). 1 for another port, an unbound port, open SMS
// text entry or an unparsable reply; else the reply's result code.
int zor_at_send_cp_on_port(int port, const char* cmd, ATRspRecord* rsp);
// As zor_at_send_cp_on_port, but the hub's own tables answer first.
int zor_at_send_at(int port, const char* cmd, ATRspRecord* rsp);
// The modem's refusal, its reply text with the final result, as the
// command's reply, so that the host's CMEE mode rewrites it as any modem
// error: ZOR_AT_COMPLETE, or ZOR_AT_ERROR when there is no text.
int zor_at_pass_refusal(ATCmdContext* ctx, const char* reply);
// zor_at_send_cp for a command whose result is the modem's: ZOR_AT_OK, or
// the refusal passed on (zor_at_pass_refusal).
int zor_at_send_cp_or_refusal(ATCmdContext* ctx, const char* cmd);
// zor_at_send_cp with a printf format, the reply not kept.
int zor_at_send_cp_printf(ATCmdContext* ctx, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// True when the build's customer (ro.zor.customer_type, "0" when unset) is
// type, e.g. "BRAVEL".
bool zor_at_customer_is(const char* type);
// 1 for the BRAVEL customer's build (zor_at_customer_is), else 0.
int zor_build_is_bravel();

// A property's text, `fallback` when it is not set.
std::string zor_at_property_text(const char* key, const char* fallback);
// A property as the C library's atoi reads it, `fallback` when it is not set.
int zor_at_property_int(const char* key, const char* fallback);

// A 0/1 switch kept in a property: test "<name>: (0,1)", read
// "<name>: <stored number>", set exactly one strict decimal 0 or 1, stored as
// "0" or "1", then after_set (may be null). ERROR when the property cannot be
// written.
int zor_at_switch_property(ATCmdContext* ctx, const char* key, void (*after_set)());

// A 0/1 flag of a settings family, kept in the key-value store (group set)
// or a property (group null). Read: "<family>: "<name>",<value>", where value
// is the stored text, or `missing` when nothing is stored; set: one argument
// 0 or 1 (zor_at_arg_int).
struct ZorAtFlag {
    const char* family;  // "+KZSET"
    const char* group;   // key-value store group, or null for a property
    const char* key;
    const char* missing;  // read text when nothing is stored
};
int zor_at_flag_setting(ATCmdContext* ctx, const ZorAtFlag& flag);

// A family whose members are rows of their own table (+KZSET, +KZDHCPCFG):
// "AT<family>=<member>,<args>" runs the member's row with the arguments after
// its name; the listing runs every member's read form in table order.
struct ZorAtFamily {
    int table;  // ZOR_AT_KZSET
    // The member's name as the table has it and the form it asks for, from
    // the first argument; false when it names none.
    bool (*member)(const char* arg, std::string* name, int* mode);
    // Listing: the family's framing acts on every print, so that each line
    // gets its own line break in front (true), or once (false).
    bool list_frames_each;
    // A member run: the framing acts on the member's first print only (true),
    // or on every print (false).
    bool member_frames_once;
};
// Every member's read form: ZOR_AT_OK.
int zor_at_family_list(ATCmdContext* ctx, const ZorAtFamily& family);
// The member named by argument 0: its result, ZOR_AT_ERROR when the argument
// is missing or names no row.
int zor_at_family_member(ATCmdContext* ctx, const ZorAtFamily& family);
