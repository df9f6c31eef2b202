// QoS and traffic-flow-template commands: served by the modem, answered by the
// hub so that the reply gets one blank after every colon.
#include "qos_cmds.h"

#include <cstring>
#include <string>

#include "at_api.h"
#include "reply_format.h"

namespace {

struct zor_qos_cmd {
    const char* name;
    const char* flags;
    const char* test_reply;
};

const zor_qos_cmd zor_qos_cmd_table[] = {
    {"+CGEQMIN", ":", nullptr},
    {"+CGQREQ", ":", nullptr},
    {"+CGEQREQ", ":", nullptr},
    {"+CGTFTRDP", ":", nullptr},
    {"+CGTFT", ":",
     "\"IP\",(1-16),(0-255),(0.0.0.0.0.0.0.0-0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0"
     ".0.0.0.0.0.0.0),(0-255),(0.0-65535.65535),(0.0-65535.65535),(00000000-FFFFFFFF),(0.0-255"
     ".255),(00000-FFFFF),(0-3)"},
};

const zor_qos_cmd* zor_qos_cmd_lookup(const char* name) {
    if (!name) return nullptr;
    for (const auto& row : zor_qos_cmd_table)
        if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

}  // namespace

int zor_at_exec_qos(ATCmdContext* ctx) {
    const zor_qos_cmd* row = zor_qos_cmd_lookup(ctx->name);
    if (!row) return ZOR_AT_NOT_HANDLED;
    return zor_at_forward_and_reformat(ctx, row->flags, row->test_reply);
}

ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CGEQMIN", zor_at_exec_qos);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CGQREQ", zor_at_exec_qos);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CGEQREQ", zor_at_exec_qos);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CGTFTRDP", zor_at_exec_qos);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CGTFT", zor_at_exec_qos);
