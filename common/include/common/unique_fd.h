// A file descriptor with one owner: closed when the owner goes.
#pragma once

#include <cstddef>
#include <string>

namespace common {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor (if any) and holds fd.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Both ends of a pipe.
struct PipePair {
    UniqueFd read;
    UniqueFd write;
};

// pipe2() with the flags (O_CLOEXEC, O_NONBLOCK); false, and both ends
// empty, when it fails.
bool make_pipe(PipePair& out, int flags);

// Writes all of data to a blocking descriptor, going on after short writes and
// EINTR; false on an error or a write that takes nothing.
bool write_all(int fd, const void* data, size_t len);
inline bool write_all(int fd, const std::string& text) {
    return write_all(fd, text.data(), text.size());
}

}  // namespace common
