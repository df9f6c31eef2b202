// A test-only command: AT+TPDPRETRY runs the start-up retry replay now.
#include "at_api.h"
#include "kzset.h"

namespace {
int exec_tpdpretry(ATCmdContext*) {
    pdp_retry_init(0);
    return ZOR_AT_OK;
}
}  // namespace

ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+TPDPRETRY", exec_tpdpretry);
