// The modem's diagnostic channel: 0x7E-framed, byte-stuffed messages, of which
// the simulated modem serves the NV item read and write (type 0x0D). No I/O of
// its own: bytes come in through input(), replies go out through the modem's
// ModemIo on kDiagChannel.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace modemsim {

class Modem;

class DiagChannel {
public:
    // How the next replies to reads go wrong (control "diag fault").
    enum class Fault { None, WrongId, BadTail, AdjacentFlags, Split, Sequence, Silent };

    explicit DiagChannel(Modem& m) : m_(m) {}

    void input(const char* data, size_t len);

    // The NV item store, id -> data bytes.
    std::map<uint16_t, std::string>& items() { return items_; }
    // Every item written, in order.
    const std::vector<std::pair<uint16_t, std::string>>& written() const { return written_; }
    void clear_written() { written_.clear(); }

    // times < 0: for every reply until set again. split_at: bytes of the first part.
    void set_fault(Fault f, int times = -1, int split_at = 1);
    Fault fault() const { return fault_; }

    // Escaping of the channel (exposed for tests).
    static std::string escape(const std::string& payload);
    static std::string unescape(const std::string& bytes);

private:
    void frame(const std::string& escaped);
    void reply_read(uint16_t id);
    void send(const std::string& bytes);
    Fault take_fault();

    Modem& m_;
    std::map<uint16_t, std::string> items_;
    std::vector<std::pair<uint16_t, std::string>> written_;
    std::string in_;
    bool in_frame_ = false;
    bool overflow_ = false;
    Fault fault_ = Fault::None;
    int fault_times_ = -1;
    int split_at_ = 1;
};

}  // namespace modemsim
