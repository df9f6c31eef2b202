// The router's fixed capability report, the two maintenance switches of the
// BRAVEL build (memory release, debug bridge) and the parameter check in
// front of the modem's maximum-RF-power test.
#include <cstring>
#include <fstream>

#include "at_api.h"
#include "common/device_path.h"
#include "common/log.h"
#include "common/runner.h"
#include "property.h"
#include "zor_nwmode_cmds.h"

namespace {

constexpr unsigned kAfterKillMs = 200;
constexpr unsigned kAfterDropMs = 100;
constexpr unsigned kAfterSyncMs = 100;

}  // namespace

int zor_at_exec_getcapability(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_OK;
    if (ctx->mode != ZOR_AT_MODE_READ) return ZOR_AT_ERROR;
    zor_at_printf(ctx,
                  "+GETCAPABILITY: LTE-FDD:%s\r\n+GETCAPABILITY: LTE-TDD:%s\r\n+GETCAPABILITY: "
                  "WCDMA:%s\r\n%s\r\n%s\r\n",
                  "B1,B3,B5,B7,B8,B20,B28", "B38,B40,B41", "B1,B3,B5,B8",
                  "+GETCAPABILITY: LTE-CATEGORY:CAT6", "+GETCAPABILITY: LTE-CA:1");
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+GETCAPABILITY", zor_at_exec_getcapability);

int zor_at_exec_kzmemdrop(ATCmdContext*) {
    if (!zor_at_customer_is("BRAVEL")) return ZOR_AT_ERROR;
    common::RunOptions quiet;
    quiet.quiet = true;
    common::run_program({"killall", "-9", "thermald"}, quiet);
    zor_nwmode_sleep_ms(kAfterKillMs);
    std::ofstream drop(device_path("/proc/sys/vm/drop_caches"));
    drop << "3\n";
    drop.close();
    if (drop.fail()) {
        LOG_E("+KZMEMDROP: cannot write /proc/sys/vm/drop_caches");
        return ZOR_AT_ERROR;
    }
    zor_nwmode_sleep_ms(kAfterDropMs);
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZMEMDROP", zor_at_exec_kzmemdrop);

int zor_at_exec_kzadben(ATCmdContext* ctx) {
    if (!zor_at_customer_is("BRAVEL")) return ZOR_AT_ERROR;
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(0,1)");
    if (ctx->mode == ZOR_AT_MODE_READ) {
        char v[PROP_VALUE_MAX];
        property_get("persist.sys.adb", v, "0");
        zor_at_printf(ctx, "%s: %d", ctx->name, std::strcmp(v, "1") == 0 ? 1 : 0);
        return ZOR_AT_OK;
    }
    int on = 0;
    if (ctx->mode != ZOR_AT_MODE_SET || ctx->argc != 1 || !zor_at_arg_int(ctx, 0, 0, 1, &on))
        return ZOR_AT_ERROR;
    if (property_set("persist.sys.adb", on ? "1" : "0") != 0) return ZOR_AT_ERROR;
    common::RunOptions quiet;
    quiet.quiet = true;
    common::run_program({"sync"}, quiet);
    zor_nwmode_sleep_ms(kAfterSyncMs);
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZADBEN", zor_at_exec_kzadben);

int zor_at_exec_spmaxrf(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_READ || ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_NOT_HANDLED;
    int level = 0;
    if (ctx->mode == ZOR_AT_MODE_SET && ctx->argc >= 2 && zor_at_arg_int(ctx, 1, 0, 3, &level))
        return ZOR_AT_NOT_HANDLED;
    return ZOR_AT_ERROR;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+SPMAXRF", zor_at_exec_spmaxrf);
