// The audio FIFOs: +KZPCMCLK to the voice-band process, and the SLIC loop
// test through the hub's FIFO and the SLIC test process's, which the test
// plays with FIFOs of its own in the root.
#include <cstring>
#include <future>

#include "audio_rig.h"
#include "wait_until.h"

namespace {

struct Msg {
    char tag[4];
    int32_t type;
    int32_t value;
};

class AudioPipes : public AudioRig {
protected:
    void SetUp() override {
        AudioRig::SetUp();
        std::filesystem::create_directories(root_ + "/tmp");
        std::filesystem::create_directories(root_ + "/run");
    }
    void TearDown() override {
        AudioRig::TearDown();
        for (int fd : fds_) close(fd);
    }
    void fifo(const std::string& device) { ASSERT_EQ(mkfifo((root_ + device).c_str(), 0600), 0); }
    // A reader end, as the peer process opens it.
    int reader(const std::string& device) {
        int fd = open((root_ + device).c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }
    static std::string take_bytes(int fd) {
        std::string out;
        char buf[64];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    static std::string msg(const char* tag, int type) {
        Msg m{};
        std::memcpy(m.tag, tag, 3);
        m.type = type;
        return std::string(reinterpret_cast<const char*>(&m), sizeof m);
    }
    // The SLIC test process sends a message to the hub's FIFO.
    void slic_says(const std::string& bytes) {
        int fd = open((root_ + ZOR_AUDTEST_AT_PIPE).c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    // Host output until it holds needle.
    std::string host_until(const std::string& needle) {
        std::string got;
        kr_test::wait_until(
            [&] {
                got += take();
                return got.find(needle) != std::string::npos;
            },
            std::chrono::seconds(3));
        return got;
    }
    std::string state() { return at("AT+KZAUDTEST?"); }
    static std::string state_is(int s) {
        return "\r\n+KZAUDTEST: " + std::to_string(s) + "\r\n\r\nOK\r\n";
    }
    std::vector<int> fds_;
};

TEST_F(AudioPipes, PcmClockGoesToTheVoiceBandProcess) {
    audio_init();
    EXPECT_EQ(at("AT+KZPCMCLK=1"), "\r\nERROR\r\n");  // no FIFO at all
    fifo(ZOR_VBPIPE_PATH);
    EXPECT_EQ(at("AT+KZPCMCLK=1"), "\r\nERROR\r\n");  // nobody reads it
    int vb = reader(ZOR_VBPIPE_PATH);
    ASSERT_GE(vb, 0);
    EXPECT_EQ(at("AT+KZPCMCLK=0"), "\r\nOK\r\n");
    EXPECT_EQ(take_bytes(vb), std::string("VBC\0\x16\0\0\0\0\0\0\0", 12));
    EXPECT_EQ(at("AT+KZPCMCLK?"), "\r\n+KZPCMCLK: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZPCMCLK=1"), "\r\nOK\r\n");
    EXPECT_EQ(take_bytes(vb), std::string("VBC\0\x15\0\0\0\0\0\0\0", 12));
    for (const char* bad : {"AT+KZPCMCLK=2", "AT+KZPCMCLK=x", "AT+KZPCMCLK=1,1", "AT+KZPCMCLK"})
        EXPECT_EQ(at(bad), "\r\nERROR\r\n") << bad;
    EXPECT_EQ(take_bytes(vb), "");

    // the reader goes: the write fails, the hub lives on and says so
    close(vb);
    fds_.clear();
    EXPECT_EQ(at("AT+KZPCMCLK=0"), "\r\nERROR\r\n");
    EXPECT_EQ(at("AT+KZPCMCLK?"), "\r\n+KZPCMCLK: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZPCMCLK=0"), "\r\nERROR\r\n");
    vb = reader(ZOR_VBPIPE_PATH);
    EXPECT_EQ(at("AT+KZPCMCLK=0"), "\r\nOK\r\n");
    EXPECT_EQ(take_bytes(vb).size(), 12u);
}

TEST_F(AudioPipes, LoopTestAndHookEvents) {
    fifo(ZOR_AUDTEST_SLIC_PIPE);
    int slic = reader(ZOR_AUDTEST_SLIC_PIPE);
    ASSERT_GE(slic, 0);
    EXPECT_EQ(state(), state_is(-1));
    EXPECT_EQ(at("AT+KZAUDTEST=0"), "\r\nOK\r\n");  // nothing to stop
    EXPECT_EQ(state(), state_is(-1));
    EXPECT_EQ(at("AT+KZAUDTEST=1"), "\r\nOK\r\n");
    EXPECT_EQ(take_bytes(slic), msg("TST", 2));
    EXPECT_EQ(state(), state_is(1));
    EXPECT_EQ(at("AT+KZAUDTEST=1"), "\r\nBUSY\r\n");
    struct stat st {};
    ASSERT_EQ(stat((root_ + ZOR_AUDTEST_AT_PIPE).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    slic_says(msg("TST", 3));
    EXPECT_EQ(host_until("+SLIC:RING\r\n"), "\r\n+SLIC:RING\r\n");
    slic_says(msg("XYZ", 4) + msg("TST", 9));  // not ours: ignored
    slic_says(msg("TST", 4));
    EXPECT_EQ(host_until("+SLIC:ANSWER\r\n"), "\r\n+SLIC:ANSWER\r\n");
    EXPECT_EQ(state(), state_is(2));
    EXPECT_EQ(at("AT+KZAUDTEST=1"), "\r\nBUSY\r\n");
    slic_says(msg("TST", 5));
    EXPECT_EQ(host_until("+SLIC:HANGUP\r\n"), "\r\n+SLIC:HANGUP\r\n");
    EXPECT_EQ(state(), state_is(3));
    // on hook: =1 only goes back to idle
    EXPECT_EQ(at("AT+KZAUDTEST=1"), "\r\nOK\r\n");
    EXPECT_EQ(state(), state_is(0));
    EXPECT_EQ(take_bytes(slic), "");
    EXPECT_EQ(at("AT+KZAUDTEST=1"), "\r\nOK\r\n");
    EXPECT_EQ(take_bytes(slic), msg("TST", 2));
    EXPECT_EQ(at("AT+KZAUDTEST=0"), "\r\nOK\r\n");
    EXPECT_EQ(state(), state_is(0));
    for (const char* bad : {"AT+KZAUDTEST=2", "AT+KZAUDTEST=1,1", "AT+KZAUDTEST"})
        EXPECT_EQ(at(bad), "\r\nERROR\r\n") << bad;
}

TEST_F(AudioPipes, NoSlicReaderAnswersErrorAndStaysIdle) {
    fifo(ZOR_AUDTEST_SLIC_PIPE);
    EXPECT_EQ(at("AT+KZAUDTEST=1"), "\r\nERROR\r\n");
    EXPECT_EQ(state(), state_is(0));  // the listener runs
    int slic = reader(ZOR_AUDTEST_SLIC_PIPE);
    EXPECT_EQ(at("AT+KZAUDTEST=1"), "\r\nOK\r\n");
    EXPECT_EQ(take_bytes(slic), msg("TST", 2));
}

TEST_F(AudioPipes, AFailedStartIsTriedAgain) {
    std::filesystem::remove_all(root_ + "/run");
    EXPECT_EQ(at("AT+KZAUDTEST=1"), "\r\nERROR\r\n");  // no FIFO can be made
    EXPECT_EQ(state(), state_is(-1));
    std::filesystem::create_directories(root_ + "/run");
    fifo(ZOR_AUDTEST_SLIC_PIPE);
    int slic = reader(ZOR_AUDTEST_SLIC_PIPE);
    EXPECT_EQ(at("AT+KZAUDTEST=1"), "\r\nOK\r\n");
    EXPECT_EQ(take_bytes(slic), msg("TST", 2));
    EXPECT_EQ(state(), state_is(1));
}

// The listener never answers when the hub's FIFO is another one than it
// listens on: the request gives up after 8 s of the timer's clock.
TEST_F(AudioPipes, ALoopRequestWithoutAnswerGivesUpAfterEightSeconds) {
    ASSERT_EQ(audtest_init_at_routine(), 0);
    std::string at_pipe = root_ + ZOR_AUDTEST_AT_PIPE;
    ASSERT_EQ(unlink(at_pipe.c_str()), 0);
    fifo(ZOR_AUDTEST_AT_PIPE);
    int other = reader(ZOR_AUDTEST_AT_PIPE);
    ASSERT_GE(other, 0);
    // the host's line, on a thread of its own
    auto reply = std::async(std::launch::async, [this] {
        zor_at_set_host_line(true);
        return at("AT+KZAUDTEST=1");
    });
    std::string got;
    ASSERT_TRUE(kr_test::wait_until(
        [&] {
            got += take_bytes(other);
            return got.size() >= 12;
        },
        std::chrono::seconds(3)));
    EXPECT_EQ(got, msg("TST", 0));
    zor_timer_test_clock_advance(7, 0);
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    zor_timer_test_clock_advance(1, 1);
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(reply.get(), "\r\nERROR\r\n");
    EXPECT_EQ(state(), state_is(0));
}

TEST_F(AudioPipes, NotAFifoIsNotListenedTo) {
    write(ZOR_AUDTEST_AT_PIPE, msg("TST", 4));
    EXPECT_EQ(at("AT+KZAUDTEST=1"), "\r\nERROR\r\n");
    EXPECT_EQ(state(), state_is(-1));
    EXPECT_EQ(take(), "");
}

TEST_F(AudioPipes, PipeHelpersRefuseBadDescriptorsAndMoveWholeMessages) {
    char buf[12] = {};
    EXPECT_EQ(pipe_write_warning(-1, buf, 12), -1);
    EXPECT_EQ(pipe_write_warning(0, buf, 12), -1);
    EXPECT_EQ(pipe_write_warning(5, nullptr, 12), -1);
    EXPECT_EQ(pipe_read_warning(-1, buf, 12), 0);
    EXPECT_EQ(pipe_read_warning(5, nullptr, 12), 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string m = msg("TST", 4);
    EXPECT_EQ(pipe_write_warning(p[1], m.data(), 12), 12);
    EXPECT_EQ(pipe_read_warning(p[0], buf, 12), 12);
    EXPECT_EQ(audtest_msg_type(buf, 12), 4);
    EXPECT_EQ(audtest_msg_type(buf, 11), -1);
    close(p[0]);
    EXPECT_LT(pipe_write_warning(p[1], m.data(), 12), 0);  // EPIPE: the process lives
    close(p[1]);
}

}  // namespace
