#include "session_queue.h"

SessionQueue::~SessionQueue() = default;

int SessionQueue::WriteData(const std::string& data) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        list_.push_back(data);
    }
    cond_.notify_one();
    return 0;
}

int SessionQueue::ReadData(std::string& out) {
    std::unique_lock<std::mutex> lk(mutex_);
    cond_.wait(lk, [this] { return !list_.empty(); });
    out = std::move(list_.front());
    list_.pop_front();
    return 0;
}

void SessionQueue::PushFront(const std::string& data) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        list_.push_front(data);
    }
    cond_.notify_one();
}

size_t SessionQueue::Size() {
    std::lock_guard<std::mutex> lk(mutex_);
    return list_.size();
}
