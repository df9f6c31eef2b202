#include "mc_fixture.h"

#include <libubox/blobmsg_json.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/log.h"
#include "mc_mobile/mc_log.h"
#include "mc_mobile/mc_registry.h"
#include "mc_mobile/mc_ubus.h"

namespace fs = std::filesystem;

namespace {
CMobileClient* (*const g_default_factory)() = mc_new_mobile_client;
int (*const g_default_reply)(struct ubus_context*, struct ubus_request_data*,
                             struct blob_attr*) = mc_send_reply;

std::vector<std::string> g_replies;

// The handlers' replies are kept instead of sent: the tests have no ubus connection.
int record_reply(struct ubus_context*, struct ubus_request_data*, struct blob_attr* msg) {
    char* json = blobmsg_format_json(msg, true);
    g_replies.push_back(json ? json : "(unprintable)");
    free(json);
    return 0;
}
}  // namespace

const std::vector<std::string>& McTest::replies() const {
    return g_replies;
}

void McTest::clear_replies() {
    g_replies.clear();
}

void McTest::SetUp() {
    DeviceRootTest::SetUp();
    fs::create_directories(root_ + "/dev");
    fs::create_directories(root_ + "/var/log");
    std::ofstream(root_ + "/dev/console").flush();
    common::log_init("mobilectl");
    svc_ = std::make_shared<cellsvc::ScriptedBackend>();
    cellsvc::set_default_backend(svc_);
    mc_printf_on = 1;
    g_mc_dial_log_level = 5;
    mc_new_mobile_client = g_default_factory;
    mobile_clnt.reset();
    mc_registry_clear();
    g_replies.clear();
    mc_send_reply = record_reply;
}

void McTest::TearDown() {
    mc_send_reply = g_default_reply;
    mc_registry_clear();
    mobile_clnt.reset();
    mc_new_mobile_client = g_default_factory;
    cellsvc::set_default_backend(nullptr);
    DeviceRootTest::TearDown();
}

std::string McTest::read(const std::string& rel) const {
    common::log_flush();  // the log lines this process queued are in the file first
    std::ifstream in(root_ + rel);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void McTest::clear_console() const {
    std::ofstream(root_ + "/dev/console").flush();
}

void McTest::start_registry() {
    ASSERT_EQ(init_mobile_config(), 0);
}

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}
