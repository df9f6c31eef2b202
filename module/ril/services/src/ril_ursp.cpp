// The glue around the UE route-selection policy manager: the AT+CSUEPOLISY
// senders, the policy report callback and the route evaluation of request 4051.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/file_replace.h"
#include "common/log.h"
#include "data_internal.h"
#include "kestrel/ril_conv.h"
#include "kestrel/ril_misc.h"
#include "kestrel/ril_upm.h"

namespace kestrel {
namespace {

constexpr int kEvaluateMore = 5;
// The evaluator's own loop ends long before this; a bound keeps a faulty one
// from holding a request thread for good.
constexpr int kEvaluateRounds = 256;
constexpr size_t kDnnMax = 103;
constexpr size_t kPackedMax = 2176;

struct UrspAnswer {
    int result;
    int textOutput;
    unsigned char route[24];
};
static_assert(sizeof(UrspAnswer) == 32, "the URSP evaluation answers 32 bytes");

// An absent text (null or "") leaves present false; a text that is not an even
// count of hex digits or is longer than the field fails.
bool hex_field(const char* text, unsigned char* out, size_t size, bool& present) {
    present = false;
    if (text == nullptr || *text == '\0') return true;
    size_t n = std::strlen(text);
    if (n % 2 != 0 || n / 2 > size) return false;
    for (size_t i = 0; i < n; ++i)
        if (hexCharToInt(text[i]) < 0) return false;
    // checked above: the converter trusts its input
    hexStringToBytes(text, out);
    present = true;
    return true;
}

// A number written as hexadecimal of the field's width and converted back to bytes.
bool number_field(int v, unsigned char* out, size_t size) {
    if (v < 0 || (size < 4 && v >= (1 << (8 * size)))) return false;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%0*X", static_cast<int>(2 * size), static_cast<unsigned>(v));
    bool present = false;
    return hex_field(hex, out, size, present);
}

bool byte_value(int v, unsigned char& out) {
    if (v < 0 || v > 255) return false;
    out = static_cast<unsigned char>(v);
    return true;
}

int send_policy(int channelID, int type, int length, const char* text) {
    std::string cmd =
        "AT+CSUEPOLISY=" + std::to_string(type) + "," + std::to_string(length) + "," + text + ",0";
    return at_send_command(channel(channelID), cmd.c_str(), nullptr);
}

}  // namespace

bool build_traffic_descriptor(const UrspRequest& req, TrafficDescriptor& d) {
    d = TrafficDescriptor{};
    bool os = false, app = false, v4 = false, mask = false, spi = false, flow = false;
    if (!hex_field(req.osId, d.osId, sizeof d.osId, os) ||
        !hex_field(req.appId, d.appId, sizeof d.appId, app) ||
        !hex_field(req.ipv4, d.ipv4, sizeof d.ipv4, v4) ||
        !hex_field(req.ipv4Mask, d.ipv4Mask, sizeof d.ipv4Mask, mask) ||
        !hex_field(req.ipv6, d.ipv6, sizeof d.ipv6, d.hasIpv6) ||
        !hex_field(req.spi, d.spi, sizeof d.spi, spi) ||
        !hex_field(req.flowLabel, d.flowLabel, sizeof d.flowLabel, flow))
        return false;
    d.hasAppId = os || app;
    d.hasIpv4 = v4 || mask;
    d.hasSpi = spi;
    d.hasFlowLabel = flow;
    if (req.ipv6Prefix < 0 || req.ipv6Prefix > 128) return false;
    d.ipv6Prefix = req.ipv6Prefix;
    if (req.protocol != 0) {
        if (!byte_value(req.protocol, d.protocol)) return false;
        d.hasProtocol = true;
    }
    if (req.portHigh != 0) {
        if (!number_field(req.portLow, d.portLow, 2) || !number_field(req.portHigh, d.portHigh, 2))
            return false;
        d.hasPortRange = true;
    } else if (req.portLow != 0) {
        if (!number_field(req.portLow, d.port, 2)) return false;
        d.hasPort = true;
    }
    if (req.tos != 0 || req.tosMask != 0) {
        if (!byte_value(req.tos, d.tos) || !byte_value(req.tosMask, d.tosMask)) return false;
        d.hasTos = true;
    }
    if (req.dnnNum < 0 || req.dnnNum > kUrspMaxDnns || req.capabilityNum < 0 ||
        req.capabilityNum > kUrspMaxCapabilities)
        return false;
    for (int i = 0; i < req.dnnNum; ++i) {
        const char* dnn = req.dnn[i];
        if (dnn == nullptr || std::strlen(dnn) > kDnnMax) return false;
        d.dnns.emplace_back(dnn);
    }
    for (int i = 0; i < req.capabilityNum; ++i) d.capabilities.push_back(req.capability[i]);
    d.matchAll =
        !(d.hasAppId || d.hasIpv4 || d.hasIpv6 || d.hasProtocol || d.hasPort || d.hasPortRange ||
          d.hasSpi || d.hasTos || d.hasFlowLabel || !d.dnns.empty() || !d.capabilities.empty());
    return true;
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

int uePolicyCommandHdlr(int channelID, const UePolicyCommand* command) {
    LOG_D("set ue policy command ddlr");
    if (command == nullptr) return -1;
    int err = send_policy(channelID, command->type, command->length, command->text);
    if (err < 0) LOG_E("set ue policy command ddlr err < 0");
    return err;
}

void upsiListPack(int channelID, int simId) {
    (void)simId;
    LOG_D("set upsi list pack");
    int length = 0;
    std::vector<char> text(kPackedMax, '\0');
    upm_upsi_list_pack(&length, text.data());
    text.back() = '\0';
    if (text[0] == '\0') return;
    if (send_policy(channelID, 2, length, text.data()) < 0) LOG_E("set upsi list pack err < 0");
}

void commandHdlrListPackCallBack(void* param) {
    auto* report = static_cast<UePolicyReport*>(param);
    if (report == nullptr) return;
    LOG_D("CRUEPOLICY call back");
    std::string line = report->text ? report->text : "";
    int simId = report->simId;
    std::free(report->text);
    delete report;
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    char* cur = buf.data();
    int reporting = 0, length = 0;
    char* list = nullptr;
    if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, &reporting) < 0)
        return LOG_E("get UE policy reporting fail");
    if (at_tok_nextint(&cur, &length) < 0)
        return LOG_E("get UE policy section management list length fail");
    if (at_tok_nextstr(&cur, &list) < 0) return LOG_E("get UE policy section management list fail");
    LOG_D("upm manage UE policy command hdlr");
    UpmPlmn plmn = {0x31, {'4', '6', '0', '0', '1', 'F'}};
    UePolicyCommand command{};
    upm_manage_ue_policy_command_hdlr(simId, static_cast<unsigned short>(length), list, &plmn,
                                      &command);
    if (simId != 0) {
        LOG_E("Invalid socket_id %d", simId);
    } else {
        int channelID = getChannel(simId);
        command.text[sizeof command.text - 1] = '\0';
        if (command.text[0] != '\0') uePolicyCommandHdlr(channelID, &command);
        upsiListPack(channelID, 0);
        putChannel(channelID);
    }
    int packedLength = 0;
    std::vector<char> packed(kPackedMax, '\0');
    upm_get_packed_signalled_ursp_info(&packedLength, packed.data());
    packed.back() = '\0';
    if (packed[0] == '\0') return;
    // Replaced whole: the next start hands the file's text to the manager.
    std::string path = device_path("/mnt/vendor/productinfo/initupm/ursp.txt");
    common::ReplaceResult r =
        common::replace_file(path, packed.data(), std::strlen(packed.data()), 0644);
    if (r == common::ReplaceResult::OpenFailed)
        LOG_E("packedSignalledUrspPtr fopen errno = %d", errno);
    else if (r == common::ReplaceResult::WriteFailed)
        LOG_E("packedSignalledUrspPtr write errno = %d", errno);
}

int processUrspRequest(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    if (request != RIL_REQUEST_EVALUATE_URSP_RULES) return 0;
    int simId = data_sim(channelID);
    const auto* req = static_cast<const UrspRequest*>(data);
    TrafficDescriptor d;
    if (req == nullptr || datalen < sizeof(UrspRequest)) {
        complete_request(t, RIL_E_GENERIC_FAILURE);
        return 1;
    }
    LOG_D("evaluateUrspRules : capabilityNum %d", req->capabilityNum);
    for (int i = 0; i < req->capabilityNum && i < kUrspMaxCapabilities; ++i)
        LOG_D("evaluateUrspRules : capability %d", req->capability[i]);
    if (!build_traffic_descriptor(*req, d)) {
        LOG_E("evaluateUrspRules : invalid traffic descriptor");
        complete_request(t, RIL_E_GENERIC_FAILURE);
        return 1;
    }
    UrspAnswer answer{};
    UrspEvalOutput out{};
    int state = 0;
    int result = kEvaluateMore;
    for (int round = 0; result == kEvaluateMore && round < kEvaluateRounds; ++round)
        result = ursp_evaluate_func(simId, &d, &state, &out);
    answer.result = result;
    answer.textOutput = out.textOutput;
    std::memcpy(answer.route, out.route, sizeof answer.route);
    complete_request(t, RIL_E_SUCCESS, &answer, sizeof answer);
    return 1;
}

}  // extern "C"
