#include "sms_cmds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "at_api.h"
#include "at_numbers.h"
#include "at_reply.h"
#include "at_rsp.h"
#include "common/log.h"
#include "modem_reply.h"
#include "property.h"
#include "reply_format.h"

namespace {

constexpr char kSmsIdKey[] = "persist.sms.id";
constexpr int kSegmentHex = 268;  // 134 octets behind a concatenation header

// One modem command on port 0; the result code (0 OK).
int send_port0(const char* cmd, ATRspRecord* rsp = nullptr) {
    return zor_at_send_cp_on_port(0, cmd, rsp);
}

int zor_at_sms_send_pdu_mode() {
    return send_port0("AT+CMGF=0\r\n");
}

struct SmsTestRow {
    const char* name;
    const char* ranges;
    bool needs_ready;
};

const SmsTestRow kTestRows[] = {
    {"+CMGF", "(0,1)", true},
    {"+CSDH", "(0,1)", true},
    {"+CGSMS", "(0-3)", true},
    {"+SMMFULL", "(0,1)", false},
    {"+CSMS", "(0,1)", false},
    {"+CNMI", "(0-2),(0-3),(0-3),(0-2),(0-1)", true},
    {"+CPMS", "(\"ME\",\"SM\"),(\"ME\",\"SM\"),(\"ME\",\"SM\")", true},
};

const SmsTestRow* test_row(const char* name) {
    for (const auto& row : kTestRows)
        if (name && std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

bool is_hex(const char* s) {
    for (; *s; s++)
        if (!std::strchr("0123456789abcdefABCDEF", *s)) return false;
    return true;
}

// The UCS-2 unit of four hex digits is a high surrogate (D800-DBFF).
bool high_surrogate_at(const char* unit) {
    char digits[5] = {unit[0], unit[1], unit[2], unit[3], '\0'};
    unsigned long u = std::strtoul(digits, nullptr, 16);
    return u >= 0xD800 && u <= 0xDBFF;
}

// The segments of a text as {offset, hex digits}: the whole text when it fits
// one message, else at most 268 digits each, and a segment that would end on
// the first unit of a surrogate pair ends one unit earlier, so that a
// receiver that decodes each segment alone shows every character whole.
std::vector<std::pair<int, int>> sms_segments(const char* text, int length) {
    std::vector<std::pair<int, int>> out;
    if (sms_fragments_compute(length, ZOR_SMS_ALPHABET_UCS2) <= 1) {
        out.emplace_back(0, length);
        return out;
    }
    for (int pos = 0; pos < length;) {
        int n = length - pos < kSegmentHex ? length - pos : kSegmentHex;
        if (pos + n < length && n > 4 && high_surrogate_at(text + pos + n - 4)) n -= 4;
        out.emplace_back(pos, n);
        pos += n;
    }
    return out;
}

}  // namespace

int zor_at_sms_ready() {
    ModemReply rsp;
    int ready = 0;
    if (send_port0("AT+SMSREADY?\r\n", rsp.record()) == 0) {
        const char* field = rsp.field(0, 0);
        int v = 0;
        if (field && zor_at_str_to_int(field, &v, 10)) ready = v;
    }
    return ready;
}

// The test forms, and the other forms of the rows that only pass through.
int zor_at_exec_sms_test(ATCmdContext* ctx) {
    const SmsTestRow* row = test_row(ctx->name);
    if (!row || ctx->mode != ZOR_AT_MODE_TEST) return ZOR_AT_NOT_HANDLED;
    if (row->needs_ready && !zor_at_sms_ready()) return ZOR_AT_ERROR;
    return zor_at_test_reply(ctx, row->ranges);
}

// +CSDH is the host's: the hub keeps it and shapes the headers the host gets
// (zor_at_message_headers_for_host), while its own channel stays at 1.
int zor_at_exec_csdh(ATCmdContext* ctx) {
    int show = 0;
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_exec_sms_test(ctx);
        case ZOR_AT_MODE_READ:
            return zor_at_value_reply(ctx, zor_at_csdh_get());
        case ZOR_AT_MODE_EXEC:
            break;
        case ZOR_AT_MODE_SET:
            // a value the hub does not keep is the modem's to refuse
            if (ctx->argc != 1 || !zor_at_arg_dec(ctx, 0, 0, 1, &show)) return ZOR_AT_NOT_HANDLED;
            break;
        default:
            return ZOR_AT_ERROR;
    }
    int r = zor_at_send_cp_or_refusal(ctx, "AT+CSDH=1\r\n");
    if (r == ZOR_AT_OK) zor_at_csdh_set(show);
    return r;
}

int zor_at_exec_cnmi(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_exec_sms_test(ctx);
        case ZOR_AT_MODE_EXEC:
            return ZOR_AT_ERROR;
        case ZOR_AT_MODE_SET: {
            int mode = 0;
            if (ctx->argc < 1 || !zor_at_str_to_int(ctx->argv[0], &mode, 10) || mode > 2)
                return ZOR_AT_ERROR;
            return ZOR_AT_NOT_HANDLED;
        }
        default:
            return ZOR_AT_NOT_HANDLED;
    }
}

int zor_at_exec_cscb(ATCmdContext* ctx) {
    if (ctx->mode != ZOR_AT_MODE_READ) return ZOR_AT_NOT_HANDLED;
    return zor_at_forward_and_reformat(ctx, ":", nullptr);
}

int zor_get_long_message_identify_value() {
    char value[PROPERTY_VALUE_MAX] = "";
    property_get(kSmsIdKey, value, "no_value");
    if (std::strcmp(value, "no_value") == 0) return 1;
    return static_cast<int>(static_cast<unsigned>(std::atoi(value)) % 256u);
}

void zor_set_long_message_identify_value(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    if (property_set(kSmsIdKey, text) != 0) LOG_E("sms: storing %s failed", kSmsIdKey);
}

int zor_send_pdu_data(const char* text, const char* number, int length) {
    const std::vector<std::pair<int, int>> parts = sms_segments(text, length);
    if (parts.size() > 255) return 0;
    const uint8_t segments = static_cast<uint8_t>(parts.size());
    int reference = segments > 1 ? zor_get_long_message_identify_value() : 0;
    int all_sent = 1;
    for (int seq = 1; seq <= segments; seq++) {
        const int offset = parts[seq - 1].first;
        const int part = parts[seq - 1].second;
        zor_sms_concat concat{segments, static_cast<uint8_t>(seq), 1,
                              static_cast<uint8_t>(reference)};
        zor_sms_submit_pdu pdu;
        if (!zor_sms_submit_pdu_build(number, text + offset, part, &pdu,
                                      segments > 1 ? &concat : nullptr)) {
            all_sent = 0;
            continue;
        }
        char cmd[32];
        std::snprintf(cmd, sizeof cmd, "AT+CMGS=%d\r\n", pdu.tpdu_length);
        if (send_port0(cmd) != ZOR_AT_PROMPT) {
            LOG_E("sms: segment %d of %d got no prompt", seq, segments);
            all_sent = 0;
            continue;
        }
        char body[sizeof pdu.pdu + 1];
        std::snprintf(body, sizeof body, "%s\x1a", pdu.pdu);
        if (send_port0(body) != 0) {
            LOG_E("sms: segment %d of %d refused", seq, segments);
            all_sent = 0;
        }
    }
    zor_set_long_message_identify_value(reference >= 255 ? 1 : reference + 1);
    return all_sent;
}

int zor_at_sms_parse(ATCmdContext* ctx) {
    if (ctx->mode != ZOR_AT_MODE_SET || ctx->argc != 2) return ZOR_AT_ERROR;
    const char* text = ctx->argv[0];
    const char* number = ctx->argv[1];
    size_t length = std::strlen(text);
    // checked before anything reaches the modem or the stored reference
    if (length == 0 || length % 4 || !is_hex(text)) return ZOR_AT_ERROR;
    const char* digits = number[0] == '+' ? number + 1 : number;
    if (!*digits || std::strlen(digits) > static_cast<size_t>(ZOR_SMS_NUMBER_MAX))
        return ZOR_AT_ERROR;
    // a message longer than 255 segments cannot be numbered
    if (length > 255u * kSegmentHex || sms_segments(text, static_cast<int>(length)).size() > 255)
        return ZOR_AT_ERROR;
    if (zor_at_sms_send_pdu_mode() != 0) return ZOR_AT_ERROR;
    return zor_send_pdu_data(text, number, static_cast<int>(length)) ? ZOR_AT_OK : ZOR_AT_ERROR;
}

int tarvo_sms_GetPDU(ATCmdContext* ctx, int index, zor_sms_deliver_info* info) {
    char cmd[32];
    std::snprintf(cmd, sizeof cmd, "AT+CMGR=%d\r\n", index);
    // PDU mode first: a host that set text mode would get a record with no
    // sender or time stamp
    if (zor_at_sms_send_pdu_mode() != 0) {
        LOG_E("[tarvo_sms_GetPDU] set CMGF=0 failed");
        return 0;
    }
    ModemReply rsp;
    if (send_port0(cmd, rsp.record()) != 0) {
        LOG_E("[tarvo_sms_GetPDU] PDU mode CMGR failed");
        return 0;
    }
    const char* pdu = rsp.field(1, 0);
    if (!pdu) {
        LOG_E("[tarvo_sms_GetPDU] PDU mode CMGR  paramter error");
        return 0;
    }
    if (!sms_decode(pdu, info)) LOG_E("[tarvo_sms_GetPDU] PDU not decoded");

    if (send_port0("AT+CMGF=1\r\n") != 0) {
        LOG_E("[tarvo_sms_GetPDU] set CMGF=1 failed");
        return 0;
    }
    // The channel's headers carry the text's <length> (+CSDH=1, whatever the
    // host set): the text may hold line ends of its own.
    char reply[1024];
    const bool read = zor_at_send_cp(ctx, cmd, reply, sizeof reply) == 0;
    if (!read) {
        LOG_E("[tarvo_sms_GetPDU] TEXT mode CMGR failed");
        if (zor_at_sms_send_pdu_mode() != 0) LOG_E("[tarvo_sms_GetPDU] set CMGF=0 failed");
        return 0;
    }
    char body[sizeof info->text], sender[41], ts[25];
    zor_sms_text_body_extract(reply, body, sizeof body, sender, sizeof sender, ts, sizeof ts);
    LOG_D("[tarvo_sms_GetPDU] text mode sender %s time %s", sender, ts);
    // The text is the last field of the +RECVPDU line: its line ends are blanks.
    for (char* c = body; *c; ++c)
        if (*c == '\r' || *c == '\n') *c = ' ';
    size_t n = std::strlen(body);
    if (info->header) {
        if (n > 268) n = 268;
        size_t head = strnlen(info->text, 12);
        std::memcpy(info->text + head, body, n);
        info->text[head + n] = '\0';
        info->length = static_cast<uint16_t>(head + n);
    } else {
        if (n > 280) n = 280;
        std::memcpy(info->text, body, n);
        info->text[n] = '\0';
        info->length = static_cast<uint16_t>(n);
    }
    if (zor_at_sms_send_pdu_mode() != 0) LOG_E("[tarvo_sms_GetPDU] set CMGF=0 failed");
    std::snprintf(cmd, sizeof cmd, "AT+CMGD=%d\r\n", index);
    if (send_port0(cmd) != 0) LOG_E("[tarvo_sms_GetPDU] CMGD=%d failed", index);
    return 1;
}

int zor_at_sms_recvPDU(ATCmdContext* ctx) {
    if (ctx->mode != ZOR_AT_MODE_SET || ctx->argc != 1) return ZOR_AT_ERROR;
    int index = 0;
    // a text that is not a number would read and delete message 0
    if (!zor_at_str_to_int_bounded(ctx->argv[0], &index) || index < 0) return ZOR_AT_ERROR;
    zor_sms_deliver_info info;
    std::memset(&info, 0, sizeof info);
    if (!tarvo_sms_GetPDU(ctx, index, &info)) return ZOR_AT_ERROR;
    zor_at_printf(ctx, "+RECVPDU: %s,%s,%d,%d,%s\r\n", info.time_stamp, info.sender, info.coding,
                  info.header, info.text);
    return ZOR_AT_OK;
}

ZOR_AT_FIXED_ROW("+CMGF", zor_at_exec_sms_test);
ZOR_AT_FIXED_ROW("+CSDH", zor_at_exec_csdh);
ZOR_AT_FIXED_ROW("+CGSMS", zor_at_exec_sms_test);
ZOR_AT_FIXED_ROW("+SMMFULL", zor_at_exec_sms_test);
ZOR_AT_FIXED_ROW("+CSMS", zor_at_exec_sms_test);
ZOR_AT_FIXED_ROW("+CNMI", zor_at_exec_cnmi);
ZOR_AT_FIXED_ROW("+CPMS", zor_at_exec_sms_test);
ZOR_AT_FIXED_ROW("+CSCB", zor_at_exec_cscb);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+SENDPDU", zor_at_sms_parse);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+RECVPDU", zor_at_sms_recvPDU);
