// Blocking first-in first-out queue of strings between the hub's threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

class SessionQueue {
public:
    SessionQueue() = default;
    virtual ~SessionQueue();

    // Pushes a copy and wakes one reader; returns 0.
    int WriteData(const std::string& data);
    // Blocks until an entry is there and moves the oldest one out; returns 0.
    int ReadData(std::string& out);
    // Puts an entry back at the front (a writer that could not deliver it).
    void PushFront(const std::string& data);
    size_t Size();

private:
    std::mutex mutex_;  // guards list_; taken after the port mutex
    std::condition_variable cond_;
    std::deque<std::string> list_;
};
