// Blocking first-in first-out queue of strings between the hub's threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class SessionQueue {
public:
    // limit_bytes 0: unbounded. Past the limit the oldest droppable entries go
    // first (counted, logged once as dropping starts and once as it ends);
    // entries that are not droppable are always kept.
    explicit SessionQueue(size_t limit_bytes = 0) : limit_(limit_bytes) {}
    virtual ~SessionQueue();

    // Pushes a copy and wakes one reader; returns 0. With a direct writer set,
    // a text that would be first in line while the reader holds nothing goes
    // to the writer at once on the caller's thread; what it leaves is queued.
    int WriteData(const std::string& data, bool droppable = false);
    // Keeps a text back rather than writing it, while nothing is ahead of it
    // and a direct writer is set: it then goes out in front of the next text
    // written, in the same write, or at Release(). True when it was held
    // (also when added to a text held already); otherwise it was written as
    // WriteData would.
    bool Hold(const std::string& data);
    // Writes what is held, as WriteData would; nothing when nothing is.
    void Release();
    // Blocks until an entry is there and moves the oldest one out; returns 0.
    // The reader holds that entry until its next call.
    int ReadData(std::string& out);
    // `write` must not block: it returns how many bytes it took (0 when it
    // took none, for any reason); the reader deals with the rest. Set once,
    // before the first WriteData.
    void SetDirectWriter(std::function<size_t(const std::string& text)> write);
    // `wait` is where the reader may wait itself while the queue is empty
    // (the session on the host port): it returns once `wake_fd` is readable
    // or once it has put what it took in this queue, and false at once when
    // it cannot wait now (the reader then waits as usual). Set once.
    void SetIdleSource(std::function<bool(int wake_fd)> wait);
    size_t Size();
    size_t Bytes();
    size_t Dropped();  // droppable entries dropped so far
    // Whether a text waits, or the reader still has one it took and has not
    // called Done() for: the host's lines the hub holds, for the session's
    // input. Empty texts (wake-ups) do not count.
    bool Holds();
    // The reader has dealt with everything it took.
    void Done();

private:
    struct Entry {
        std::string text;
        bool droppable;
    };
    void PutLocked(std::string data, bool droppable, std::unique_lock<std::mutex>& lk);
    bool DirectLocked(const std::string& data) const;
    std::string TakeHeldLocked();

    std::mutex mutex_;  // guards the fields below; taken after the port mutex
    std::condition_variable cond_;
    std::function<size_t(const std::string&)> direct_;
    bool reader_holds_ = false;     // the reader took an entry and may still be writing it
    bool reader_has_text_ = false;  // the reader took a text and has not called Done()
    bool direct_busy_ = false;      // a caller is writing straight through
    std::function<bool(int)> idle_;
    int wake_fd_ = -1;           // an eventfd: wakes a reader waiting in idle_
    bool idle_waiting_ = false;  // the reader is inside idle_
    std::thread::id idle_thread_;
    std::deque<Entry> list_;
    std::string held_;  // kept back by Hold(): in front of everything that comes after
    const size_t limit_;
    size_t bytes_ = 0;
    size_t dropped_ = 0;
    size_t burst_dropped_ = 0;  // dropped since dropping last started
};
