// Blocking first-in first-out queue of strings between the hub's threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

class SessionQueue {
public:
    // limit_bytes 0: unbounded. Past the limit the oldest droppable entries go
    // first (counted, logged once as dropping starts and once as it ends);
    // entries that are not droppable are always kept.
    explicit SessionQueue(size_t limit_bytes = 0) : limit_(limit_bytes) {}
    virtual ~SessionQueue();

    // Pushes a copy and wakes one reader; returns 0.
    int WriteData(const std::string& data, bool droppable = false);
    // Blocks until an entry is there and moves the oldest one out; returns 0.
    int ReadData(std::string& out);
    // Puts an entry back at the front (a writer that could not deliver it).
    void PushFront(const std::string& data);
    size_t Size();
    size_t Bytes();
    size_t Dropped();  // droppable entries dropped so far

private:
    struct Entry {
        std::string text;
        bool droppable;
    };

    std::mutex mutex_;  // guards the fields below; taken after the port mutex
    std::condition_variable cond_;
    std::deque<Entry> list_;
    const size_t limit_;
    size_t bytes_ = 0;
    size_t dropped_ = 0;
    size_t burst_dropped_ = 0;  // dropped since dropping last started
};
