// What an AT plug-in library in /usr/lib/atlib sees of the hub.
#pragma once

class ATRequest;
class ATResponse;

#define MINIAP_NAME_LEN 32
#define MINIAP_MAX_ENTRIES 32

// Writes its reply text and final result into the response; the return
// value is not used.
typedef int (*MiniAPHandler)(ATRequest* req, ATResponse* rsp, int* index);

struct MiniAPEntry {
    char name[MINIAP_NAME_LEN];  // NUL-terminated, or all 32 bytes
    MiniAPHandler handler;
};

// Exported by the plug-in: fills entries from the first on and stores their number.
extern "C" typedef int (*MiniAPRegisterFn)(MiniAPEntry* table, int* count);
#define MINIAP_REGISTER_SYMBOL "register_this_lib_ext"
