// The oFono stand-in's request rows: how a line that fits no row is answered,
// and a handle call on a handle that is not the client's.
#include <gtest/gtest.h>

#include "engine_test.h"
#include "ofono_world.h"

namespace modemsim {
namespace {

using OfonoRequests = EngineTest;

TEST_F(OfonoRequests, LinesThatFitNoRow) {
    OfonoWorld& o = m.ofono();
    int c = o.open_client();
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"", "ERR empty request"},
        {"ofono_init", "OK 1"},
        {"ofono_init extra", "ERR unknown request"},
        {"ofono_modem_deinit", "ERR bad request"},
        {"ofono_has_interface 1", "ERR unknown request"},
        {"ofono_has_interface 99 15", "ERR no such handle"},
        {"ofono_network_set_mode 99 x 1", "ERR bad request"},
        {"ofono_no_such_call", "ERR bad request"},
        {"ofono_no_such_call 1", "ERR unknown request"},
        {"ofono_modem_init /nomodem", "ERR no such modem"},
    };
    for (const auto& k : cases) EXPECT_EQ(o.request(c, k.line), k.reply) << k.line;
}

TEST_F(OfonoRequests, HandleRowsOnAModem) {
    OfonoWorld& o = m.ofono();
    int c = o.open_client();
    ASSERT_EQ(o.control("modem add /ril_0 15"), "OK\n");
    std::string id = o.request(c, "ofono_modem_init /ril_0");
    ASSERT_EQ(id.rfind("OK ", 0), 0u) << id;
    id = id.substr(3);
    EXPECT_EQ(o.request(c, "ofono_has_interface " + id + " 15"), "OK 1");
    EXPECT_EQ(o.request(c, "ofono_has_interface " + id + " 19"), "OK 0");
    EXPECT_EQ(o.request(c, "ofono_has_interface " + id + " 64"), "ERR bad interface");
    // another client does not own the handle
    EXPECT_EQ(o.request(0, "ofono_has_interface " + id + " 15"), "ERR no such handle");
    EXPECT_EQ(o.request(c, "ofono_modem_deinit " + id), "OK");
    EXPECT_EQ(o.request(c, "ofono_has_interface " + id + " 15"), "ERR no such handle");
}

}  // namespace
}  // namespace modemsim
