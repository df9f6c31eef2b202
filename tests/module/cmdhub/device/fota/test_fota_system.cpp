// The firmware roads through the host port of a real cmdhub (the build whose
// waits run twenty times faster): an upload in data mode with echo on, and a
// +KZOTA download by the real wget from a server of the test's own on
// loopback, then the report once the "rebooted" hub starts again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "hub_fixture.h"
#include "wait_until.h"

namespace {

using namespace std::string_literals;

constexpr const char* kKey =
    "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n-----END PUBLIC KEY-----\n";

// A one-file HTTP server on 127.0.0.1: GET /ota.swu gets the body, anything
// else 404. It serves a bounded number of requests and stops with the test.
class TinyHttp {
public:
    explicit TinyHttp(std::string body) : body_(std::move(body)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TinyHttp() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    int served() const { return served_; }

private:
    void serve() {
        for (int n = 0; n < 8 && !stop_;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++n;
            answer(c);
            ::close(c);
        }
    }
    void answer(int c) {
        std::string req;
        char buf[1024];
        while (req.find("\r\n\r\n") == std::string::npos && req.size() < 8192) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) return;  // only bounds a hang
            ssize_t r = ::read(c, buf, sizeof buf);
            if (r <= 0) return;
            req.append(buf, static_cast<size_t>(r));
        }
        bool ok = req.compare(0, 14, "GET /ota.swu H") == 0;
        std::string reply =
            ok ? "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                 "Content-Length: " +
                     std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_
               : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        // Counted before the send: wget may take the body, and the hub report
        // the download, before this thread runs again.
        if (ok) ++served_;
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    std::string body_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::thread thread_;
};

// What the report time of a start without a marker logs.
constexpr const char* kNothingReported = "fota: no marker at start-up, nothing reported";

kr_test::HubOptions fota_options() {
    kr_test::HubOptions o;
    o.binary = CMDHUB_TESTCLOCK_BINARY;
    o.symlinks = {{"usr/bin/wget", "/usr/bin/wget"},
                  {"usr/sbin/ping", KR_SIM_STUBS_DIR "/bin/record"},
                  {"usr/sbin/ping6", KR_SIM_STUBS_DIR "/bin/record"}};
    o.before_start = [](const std::string& root) {
        std::system(("mkdir -p " + root + "/etc/swupdate_key").c_str());
        FILE* f = std::fopen((root + "/etc/swupdate_key/public.pem").c_str(), "w");
        if (f) {
            std::fputs(kKey, f);
            std::fclose(f);
        }
    };
    return o;
}

int count_lines(const std::string& text, const std::string& prefix) {
    int n = 0;
    for (size_t s = 0; s < text.size();) {
        size_t e = text.find('\n', s);
        if (text.compare(s, prefix.size(), prefix) == 0) ++n;
        if (e == std::string::npos) break;
        s = e + 1;
    }
    return n;
}

class FotaSystem : public ::testing::Test {
protected:
    kr_test::HubRun hub{fota_options()};
    void SetUp() override {
        ASSERT_TRUE(hub.started()) << hub.log();
        ASSERT_TRUE(hub.settle()) << hub.log();
    }
    bool rebooted() {
        return kr_test::wait_until(
            [&] { return count_lines(hub.read_file("var/log/argv.log"), "reboot") > 0; });
    }
};

TEST_F(FotaSystem, UploadWithEchoOn) {
    EXPECT_EQ(hub.command("ATE1"), "\r\nOK\r\n");
    std::string set = hub.command("AT+KZUDSET=1,18446744073709551322,3");
    EXPECT_NE(set.find("\r\nOK\r\n"), std::string::npos) << set;
    hub.send("AT+KZUD=3,294,1\r\n");
    std::string prompt = hub.read_until(">\r\n");
    ASSERT_NE(prompt, "") << hub.transcript();
    hub.send("abc");
    std::string done = hub.read_until("complete\r\n");
    EXPECT_EQ(done, "abccomplete\r\n") << hub.transcript();
    EXPECT_EQ(hub.read_file("mnt/data/recovery/full_ota.tgz"), "abc");
    EXPECT_EQ(hub.read_file("mnt/data/recovery/public.pem"), kKey);
    EXPECT_NE(hub.read_file("var/lib/fw_env/bootenv").find("mode=boot-recovery"),
              std::string::npos);
    EXPECT_TRUE(rebooted());
    EXPECT_EQ(count_lines(hub.read_file("var/log/argv.log"), "reboot"), 1);
    // the port is back in command mode
    EXPECT_NE(hub.command("AT").find("OK"), std::string::npos);
}

TEST_F(FotaSystem, DownloadByWgetThenReportAfterTheRestart) {
    std::string body(70000, 'p');
    TinyHttp server(body);
    ASSERT_GT(server.port(), 0);
    std::string url = "\"http://127.0.0.1:" + std::to_string(server.port()) + "/ota.swu\"";
    EXPECT_EQ(hub.command("AT+KZOTA=0," + url), "\r\nOK\r\n");
    std::string progress = hub.read_until("KZOTA DOWNLOAD COMPLETE\r\n", 30000);
    ASSERT_NE(progress, "") << hub.transcript() << hub.log();
    EXPECT_EQ(progress.find("\r\nKZOTA DOWNLOAD START\r\n"), 0u) << progress;
    EXPECT_NE(progress.find("KZOTA DOWNLOADING: 100%\r\n"), std::string::npos) << progress;
    EXPECT_EQ(server.served(), 1);
    EXPECT_TRUE(rebooted());
    EXPECT_EQ(count_lines(hub.read_file("var/log/argv.log"), "reboot"), 1);
    EXPECT_EQ(hub.read_file("mnt/data/recovery/ota.swu"), body);
    EXPECT_EQ(hub.read_file("mnt/data/recovery/fota_result"), "fota_download:true");
    EXPECT_NE(hub.read_file("var/lib/fw_env/bootenv").find("mode=boot-recovery"),
              std::string::npos);
    // this start found no marker: its report time leaves the hand-over alone,
    // however soon after the start the download ended
    EXPECT_TRUE(hub.wait_log(kNothingReported, 30000)) << hub.log();
    EXPECT_EQ(hub.transcript().find("FOTA_UPDATE_"), std::string::npos) << hub.transcript();
    EXPECT_EQ(hub.read_file("mnt/data/recovery/ota.swu"), body);
    EXPECT_EQ(hub.read_file("mnt/data/recovery/fota_result"), "fota_download:true");

    // recovery installed it and says so; the hub starts again
    hub.write_file("var/lib/fw_env/bootenv", "mode=normal\nrecovery_status=lok\n");
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(hub.restart()) << hub.log();
    std::string report = hub.read_until("FOTA_UPDATE_SUCCESS\r\n", 30000);
    double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(report, "") << hub.transcript();
    EXPECT_GE(after, 4.5);
    EXPECT_LE(after, 25.0);  // a loaded machine starts the hub late
    // the package files go, then the recovery's status
    EXPECT_TRUE(kr_test::wait_until(
        [&] { return hub.read_file("var/lib/fw_env/bootenv") == "mode=normal\n"; }));
    EXPECT_EQ(hub.read_file("var/lib/fw_env/bootenv"), "mode=normal\n");
    EXPECT_EQ(hub.read_file("mnt/data/recovery/ota.swu"), "");
    EXPECT_EQ(hub.read_file("mnt/data/recovery/fota_result"), "");
}

TEST_F(FotaSystem, HandOverAfterTheStartIsLeftForTheRecovery) {
    hub.write_file("mnt/data/recovery/ota.swu", "package");
    std::string delta = hub.command("AT+DELTA");
    EXPECT_NE(delta.find("FOTA_UPDATE_START\r\n"), std::string::npos) << delta;
    EXPECT_NE(delta.find("\r\nOK\r\n"), std::string::npos) << delta;
    EXPECT_TRUE(hub.wait_log(kNothingReported, 30000)) << hub.log();
    EXPECT_EQ(hub.transcript().find("FOTA_UPDATE_FAILED"), std::string::npos) << hub.transcript();
    EXPECT_EQ(hub.read_file("mnt/data/recovery/ota.swu"), "package");
    EXPECT_EQ(hub.read_file("mnt/data/recovery/fota_result"), "fota_download:true");
}

// A report still due when a hand-over begins is given first, and its marker
// and the recovery's status go with it: an upload over the port writes no
// marker of its own, so the next start reports nothing.
TEST(FotaReport, DueWhenAnUploadBeginsIsGivenFirstAndNeverAgain) {
    kr_test::HubOptions o = fota_options();
    o.before_start = [key = o.before_start](const std::string& root) {
        key(root);
        std::system(
            ("mkdir -p " + root + "/mnt/data/recovery " + root + "/var/lib/fw_env").c_str());
        std::ofstream(root + "/mnt/data/recovery/fota_result") << "fota_download:true";
        std::ofstream(root + "/var/lib/fw_env/bootenv") << "mode=normal\nrecovery_status=lfailed\n";
    };
    // the report stays due for as long as the test needs
    o.env = {{"CMDHUB_TESTCLOCK_FOTA_REPORT_S", "3600"}};
    kr_test::HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle()) << hub.log();

    std::string set = hub.command("AT+KZUDSET=1,18446744073709551322,3");
    EXPECT_EQ(set, "\r\nFOTA_UPDATE_FAILED\r\n\r\nOK\r\n") << hub.transcript();
    EXPECT_EQ(::access((hub.root() + "/mnt/data/recovery/fota_result").c_str(), F_OK), -1);
    EXPECT_EQ(hub.read_file("var/lib/fw_env/bootenv"), "mode=normal\n");
    hub.send("AT+KZUD=3,294,1\r\n");
    ASSERT_NE(hub.read_until(">\r\n"), "") << hub.transcript();
    hub.send("abc");
    ASSERT_NE(hub.read_until("complete\r\n"), "") << hub.transcript();
    EXPECT_TRUE(kr_test::wait_until(
        [&] { return count_lines(hub.read_file("var/log/argv.log"), "reboot") > 0; }));

    // recovery installed the package; the hub starts again, its report at its time
    hub.set_env("CMDHUB_TESTCLOCK_FOTA_REPORT_S", nullptr);
    hub.write_file("var/lib/fw_env/bootenv", "mode=normal\nrecovery_status=lok\n");
    const kr_test::LogMark mark = hub.log_mark();
    ASSERT_TRUE(hub.restart()) << hub.log();
    EXPECT_TRUE(hub.wait_log(kNothingReported, mark, 30000)) << hub.log();
    const std::string all = hub.transcript();
    EXPECT_EQ(all.find("FOTA_UPDATE_"), all.rfind("FOTA_UPDATE_")) << all;
    EXPECT_EQ(all.find("FOTA_UPDATE_SUCCESS"), std::string::npos) << all;
}

TEST_F(FotaSystem, UploadWithoutAKeyIsRefusedAtOnce) {
    ASSERT_EQ(std::remove((hub.root() + "/etc/swupdate_key/public.pem").c_str()), 0);
    EXPECT_EQ(hub.command("AT+KZUDSET=1,18446744073709551322,3"), "\r\nERROR\r\n");
    EXPECT_EQ(::access((hub.root() + "/mnt/data/recovery/.full_ota.tgz.part").c_str(), F_OK), -1);
    // with the key back the same upload begins
    hub.write_file("etc/swupdate_key/public.pem", kKey);
    EXPECT_EQ(hub.command("AT+KZUDSET=1,18446744073709551322,3"), "\r\nOK\r\n");
}

TEST_F(FotaSystem, MissingFileEndsFailed) {
    TinyHttp server("x");
    std::string url = "\"http://127.0.0.1:" + std::to_string(server.port()) + "/nothing.swu\"";
    EXPECT_EQ(hub.command("AT+KZOTA=0," + url), "\r\nOK\r\n");
    EXPECT_NE(hub.read_until("KZOTA DOWNLOAD FAILED\r\n", 30000), "") << hub.transcript();
    EXPECT_EQ(count_lines(hub.read_file("var/log/argv.log"), "reboot"), 0);
    EXPECT_EQ(hub.read_file("mnt/data/recovery/fota_result"), "");
}

}  // namespace
