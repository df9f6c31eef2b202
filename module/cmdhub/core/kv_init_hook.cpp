// The key-value store's start-up hook: phase "0", after the hook that starts
// the timed-callback service the delayed save needs.
#include "at_cmd_order.h"
#include "at_cmd_table.h"
#include "kv_storage.h"

namespace {
void zor_kv_init_hook(int port) {
    zor_kv_init(port);
}
}  // namespace

ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK0_KV, ZOR_AT_HOOK, "0", zor_kv_init_hook);
