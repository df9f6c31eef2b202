// First byte: what the rest is. 0: an access point file for the channel
// edit; 1: a reply text parsed as the watcher parses the cell report; 2: an
// ADC info text; 3: +MTSM set arguments; 4: a +KZWIFIMAC value; 5: a
// +KZODMSN value (arguments split at commas).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "at_api.h"
#include "at_rsp.h"
#include "cmdbase/at_request.h"
#include "fuzz_root.h"
#include "zor_devcmds.h"
#include "zor_hostapd.h"
#include "zor_mtsm.h"
#include "zor_pin_cmds.h"

namespace {

void check_edit(const std::string& conf) {
    std::string out = hostapd_channel_edit(conf, 12);
    // line for line: a line with "channel=" ends in channel=12, others stay
    size_t a = 0, b = 0;
    for (;;) {
        size_t ae = conf.find('\n', a), be = out.find('\n', b);
        std::string in_line = conf.substr(a, ae == std::string::npos ? std::string::npos : ae - a);
        std::string out_line = out.substr(b, be == std::string::npos ? std::string::npos : be - b);
        size_t at = in_line.find("channel=");
        if (at == std::string::npos) {
            if (in_line != out_line) abort();
        } else if (out_line != in_line.substr(0, at) + "channel=12") {
            abort();
        }
        if ((ae == std::string::npos) != (be == std::string::npos)) abort();
        if (ae == std::string::npos) break;
        a = ae + 1;
        b = be + 1;
    }
}

int call(int (*fn)(ATCmdContext*), const char* name, const std::string& args) {
    std::vector<std::string> texts;
    size_t start = 0;
    for (size_t at; (at = args.find(',', start)) != std::string::npos; start = at + 1)
        texts.push_back(args.substr(start, at - start));
    texts.push_back(args.substr(start));
    if (texts.size() > 20) return 1;
    std::vector<char*> argv;
    for (auto& t : texts) argv.push_back(&t[0]);
    ATResponse rsp;
    ATCmdContext ctx{};
    ctx.name = name;
    ctx.mode = ZOR_AT_MODE_SET;
    ctx.argc = static_cast<int>(argv.size());
    ctx.argv = argv.data();
    ctx.response = &rsp;
    ctx.self = &ctx;
    return fn(&ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kr_fuzz_use_own_root();
    static bool once = [] {
        std::string dir = kr_fuzz::device_root() + "/etc/productinfo";
        std::system(("mkdir -p " + dir).c_str());
        mtsm_set_second_ms(1000000);  // a started report thread never reports
        return true;
    }();
    (void)once;
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // an AT field ends at a NUL, as the parser's texts do
    if (data[0] % 6 >= 3) text = text.c_str();
    switch (data[0] % 6) {
        case 0:
            check_edit(text);
            break;
        case 1: {
            if (text.find('\0') != std::string::npos) break;
            ATRspRecord rsp;
            zor_at_rsp_clear(&rsp);
            if (zor_at_rsp_parse(&rsp, false, text.c_str())) hostapd_band41_served(&rsp);
            zor_at_rsp_free(&rsp);
            break;
        }
        case 2: {
            int vol = -1;
            bool found = zor_adc_info_vol(text.c_str(), &vol);
            // at most four characters as a decimal number: "-999" to "9999"
            if (vol < -999 || vol > 9999 || (!found && vol != 0)) abort();
            break;
        }
        case 3:
            if (call(at_exec_mtsm_cmd, "+MTSM", text) == ZOR_AT_OK) {
                int m = mtsm_settings.mode, p = mtsm_settings.period;
                int lo = mtsm_settings.low, hi = mtsm_settings.high;
                bool mode_ok = m == 0 || m == 1 || m == 2 || m == 3 || m == 6 || m == 7;
                if (!mode_ok || p < 1 || p > 255 || lo < 0 || hi > 125 || lo > hi) abort();
            }
            mtsm_report_stop();
            break;
        case 4:
            if (call(zor_at_exec_kzwifimac, "+KZWIFIMAC", text) == ZOR_AT_OK && text.size() != 12)
                abort();
            break;
        case 5:
            if (call(zor_at_exec_kzodmsn, "+KZODMSN", text) == ZOR_AT_OK && text.size() != 16)
                abort();
            break;
    }
    return 0;
}
