// The host-port record: the URC path, the buffer and its flush, the hook,
// echo, data mode and the deferred calls.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "at_port.h"
#include "at_urc.h"
#include "cmd_hub.h"
#include "session_queue.h"
#include "test_rows.h"

namespace {

class Port : public ::testing::Test {
protected:
    void SetUp() override {
        hub_ = std::make_unique<CmdHub>(CmdHubSetup{});
        zor_at_port_bind(hub_.get(), hub_->PortLinks());
        zor_at_port_reset_for_test();
        zor_at_set_host_line(true);
        test_urc_calls().clear();
    }
    void TearDown() override {
        zor_at_port_reset_for_test();
        zor_at_set_host_line(false);
        zor_at_port_record().router = nullptr;
    }
    // Everything queued for the host so far, in one string.
    std::string drain() {
        std::string all, s;
        while (hub_->GetOutputQueue()->Size() > 0) {
            hub_->GetOutputQueue()->ReadData(s);
            all += s;
        }
        return all;
    }
    std::unique_ptr<CmdHub> hub_;
};

TEST_F(Port, UrcRowsRunInTableOrderAndConsume) {
    EXPECT_EQ(zor_at_urc_process("RING\r\n"), 1);
    EXPECT_EQ(test_urc_calls(), (std::vector<std::string>{"RING:pm", "RING:call"}));
    test_urc_calls().clear();
    EXPECT_EQ(zor_at_urc_process("^DSCI: 1,0,2,0,0,\"123\",129\r\n"), 1);
    ASSERT_EQ(test_urc_calls().size(), 2u);
    EXPECT_EQ(test_urc_calls()[0], "^DSCI:audio:^DSCI: 1,0,2,0,0,\"123\",129\r\n");
    EXPECT_EQ(test_urc_calls()[1], "^DSCI:call:7");
    EXPECT_EQ(drain(), "");
}

// Each line's rows get their line and the lines after it that are no URC of
// their own (a PDU line), never the next URC's line.
TEST_F(Port, UrcRowsGetTheirLinesWithTheirContinuation) {
    const char* two = "^DSCI: 1,0,2,0,0,\"123\",129\r\n0791\r\n^DSCI: 2,0,2,0,0,\"9\",129\r\n";
    EXPECT_EQ(zor_at_urc_rows_offer(two, 0), 1);
    ASSERT_EQ(test_urc_calls().size(), 4u);
    EXPECT_EQ(test_urc_calls()[0], "^DSCI:audio:^DSCI: 1,0,2,0,0,\"123\",129\r\n0791\r\n");
    EXPECT_EQ(test_urc_calls()[2], "^DSCI:audio:^DSCI: 2,0,2,0,0,\"9\",129\r\n");
}

TEST_F(Port, ReportFilter) {
    // +CSQ has no row and its report switch is off: kept from the host.
    EXPECT_EQ(zor_at_urc_process("+CSQ: 20,99\r\n"), 1);
    EXPECT_EQ(drain(), "");
    EXPECT_EQ(zor_at_urc_report_set("+CSQ", 1), 1);
    EXPECT_EQ(zor_at_urc_process("+CSQ: 20,99\r\n"), 0);
    EXPECT_EQ(drain(), "\r\n+CSQ: 20,99\r\n");  // in one piece
    EXPECT_EQ(zor_at_urc_report_set("+CSQX", 1), 0);
    int rows = 0;
    zor_at_urc_report_table(&rows);
    EXPECT_EQ(rows, 42);
}

TEST_F(Port, UrcsHeldWhileACommandRunsFollowItsReply) {
    zor_at_urc_buffer_begin();
    EXPECT_EQ(zor_at_urc_process("+CREG: 1\r\n"), 1);
    EXPECT_EQ(zor_at_urc_process("+CGREG: 1\r\n"), 1);
    EXPECT_EQ(drain(), "");
    hub_->GetOutputQueue()->WriteData("\r\nOK\r\n");
    zor_at_urc_buffer_end_unless_pending();
    EXPECT_EQ(drain(), "\r\nOK\r\n\r\n+CREG: 1\r\n\r\n+CGREG: 1\r\n");
    EXPECT_EQ(zor_at_port_urc_buffering(0), 0);
}

TEST_F(Port, FullBufferLetsWhatItHoldsOutFirst) {
    zor_at_urc_buffer_begin();
    const std::string big = "+BIG: " + std::string(6130, 'x') + "\r\n";
    EXPECT_EQ(zor_at_urc_buffer_append(0, big.c_str()), 1);
    EXPECT_EQ(zor_at_urc_process("+CREG: 1\r\n"), 0);
    EXPECT_EQ(drain(), big + "\r\n+CREG: 1\r\n");
    // a handler's own URC text the same way
    EXPECT_EQ(zor_at_urc_buffer_append(0, big.c_str()), 1);
    EXPECT_EQ(zor_at_urc_output(0, "\r\n+SIM DROP\r\n", -1), 1);
    EXPECT_EQ(drain(), big + "\r\n+SIM DROP\r\n");
    zor_at_urc_buffer_end_unless_pending();
}

TEST_F(Port, NoUrcIsStrandedBetweenFlushAndRelease) {
    // The session begins and ends commands while URCs keep coming; after the
    // last command every URC must have gone out.
    const int urcs = 8000;
    std::atomic<bool> done{false};
    std::atomic<int> stranded{0};
    std::thread session([&] {
        while (!done) {
            zor_at_urc_buffer_begin();
            zor_at_urc_buffer_end_unless_pending();
            // Holding back has stopped: nothing may wait in the buffer now.
            std::lock_guard<std::recursive_mutex> lk(zor_at_port_mutex());
            if (!zor_at_port_record().urc_buffer.empty()) ++stranded;
        }
    });
    for (int i = 0; i < urcs; ++i) {
        zor_at_urc_process("+CREG: 1\r\n");
    }
    done = true;
    session.join();
    std::string all = drain();
    size_t n = 0;
    for (size_t p = all.find("+CREG: 1"); p != std::string::npos; p = all.find("+CREG: 1", p + 1))
        ++n;
    EXPECT_EQ(n, static_cast<size_t>(urcs));
    EXPECT_EQ(stranded, 0);
    EXPECT_TRUE(zor_at_port_record().urc_buffer.empty());
}

std::atomic<int> g_hook_calls{0};
int hook_stay(int, const char*) {
    ++g_hook_calls;
    return 1;
}
int hook_done(int, const char*) {
    ++g_hook_calls;
    return 0;
}
int hook_pass(int, const char*) {
    ++g_hook_calls;
    return 2;
}

TEST_F(Port, OneShotHook) {
    g_hook_calls = 0;
    zor_at_urc_hook_install(0, hook_stay, nullptr, 0);
    EXPECT_EQ(zor_at_urc_process("+CREG: 1\r\n"), 1);
    EXPECT_EQ(zor_at_urc_process("+CREG: 1\r\n"), 1);
    EXPECT_EQ(g_hook_calls, 2);
    zor_at_urc_hook_install(0, hook_done, nullptr, 0);
    EXPECT_EQ(zor_at_urc_process("+CREG: 1\r\n"), 1);
    EXPECT_EQ(zor_at_urc_process("+CREG: 1\r\n"), 0);  // the hook is gone
    EXPECT_EQ(g_hook_calls, 3);
    zor_at_urc_hook_install(0, hook_pass, nullptr, 0);
    EXPECT_EQ(zor_at_urc_process("+CREG: 1\r\n"), 0);
    EXPECT_EQ(g_hook_calls, 4);
    zor_at_urc_hook_install(0, nullptr, nullptr, 0);
    EXPECT_EQ(zor_at_urc_hook_install(1, hook_pass, nullptr, 0), 0);
}

TEST_F(Port, EchoRules) {
    struct Case {
        const char* chunk;
        const char* echoed;
    } cases[] = {
        {"AT\r\n", "AT\r"}, {"AT\r", "AT\r"}, {"\n", ""},  // a lone LF after a CR
        {"A", "A"},         {"\n", "\n"},
    };
    for (const auto& c : cases) {
        std::string chunk = c.chunk;
        EXPECT_EQ(zor_at_port_input(&chunk[0], static_cast<int>(chunk.size())), 0);
        EXPECT_EQ(drain(), c.echoed) << c.chunk;
    }
    // SMS text is echoed up to its Ctrl-Z.
    zor_at_sms_entry_set(true);
    std::string text = "hello\x1a tail";
    zor_at_port_input(&text[0], static_cast<int>(text.size()));
    EXPECT_EQ(drain(), "hello");
    zor_at_sms_entry_set(false);
    zor_at_echo_set(0, 0);
    std::string quiet = "AT\r\n";
    zor_at_port_input(&quiet[0], 4);
    EXPECT_EQ(drain(), "");
    EXPECT_EQ(zor_at_port_input_seen(0), 1);
}

std::string g_data;
int data_in(int, const char* d, int len) {
    g_data.append(d, static_cast<size_t>(len));
    return g_data.find('+') == std::string::npos ? 1 : 0;
}

TEST_F(Port, DataModeTakesHostBytes) {
    g_data.clear();
    zor_at_echo_set(0, 0);
    ASSERT_EQ(zor_at_datamode_enter(0, data_in, nullptr, 0), 1);
    std::string a = "abc\r\n";
    EXPECT_EQ(zor_at_port_input(&a[0], 5), 1);
    EXPECT_EQ(zor_at_datamode_active(0), 1);
    std::string b = "+++";
    EXPECT_EQ(zor_at_port_input(&b[0], 3), 1);  // the handler ends data mode
    EXPECT_EQ(zor_at_datamode_active(0), 0);
    EXPECT_EQ(g_data, "abc\r\n+++");
    std::string c = "AT\r\n";
    EXPECT_EQ(zor_at_port_input(&c[0], 4), 0);
}

std::vector<int> g_idle_calls;
void idle_proc(intptr_t arg, int) {
    g_idle_calls.push_back(static_cast<int>(arg));
    if (arg == 1) zor_at_idle_proc_add(idle_proc, 9);  // added while running: waits
}
void idle_other(intptr_t arg, int) {
    g_idle_calls.push_back(100 + static_cast<int>(arg));
}
// A block handed over by address reaches the procedure whole.
std::string g_idle_block;
void idle_block(intptr_t arg, int) {
    std::unique_ptr<std::string> block(reinterpret_cast<std::string*>(arg));
    g_idle_block = *block;
}

TEST_F(Port, DeferredCalls) {
    g_idle_calls.clear();
    EXPECT_EQ(zor_at_idle_proc_add(idle_proc, 1), 1);
    EXPECT_EQ(zor_at_idle_proc_add(idle_proc, 1), 1);  // the same call once
    EXPECT_EQ(zor_at_idle_proc_add(idle_other, 1), 1);
    // Each registration wakes the session with an empty chunk.
    EXPECT_EQ(hub_->GetInputQueue()->Size(), 3u);
    zor_at_idle_proc_run();
    EXPECT_EQ(g_idle_calls, (std::vector<int>{1, 101}));
    zor_at_idle_proc_run();
    EXPECT_EQ(g_idle_calls, (std::vector<int>{1, 101, 9}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(zor_at_idle_proc_add(idle_other, i), 1);
    EXPECT_EQ(zor_at_idle_proc_add(idle_other, 7), 0);  // all five slots taken
    zor_at_idle_init(0);
}

TEST_F(Port, DeferredCallTakesAPointer) {
    auto* block = new std::string("262,01");
    ASSERT_EQ(zor_at_idle_proc_add(idle_block, reinterpret_cast<intptr_t>(block)), 1);
    zor_at_idle_proc_run();
    EXPECT_EQ(g_idle_block, "262,01");
}

}  // namespace
