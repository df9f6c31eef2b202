// A test-only command: AT+TPDPRETRY runs the start-up retry replay now.
#include "at_cmd_table.h"
#include "kzset.h"

namespace {
int exec_tpdpretry(ATCmdContext*) {
    pdp_retry_init(0);
    return 0;
}
}  // namespace

ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+TPDPRETRY", exec_tpdpretry);
