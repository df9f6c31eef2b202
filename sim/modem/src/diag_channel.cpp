#include "diag_channel.h"

#include <cstdio>

#include "modem.h"

namespace modemsim {
namespace {

constexpr unsigned char kFlag = 0x7E, kEscape = 0x7D;
constexpr unsigned char kNvCmd = 0x0D, kNvRead = 0, kNvWrite = 1;
constexpr size_t kHeader = 10;  // sequence, length, type, subtype, id
constexpr size_t kMaxFrame = 256 * 1024;
constexpr int kSplitDelayMs = 20;

std::string hex_id(uint16_t id) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", id);
    return buf;
}

void put16(std::string& s, size_t at, unsigned v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

unsigned get16(const std::string& s, size_t at) {
    return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}

// A payload header: sequence 3, the length, type, subtype and id.
std::string payload(unsigned char subtype, uint16_t id, const std::string& data) {
    std::string p(kHeader, '\0');
    p[0] = 3;
    put16(p, 4, static_cast<unsigned>(kHeader + data.size()));
    p[6] = static_cast<char>(kNvCmd);
    p[7] = static_cast<char>(subtype);
    put16(p, 8, id);
    return p + data;
}

std::string framed(const std::string& payload) {
    return std::string(1, static_cast<char>(kFlag)) + DiagChannel::escape(payload) +
           static_cast<char>(kFlag);
}

}  // namespace

std::string DiagChannel::escape(const std::string& payload) {
    std::string out;
    for (char c : payload) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b == kFlag || b == kEscape) {
            out += static_cast<char>(kEscape);
            out += static_cast<char>(b ^ 0x20);
        } else {
            out += c;
        }
    }
    return out;
}

std::string DiagChannel::unescape(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i++) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        unsigned char next = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        if (b == kEscape && (next == 0x5D || next == 0x5E)) {
            out += static_cast<char>(next ^ 0x20);
            i++;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

void DiagChannel::set_fault(Fault f, int times, int split_at) {
    fault_ = f;
    fault_times_ = f == Fault::None ? -1 : times;
    split_at_ = split_at > 0 ? split_at : 1;
}

DiagChannel::Fault DiagChannel::take_fault() {
    Fault f = fault_;
    if (f != Fault::None && fault_times_ > 0 && --fault_times_ == 0) fault_ = Fault::None;
    return f;
}

void DiagChannel::input(const char* data, size_t len) {
    for (size_t i = 0; i < len; i++) {
        unsigned char b = static_cast<unsigned char>(data[i]);
        if (b == kFlag) {
            // a flag ends the frame before it and opens the next
            if (in_frame_ && !in_.empty() && !overflow_) frame(in_);
            in_.clear();
            overflow_ = false;
            in_frame_ = true;
            continue;
        }
        if (!in_frame_) continue;  // noise before the first flag
        if (in_.size() >= kMaxFrame) {
            overflow_ = true;
            continue;
        }
        in_ += static_cast<char>(b);
    }
}

void DiagChannel::frame(const std::string& escaped) {
    std::string p = unescape(escaped);
    if (p.size() < kHeader || static_cast<unsigned char>(p[6]) != kNvCmd) {
        m_.record(kDiagChannel, "frame " + to_hex(p));
        return;
    }
    uint16_t id = static_cast<uint16_t>(get16(p, 8));
    unsigned char subtype = static_cast<unsigned char>(p[7]);
    if (subtype == kNvRead) {
        m_.record(kDiagChannel, "read " + hex_id(id));
        reply_read(id);
    } else if (subtype == kNvWrite) {
        std::string data = p.substr(kHeader);
        m_.record(kDiagChannel, "write " + hex_id(id) + " " + to_hex(data));
        items_[id] = data;
        written_.emplace_back(id, data);
        send(framed(payload(kNvWrite, id, {})));
    } else {
        m_.record(kDiagChannel, "frame " + to_hex(p));
    }
}

void DiagChannel::reply_read(uint16_t id) {
    Fault f = take_fault();
    if (f == Fault::Silent) return;
    if (f == Fault::AdjacentFlags) {
        send(std::string(2, static_cast<char>(kFlag)));
        return;
    }
    auto it = items_.find(id);
    // an item the modem does not have: a reply without data
    std::string p = payload(kNvRead, f == Fault::WrongId ? static_cast<uint16_t>(id + 1) : id,
                            it == items_.end() ? std::string() : it->second);
    if (f == Fault::Sequence) {
        p[0] = 1;
        p[1] = 2;
    }
    std::string bytes = framed(p);
    if (f == Fault::BadTail) bytes.back() = 0x00;
    if (f == Fault::Split && bytes.size() > static_cast<size_t>(split_at_)) {
        send(bytes.substr(0, static_cast<size_t>(split_at_)));
        std::string rest = bytes.substr(static_cast<size_t>(split_at_));
        m_.io().add_timer(kSplitDelayMs, [this, rest] { send(rest); });
        return;
    }
    send(bytes);
}

void DiagChannel::send(const std::string& bytes) {
    m_.io().write(kDiagChannel, bytes);
}

}  // namespace modemsim
