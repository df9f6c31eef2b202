// The card's side of BIP tests: proactive commands built from the TS 102 223
// coding tables, and the far end of a channel (a TCP or UDP socket on a
// loopback address that records what it gets and replies).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace biptest {

inline std::string hex(const std::vector<unsigned char>& b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) s += std::string{d[c >> 4], d[c & 15]};
    return s;
}
inline std::vector<unsigned char> bytes(size_t n, unsigned char from) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(from + i);
    return v;
}
// A BER-TLV length.
inline std::vector<unsigned char> len_of(size_t n) {
    if (n < 0x80) return {static_cast<unsigned char>(n)};
    return {0x81, static_cast<unsigned char>(n)};
}
inline std::vector<unsigned char> tlv(unsigned char tag, const std::vector<unsigned char>& v) {
    std::vector<unsigned char> out = {tag};
    auto l = len_of(v.size());
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), v.begin(), v.end());
    return out;
}
inline std::string command(unsigned char type, unsigned char qualifier, unsigned char dest,
                           const std::vector<std::vector<unsigned char>>& objects) {
    std::vector<unsigned char> body = tlv(0x81, {0x01, type, qualifier});
    auto dev = tlv(0x82, {0x81, dest});
    body.insert(body.end(), dev.begin(), dev.end());
    for (const auto& o : objects) body.insert(body.end(), o.begin(), o.end());
    return hex(tlv(0xD0, body));
}

struct Open {
    unsigned char bearer = 0x03;
    int buffer = 1400;
    unsigned char transport = 0x02;  // TCP
    int port = 0;
    unsigned char dstType = 0x21;
    std::vector<unsigned char> dst = {127, 0, 0, 1};
    std::string login, password;   // TEXT STRINGs in 8-bit data when not empty
    std::string apn = "internet";  // dotted; one label each in the command
};
// OPEN CHANNEL (TS 102 223 6.6.27): immediate link, the APN, a dynamic local
// address, the user login and password if any, then transport level and
// destination.
inline std::string open_channel(const Open& o) {
    std::vector<unsigned char> apn;
    for (size_t at = 0; at <= o.apn.size();) {
        size_t dot = o.apn.find('.', at);
        if (dot == std::string::npos) dot = o.apn.size();
        apn.push_back(static_cast<unsigned char>(dot - at));
        apn.insert(apn.end(), o.apn.begin() + at, o.apn.begin() + dot);
        at = dot + 1;
    }
    std::vector<unsigned char> dst = {o.dstType};
    dst.insert(dst.end(), o.dst.begin(), o.dst.end());
    std::vector<std::vector<unsigned char>> objects = {
        tlv(0x35, {o.bearer}),
        tlv(0x39, {static_cast<unsigned char>(o.buffer >> 8),
                   static_cast<unsigned char>(o.buffer & 0xFF)}),
        tlv(0x47, apn), tlv(0x3E, {})};
    for (const std::string& text : {o.login, o.password}) {
        if (text.empty()) continue;
        std::vector<unsigned char> v = {0x04};
        v.insert(v.end(), text.begin(), text.end());
        objects.push_back(tlv(0x0D, v));
    }
    objects.push_back(tlv(0x3C, {o.transport, static_cast<unsigned char>(o.port >> 8),
                                 static_cast<unsigned char>(o.port & 0xFF)}));
    objects.push_back(tlv(0x3E, dst));
    return command(0x40, 0x01, 0x82, objects);
}
inline std::string send_data(bool now, const std::vector<unsigned char>& data) {
    return command(0x43, now ? 0x01 : 0x00, 0x21, {tlv(0x36, data)});
}
inline std::string receive_data(int want) {
    return command(0x42, 0x00, 0x21, {tlv(0x37, {static_cast<unsigned char>(want)})});
}
inline std::string close_channel() {
    return command(0x41, 0x00, 0x21, {});
}

// The test's end of the channel: one listening (TCP) or bound (UDP) socket on
// a loopback address, what it received, and its replies.
class Peer {
public:
    Peer(int family, int type) : type_(type) {
        fd_ = socket(family, type | SOCK_CLOEXEC, 0);
        sockaddr_storage a{};
        socklen_t len = 0;
        if (family == AF_INET) {
            auto* s = reinterpret_cast<sockaddr_in*>(&a);
            s->sin_family = AF_INET;
            s->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *s;
        } else {
            auto* s = reinterpret_cast<sockaddr_in6*>(&a);
            s->sin6_family = AF_INET6;
            s->sin6_addr = in6addr_loopback;
            len = sizeof *s;
        }
        bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
        if (type == SOCK_STREAM) listen(fd_, 4);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    }
    ~Peer() {
        if (conn_ >= 0 && conn_ != fd_) close(conn_);
        close(fd_);
    }
    int port() const { return port_; }
    // Waits for the channel's connection (TCP).
    bool accept_one() {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return false;
        conn_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return conn_ >= 0;
    }
    // Reads until n bytes have come (or 5 s have passed); all received so far.
    std::vector<unsigned char> receive(size_t n) {
        int from = type_ == SOCK_STREAM ? conn_ : fd_;
        while (got_.size() < n) {
            pollfd p = {from, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) break;
            unsigned char buf[4096];
            ssize_t r;
            if (type_ == SOCK_STREAM) {
                r = read(from, buf, sizeof buf);
            } else {
                src_len_ = sizeof src_;
                r = recvfrom(from, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src_),
                             &src_len_);
            }
            if (r <= 0) break;
            got_.insert(got_.end(), buf, buf + r);
        }
        return got_;
    }
    bool reply(const std::vector<unsigned char>& data) {
        ssize_t w = type_ == SOCK_STREAM ? write(conn_, data.data(), data.size())
                                         : sendto(fd_, data.data(), data.size(), 0,
                                                  reinterpret_cast<sockaddr*>(&src_), src_len_);
        return w == static_cast<ssize_t>(data.size());
    }
    void hang_up() {
        close(conn_);
        conn_ = -1;
    }
    // True when nothing reached the peer (no connection, no datagram) for ms.
    bool quiet(int ms) {
        pollfd p = {fd_, POLLIN, 0};
        return poll(&p, 1, ms) == 0;
    }
    // True when the channel's end has gone (TCP end of stream; data before it
    // is passed over).
    bool sees_end() {
        for (;;) {
            pollfd p = {conn_, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) return false;
            unsigned char b[512];
            ssize_t r = read(conn_, b, sizeof b);
            if (r <= 0) return r == 0;
        }
    }

private:
    int type_;
    int fd_ = -1, conn_ = -1, port_ = 0;
    std::vector<unsigned char> got_;
    sockaddr_storage src_{};
    socklen_t src_len_ = 0;
};

}  // namespace biptest
