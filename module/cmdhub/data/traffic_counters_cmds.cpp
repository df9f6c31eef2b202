// +KZFLOW and +KZSTATIS: the traffic counters' rows.
#include "at_api.h"
#include "traffic_counters.h"

int zor_at_exec_kzflow(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(
                ctx,
                "(0-ffffffffffffffff),(0-ffffffffffffffff),(0-ffffffffffffffff),(0-ffffffff)\r\n");
        case ZOR_AT_MODE_READ:
            zor_at_print(ctx, kzflow_read_text(ctx->name).c_str(), -1);
            return ZOR_AT_OK;
        default:
            return ZOR_AT_ERROR;
    }
}
ZOR_AT_FIXED_ROW("+KZFLOW", zor_at_exec_kzflow);

int zor_at_exec_kzstatis(ATCmdContext* ctx) {
    if (ctx->mode != ZOR_AT_MODE_READ) return ctx->mode;  // OK, ERROR, BUSY by the form's number
    zor_at_print(ctx, kzstatis_read_text(ctx->name).c_str(), -1);
    return ZOR_AT_OK;
}
ZOR_AT_FIXED_ROW("+KZSTATIS", zor_at_exec_kzstatis);
