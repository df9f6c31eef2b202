#include "modem_at/cmd_hub.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/device_path.h"
#include "common/input_watch.h"
#include "common/log.h"
#include "common/runner.h"
#include "modem_at/modem_channel.h"

namespace {

constexpr size_t kReplyMax = 4095;

// A reply too long for the caller's buffer, cut to kReplyMax bytes with its
// final result line kept: the reply must still end the command.
std::string cut_keeping_final_line(const std::string& text) {
    size_t start = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string::npos;
    start = start == std::string::npos ? 0 : start + 1;
    std::string final_line = text.substr(start);
    if (start == 0 || final_line.size() + 2 > kReplyMax) return text.substr(0, kReplyMax);
    std::string body = text.substr(0, std::min(start, kReplyMax - final_line.size() - 2));
    while (!body.empty() && body.back() == '\r') body.pop_back();
    if (!body.empty() && body.back() != '\n') body += "\r\n";
    return body + final_line;
}

// The URCs of this modem that the library knows: the standard ones and the
// platform's own. A line of this list is never taken for a reply line of
// another command. New names go at the end: the index is the list's.
const char* const kUrcNames[] = {
    "RING", "+CRING", "NO CARRIER", "+CREG", "+CGREG", "+CEREG", "+CGEV", "+CMTI", "+CMT", "+CDS",
    "+CBM", "+CUSD", "+CLIP", "+CCWA", "^DSCI", "+CTZV", "+CSQ", "+CESQ", "+SIND", "^CEND",
    // 27.007 and 27.005
    "+C5GREG", "+CIEV", "+CSSI", "+CSSU", "+CIREGU", "+CIREPH", "+CIREPI", "+CMCCSI", "+CSCON",
    "+CTZE", "+CTZEU", "+CDSI", "+CBMI", "+CUSATP", "+CUSATEND", "+CLCK", "+COPN",
    // the platform's
    "^CONN", "^ORIG", "^SMOF", "^SPCON", "+ECIND", "+CEN1", "+CEN2", "+SPTESTMODE", "+SPNCELLSCAN",
    "SPUCOPSLIST", "+SPERROR", "+SPERRLOG", "+SPCDIP", "+SCSFB", "+SPNEEDCSFB", "+SPNWNAME",
    "+SPGS", "+SPREPORTRAU", "+SPSWAPCARD", "+SPEXPIREPDP", "+SPCLB", "+SPLWRN", "+SPUSATPROCMDIND",
    "+SPUSATCALLCTRL", "+SPUSATENDSESSIONIND", "+SPUSATREFRESH", "+PRENWINFU", "+IMSHOLTEINFU",
    "+IMSHORSTU", "+IMSREGADDR", "+SPIMSREASON", "+SPIMSPDPINFO", "+AGPSM", "+AGPSPRM", "+CDUU",
    "+EARLYMEDIA", "+SPCAPABILITY", "+CLCCS", "+SPDVTCLOSED", "+SPDVTRELEASING", "+SPDVTCODECRI",
    "+SPPCI"};

int urc_index(const char* text) {
    // Most lines of a reply (digits, hex, plain text) start with no name's
    // first character: they are passed at once.
    static const std::array<bool, 256> first = [] {
        std::array<bool, 256> f{};
        for (const char* n : kUrcNames) f[static_cast<unsigned char>(n[0])] = true;
        return f;
    }();
    if (!first[static_cast<unsigned char>(text[0])]) return -1;
    for (size_t i = 0; i < sizeof kUrcNames / sizeof kUrcNames[0]; ++i) {
        size_t n = strlen(kUrcNames[i]);
        if (strncmp(text, kUrcNames[i], n) == 0 && (text[n] == '\0' || strchr(":\r\n ", text[n])))
            return static_cast<int>(i);
    }
    return -1;
}

struct Pending {
    bool active = false;
    bool done = false;
    std::string echo;                // the command line as sent, without line end
    std::vector<std::string> names;  // +NAME of each command of the line
    bool dial = false;               // ATD / ATA: NO CARRIER is final
    // The text of an SMS entry, ended by Ctrl-Z or ESC: the "> " the modem
    // gives after each line end of it (27.005) is no end of the reply.
    bool text = false;
    // The line after a +CMGR:/+CMGL: header is the message (27.005): the
    // reply's, whatever it looks like.
    bool message_next = false;
    bool blank_seen = false;  // an empty line came where the message was due
    std::string reply;
    // The count of URCs queued once the last line that came before the
    // final result went to the URC thread: they reach the host first.
    uint64_t urcs_before_final = 0;
};

class ModemLink {
public:
    static ModemLink& instance() {
        static ModemLink* link = new ModemLink;  // lives until exit; threads use it
        return *link;
    }

    void set_callback(cmd_hub_urc_callback cb) {
        std::lock_guard<std::mutex> lk(mu_);
        cb_ = cb;
    }

    bool ensure_open();
    // bound_ms > 0: the time-out of this command instead of the channel's
    int send(const char* cmd, char* reply, int bound_ms = 0);

private:
    ModemLink() = default;
    void reader_loop();
    void urc_loop();
    bool take_chunk(const char* data, size_t n);
    void hand_back_reading();
    bool wait_reply(std::unique_lock<std::mutex>& lk,
                    std::chrono::steady_clock::time_point deadline);
    void handle_line(const std::string& line);
    void take_text(const std::string& text);
    void push_urc(const std::string& text);
    static bool is_final(const std::string& line, bool dial);
    static bool is_stray_result(const std::string& line);
    static bool is_late_reply_line(const std::string& line);
    static bool is_message_header(const std::string& line);
    static long text_length_of(const std::string& header);
    static long message_text_of(const std::string& header);
    bool message_expected() const {
        return !multi_urc_.empty() || (pending_.active && !pending_.done && pending_.message_next);
    }
    static void parse_names(const std::string& cmd, Pending& p);
    int timeout_ms() const;

    // mu_ guards everything below except cmd_mu_; take cmd_mu_ before mu_.
    std::mutex cmd_mu_;  // one command on the line at a time
    std::mutex mu_;
    std::condition_variable reply_cv_;
    std::condition_variable urc_cv_;
    // The reader thread's wait on fd_: disarmed while a sender reads, so
    // that the sender's reply does not wake the reader as well.
    common::InputWatch watch_;
    // Written under mu_; the reader thread reads both without it, so that a
    // reply it wakes up for as well costs the sender no lock hand-over.
    std::atomic<int> fd_{-1};
    bool reader_started_ = false;
    // A sender reads its own reply: the reader thread stands aside meanwhile,
    // which spares the reply a hand-over between threads.
    std::atomic<bool> sender_reads_{false};
    std::string rx_;  // what was read past the last line end
    cmd_hub_urc_callback cb_ = nullptr;
    Pending pending_;
    std::vector<std::string> prompt_names_;  // names of the command that got "> "
    bool prompt_open_ = false;
    std::string multi_urc_;  // +CMT header waiting for its PDU line
    // A text-mode header gave its text's <length> (+CSDH=1): the text is at
    // least that many bytes, up to the line end after them. -1: none due.
    long text_due_ = -1;
    // text_due_ is a cell broadcast page's room, not its length: the page
    // is that many characters when its line end follows them, else it ends
    // at its first line end (a page written shorter).
    bool text_at_most_ = false;
    std::deque<std::string> urcs_;
    uint64_t urcs_queued_ = 0;     // every URC pushed so far
    uint64_t urcs_delivered_ = 0;  // those whose callback has returned
    std::condition_variable urc_delivered_cv_;
    std::thread::id urc_thread_;
};

int ModemLink::timeout_ms() const {
    const char* v = getenv("MODEM_AT_TIMEOUT_MS");
    if (v && *v) {
        long n = strtol(v, nullptr, 10);
        if (n > 0) return static_cast<int>(n);
    }
    return 30000;
}

// The modem's record of its channels, held open while we look at it: the
// pseudo-terminal it gave for ours, and whether the modem still runs (it
// holds the file locked). A killed modem leaves the record and its links;
// the number of its pseudo-terminal is soon another program's.
class ModemRecord {
public:
    ModemRecord() : fd_(open(device_path(MODEM_AT_READY_FILE).c_str(), O_RDONLY | O_CLOEXEC)) {
        char buf[1024];
        ssize_t n = fd_ >= 0 ? read(fd_, buf, sizeof buf - 1) : -1;
        std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
        const std::string key = std::string("\n") + MODEM_AT_CHANNEL + " ";
        size_t at = text.find(key);
        if (at != std::string::npos) {
            size_t from = at + key.size();
            channel_ = text.substr(from, text.find('\n', from) - from);
        }
    }
    ~ModemRecord() {
        if (fd_ >= 0) close(fd_);
    }
    ModemRecord(const ModemRecord&) = delete;
    ModemRecord& operator=(const ModemRecord&) = delete;

    // Why the channel behind `fd` (or, with -1, the link) is no channel of a
    // running modem; nullptr when it is one.
    const char* refusal(int fd, const std::string& link) const {
        if (fd_ < 0) return "no modem has published its channels";
        if (channel_.empty()) return "the modem published no such channel";
        if (flock(fd_, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK)
            return "the modem that published it has ended";
        struct stat got {};
        if ((fd >= 0 ? fstat(fd, &got) : stat(link.c_str(), &got)) != 0) return strerror(errno);
        struct stat want {};
        if (stat(channel_.c_str(), &want) != 0 || got.st_rdev != want.st_rdev)
            return "it is not the channel the modem published";
        return nullptr;
    }

private:
    int fd_;
    std::string channel_;
};

bool ModemLink::ensure_open() {
    std::lock_guard<std::mutex> lk(mu_);
    if (fd_ >= 0) return true;
    std::string path = device_path(MODEM_AT_CHANNEL);
    // Only the channel of the modem that runs now, never what a killed one
    // left: that one is checked before it is opened and once it is open.
    ModemRecord record;
    const char* why = record.refusal(-1, path);
    if (why) {
        LOG_E("modem_at: cannot open %s: %s", path.c_str(), why);
        return false;
    }
    // Whoever reads waits in poll(): the reader thread or a sender.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        LOG_E("modem_at: cannot open %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    if ((why = record.refusal(fd, path))) {
        LOG_E("modem_at: cannot open %s: %s", path.c_str(), why);
        close(fd);
        return false;
    }
    struct termios tio;
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    fd_ = fd;
    rx_.clear();
    text_due_ = -1;
    if (!reader_started_) {
        reader_started_ = true;
        std::thread([this] { reader_loop(); }).detach();
        std::thread([this] { urc_loop(); }).detach();
    }
    return true;
}

void ModemLink::parse_names(const std::string& cmd, Pending& p) {
    std::string t = cmd;
    while (!t.empty() && strchr("\r\n\x1a\x1b", t.back())) t.pop_back();
    p.echo = t;
    size_t i = t.find_first_not_of(" \r\n");
    if (i == std::string::npos || t.size() < i + 2 || toupper(t[i]) != 'A' ||
        toupper(t[i + 1]) != 'T')
        return;
    i += 2;
    char first = i < t.size() ? static_cast<char>(toupper(t[i])) : 0;
    p.dial = first == 'D' || first == 'A';
    while (i < t.size()) {
        while (i < t.size() && t[i] == ' ') ++i;
        if (i < t.size() && strchr("+^*$", t[i])) {
            size_t e = t.find_first_of("=?;", i);
            std::string name = t.substr(i, e == std::string::npos ? std::string::npos : e - i);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            for (auto& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            p.names.push_back(name);
        }
        size_t semi = t.find(';', i);
        if (semi == std::string::npos) break;
        i = semi + 1;
    }
}

bool ModemLink::is_final(const std::string& line, bool dial) {
    static const char* const finals[] = {
        "OK", "ERROR", "+CME ERROR:", "+CMS ERROR:", "BUSY", "NO ANSWER", "NO DIALTONE", "CONNECT"};
    for (const char* f : finals) {
        size_t n = strlen(f);
        if (line.compare(0, n, f) != 0) continue;
        if (f[n - 1] == ':' || line.size() == n || line[n] == ' ') return true;
    }
    return dial && line == "NO CARRIER";
}

// Called with mu_ held.
void ModemLink::push_urc(const std::string& text) {
    urcs_.push_back(text);
    ++urcs_queued_;
    if (pending_.active && !pending_.done) pending_.urcs_before_final = urcs_queued_;
    urc_cv_.notify_one();
}

// A final result that no command waits for: a modem that answered a command
// twice. It is never a URC.
bool ModemLink::is_stray_result(const std::string& line) {
    return line == "OK" || line == "ERROR" || line.compare(0, 11, "+CME ERROR:") == 0 ||
           line.compare(0, 11, "+CMS ERROR:") == 0;
}

// A line that comes after the final result of the reply it was sent with:
// plain text (digits, an information text), not one of the unprefixed URCs
// (a dial's call results come after its OK).
bool ModemLink::is_late_reply_line(const std::string& line) {
    if (is_stray_result(line)) return true;
    if (strchr("+^*$", line[0])) return false;
    return line != "RING" && line != "NO CARRIER" && line != "NO ANSWER" && line != "BUSY";
}

// A header of a stored message in a reply: the next line is its text or PDU.
bool ModemLink::is_message_header(const std::string& line) {
    return line.compare(0, 6, "+CMGR:") == 0 || line.compare(0, 6, "+CMGL:") == 0;
}

// The <length> of a text-mode message header with +CSDH=1 (27.005: +CMGR
// with 11 fields, +CMGL with 7, +CMT with 10, the length last); -1 for any
// other line. Commas inside double quotes separate nothing.
long ModemLink::text_length_of(const std::string& header) {
    size_t colon = header.find(':');
    if (colon == std::string::npos) return -1;
    const std::string name = header.substr(0, colon);
    size_t want = name == "+CMGR" ? 11 : name == "+CMGL" ? 7 : name == "+CMT" ? 10 : 0;
    if (!want) return -1;
    size_t fields = 1, last = colon + 1;
    bool quoted = false;
    for (size_t i = colon + 1; i < header.size(); ++i) {
        if (header[i] == '"') quoted = !quoted;
        if (header[i] == ',' && !quoted) {
            ++fields;
            last = i + 1;
        }
    }
    if (fields != want) return -1;
    const std::string len = header.substr(last);
    if (len.empty() || len.size() > 4 || len.find_first_not_of("0123456789 ") != std::string::npos)
        return -1;
    return strtol(len.c_str(), nullptr, 10);
}

namespace {

// What follows a message header in place of a text: none.
constexpr long kNoText = -2;
// A page of a cell broadcast holds 82 octets (23.041): up to 93 characters
// of the GSM 7-bit alphabet in text mode, padding (CR) included; else each
// octet as two hex digits (27.005), which hold no line end: the next line.
constexpr long kCbmPageSeptets = 93;

struct HeaderField {
    std::string text;
    bool quoted;
};

// The fields of a header after its name; commas inside double quotes
// separate nothing.
std::vector<HeaderField> header_fields(const std::string& header) {
    std::vector<HeaderField> out;
    size_t colon = header.find(':');
    if (colon == std::string::npos) return out;
    HeaderField f{"", false};
    bool quoted = false;
    for (size_t i = colon + 1; i <= header.size(); ++i) {
        const char c = i < header.size() ? header[i] : ',';
        if (c == '"') {
            quoted = !quoted;
            f.quoted = true;
        } else if (c == ',' && !quoted) {
            size_t a = f.text.find_first_not_of(' ');
            f.text = a == std::string::npos ? "" : f.text.substr(a);
            out.push_back(f);
            f = HeaderField{"", false};
        } else {
            f.text += c;
        }
    }
    return out;
}

bool is_number(const HeaderField& f) {
    return !f.quoted && !f.text.empty() && f.text.size() <= 4 &&
           f.text.find_first_not_of("0123456789") == std::string::npos;
}

// A cell broadcast's alphabet by its scheme (23.038 clause 5): true for the
// GSM 7-bit alphabet (reserved codings are taken as it).
bool cbs_seven_bit(long dcs) {
    const long group = dcs >> 4;
    if (group == 1) return dcs != 0x11;  // 0x11: UCS2 with a language
    if ((group >= 4 && group <= 7) || group == 9)
        return ((dcs >> 2) & 3) == 0 || ((dcs >> 2) & 3) == 3;
    if (group == 14) return false;  // WAP: data
    if (group == 15) return (dcs & 4) == 0;
    return true;
}

}  // namespace

// What follows a message header (27.005): none for a text-mode status report
// (and a stored command without data), else its text's length when the
// header gives it (text mode with +CSDH=1, a cell broadcast's page), or -1:
// the next line (a PDU, a text-mode text without its length).
long ModemLink::message_text_of(const std::string& header) {
    const std::vector<HeaderField> f = header_fields(header);
    const std::string name = header.substr(0, header.find(':'));
    if (name == "+CDS") return f.size() > 1 ? kNoText : -1;  // text mode: one line
    if (name == "+CBM") {
        if (f.size() != 5) return -1;  // PDU mode: <length>, then the PDU
        if (!is_number(f[2])) return -1;
        return cbs_seven_bit(strtol(f[2].text.c_str(), nullptr, 10)) ? kCbmPageSeptets : -1;
    }
    // <stat> of a stored message: quoted in text mode
    const size_t stat = name == "+CMGL" ? 1 : 0;
    if ((name == "+CMGR" || name == "+CMGL") && f.size() > stat + 1 && f[stat].quoted &&
        is_number(f[stat + 1])) {
        // <fo> where a text's address stands: a status report (no text) or a
        // command, whose data follows with +CSDH=1: <stat>,<fo>,<ct>,<pid>,
        // [<mn>],[<da>],[<toda>],<length>
        if (name == "+CMGR" && f.size() == 8 && is_number(f[6]) && is_number(f[7]))
            return strtol(f[7].text.c_str(), nullptr, 10);
        return kNoText;
    }
    return text_length_of(header);
}

// A message text read by its length: the text of the URC or the reply
// line that waits for it, even when it is empty. Called with mu_ held.
void ModemLink::take_text(const std::string& text) {
    if (!multi_urc_.empty()) {
        push_urc(multi_urc_ + text + "\r\n");
        multi_urc_.clear();
        return;
    }
    pending_.message_next = false;
    pending_.blank_seen = false;
    pending_.reply += text + "\r\n";
}

// Called with mu_ held.
void ModemLink::handle_line(const std::string& line) {
    if (!multi_urc_.empty()) {
        push_urc(multi_urc_ + line + "\r\n");
        multi_urc_.clear();
        return;
    }
    if (pending_.active && !pending_.done && pending_.message_next) {
        // An empty line first: the text is empty when a second one follows
        // (its line end, then the final result's blank line) or the next
        // message's header; else the text is the next line (a modem that
        // frames it as a line of its own).
        if (line.empty() && !pending_.blank_seen) {
            pending_.blank_seen = true;
            return;
        }
        if (pending_.blank_seen && is_message_header(line)) {
            pending_.reply += "\r\n";
            pending_.message_next = false;
            pending_.blank_seen = false;
            handle_line(line);
            return;
        }
        pending_.message_next = false;
        pending_.blank_seen = false;
        pending_.reply += line + "\r\n";
        return;
    }
    // The reply ended at its first final result: what comes after it with the
    // reply is dropped, URCs still go on.
    if (pending_.done ? is_late_reply_line(line) : !pending_.active && is_stray_result(line)) {
        LOG_W("modem_at: dropped a line after the reply: %s", line.c_str());
        return;
    }
    if (pending_.active && !pending_.done && line != pending_.echo) {
        bool final_line = is_final(line, pending_.dial);
        bool urc = false;
        if (!final_line) {
            if (line == "RING" || line.compare(0, 7, "+CRING:") == 0 || line == "NO CARRIER") {
                urc = true;
            } else if (urc_index(line.c_str()) >= 0) {
                // a known URC, unless it answers the command of its own name
                std::string name = line.substr(0, line.find(':'));
                while (!name.empty() && name.back() == ' ') name.pop_back();
                for (auto& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
                const auto& names =
                    pending_.names.empty() && prompt_open_ ? prompt_names_ : pending_.names;
                urc = true;
                for (const auto& n : names)
                    if (n == name) urc = false;
            }
        }
        if (!urc) {
            pending_.reply += line + "\r\n";
            if (final_line) pending_.done = true;
            const long text = is_message_header(line) ? message_text_of(line) : kNoText;
            pending_.message_next = text != kNoText;
            if (pending_.message_next) text_due_ = text;
            return;
        }
    } else if (pending_.active && line == pending_.echo) {
        return;
    }
    // A +CDS is followed by its PDU in PDU mode only (its one field, the
    // length); in text mode it is a line of its own.
    if (line.compare(0, 5, "+CMT:") == 0 || line.compare(0, 5, "+CBM:") == 0 ||
        line.compare(0, 5, "+CDS:") == 0) {
        const long text = message_text_of(line);
        if (text != kNoText) {
            multi_urc_ = line + "\r\n";
            text_due_ = text;
            text_at_most_ = text >= 0 && line.compare(0, 5, "+CBM:") == 0;
            return;
        }
    }
    push_urc(line + "\r\n");
}

// Cuts what was read into lines; true when it ended the reply waited for.
// Called with mu_ held.
bool ModemLink::take_chunk(const char* data, size_t n) {
    rx_.append(data, n);
    bool was_done = pending_.done;
    for (;;) {
        if (text_due_ >= 0) {
            // A message text of known length: its line ends inside are its own.
            const size_t due = static_cast<size_t>(text_due_);
            size_t nl = due <= rx_.size() ? rx_.find('\n', due) : std::string::npos;
            if (text_at_most_ && !(nl == due || (nl == due + 1 && rx_[due] == '\r')))
                nl = rx_.find('\n');
            if (nl == std::string::npos) break;
            std::string text = rx_.substr(0, nl);
            rx_.erase(0, nl + 1);
            if (!text.empty() && text.back() == '\r') text.pop_back();
            text_due_ = -1;
            text_at_most_ = false;
            std::replace(text.begin(), text.end(), '\0', '@');
            if (message_expected()) take_text(text);
            continue;
        }
        size_t nl = rx_.find('\n');
        if (nl == std::string::npos) break;
        std::string line = rx_.substr(0, nl);
        rx_.erase(0, nl + 1);
        // The GSM alphabet's '@' is 0x00: no NUL cuts the text it stands in,
        // nor the reply or URC that carries it.
        std::replace(line.begin(), line.end(), '\0', '@');
        while (!line.empty() && (line.back() == '\r')) line.pop_back();
        size_t s = line.find_first_not_of('\r');
        if (s == std::string::npos) {
            // An empty message is a line of its own all the same.
            if (message_expected()) handle_line(std::string());
            continue;
        }
        handle_line(line.substr(s));
    }
    // The SMS prompt comes without a line end.
    size_t s = rx_.find_first_not_of("\r");
    if (s != std::string::npos && rx_[s] == '>' && pending_.active && !pending_.done &&
        !message_expected()) {
        if (pending_.text) {
            // a prompt again after a line end of the text: a line of the reply
            if (rx_.compare(s, 2, "> ") == 0) {
                pending_.reply += "> \r\n";
                rx_.erase(0, s + 2);
            }
        } else {
            pending_.reply += "> ";
            pending_.done = true;
            rx_.clear();
            text_due_ = -1;
        }
    }
    return pending_.done && !was_done;
}

void ModemLink::reader_loop() {
    // The reader stands by while a sender reads: woken when the sender hands
    // the reading back, it must not preempt the sender on its way out.
    struct sched_param sp = {};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &sp);
    char chunk[1024];
    for (;;) {
        int fd = fd_;
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ensure_open();
            continue;
        }
        if (watch_.watched() != fd && !watch_.watch(fd)) {
            LOG_E("modem_at: cannot watch the channel");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        if (watch_.wait(-1) <= 0 || sender_reads_) continue;
        std::unique_lock<std::mutex> lk(mu_);
        // A sender that came meanwhile reads its reply itself, and arms the
        // watch again when it hands the reading back.
        if (sender_reads_ || fd_ != fd) continue;
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            watch_.arm();
            continue;
        }
        if (n <= 0) {
            // The peer went away (simulator restart): reopen later.
            LOG_W("modem_at: the modem closed the channel");
            watch_.watch(-1);
            close(fd);
            fd_ = -1;
            rx_.clear();
            text_due_ = -1;
            continue;
        }
        bool reply_done = take_chunk(chunk, static_cast<size_t>(n));
        watch_.arm();
        // Woken after the unlock, the sender does not block on mu_ at once.
        lk.unlock();
        if (reply_done) reply_cv_.notify_all();
    }
}

// The reader thread reads again. Called with mu_ held.
void ModemLink::hand_back_reading() {
    if (!sender_reads_) return;
    sender_reads_ = false;
    // What came meanwhile, or a hang-up, wakes the reader now.
    watch_.arm();
}

// Reads the modem's output on the sender's thread until the reply is done
// or the deadline passes; on a failing channel it leaves the reading (and
// the reopen) to the reader thread and waits for it. `lk` holds mu_.
bool ModemLink::wait_reply(std::unique_lock<std::mutex>& lk,
                           std::chrono::steady_clock::time_point deadline) {
    char chunk[1024];
    while (!pending_.done && sender_reads_) {
        int fd = fd_;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (fd < 0 || left.count() <= 0) break;
        lk.unlock();
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX)));
        lk.lock();
        if (r <= 0) continue;
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            take_chunk(chunk, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
    hand_back_reading();
    return reply_cv_.wait_until(lk, deadline, [this] { return pending_.done; });
}

void ModemLink::urc_loop() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        urc_thread_ = std::this_thread::get_id();
    }
    for (;;) {
        std::string text;
        cmd_hub_urc_callback cb;
        {
            std::unique_lock<std::mutex> lk(mu_);
            urc_cv_.wait(lk, [this] { return !urcs_.empty(); });
            text = std::move(urcs_.front());
            urcs_.pop_front();
            cb = cb_;
        }
        if (cb) {
            std::vector<char> copy(text.begin(), text.end());
            copy.push_back('\0');
            cb(copy.data());
        }
        std::lock_guard<std::mutex> lk(mu_);
        ++urcs_delivered_;
        urc_delivered_cv_.notify_all();
    }
}

int ModemLink::send(const char* cmd, char* reply, int bound_ms) {
    reply[0] = '\0';
    std::unique_lock<std::mutex> cmd_lk(cmd_mu_);
    if (!ensure_open()) {
        snprintf(reply, kReplyMax + 1, "ERROR\r\n");
        return -1;
    }
    std::string line = cmd ? cmd : "";
    if (line.empty() || !strchr("\r\n\x1a\x1b", line.back())) line += '\r';
    int fd;
    {
        std::lock_guard<std::mutex> lk(mu_);
        // A URC's text still due, and what came of it, is the URC's: a modem
        // writes a URC whole before it answers a command sent after it.
        if (multi_urc_.empty()) {
            // Output without a line end is no part of this command's reply.
            if (!rx_.empty()) {
                LOG_W("modem_at: dropped %zu bytes without a line end", rx_.size());
                rx_.clear();
            }
            text_due_ = -1;
            text_at_most_ = false;
        }
        pending_ = Pending{};
        parse_names(line, pending_);
        pending_.text = line.back() == '\x1a' || line.back() == '\x1b';
        pending_.active = true;
        sender_reads_ = true;
        fd = fd_;
    }
    LOG_D("modem_at: AT> %s", line.c_str());
    size_t off = 0;
    while (off < line.size()) {
        ssize_t w = write(fd, line.data() + off, line.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
    // The reader sleeps on while this sender reads its reply. Disarmed
    // while the modem works on the line rather than before it is sent: a
    // reply quicker than that wakes the reader once, which leaves it alone.
    watch_.disarm();
    std::unique_lock<std::mutex> lk(mu_);
    bool ok = false;
    if (off == line.size()) {
        ok = wait_reply(lk, std::chrono::steady_clock::now() +
                                std::chrono::milliseconds(bound_ms > 0 ? bound_ms : timeout_ms()));
    } else {
        hand_back_reading();
    }
    std::string text;
    if (ok) {
        text = pending_.reply;
        bool prompt = text.size() >= 2 && text.compare(text.size() - 2, 2, "> ") == 0;
        if (prompt) {
            prompt_open_ = true;
            prompt_names_ = pending_.names;
        } else if (!pending_.names.empty() || !prompt_open_ || line.back() == '\x1a' ||
                   line.back() == '\x1b') {
            prompt_open_ = false;
        }
    } else {
        // outside a text entry a modem drops a lone ESC and says nothing
        if (line == "\x1b")
            LOG_I("modem_at: no reply to ESC");
        else
            LOG_E("modem_at: no reply to %s", pending_.echo.c_str());
        text = "ERROR\r\n";
    }
    const uint64_t urcs_before_final = pending_.urcs_before_final;
    pending_ = Pending{};
    // What the modem sent ahead of its final result reaches the callback
    // before the caller has the reply. The line is free meanwhile: a
    // callback may send a command of its own; on the URC thread itself the
    // lines follow once this callback returns.
    cmd_lk.unlock();
    if (std::this_thread::get_id() != urc_thread_)
        urc_delivered_cv_.wait(lk, [&] { return urcs_delivered_ >= urcs_before_final; });
    lk.unlock();
    LOG_D("modem_at: AT< %s", text.c_str());
    if (text.size() > kReplyMax) {
        LOG_W("modem_at: a reply of %zu bytes is cut to %zu", text.size(), kReplyMax);
        text = cut_keeping_final_line(text);
    }
    memcpy(reply, text.c_str(), text.size() + 1);
    return ok ? 0 : -1;
}

}  // namespace

extern "C" int Init_CmdHub(cmd_hub_urc_callback cb) {
    ModemLink::instance().set_callback(cb);
    // A modem that is not there yet is opened by the first command or by
    // the reader's retries.
    if (!ModemLink::instance().ensure_open()) {
        std::thread([] {
            while (!ModemLink::instance().ensure_open())
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }).detach();
    }
    return 0;
}

extern "C" int sendAtcmd(const char* cmd, char* reply) {
    return ModemLink::instance().send(cmd, reply);
}

extern "C" int sendAtcmdWithin(const char* cmd, char* reply, int timeout_ms) {
    return ModemLink::instance().send(cmd, reply, timeout_ms);
}

extern "C" int exec_cmd(const char* fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) {
        LOG_E("exec_cmd: command too long");
        return -1;
    }
    common::RunResult r = common::run_shell(line);
    return r.status == common::RunStatus::Exited ? r.exit_code : -1;
}

extern "C" int ParseATIndIndex(const char* text) {
    return text ? urc_index(text) : -1;
}
