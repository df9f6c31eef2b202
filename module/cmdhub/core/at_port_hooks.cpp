// Start-up hook of the host-port record.
#include "at_cmd_table.h"
#include "at_port.h"

ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK1_IDLE, ZOR_AT_HOOK, "1", zor_at_idle_init);
