#include "session_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "common/log.h"

SessionQueue::~SessionQueue() {
    if (wake_fd_ >= 0) close(wake_fd_);
}

void SessionQueue::SetIdleSource(std::function<bool(int wake_fd)> wait) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (wake_fd_ < 0) wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ >= 0) idle_ = std::move(wait);
}

void SessionQueue::SetDirectWriter(std::function<size_t(const std::string&)> write) {
    std::lock_guard<std::mutex> lk(mutex_);
    direct_ = std::move(write);
}

int SessionQueue::WriteData(const std::string& data, bool droppable) {
    std::unique_lock<std::mutex> lk(mutex_);
    // What was held goes first, in the same write; together they are no
    // longer droppable.
    if (held_.empty())
        PutLocked(data, droppable, lk);
    else
        PutLocked(TakeHeldLocked() + data, false, lk);
    return 0;
}

bool SessionQueue::Hold(const std::string& data) {
    std::unique_lock<std::mutex> lk(mutex_);
    if (!held_.empty() || DirectLocked(data)) {
        held_ += data;
        return true;
    }
    PutLocked(data, false, lk);
    return false;
}

void SessionQueue::Release() {
    std::unique_lock<std::mutex> lk(mutex_);
    if (!held_.empty()) PutLocked(TakeHeldLocked(), false, lk);
}

std::string SessionQueue::TakeHeldLocked() {
    std::string text = std::move(held_);
    held_.clear();
    return text;
}

// Whether a text may be written at once on the caller's thread: nothing is
// queued or being written ahead of it.
bool SessionQueue::DirectLocked(const std::string& data) const {
    return direct_ && list_.empty() && !reader_holds_ && !direct_busy_ && !data.empty();
}

// Writes or queues one text; `lk` holds mutex_ and is released.
void SessionQueue::PutLocked(std::string data, bool droppable, std::unique_lock<std::mutex>& lk) {
    if (DirectLocked(data)) {
        // Nothing is ahead of this text: writing it here spares the reader's
        // thread a wake-up. The reader waits meanwhile, so order is kept.
        direct_busy_ = true;
        lk.unlock();
        size_t took = std::min(direct_(data), data.size());
        lk.lock();
        direct_busy_ = false;
        if (took < data.size()) {
            // What is left goes first; a text cut in two is no longer droppable.
            list_.push_front(Entry{data.substr(took), droppable && took == 0});
            bytes_ += data.size() - took;
        }
        bool more = !list_.empty();
        lk.unlock();
        if (more) cond_.notify_one();
        return;
    }
    {
        bytes_ += data.size();
        list_.push_back(Entry{std::move(data), droppable});
        if (limit_ > 0 && bytes_ > limit_) {
            // Nobody reads (the host is gone): the oldest URCs make room.
            for (auto it = list_.begin(); bytes_ > limit_ && it != list_.end();) {
                if (!it->droppable) {
                    ++it;
                    continue;
                }
                bytes_ -= it->text.size();
                it = list_.erase(it);
                ++dropped_;
                if (burst_dropped_++ == 0)
                    LOG_W(
                        "host output past %zu bytes: the oldest URCs are dropped until the host "
                        "reads",
                        limit_);
            }
        }
    }
    bool idle = idle_waiting_;
    lk.unlock();
    if (idle) {
        // The reader waits in its idle source; its own input needs no call.
        if (std::this_thread::get_id() != idle_thread_) {
            uint64_t one = 1;
            ssize_t w = write(wake_fd_, &one, sizeof one);
            (void)w;
        }
    } else {
        cond_.notify_one();
    }
}

int SessionQueue::ReadData(std::string& out) {
    std::unique_lock<std::mutex> lk(mutex_);
    reader_holds_ = false;
    while (list_.empty() || direct_busy_) {
        if (idle_ && list_.empty()) {
            idle_waiting_ = true;
            idle_thread_ = std::this_thread::get_id();
            lk.unlock();
            bool waited = idle_(wake_fd_);
            lk.lock();
            idle_waiting_ = false;
            if (waited || !list_.empty()) continue;
        }
        cond_.wait(lk);
    }
    reader_holds_ = true;
    out = std::move(list_.front().text);
    list_.pop_front();
    if (!out.empty()) reader_has_text_ = true;
    bytes_ -= out.size();
    if (burst_dropped_ > 0 && bytes_ < limit_ / 2) {
        LOG_W("host output: %zu URCs were dropped while the host did not read", burst_dropped_);
        burst_dropped_ = 0;
    }
    return 0;
}

size_t SessionQueue::Size() {
    std::lock_guard<std::mutex> lk(mutex_);
    return list_.size();
}

size_t SessionQueue::Bytes() {
    std::lock_guard<std::mutex> lk(mutex_);
    return bytes_;
}

size_t SessionQueue::Dropped() {
    std::lock_guard<std::mutex> lk(mutex_);
    return dropped_;
}

bool SessionQueue::Holds() {
    std::lock_guard<std::mutex> lk(mutex_);
    if (reader_has_text_) return true;
    for (const auto& e : list_)
        if (!e.text.empty()) return true;
    return false;
}

void SessionQueue::Done() {
    std::lock_guard<std::mutex> lk(mutex_);
    reader_has_text_ = false;
}
