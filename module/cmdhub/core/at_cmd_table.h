// The hub's command tables: one row format for commands, URC handlers,
// start-up hooks and sub-settings; the fixed table (searched first) and the
// section table whose rows the handler modules declare beside their handlers.
//
// A row is declared in the handler's own file:
//     ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+ZORATLIST", zor_at_exec_zoratlist);
//     ZOR_AT_FIXED_ROW("+CURCMODE", zor_at_exec_curcmode);
// Rows land in the linker section "zor_at_rows"; the table is built from it
// once, sorted by the order key and, for equal keys, by the source: the files
// in link order, the rows of a file as they stand in it (the compiler places
// a file's rows in the section in an order of its own, which differs between
// build types).
// Where the order matters (hooks of one phase, URC rows of one name) the
// row takes its key from at_cmd_order.h, so the build fixes it whatever the
// link order. A library that declares rows is linked whole (cmdhub_link_rows
// in module/cmdhub/CMakeLists.txt), else the linker would drop row-only
// objects.
#pragma once

#include <cstdint>

#include "at_cmd_order.h"
#include "at_parser.h"

class ATRequest;
class ATResponse;
struct ATCmdContext;

// A URC line's fields for a URC handler.
struct ATUrcParams {
    int code;     // final-result code of the line, 64 for an information line
    int argc;     // field count
    char** argv;  // fields, at most 20, quotes kept
};

typedef int (*ATCmdHandler)(ATCmdContext* ctx);
typedef void (*ATHookHandler)(int port);
typedef int (*ATUrcHandler)(const char* line, ATUrcParams* params, int port);

enum ATCmdEntryType {
    ZOR_AT_MARKER = -1,
    ZOR_AT_CMD = 0,
    ZOR_AT_HOOK = 3,
    ZOR_AT_KZSET = 6,
    ZOR_AT_URC = 7,
    ZOR_AT_DHCPCFG = 8,
};

typedef int (*ATHookIntHandler)(int port);  // a hook whose result the runner ignores

// The handler of a row. Which form it has follows from how the row was
// declared; the type says how the hub uses it (commands and sub-settings:
// cmd, hooks: hook or hook_int, URC rows: urc).
struct ATCmdHandlerRef {
    enum Kind : unsigned char { kNone, kCmd, kHook, kHookInt, kUrc };
    Kind kind;
    union {
        const void* none;
        ATCmdHandler cmd;
        ATHookHandler hook;
        ATHookIntHandler hook_int;
        ATUrcHandler urc;
    };
    constexpr ATCmdHandlerRef() : kind(kNone), none(nullptr) {}
    constexpr ATCmdHandlerRef(decltype(nullptr)) : kind(kNone), none(nullptr) {}
    constexpr ATCmdHandlerRef(ATCmdHandler h) : kind(h ? kCmd : kNone), cmd(h) {}
    constexpr ATCmdHandlerRef(ATHookHandler h) : kind(h ? kHook : kNone), hook(h) {}
    constexpr ATCmdHandlerRef(ATHookIntHandler h) : kind(h ? kHookInt : kNone), hook_int(h) {}
    constexpr ATCmdHandlerRef(ATUrcHandler h) : kind(h ? kUrc : kNone), urc(h) {}
    bool is_set() const { return kind != kNone; }
    ATCmdHandler command() const { return kind == kCmd ? cmd : nullptr; }
    ATUrcHandler urc_handler() const { return kind == kUrc ? urc : nullptr; }
    // Runs a start-up hook of either form.
    void run_hook(int port) const {
        if (kind == kHook)
            hook(port);
        else if (kind == kHookInt)
            hook_int(port);
    }
};

struct ATCmdEntry {
    int type;           // ATCmdEntryType
    const char* name;   // without "AT", upper case; the phase for hooks
    unsigned name_len;  // strlen(name) + 1
    ATCmdHandlerRef handler;
};

// What a row declaration places in the section.
struct ATCmdRowDecl {
    int table;         // 0 fixed, 1 section
    int order;         // ZorAtRowOrder
    const char* file;  // the declaring source file
    int place;         // rises with each row down the file
    ATCmdEntry entry;
};

#define ZOR_AT_ROW_CAT2(a, b) a##b
#define ZOR_AT_ROW_CAT(a, b) ZOR_AT_ROW_CAT2(a, b)
#define ZOR_AT_ROW_DECL_AT(place, table, order, type, name, handler)              \
    static const ATCmdRowDecl ZOR_AT_ROW_CAT(zor_at_row_, place)                  \
        __attribute__((used, section("zor_at_rows"), aligned(sizeof(void*)))) = { \
            table, order, __FILE__, place, {type, name, sizeof(name), ATCmdHandlerRef(handler)}}
#define ZOR_AT_ROW_DECL(table, order, type, name, handler) \
    ZOR_AT_ROW_DECL_AT(__COUNTER__, table, order, type, name, handler)
#define ZOR_AT_SECTION_ROW(order, type, name, handler) \
    ZOR_AT_ROW_DECL(1, order, type, name, handler)
#define ZOR_AT_FIXED_ROW(name, handler) \
    ZOR_AT_ROW_DECL(0, ZOR_AT_ORDER_ANY, ZOR_AT_CMD, name, handler)

// What a command handler returns: the values of the modem library's
// ATC_RSP_COMMON_TYPE_E that a handler may give.
constexpr int ZOR_AT_OK = 0;
constexpr int ZOR_AT_ERROR = 1;         // also ends the line
constexpr int ZOR_AT_CONNECT = 5;       // "CONNECT", a modem's result: the data call is up
constexpr int ZOR_AT_NO_ANSWER = 6;     // "NO ANSWER"
constexpr int ZOR_AT_CMS_ERROR = 7;     // "+CMS ERROR: <n>"
constexpr int ZOR_AT_CME_ERROR = 8;     // "+CME ERROR: <n>"
constexpr int ZOR_AT_PROMPT = 11;       // "> ", opens SMS text entry
constexpr int ZOR_AT_NOT_HANDLED = 31;  // not ours after all: the whole line goes to the modem
constexpr int ZOR_AT_COMPLETE = 32;     // the handler printed the whole reply, final line included

// The record a command handler gets, for one call.
struct ATCmdContext {
    const char* name;
    int argc;
    int mode;         // ZOR_AT_MODE_EXEC, _SET "=", _READ "?", _TEST "=?" (at_parser.h)
    uint8_t framing;  // 1: "\r\n" before the first print; 2: drop its leading "\r\n"
    char** argv;
    const char* line;  // the current command's own text, "AT" in front
    ATRequest* request;
    ATResponse* response;
    ATCmdContext* self;
};

struct ATCmdIter {
    const ATCmdEntry* cur;
    const ATCmdEntry* end;  // the "ZOREND" row
    int type;
};

// The tables: first row and number of rows. The section table starts with
// the "ZORSTART" row and ends with the "ZOREND" row.
const ATCmdEntry* zor_at_fixed_cmd_table(int* rows);
const ATCmdEntry* zor_at_section_cmd_table(int* rows);
// Order key of a section row (tests pin the order with it); -1 for markers.
int zor_at_section_row_order(const ATCmdEntry* row);

int zor_at_section_load();
const ATCmdEntry* zor_at_cmd_table_lookup(const ATCmdEntry* first, const ATCmdEntry* end,
                                          const char* name, int prefix);
const ATCmdEntry* zor_at_fixed_lookup(const char* name, int prefix);
const ATCmdEntry* zor_at_section_lookup(const char* name, int prefix);
const ATCmdEntry* zor_at_cmd_find(const char* name, int prefix);

int zor_at_iter_init(ATCmdIter* it, int type);
const ATCmdEntry* zor_at_iter_next(ATCmdIter* it);
const ATCmdEntry* zor_at_iter_find(const char* name, ATCmdIter* it);

// Once per process.
void zor_at_run_init_hooks();

int zor_at_exec_zoratlist(ATCmdContext* ctx);
