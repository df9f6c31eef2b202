// "mobileControl" on any message a caller can send: JSON text as the ubus command
// turns it into blobmsg, read back as the methods do, then handed to every get and
// set handler against a scripted mobile service (one that answers every command
// OK, one that never answers).
#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "libcellsvc/scripted.h"
#include "mc_mobile/mc_log.h"
#include "mc_mobile/mc_registry.h"
#include "mc_mobile/mc_ubus.h"

namespace {

int format_reply(struct ubus_context*, struct ubus_request_data*, struct blob_attr* msg) {
    char* json = blobmsg_format_json(msg, true);
    if (!json) __builtin_trap();  // a handler built a reply that cannot be read
    free(json);
    return 0;
}

std::string g_root;

void remove_root() {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

struct Setup {
    std::shared_ptr<cellsvc::ScriptedBackend> answering, silent;
    Setup() {
        // Logs and the console land in a root of our own, never on the host.
        char tmpl[] = "/tmp/kr-fuzz-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        g_root = tmpl;
        atexit(remove_root);
        setenv("DEVICE_ROOT", g_root.c_str(), 1);
        mc_printf_on = 0;
        answering = std::make_shared<cellsvc::ScriptedBackend>();
        answering->on("*", "OK");
        answering->set_store("cfg", {{"item.50", "7"}});
        silent = std::make_shared<cellsvc::ScriptedBackend>();
        mc_send_reply = format_reply;
        cellsvc::set_default_backend(answering);
        if (init_mobile_config() != 0) abort();
    }
};

const char* const kGetTypes[] = {"rt_param",  "soft_version", "sim_iccid",
                                 "cell_info", "log_level",    "get_ussd_send_result"};
const char* const kSetTypes[] = {"set_test",
                                 "unlock_pin",
                                 "sim_lock",
                                 "change_pin",
                                 "enter_puk",
                                 "send_sms",
                                 "start_network_search",
                                 "set_net_sel",
                                 "start_band_search",
                                 "stop_band_search",
                                 "set_band_sel",
                                 "send_ussd",
                                 "cancel_ussd",
                                 "log_level"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    std::string text(reinterpret_cast<const char*>(data), size);
    blob_buf b{};
    blob_buf_init(&b, 0);
    if (blobmsg_add_json_from_string(&b, text.c_str())) {
        for (const char* name : {"config", "get_type", "set_type"}) {
            for (size_t n : {size_t(1), size_t(8), size_t(64)}) {
                char out[64];
                memset(out, 0, sizeof out);
                if (getParamValue_ByName(b.head, name, out, n) == 0 && strnlen(out, n) >= n)
                    __builtin_trap();  // not terminated inside its size
            }
        }
        int level = g_mc_log_level;
        for (const auto& backend : {setup.answering, setup.silent}) {
            cellsvc::set_default_backend(backend);
            for (const char* t : kGetTypes)
                handle_ubus_get_function_dispach(t, nullptr, nullptr, nullptr, "get", b.head);
            for (const char* t : kSetTypes)
                handle_ubus_set_function_dispach(t, nullptr, nullptr, nullptr, "set", b.head);
            backend->clear_sent();
        }
        g_mc_log_level = level;
    }
    blob_buf_free(&b);
    return 0;
}
