// The audio rows in-process, on the call rows' rig: the codec's sysfs files
// and /sys/power/autosleep as plain files, the wake-lock files as FIFOs whose
// written names the test reads back.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

#include "call_rig.h"
#include "zor_audio.h"

class AudioRig : public CallRig {
protected:
    void SetUp() override {
        CallRig::SetUp();
        signal(SIGPIPE, SIG_IGN);  // as the hub's main does
        for (const char* f : {"set_path", "set_micgain", "set_outgain"}) write(codec_file(f), "");
        write("/sys/power/autosleep", "");
        for (const char* f : {"/sys/power/wake_lock", "/sys/power/wake_unlock"}) {
            std::string p = root_ + f;
            unlink(p.c_str());
            ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
            // read-write: the hub's writes never find the FIFO without a reader
            int fd = open(p.c_str(), O_RDWR | O_NONBLOCK);
            ASSERT_GE(fd, 0);
            (std::string(f) == "/sys/power/wake_lock" ? lock_fd_ : unlock_fd_) = fd;
        }
    }
    void TearDown() override {
        CallRig::TearDown();  // stops the listener before the FIFOs go
        close(lock_fd_);
        close(unlock_fd_);
    }

    static std::string codec_file(const char* f) { return std::string(ZOR_CODEC_DIR) + f; }
    std::string read(const std::string& device) {
        std::ifstream in(root_ + device, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string codec(const char* f) { return read(codec_file(f)); }
    void clear_codec() {
        for (const char* f : {"set_path", "set_micgain", "set_outgain"}) write(codec_file(f), "");
    }
    // The names written to the wake-lock files since the last look.
    std::string locked() { return drain(lock_fd_); }
    std::string unlocked() { return drain(unlock_fd_); }

    // Start-up as the phase-2 sequence runs it; what it sent is forgotten.
    void audio_init() {
        zor_at_audio_init();
        sent();
    }

private:
    static std::string drain(int fd) {
        std::string out;
        char buf[256];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    int lock_fd_ = -1;
    int unlock_fd_ = -1;
};
