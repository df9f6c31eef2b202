// The host serial port: a read thread that hands host bytes to the hub and a
// write thread that writes queued replies and URCs to the host. To spare a
// command the hand-overs between threads, a session that waits for input
// reads the port itself (the read thread stands aside, unwoken, until the
// chunk is taken), a text with nothing queued ahead of it is written at once
// by the thread that has it, as far as the port takes it without waiting,
// and the echo of the session's line goes out with the line's reply when
// that follows within a millisecond.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "common/input_watch.h"

class SessionQueue;

// Sets raw mode speed on a descriptor: 0, -1 for a speed not in the baud
// table, or the nonzero result of tcsetattr.
// Flushes both directions first unless told not to (a reopen keeps them).
int SetRawDataSpeed(int fd, int speed, bool flush = true);

class UartChannel {
public:
    // The port's device name, the session's input queue it feeds and the
    // output queue it writes to the host, all its owner's.
    UartChannel(std::string dev, SessionQueue* input, SessionQueue* output);
    virtual ~UartChannel();

    // Opens the port (retrying every second) and starts both threads.
    void Start();

    // The echo of host bytes. The echo of a chunk the session read with a
    // line end in it waits up to kEchoHoldMs for what the session writes
    // next (the line's reply, mostly), so that both go out in one write;
    // any other echo goes out at once, behind what is held.
    void Echo(const std::string& text);
    static constexpr int kEchoHoldMs = 1;

    // Host bytes of a command the hub has not yet queued: on the port unread,
    // or read and still in hand. Bytes of data mode carry no command.
    bool HostBytesUnread();

    static int OpenDev(const std::string& dev, int flags, bool flush = true);
    static int ReOpenDev(const std::string& dev, int flags, int limit);

private:
    int OpenUart();
    int OpenReadSide(bool flush);
    void UartReadThreadFunc();
    void TakeHostBytes(char* buf, size_t n);
    bool SessionRead(int wake_fd);
    void UartWriteThreadFunc();
    bool WriteAll(const std::string& text, size_t& off);
    size_t TryWrite(const std::string& text);

    const std::string dev_;
    SessionQueue* const input_;
    SessionQueue* const output_;
    std::atomic<int> m_pc_read_fd{-1};
    std::atomic<int> m_pc_write_fd{-1};
    // The session, while it waits for input, may read the host port itself:
    // the read thread then stands aside, its watch of the port disarmed, and
    // is woken again by the port only once the session handed the reading
    // back. read_mu_ guards the two flags and every change of m_pc_read_fd
    // while the threads run; it comes after no other lock and is never held
    // while host bytes are handled.
    std::mutex read_mu_;
    common::InputWatch read_watch_;  // the read thread's wait on m_pc_read_fd
    // Ends the hold of an echo: armed by the session at each hold, read by
    // the read thread, which then writes what is still held.
    common::UniqueFd echo_timer_;
    std::atomic<bool> session_reads_{
        false};                 // the session holds the reading (also read without the lock)
    bool reader_busy_ = false;  // the read thread took bytes and still hands them on
    // Set before a read of the port and cleared once its bytes are queued, so
    // that a look at the port, then at the queue, never misses them.
    std::atomic<bool> bytes_in_hand_{false};
};
