#include <fcntl.h>
#include <gtest/gtest.h>
#include <libubox/blobmsg_json.h>
#include <libubus.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/runner.h"
#include "device_root_test.h"
#include "time_scale.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;

using kr_test::wait_until;

// A call's wait for an answer the server gives: it must not run out first.
const int kAnswerMs = static_cast<int>(kr_test::scaled(std::chrono::seconds(5)).count());

// ---- the object served by a second process ----

enum { ECHO_MSG, ECHO_N, __ECHO_MAX };
const blobmsg_policy echo_policy[__ECHO_MAX] = {
    {"msg", BLOBMSG_TYPE_STRING},
    {"n", BLOBMSG_TYPE_INT32},
};

blob_buf g_reply;

// Replies once per "n" (default 1) with the message.
int echo_handler(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*,
                 blob_attr* msg) {
    blob_attr* tb[__ECHO_MAX];
    blobmsg_parse(echo_policy, __ECHO_MAX, tb, blob_data(msg),
                  static_cast<unsigned>(blob_len(msg)));
    if (!tb[ECHO_MSG]) return UBUS_STATUS_INVALID_ARGUMENT;
    int n = tb[ECHO_N] ? static_cast<int>(blobmsg_get_u32(tb[ECHO_N])) : 1;
    for (int i = 0; i < n; i++) {
        blob_buf_init(&g_reply, 0);
        blobmsg_add_string(&g_reply, "msg", blobmsg_get_string(tb[ECHO_MSG]));
        blobmsg_add_u32(&g_reply, "i", static_cast<uint32_t>(i));
        ubus_send_reply(ctx, req, g_reply.head);
    }
    return UBUS_STATUS_OK;
}

// The file the slow handler makes when a call has reached it.
std::string slow_called_file() {
    return std::string(getenv("DEVICE_ROOT")) + "/var/run/slow-called";
}

int slow_handler(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*) {
    close(open(slow_called_file().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    usleep(1300 * 1000);  // longer than the callers wait
    blob_buf_init(&g_reply, 0);
    blobmsg_add_string(&g_reply, "late", "yes");
    ubus_send_reply(ctx, req, g_reply.head);
    return UBUS_STATUS_OK;
}

ubus_context* g_child_ctx;
ubus_request_data g_deferred;
uloop_timeout g_defer_timer;

int deferred_handler(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*,
                     blob_attr*) {
    ubus_defer_request(ctx, req, &g_deferred);
    g_defer_timer.cb = [](uloop_timeout*) {
        blob_buf_init(&g_reply, 0);
        blobmsg_add_u8(&g_reply, "done", 1);
        ubus_send_reply(g_child_ctx, &g_deferred, g_reply.head);
        ubus_complete_deferred_request(g_child_ctx, &g_deferred, UBUS_STATUS_NO_DATA);
    };
    uloop_timeout_set(&g_defer_timer, 20);
    return 0;
}

const ubus_method test_methods[] = {
    UBUS_METHOD("echo", echo_handler, echo_policy),
    UBUS_METHOD_NOARG("slow", slow_handler),
    UBUS_METHOD_NOARG("later", deferred_handler),
};
ubus_object_type test_type = UBUS_OBJECT_TYPE("test", test_methods);
ubus_object test_object = {
    .name = "test.obj",
    .type = &test_type,
    .methods = test_methods,
    .n_methods = ARRAY_SIZE(test_methods),
};

[[noreturn]] void serve_object() {
    uloop_init();
    g_child_ctx = ubus_connect(nullptr);
    if (!g_child_ctx) _exit(2);
    ubus_add_uloop(g_child_ctx);
    if (ubus_add_object(g_child_ctx, &test_object) != 0) _exit(3);
    uloop_run();
    ubus_remove_object(g_child_ctx, &test_object);
    ubus_free(g_child_ctx);
    uloop_done();
    _exit(0);
}

// ---- fixture: a device root with ubusd running in it ----

class Ubus : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        fs::create_directories(root_ + "/var/run");
        fs::create_directories(root_ + "/usr/bin");
        fs::create_directories(root_ + "/usr/sbin");
        fs::create_symlink(UBUS_BIN, root_ + "/usr/bin/ubus");
        fs::create_symlink(UBUSD_BIN, root_ + "/usr/sbin/ubusd");
        ASSERT_TRUE(broker_.start({"ubusd"}, true));
        ASSERT_TRUE(wait_until([&] {
            ubus_context* c = ubus_connect(nullptr);
            if (c) ubus_free(c);
            return c != nullptr;
        })) << "ubusd did not come up";
        ctx_ = ubus_connect(nullptr);
        ASSERT_NE(nullptr, ctx_);
    }

    void TearDown() override {
        if (ctx_) ubus_free(ctx_);
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
        broker_.terminate(2000);
        DeviceRootTest::TearDown();
    }

    void start_server() {
        server_ = fork();
        ASSERT_GE(server_, 0);
        if (server_ == 0) serve_object();
        ASSERT_TRUE(wait_until([&] { return ubus_lookup_id(ctx_, "test.obj", &obj_id_) == 0; }));
    }

    common::RunResult ubus_cmd(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"ubus"};
        argv.insert(argv.end(), args.begin(), args.end());
        common::RunOptions o;
        o.capture = true;
        o.timeout_ms = 60000;  // only ends a hang
        return common::run_program(argv, o);
    }

    common::BackgroundProcess broker_;
    ubus_context* ctx_ = nullptr;
    pid_t server_ = -1;
    uint32_t obj_id_ = 0;
};

struct Replies {
    std::vector<std::string> json;
};

void collect(ubus_request* req, int, blob_attr* msg) {
    char* s = blobmsg_format_json(msg, true);
    static_cast<Replies*>(req->priv)->json.push_back(s ? s : "");
    free(s);
}

TEST_F(Ubus, MethodCallBetweenProcessesWithSeveralReplies) {
    start_server();
    blob_buf b{};
    blob_buf_init(&b, 0);
    blobmsg_add_string(&b, "msg", "hi");
    blobmsg_add_u32(&b, "n", 2);
    Replies r;
    EXPECT_EQ(UBUS_STATUS_OK, ubus_invoke(ctx_, obj_id_, "echo", b.head, collect, &r, kAnswerMs));
    EXPECT_EQ((std::vector<std::string>{R"({"msg":"hi","i":0})", R"({"msg":"hi","i":1})"}), r.json);

    // Wrong argument type: the handler finds no "msg" string.
    blob_buf_init(&b, 0);
    blobmsg_add_u32(&b, "msg", 7);
    EXPECT_EQ(UBUS_STATUS_INVALID_ARGUMENT,
              ubus_invoke(ctx_, obj_id_, "echo", b.head, nullptr, nullptr, kAnswerMs));
    EXPECT_EQ(UBUS_STATUS_METHOD_NOT_FOUND,
              ubus_invoke(ctx_, obj_id_, "nope", b.head, nullptr, nullptr, kAnswerMs));
    EXPECT_EQ(UBUS_STATUS_NOT_FOUND,
              ubus_invoke(ctx_, 0x7fffffff, "echo", b.head, nullptr, nullptr, kAnswerMs));
    uint32_t id;
    EXPECT_EQ(UBUS_STATUS_NOT_FOUND, ubus_lookup_id(ctx_, "no.such.object", &id));

    // A deferred request is completed later with its own status.
    Replies later;
    EXPECT_EQ(UBUS_STATUS_NO_DATA,
              ubus_invoke(ctx_, obj_id_, "later", nullptr, collect, &later, kAnswerMs));
    EXPECT_EQ((std::vector<std::string>{R"({"done":true})"}), later.json);
    blob_buf_free(&b);
}

TEST_F(Ubus, LargeMessagesPassAndOversizedOnesAreRefused) {
    start_server();
    blob_buf b{};
    blob_buf_init(&b, 0);
    std::string big(700 * 1024, 'm');
    blobmsg_add_string(&b, "msg", big.c_str());
    struct Len {
        size_t len = 0;
    } got;
    auto cb = [](ubus_request* req, int, blob_attr* msg) {
        static const blobmsg_policy p[] = {{"msg", BLOBMSG_TYPE_STRING}};
        blob_attr* tb[1];
        blobmsg_parse(p, 1, tb, blob_data(msg), static_cast<unsigned>(blob_len(msg)));
        if (tb[0]) static_cast<Len*>(req->priv)->len = strlen(blobmsg_get_string(tb[0]));
    };
    EXPECT_EQ(UBUS_STATUS_OK, ubus_invoke(ctx_, obj_id_, "echo", b.head, cb, &got, kAnswerMs));
    EXPECT_EQ(big.size(), got.len);

    blob_buf_init(&b, 0);
    std::string huge(UBUS_MAX_MSGLEN + 1, 'h');
    blobmsg_add_string(&b, "msg", huge.c_str());
    EXPECT_EQ(UBUS_STATUS_INVALID_ARGUMENT,
              ubus_invoke(ctx_, obj_id_, "echo", b.head, nullptr, nullptr, kAnswerMs));
    blob_buf_free(&b);
}

TEST_F(Ubus, CallTimesOutAndTheLateReplyIsDropped) {
    start_server();
    Replies r;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(UBUS_STATUS_TIMEOUT, ubus_invoke(ctx_, obj_id_, "slow", nullptr, collect, &r, 200));
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, kr_test::scaled(std::chrono::milliseconds(1000)).count());
    // The next call gets its own answer, not the slow one's.
    blob_buf b{};
    blob_buf_init(&b, 0);
    blobmsg_add_string(&b, "msg", "after");
    EXPECT_EQ(UBUS_STATUS_OK, ubus_invoke(ctx_, obj_id_, "echo", b.head, collect, &r, kAnswerMs));
    EXPECT_EQ((std::vector<std::string>{R"({"msg":"after","i":0})"}), r.json);
    blob_buf_free(&b);
}

TEST_F(Ubus, OwnerThatGoesAwayAnswersNoResponse) {
    start_server();
    std::thread killer([&] {
        // Once the call has reached the server's handler.
        wait_until([] { return fs::exists(slow_called_file()); });
        kill(server_, SIGKILL);
    });
    EXPECT_EQ(UBUS_STATUS_NO_DATA,
              ubus_invoke(ctx_, obj_id_, "slow", nullptr, nullptr, nullptr, kAnswerMs));
    killer.join();
    waitpid(server_, nullptr, 0);
    server_ = -1;
    uint32_t id;
    EXPECT_TRUE(
        wait_until([&] { return ubus_lookup_id(ctx_, "test.obj", &id) == UBUS_STATUS_NOT_FOUND; }));
}

TEST_F(Ubus, CommandLineCallPrintsRepliesAsJsonAndReportsErrors) {
    start_server();
    auto r = ubus_cmd({"call", "test.obj", "echo", R"({"msg":"hi","n":2})"});
    ASSERT_TRUE(r.ok()) << r.output;
    EXPECT_EQ("{\n\t\"msg\": \"hi\",\n\t\"i\": 0\n}\n{\n\t\"msg\": \"hi\",\n\t\"i\": 1\n}\n",
              r.output);

    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const std::vector<Case> cases = {
        {{"call", "test.obj", "echo", "{\"msg\":"}, UBUS_STATUS_PARSE_ERROR},
        {{"call", "test.obj", "echo", "[1]"}, UBUS_STATUS_PARSE_ERROR},
        {{"call", "test.obj", "echo", R"({"msg":1})"}, UBUS_STATUS_INVALID_ARGUMENT},
        {{"call", "test.obj", "missing"}, UBUS_STATUS_METHOD_NOT_FOUND},
        {{"call", "no.obj", "echo"}, UBUS_STATUS_NOT_FOUND},
        {{"-t", "1", "call", "test.obj", "slow"}, UBUS_STATUS_TIMEOUT},
    };
    for (const auto& c : cases) {
        auto res = ubus_cmd(c.args);
        EXPECT_EQ(common::RunStatus::Exited, res.status);
        EXPECT_EQ(c.code, res.exit_code) << c.args.back();
    }

    // Each method with its policy: -v as OpenWrt's ubus takes it (before the
    // command), and after "list" as well.
    char head[64];
    snprintf(head, sizeof head, "'test.obj' @%08x\n", obj_id_);
    for (const auto& args : {std::vector<std::string>{"-v", "list", "test.*"},
                             std::vector<std::string>{"list", "-v", "test.*"}}) {
        auto list = ubus_cmd(args);
        ASSERT_TRUE(list.ok()) << args[0];
        EXPECT_EQ(std::string(head) +
                      "\t\"echo\":{\"msg\":\"String\",\"n\":\"Integer\"}\n\t\"slow\":{}"
                      "\n\t\"later\":{}\n",
                  list.output)
            << args[0];
    }
    EXPECT_EQ("test.obj\n", ubus_cmd({"list"}).output);
}

struct Seen {
    std::vector<std::string> events;
};
Seen g_seen;

void on_event(ubus_context*, ubus_event_handler*, const char* type, blob_attr* msg) {
    char* s = blobmsg_format_json(msg, true);
    g_seen.events.push_back(std::string(type) + " " + (s ? s : ""));
    free(s);
}

TEST_F(Ubus, EventsReachMatchingListeners) {
    g_seen.events.clear();
    ubus_event_handler ev{};
    ev.cb = on_event;
    ASSERT_EQ(0, ubus_register_event_handler(ctx_, &ev, "mc.dial.*"));

    // From another process: the ubus command.
    ASSERT_TRUE(ubus_cmd({"send", "mc.dial.status", R"({"ready":true})"}).ok());
    ASSERT_TRUE(ubus_cmd({"send", "other.event", R"({"x":1})"}).ok());
    EXPECT_EQ(UBUS_STATUS_PARSE_ERROR, ubus_cmd({"send", "mc.dial.status", "{oops"}).exit_code);
    ubus_context* sender = ubus_connect(nullptr);
    ASSERT_NE(nullptr, sender);
    blob_buf b{};
    blob_buf_init(&b, 0);
    blobmsg_add_u8(&b, "ready", 0);
    EXPECT_EQ(0, ubus_send_event(sender, "mc.dial.status", b.head));
    ASSERT_TRUE(wait_until([&] {
        ubus_handle_event(ctx_);
        return g_seen.events.size() >= 2;
    }));
    EXPECT_EQ((std::vector<std::string>{R"(mc.dial.status {"ready":true})",
                                        R"(mc.dial.status {"ready":false})"}),
              g_seen.events);

    // No longer registered: nothing more arrives.
    EXPECT_EQ(0, ubus_unregister_event_handler(ctx_, &ev));
    EXPECT_EQ(0, ubus_send_event(sender, "mc.dial.status", b.head));
    ubus_handle_event(ctx_);
    EXPECT_EQ(2u, g_seen.events.size());

    // The ubus command's listener prints what it hears.
    // Its second only starts once it has registered, which may take long on a loaded host:
    // keep sending until it is gone.
    common::RunResult listened;
    std::atomic<bool> listening_done{false};
    std::thread listener([&] {
        listened = ubus_cmd({"-t", "1", "listen", "mc.*"});
        listening_done = true;
    });
    wait_until([&] {
        ubus_send_event(sender, "mc.dial.status", b.head);
        return listening_done.load();
    });
    listener.join();
    EXPECT_NE(std::string::npos,
              listened.output.find("{ \"mc.dial.status\": {\"ready\":false} }\n"))
        << listened.output;
    blob_buf_free(&b);
    ubus_free(sender);
}

TEST_F(Ubus, ObjectPathsAreUniqueAndOnlyTheOwnerRemovesThem) {
    ubus_object a = {.name = "dup.obj",
                     .type = &test_type,
                     .methods = test_methods,
                     .n_methods = ARRAY_SIZE(test_methods)};
    ubus_object b = a;
    EXPECT_EQ(0, ubus_add_object(ctx_, &a));
    EXPECT_NE(0u, a.id);
    ubus_context* other = ubus_connect(nullptr);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(UBUS_STATUS_INVALID_ARGUMENT, ubus_add_object(other, &b));
    EXPECT_EQ(0, ubus_remove_object(ctx_, &a));
    EXPECT_EQ(0, ubus_add_object(other, &b));
    ubus_free(other);
    uint32_t id;
    // The broker drops the objects of a connection that ends.
    EXPECT_TRUE(
        wait_until([&] { return ubus_lookup_id(ctx_, "dup.obj", &id) == UBUS_STATUS_NOT_FOUND; }));
    EXPECT_STREQ("Request timed out", ubus_strerror(UBUS_STATUS_TIMEOUT));
    EXPECT_STREQ("Unknown error", ubus_strerror(99));
}

TEST_F(Ubus, OtherUsersAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        ubus_context* c = ubus_connect(nullptr);
        _exit(c ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// A connection past the 256 of one process, or one that comes when the
// broker's descriptors have run out (its limit lowered under the connections
// held), is turned away at once rather than left waiting while the broker
// spins on it. Those it has are still served, another process still gets on
// the bus beside the one at its cap, and new ones get in once some have gone.
TEST_F(Ubus, ClientsPastTheLimitsAreTurnedAwayAtOnce) {
    const std::string path = root_ + "/var/run/ubus.sock";
    const pid_t broker = broker_.pid();
    rlimit usual{};
    ASSERT_EQ(prlimit(broker, RLIMIT_NOFILE, nullptr, &usual), 0);
    struct Case {
        const char* what;
        rlim_t nofile;
        size_t greeted;  // 0: not known in advance
    };
    // The test's own connection is one of the 256.
    for (const Case& c : {Case{"clients", usual.rlim_cur, 255}, Case{"descriptors", 48, 0}}) {
        rlimit lim{c.nofile, usual.rlim_max};
        ASSERT_EQ(prlimit(broker, RLIMIT_NOFILE, &lim, nullptr), 0);
        std::vector<int> held;
        bool refused = false;
        while (!refused && held.size() < 400) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            // Greeted or closed: either way answered.
            pollfd p{fd, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 15000), 1) << c.what << ": connection " << held.size();
            char buf[256];
            if (recv(fd, buf, sizeof buf, 0) > 0) {
                held.push_back(fd);
            } else {
                refused = true;
                close(fd);
            }
        }
        EXPECT_TRUE(refused) << c.what;
        if (c.greeted) {
            EXPECT_EQ(held.size(), c.greeted) << c.what;
            pid_t other = fork();
            ASSERT_GE(other, 0);
            if (other == 0) {
                ubus_context* mine = ubus_connect(nullptr);
                uint32_t id = 0;
                _exit(mine && ubus_lookup_id(mine, "no.such.obj", &id) == UBUS_STATUS_NOT_FOUND
                          ? 0
                          : 1);
            }
            int status = -1;
            EXPECT_TRUE(wait_until([&] { return waitpid(other, &status, WNOHANG) == other; }));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "another process is turned away";
        }
        uint32_t id = 0;
        EXPECT_EQ(ubus_lookup_id(ctx_, "no.such.obj", &id), UBUS_STATUS_NOT_FOUND) << c.what;
        ASSERT_EQ(prlimit(broker, RLIMIT_NOFILE, &usual, nullptr), 0);
        for (int fd : held) close(fd);
        EXPECT_TRUE(wait_until([&] {
            ubus_context* other = ubus_connect(nullptr);
            if (other) ubus_free(other);
            return other != nullptr;
        })) << c.what;
    }
}

TEST_F(Ubus, ConnectionLostIsReported) {
    ubus_object mine = {.name = "mine",
                        .type = &test_type,
                        .methods = test_methods,
                        .n_methods = ARRAY_SIZE(test_methods)};
    ASSERT_EQ(0, ubus_add_object(ctx_, &mine));
    static bool lost;
    lost = false;
    ctx_->connection_lost = [](ubus_context*) { lost = true; };
    broker_.terminate(2000);
    ASSERT_TRUE(wait_until([&] {
        ubus_handle_event(ctx_);
        return lost;
    }));
    uint32_t id;
    EXPECT_EQ(UBUS_STATUS_CONNECTION_FAILED, ubus_lookup_id(ctx_, "x", &id));
    EXPECT_EQ(nullptr, ubus_connect(nullptr));

    // A new broker: reconnecting adds our objects again.
    ASSERT_TRUE(broker_.start({"ubusd"}, true));
    ASSERT_TRUE(wait_until([&] { return ubus_reconnect(ctx_, nullptr) == UBUS_STATUS_OK; }));
    EXPECT_EQ(UBUS_STATUS_OK, ubus_lookup_id(ctx_, "mine", &id));
    EXPECT_EQ(mine.id, id);
}

}  // namespace
