// cellsvcd against a scripted module on a pseudo-terminal, reached through the
// client library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "cellsvc/proto.h"
#include "common/log.h"
#include "common/runner.h"
#include "device_root_test.h"
#include "libcellsvc/backend.h"
#include "libcellsvc/mobile_client.h"
#include "read_until_closed.h"
#include "wait_until.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool wait_for(const std::function<bool()>& cond) {
    return kr_test::wait_until(cond);
}

// The module's end of the serial link: answers command lines from a table.
class ScriptedModule {
public:
    struct Answer {
        std::string reply;  // sent as it stands; empty: no answer at all
        std::chrono::milliseconds delay{0};
    };

    ScriptedModule() {
        int slave = -1;
        if (openpty(&master_, &slave, name_, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        slave_ = slave;
        thread_ = std::thread([this] { loop(); });
    }
    ~ScriptedModule() {
        stop_ = true;
        thread_.join();
        close(master_);
        close(slave_);
    }
    const char* slave_name() const { return name_; }

    void on(const std::string& line, Answer a) {
        std::lock_guard<std::mutex> l(mu_);
        table_[line] = std::move(a);
    }
    void send_unsolicited(const std::string& text) {
        std::lock_guard<std::mutex> l(write_mu_);
        ssize_t n = write(master_, text.data(), text.size());
        (void)n;
    }
    std::vector<std::string> received() {
        std::lock_guard<std::mutex> l(mu_);
        return received_;
    }
    // Set when a command came while the one before it still had no answer.
    bool overlapped() const { return overlapped_; }
    bool echo = true;

private:
    void loop() {
        std::string line;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[512];
            ssize_t n = read(master_, buf, sizeof(buf));
            if (n <= 0) continue;
            for (ssize_t i = 0; i < n; ++i) {
                char c = buf[i];
                if (c == '\r' || c == '\x1b' || c == '\x1a') {
                    if (!line.empty()) command(line);
                    line.clear();
                } else if (c != '\n') {
                    line += c;
                }
            }
        }
    }
    void command(const std::string& line) {
        Answer a;
        {
            std::lock_guard<std::mutex> l(mu_);
            received_.push_back(line);
            auto it = table_.find(line);
            if (it != table_.end()) a = it->second;
        }
        if (busy_) overlapped_ = true;
        if (a.reply.empty()) return;
        busy_ = true;
        if (echo) send_unsolicited(line + "\r\n");
        std::this_thread::sleep_for(a.delay);
        busy_ = false;
        send_unsolicited(a.reply);
    }

    int master_ = -1, slave_ = -1;
    char name_[128] = {};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> busy_{false};
    std::atomic<bool> overlapped_{false};
    std::mutex mu_;        // guards table_ and received_
    std::mutex write_mu_;  // one writer at a time on the master
    std::map<std::string, Answer> table_;
    std::vector<std::string> received_;
};

class Cellsvcd : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        fs::create_directories(root_ + "/dev");
        fs::create_directories(root_ + "/etc/cellsvc");
        fs::create_directories(root_ + "/usr/sbin");
        fs::create_symlink(CELLSVCD_PATH, root_ + "/usr/sbin/cellsvcd");
        fs::create_symlink(module_.slave_name(), root_ + "/dev/ttyUSB2");
        std::ofstream(root_ + "/etc/cellsvc/cellsvcd.conf") << "port=/dev/ttyUSB2\n";
        start();
    }
    void TearDown() override {
        stop();
        DeviceRootTest::TearDown();
    }
    void start() {
        ASSERT_TRUE(daemon_.start({"/usr/sbin/cellsvcd"}, true));
        ASSERT_TRUE(wait_for([&] { return fs::exists(root_ + "/var/run/cellsvc.sock"); }));
    }
    void stop() {
        if (daemon_.pid() > 0) daemon_.terminate(2000);
    }
    CMobileClient& client() {
        if (!client_) {
            client_ = std::make_unique<CMobileClient>();
            client_->SetBackend(cellsvc::socket_backend());
        }
        return *client_;
    }

    ScriptedModule module_;
    common::BackgroundProcess daemon_;
    std::unique_ptr<CMobileClient> client_;
};

TEST_F(Cellsvcd, MembersRunOverThePort) {
    module_.on("AT+CPIN?", {"\r\n+CPIN: READY\r\n\r\nOK\r\n"});
    module_.on("AT+CLCK=\"SC\",2", {"\r\n+CLCK: 0\r\n\r\nOK\r\n"});
    module_.on("AT+CPIN=\"1234\"", {"\r\n+CME ERROR: 16\r\n"});
    MP_SimStatus st{};
    ASSERT_TRUE(client().GetSimStatus(&st, -1, nullptr));
    EXPECT_EQ(st.card_status, 1);
    EXPECT_EQ(st.pin_status, 3);
    MP_Ret r{0};
    ASSERT_TRUE(client().EnterPin("1234", &r, -1, nullptr));
    EXPECT_EQ(r.result, MP_RET_FAILED);
    EXPECT_EQ(module_.received(),
              (std::vector<std::string>{"AT+CPIN?", "AT+CLCK=\"SC\",2", "AT+CPIN=\"1234\""}));
    // The PIN never reaches the service's log in the clear.
    // (written by the service's own log thread, so it may come a little later)
    std::string log;
    EXPECT_TRUE(kr_test::wait_until([&] {
        std::ifstream logf(root_ + "/var/log/cellsvcd.log");
        log.assign(std::istreambuf_iterator<char>(logf), {});
        return log.find("AT+CPIN=\"****\"") != std::string::npos;
    }));
    EXPECT_EQ(log.find("1234"), std::string::npos);
}

TEST_F(Cellsvcd, NoAnswerIsFalseAndThePortStaysUsable) {
    module_.on("AT+CGMR", {""});                 // withheld
    module_.on("AT", {"\r\nV1\r\n\r\nOK\r\n"});  // the late answer comes with the probe's
    module_.on("AT+CCID", {"\r\n+CCID: 8986001\r\n\r\nOK\r\n"});
    MP_SoftVersion v{};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(client().GetSoftVersion(&v, 400, nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms);
    MP_SimICCID id{};
    ASSERT_TRUE(client().GetSimICCID(&id, -1, nullptr));
    EXPECT_STREQ(id.iccid, "8986001");
    EXPECT_EQ(module_.received(), (std::vector<std::string>{"AT+CGMR", "AT", "AT+CCID"}));
}

TEST_F(Cellsvcd, PortThatComesLaterIsOpenedThen) {
    stop();
    client_.reset();
    fs::remove(root_ + "/dev/ttyUSB2");
    start();
    module_.on("AT+CCID", {"\r\n+CCID: 77\r\n\r\nOK\r\n"});
    MP_SimICCID id{};
    EXPECT_FALSE(client().GetSimICCID(&id, 1000, nullptr));
    fs::create_symlink(module_.slave_name(), root_ + "/dev/ttyUSB2");
    EXPECT_TRUE(wait_for([&] { return client().GetSimICCID(&id, 1000, nullptr); }));
    EXPECT_STREQ(id.iccid, "77");
}

TEST_F(Cellsvcd, TwoClientsAtOnceEachGetTheirOwnAnswer) {
    module_.on("AT+CCID", {"\r\n+CCID: 111\r\n\r\nOK\r\n", 150ms});
    module_.on("AT+CGMR", {"\r\nV222\r\n\r\nOK\r\n", 150ms});
    std::atomic<int> good{0};
    auto worker = [&](bool iccid) {
        CMobileClient c;
        c.SetBackend(cellsvc::socket_backend());
        for (int i = 0; i < 3; ++i) {
            if (iccid) {
                MP_SimICCID id{};
                if (c.GetSimICCID(&id, 5000, nullptr) && std::string(id.iccid) == "111") ++good;
            } else {
                MP_SoftVersion v{};
                if (c.GetSoftVersion(&v, 5000, nullptr) && std::string(v.version) == "V222") ++good;
            }
        }
    };
    std::thread a(worker, true), b(worker, false);
    a.join();
    b.join();
    EXPECT_EQ(good, 6);
    EXPECT_FALSE(module_.overlapped());  // one transaction at a time on the port
}

TEST_F(Cellsvcd, ACommandWhoseClientGaveUpIsNeverSent) {
    module_.on("AT+CGMR", {"\r\nV1\r\n\r\nOK\r\n", 1500ms});
    module_.on("AT+CPIN=\"1234\"", {"\r\nOK\r\n"});
    std::thread slow([] {
        CMobileClient c;
        c.SetBackend(cellsvc::socket_backend());
        MP_SoftVersion v{};
        c.GetSoftVersion(&v, 5000, nullptr);
    });
    ASSERT_TRUE(wait_for([&] { return !module_.received().empty(); }));
    MP_Ret r{0};
    EXPECT_FALSE(client().EnterPin("1234", &r, 300, nullptr));
    slow.join();
    MP_SimStatus st{};
    client().GetSimStatus(&st, 500, nullptr);  // the port is free again
    auto got = module_.received();
    EXPECT_EQ(std::count(got.begin(), got.end(), "AT+CPIN=\"1234\""), 0);
}

TEST_F(Cellsvcd, KeepsUrcsForLaterCalls) {
    module_.echo = false;
    // A URC in the middle of a reply is kept, not mixed into the reply. The request
    // and its answers are in UCS2.
    module_.on("AT+CSCS=\"UCS2\"", {"\r\nOK\r\n"});
    module_.on("AT+CSCS?", {"\r\n+CSCS: \"UCS2\"\r\n\r\nOK\r\n"});
    module_.on("AT+CUSD=1,\"002A0031003000300023\",15",
               {"\r\n+CUSD: 0,\"00420061006C0061006E00630065\",15\r\n\r\nOK\r\n"});
    MP_UssdMsg m{};
    strcpy(m.text, "*100#");
    MP_Ret r{9};
    ASSERT_TRUE(client().SendUssdReq(&m, &r, -1, nullptr));
    EXPECT_EQ(r.result, 0);
    MP_MtUssdStrType resp{};
    ASSERT_TRUE(client().GetUssdResp(&resp, -1, nullptr));
    EXPECT_STREQ(resp.text, "Balance");
    module_.send_unsolicited("\r\n+CUSD: 0,\"004E00650077\",15\r\n");
    ASSERT_TRUE(wait_for([&] {
        MP_MtUssdStrType x{};
        return client().GetUssdResp(&x, -1, nullptr) && std::string(x.text) == "New";
    }));
}

TEST_F(Cellsvcd, StoresSurviveARestartAndStayPrivate) {
    CCfgHelper h;
    h.SetBackend(cellsvc::socket_backend());
    h.AddItem(136, "1;11;12");
    h.AddItem(6, "1");
    ASSERT_EQ(h.SetConfig(), 0);
    stop();
    client_.reset();
    start();
    CCfgHelper again(2, 6, 136);
    again.SetBackend(cellsvc::socket_backend());
    ASSERT_EQ(again.GetConfig(), 0);
    EXPECT_EQ(again[6].GetIntVal(), 1);
    EXPECT_STREQ(again[136].GetStrVal(), "1;11;12");
    struct stat sb {};
    ASSERT_EQ(stat((root_ + "/etc/cellsvc/state/cfg").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 077, 0u);
    EXPECT_FALSE(fs::exists(root_ + "/etc/cellsvc/state/cfg.tmp"));
}

TEST_F(Cellsvcd, MalformedFramesLoseNothing) {
    module_.on("AT+CCID", {"\r\n+CCID: 42\r\n\r\nOK\r\n"});
    // A client that sends nonsense, then an oversized frame.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = root_ + "/var/run/cellsvc.sock";
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    std::string junk = cellsvc::encode_frame("nonsense") +
                       cellsvc::encode_frame("7 SET ../../x\na=b") +
                       std::string("\x7f\xff\xff\xff", 4);
    ASSERT_EQ(write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
    close(fd);
    MP_SimICCID id{};
    ASSERT_TRUE(client().GetSimICCID(&id, -1, nullptr));
    EXPECT_STREQ(id.iccid, "42");
    EXPECT_FALSE(fs::exists(root_ + "/x"));
}

TEST_F(Cellsvcd, TextPromptIsClosedAgain) {
    module_.echo = false;
    module_.on("AT+CMGS=20", {"\r\n> "});
    module_.on("AT", {"\r\nOK\r\n"});
    MP_SendAtcmd cmd{};
    strcpy(cmd.cmd, "AT+CMGS=20");
    MP_GetResult res{};
    ASSERT_TRUE(client().SendATcmd(&cmd, &res, -1, nullptr));
    EXPECT_STREQ(res.text, "> ");
    strcpy(cmd.cmd, "AT");
    ASSERT_TRUE(client().SendATcmd(&cmd, &res, -1, nullptr));
    EXPECT_STREQ(res.text, "OK\r\n");
}

TEST_F(Cellsvcd, CelltoolRunsThroughTheService) {
    fs::create_directories(root_ + "/usr/bin");
    fs::create_symlink(CELLTOOL_PATH, root_ + "/usr/bin/celltool");
    module_.on("AT+CPIN?", {"\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n"});
    module_.on("AT+CPIN=\"1234\"", {"\r\nOK\r\n"});
    common::RunOptions opts;
    opts.capture = true;
    opts.timeout_ms = 20000;
    auto r = common::run_program({"celltool", "get_sim_stat"}, opts);
    ASSERT_TRUE(r.ok()) << common::run_status_name(r.status);
    EXPECT_EQ(r.output, "The sim card status is present, pin status is enable but not verified.\n");
    r = common::run_program({"celltool", "enter_pin", "1234"}, opts);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, "Enter pin result value is 0.\n");
}

// With all its 32 client slots taken the service turns a new connection away
// as busy; celltool says so (its own line stays what the empty record
// prints), and gets the module's answer again once a slot is free.
TEST_F(Cellsvcd, AFullServiceTurnsClientsAwayAsBusy) {
    fs::create_directories(root_ + "/usr/bin");
    fs::create_symlink(CELLTOOL_PATH, root_ + "/usr/bin/celltool");
    module_.on("AT+CIMI", {"\r\n001010123456789\r\n\r\nOK\r\n"});
    auto connect_service = [&] {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = root_ + "/var/run/cellsvc.sock";
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        return fd;
    };
    std::vector<int> held;
    for (int i = 0; i < 32; i++) held.push_back(connect_service());
    // Taken in turn: the next one finds every slot full.
    int extra = connect_service();
    std::string in = kr_test::read_until_closed(extra, 60000);
    close(extra);
    std::string payload;
    bool bad = false;
    ASSERT_TRUE(cellsvc::take_frame(in, payload, bad)) << "no answer before the close";
    EXPECT_EQ(payload, "0 BUSY\n");

    common::RunOptions opts;
    opts.capture = true;
    opts.merge_stderr = true;
    opts.timeout_ms = 20000;
    auto r = common::run_program({"celltool", "get_imsi"}, opts);
    ASSERT_TRUE(r.ok()) << common::run_status_name(r.status);
    // Nothing of the empty record: the busy line alone.
    EXPECT_EQ(r.output, "The mobile service is busy, try again later.\n");

    close(held.back());
    held.pop_back();
    EXPECT_TRUE(kr_test::wait_until([&] {
        r = common::run_program({"celltool", "get_imsi"}, opts);
        return r.output == "The IMSI number is 001010123456789.\n";
    })) << r.output;
    for (int fd : held) close(fd);
}

TEST(CellsvcdDown, NoServiceIsFalse) {
    char tmpl[] = "/tmp/kr-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    setenv("DEVICE_ROOT", tmpl, 1);
    CMobileClient c;
    c.SetBackend(cellsvc::socket_backend());
    MP_SimStatus st{};
    EXPECT_FALSE(c.GetSimStatus(&st, 300, nullptr));
    unsetenv("DEVICE_ROOT");
    fs::remove_all(tmpl);
}

}  // namespace
