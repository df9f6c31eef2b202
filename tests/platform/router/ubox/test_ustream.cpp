#include <gtest/gtest.h>
#include <libubox/ustream.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// A line server over a socket pair, as a daemon would write it: each complete
// line is answered with "\n", partial lines wait for more data.
struct LineClient {
    ustream_fd s{};
    std::string lines;
    int replies = 0;
    bool closed = false;
};

void on_read(ustream* s, int) {
    LineClient* c = container_of(s, LineClient, s.stream);
    int len;
    char* data;
    while ((data = ustream_get_read_buf(s, &len)) != nullptr) {
        char* nl = static_cast<char*>(memchr(data, '\n', static_cast<size_t>(len)));
        if (!nl) break;
        c->lines.append(data, static_cast<size_t>(nl - data));
        c->lines += '|';
        ustream_write(s, "\n", 1, false);
        c->replies++;
        ustream_consume(s, static_cast<int>(nl - data + 1));
    }
}

void on_state(ustream* s) {
    LineClient* c = container_of(s, LineClient, s.stream);
    if (s->eof) {
        c->closed = true;
        uloop_end();
    }
}

TEST(Ustream, LinesAreCutAnsweredAndEofReported) {
    ASSERT_EQ(0, uloop_init());
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    LineClient c;
    c.s.stream.notify_read = on_read;
    c.s.stream.notify_state = on_state;
    ustream_fd_init(&c.s, sv[0]);

    const std::string text = "one\ntwo\nthr";
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(sv[1], text.data(), text.size()));
    uloop_run_timeout(100);
    EXPECT_EQ("one|two|", c.lines);
    EXPECT_EQ(3, ustream_pending_data(&c.s.stream, false));  // "thr" waits
    ASSERT_EQ(3, write(sv[1], "ee\n", 3));
    shutdown(sv[1], SHUT_WR);
    uloop_run_timeout(2000);
    EXPECT_TRUE(c.closed);
    EXPECT_EQ("one|two|three|", c.lines);
    EXPECT_EQ(0, ustream_pending_data(&c.s.stream, false));
    char buf[8];
    EXPECT_EQ(3, read(sv[1], buf, sizeof buf));  // three "\n" replies
    ustream_free(&c.s.stream);
    close(sv[0]);
    close(sv[1]);
    uloop_done();
}

TEST(Ustream, WritesBufferWhilePeerIsSlowAndReportWriteError) {
    ASSERT_EQ(0, uloop_init());
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    struct W {
        ustream_fd s{};
        int written = 0;
        bool error = false;
    } w;
    w.s.stream.notify_write = [](ustream* s, int bytes) {
        container_of(s, W, s.stream)->written += bytes;
    };
    w.s.stream.notify_state = [](ustream* s) {
        if (s->write_error) {
            container_of(s, W, s.stream)->error = true;
            uloop_end();
        }
    };
    ustream_fd_init(&w.s, sv[0]);
    std::string big(1 << 20, 'q');
    EXPECT_EQ(static_cast<int>(big.size()),
              ustream_write(&w.s.stream, big.data(), static_cast<int>(big.size()), false));
    EXPECT_GT(ustream_pending_data(&w.s.stream, true), 0);
    // Drain from the other side until everything arrived.
    size_t got = 0;
    char buf[65536];
    while (got < big.size()) {
        uloop_run_timeout(10);
        ssize_t n;
        while ((n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) got += static_cast<size_t>(n);
    }
    EXPECT_EQ(big.size(), got);
    EXPECT_EQ(0, ustream_pending_data(&w.s.stream, true));
    EXPECT_GT(w.written, 0);

    close(sv[1]);
    signal(SIGPIPE, SIG_IGN);
    ustream_write(&w.s.stream, "x", 1, false);
    uloop_run_timeout(2000);
    EXPECT_TRUE(w.error);
    EXPECT_EQ(0, ustream_write(&w.s.stream, "x", 1, false));
    ustream_free(&w.s.stream);
    close(sv[0]);
    uloop_done();
}

}  // namespace
