// +MPAD and +MPSPG.
#include <string>

#include "at_api.h"
#include "multipdn_route.h"

namespace {

int print_result(ATCmdContext* ctx, int rc, const std::string& reply) {
    if (!reply.empty()) zor_at_print(ctx, reply.c_str(), -1);
    return rc == 0 ? ZOR_AT_OK : ZOR_AT_ERROR;
}

}  // namespace

int ZOR_AT_Exec_MultPDN_AddDst(ATCmdContext* ctx) {
    std::string reply;
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            ZOR_MultPDN_Trace = 1;
            return zor_at_test_reply(
                ctx, "please input IP or Domain name. eg: 255.255.255.255 or www.example.com \r\n");
        case ZOR_AT_MODE_READ:
            return print_result(ctx, mpdn_route_list(ctx->name, true, &reply), reply);
        case ZOR_AT_MODE_SET:
            return print_result(ctx, mpad_set(ctx->name, ctx->argc, ctx->argv, &reply), reply);
        default:
            return print_result(ctx, mpad_set(ctx->name, 0, nullptr, &reply), reply);
    }
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+MPAD", ZOR_AT_Exec_MultPDN_AddDst);

int ZOR_AT_Exec_MultPDN_SpecPriGw(ATCmdContext* ctx) {
    std::string reply;
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            ZOR_MultPDN_Trace = 0;
            return zor_at_test_reply(ctx, "please input gateway. eg: 255.255.255.255\r\n");
        case ZOR_AT_MODE_READ:
            return print_result(ctx, mpdn_route_list(ctx->name, false, &reply), reply);
        case ZOR_AT_MODE_SET:
            if (ctx->argc < 1) return ZOR_AT_ERROR;
            return print_result(ctx, mpspg_set(ctx->name, ctx->argv[0], &reply), reply);
        default:
            return ZOR_AT_ERROR;
    }
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+MPSPG", ZOR_AT_Exec_MultPDN_SpecPriGw);
