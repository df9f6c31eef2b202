// A scripted modem on the diagnostic channel: a pseudo-terminal linked as the
// root's /dev/sdiag_lte that keeps NV items and answers the NV read and write
// frames with them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class NvDiagPeer {
public:
    using Bytes = std::vector<uint8_t>;

    ~NvDiagPeer() { stop(); }

    bool start(const std::string& root) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        const char* name = ptsname(master_);
        if (!name) return false;
        // held open, so that the master never reads a hang-up between opens
        slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (slave_ < 0 || tcgetattr(slave_, &t) != 0) return false;
        cfmakeraw(&t);
        if (tcsetattr(slave_, TCSANOW, &t) != 0) return false;
        const std::string link = root + "/dev/sdiag_lte";
        unlink(link.c_str());
        if (symlink(name, link.c_str()) != 0) return false;
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
        slave_ = master_ = -1;
    }

    void set_item(uint16_t id, Bytes data) {
        std::lock_guard<std::mutex> lock(mu_);
        items_[id] = std::move(data);
    }
    // Reads of the id are answered for another id.
    void fail_item(uint16_t id) {
        std::lock_guard<std::mutex> lock(mu_);
        failing_.insert(id);
    }
    std::map<uint16_t, Bytes> items() {
        std::lock_guard<std::mutex> lock(mu_);
        return items_;
    }
    std::vector<uint16_t> written() {
        std::lock_guard<std::mutex> lock(mu_);
        return written_;
    }

private:
    static Bytes unescape(const Bytes& in) {
        Bytes out;
        for (size_t i = 0; i < in.size(); i++) {
            if (in[i] == 0x7D && i + 1 < in.size() && (in[i + 1] == 0x5D || in[i + 1] == 0x5E)) {
                out.push_back(in[i + 1] == 0x5D ? 0x7D : 0x7E);
                i++;
            } else {
                out.push_back(in[i]);
            }
        }
        return out;
    }
    static Bytes frame(uint8_t subtype, uint16_t id, const Bytes& data) {
        Bytes p = {3, 0, 0, 0};
        const size_t len = 10 + data.size();
        p.push_back(static_cast<uint8_t>(len & 0xFF));
        p.push_back(static_cast<uint8_t>(len >> 8));
        p.push_back(0x0D);
        p.push_back(subtype);
        p.push_back(static_cast<uint8_t>(id & 0xFF));
        p.push_back(static_cast<uint8_t>(id >> 8));
        p.insert(p.end(), data.begin(), data.end());
        Bytes out = {0x7E};
        for (uint8_t b : p) {
            if (b == 0x7D || b == 0x7E) {
                out.push_back(0x7D);
                out.push_back(b == 0x7D ? 0x5D : 0x5E);
            } else {
                out.push_back(b);
            }
        }
        out.push_back(0x7E);
        return out;
    }
    void answer(const Bytes& payload) {
        if (payload.size() < 10 || payload[6] != 0x0D) return;
        const uint16_t id = static_cast<uint16_t>(payload[8] | (payload[9] << 8));
        Bytes reply;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (payload[7] == 1) {
                items_[id] = Bytes(payload.begin() + 10, payload.end());
                written_.push_back(id);
                reply = frame(1, id, {});
            } else if (failing_.count(id) || !items_.count(id)) {
                reply = frame(0, static_cast<uint16_t>(id + 1), {0});
            } else {
                reply = frame(0, id, items_[id]);
            }
        }
        size_t off = 0;
        while (off < reply.size()) {
            ssize_t n = write(master_, reply.data() + off, reply.size() - off);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }
    void serve() {
        Bytes pending;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            uint8_t buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            pending.insert(pending.end(), buf, buf + n);
            // frames: an opening flag, the escaped payload, a closing flag
            for (;;) {
                size_t open_at = 0;
                while (open_at < pending.size() && pending[open_at] != 0x7E) open_at++;
                size_t close_at = open_at + 1;
                while (close_at < pending.size() && pending[close_at] != 0x7E) close_at++;
                if (close_at >= pending.size()) break;
                Bytes escaped(pending.begin() + static_cast<long>(open_at) + 1,
                              pending.begin() + static_cast<long>(close_at));
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(close_at) + 1);
                if (!escaped.empty()) answer(unescape(escaped));
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;  // guards items_, failing_ and written_
    std::map<uint16_t, Bytes> items_;
    std::set<uint16_t> failing_;
    std::vector<uint16_t> written_;
};
