#include "kestrel/atchannel.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "common/log.h"
#include "ril_internal.h"

extern "C" {

AtChannelRecord s_ATChannel[MAX_AT_CHANNELS];
AtChannelRecord* s_ATChannels[MAX_AT_CHANNELS];
int s_atTimeoutCount[MAX_AT_CHANNELS];

char read_sms_flag = 0;
int read_sms_channelid = -1;
char setCmgrBeginFlag = 0;

#define AT_ROW(p, s) \
    { p, static_cast<int>(sizeof(p) - 1), s }
ATTimeoutRow s_ATTimeoutTable[AT_TIMEOUT_TABLE_ROWS] = {
    AT_ROW("AT+CREG", 15),    AT_ROW("AT+CGREG", 15),    AT_ROW("AT+CEREG", 15),
    AT_ROW("AT+CSQ=?", 5),    AT_ROW("AT+CSQ", 5),       AT_ROW("AT+CESQ", 5),
    AT_ROW("AT+COPS=0", 180), AT_ROW("AT+COPS=3", 10),   AT_ROW("AT+COPS?", 10),
    AT_ROW("AT+CPIN?", 4),    AT_ROW("AT+CPIN=", 50),    AT_ROW("AT+CPWD", 60),
    AT_ROW("AT+ECPIN2", 60),  AT_ROW("AT+EUICC", 60),    AT_ROW("AT+CMGS=?", 5),
    AT_ROW("AT+CMGS=", 138),  AT_ROW("AT+SNVM=1", 10),   AT_ROW("AT+CMGW=?", 5),
    AT_ROW("AT+CMGW=", 10),   AT_ROW("ATD", 40),         AT_ROW("ATA", 40),
    AT_ROW("ATH", 40),        AT_ROW("AT+CLCC", 15),     AT_ROW("AT+CLCCS", 15),
    AT_ROW("AT+SFUN=2", 300), AT_ROW("AT+SFUN=4", 180),  AT_ROW("AT+CTZR", 5),
    AT_ROW("AT+CGSN", 5),     AT_ROW("AT+CIMI", 5),      AT_ROW("AT+CGMR", 5),
    AT_ROW("AT+CGDCONT?", 5), AT_ROW("AT+CGDCONT=", 5),  AT_ROW("AT+CGDATA=", 120),
    AT_ROW("AT+CGACT?", 5),   AT_ROW("AT+CGACT=1", 600), AT_ROW("AT+CGACT=0", 50),
    AT_ROW("AT+COPS=?", 210), AT_ROW("AT+CCWA?", 30),    AT_ROW("AT+CCWA=?", 5),
    AT_ROW("AT+CCWA=", 50),   AT_ROW("AT+COLP?", 30),    AT_ROW("AT+COLP=?", 5),
    AT_ROW("AT+COLP=", 50),   AT_ROW("AT+EVTS=", 10),    AT_ROW("AT+CRSM", 60),
    AT_ROW("AT+CMOD", 5),     AT_ROW("AT+CLIP?", 30),    AT_ROW("AT+CLIP=?", 5),
    AT_ROW("AT+CLIP=", 50),   AT_ROW("AT+CSSN", 5),      AT_ROW("AT+CUSD?", 5),
    AT_ROW("AT+CUSD=?", 5),   AT_ROW("AT+CUSD=", 50),    AT_ROW("AT+CMGD", 30),
    AT_ROW("AT+CSCA", 5),     AT_ROW("AT+CNMA", 5),      AT_ROW("AT+CNMI", 5),
    AT_ROW("AT+CMMS", 5),     AT_ROW("AT+VTS", 30),      AT_ROW("AT+SDTMF", 30),
    AT_ROW("AT+VTD", 5),      AT_ROW("AT+CGEQREQ", 5),   AT_ROW("AT+CGEREP", 5),
    AT_ROW("AT+COPS=1", 90),  AT_ROW("AT", 50),
};
#undef AT_ROW
int s_ATTableSize = AT_TIMEOUT_TABLE_ROWS;

}  // extern "C"

namespace kestrel {

std::atomic<int> g_reader_wake_read{-1};
std::atomic<int> g_reader_wake_write{-1};
std::atomic<int> g_modem_block_write{-1};

namespace {

constexpr int kSimCount = 1;
constexpr int kDefaultTimeoutMs = 50000;
// How long the reader waits for the PDU line after a +CMT:/+CBM: header.
constexpr int kSmsPduWaitMs = 3000;

// One mutex and condition per channel. They are made once for the life of the
// process: at_open() runs again on every reopen, while senders may hold them.
pthread_mutex_t s_channelMutex[MAX_AT_CHANNELS];
pthread_cond_t s_channelCond[MAX_AT_CHANNELS];
pthread_once_t s_channelSyncOnce = PTHREAD_ONCE_INIT;

void init_channel_sync() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    for (int i = 0; i < MAX_AT_CHANNELS; ++i) {
        pthread_mutex_init(&s_channelMutex[i], nullptr);
        pthread_cond_init(&s_channelCond[i], &attr);
    }
    pthread_condattr_destroy(&attr);
}

void ensure_channel_sync() {
    pthread_once(&s_channelSyncOnce, init_channel_sync);
}

struct ReaderThreadState {
    std::atomic<int> closed{0};  // 0 running, >0 stopped
    pthread_t tid{};
    std::mutex set_mutex;  // guards read_fds and max_fd
    fd_set read_fds;
    int max_fd = -1;
};
ReaderThreadState s_readerThread[kSimCount];

// Set while a line longer than the buffer is being dropped up to its line end;
// only the reader touches it.
bool s_droppingLine[MAX_AT_CHANNELS];
// Set, under the channel mutex, while the message text that ends an SMS text
// entry waits for its answer: the prompts the modem sends for the text's next
// lines are no answer to it.
bool s_textEndPending[MAX_AT_CHANNELS];

std::atomic<void (*)(int)> s_onReaderClosed{nullptr};
std::atomic<void (*)(const char*)> s_onCommand{nullptr};
std::atomic<AtTraceFilter> s_traceFilter{nullptr};
std::atomic<char> s_sms_edit_mode{0};
std::atomic<int> s_sms_edit_mode_use_id{-1};

thread_local bool t_is_reader_thread = false;

// Commands whose arguments carry a PIN, PUK, password or data-call credentials.
const char* const kSecretCommands[] = {"AT+CPIN=", "AT+ECPIN2", "AT+CPWD",
                                       "AT+CLCK=", "AT+SPSMNW=", "AT+CGPCO=", "ATD**",
                                       // a host's response may carry what the user typed
                                       "AT+SPUSATTERMINAL="};

bool starts_with_nocase(const char* text, const char* prefix, size_t n) {
    return strncasecmp(text, prefix, n) == 0;
}

// The command as it may be logged: secret-carrying commands lose their arguments.
std::string loggable_command(const char* command) {
    for (const char* p : kSecretCommands) {
        size_t n = std::strlen(p);
        if (starts_with_nocase(command, p, n)) return std::string(command, n) + "<hidden>";
    }
    std::string s(command);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

const char* chan_name(const AtChannelRecord* ch) {
    return ch->name ? ch->name : "";
}

void add_to_read_set(int sim, int fd) {
    if (fd < 0 || fd >= FD_SETSIZE) return;
    ReaderThreadState& r = s_readerThread[sim];
    std::lock_guard<std::mutex> lk(r.set_mutex);
    FD_SET(fd, &r.read_fds);
    if (fd > r.max_fd) r.max_fd = fd;
}

void remove_from_read_set(int sim, int fd) {
    if (fd < 0 || fd >= FD_SETSIZE) return;
    ReaderThreadState& r = s_readerThread[sim];
    std::lock_guard<std::mutex> lk(r.set_mutex);
    FD_CLR(fd, &r.read_fds);
}

// Writes all of buf, continuing partial writes; a full device is waited on briefly.
bool write_all(int fd, const char* buf, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, buf + done, len - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

enum class ReadStatus { Line, NoData, Eof };

// A line end is CR or LF; "> " alone at the cursor is a line by itself.
char* find_next_eol(char* cur) {
    if (cur[0] == '>' && cur[1] == ' ' && cur[2] == '\0') return cur + 2;
    while (*cur != '\0' && *cur != '\r' && *cur != '\n') ++cur;
    return *cur == '\0' ? nullptr : cur;
}

// Reading mode: only CR LF ends a line.
char* find_next_eol_cmgr(char* cur) {
    LOG_D("findNextEOL_cmgr");
    if (cur[0] == '>' && cur[1] == ' ' && cur[2] == '\0') return cur + 2;
    char* p = std::strstr(cur, "\r\n");
    return p;
}

// Reads into the free part of the buffer; false on EOF or when no data is waiting.
// The `got` bytes read end at p_read (a full buffer is emptied first).
bool fill_buffer(AtChannelRecord* ch, char*& p_read, ReadStatus& status, size_t* got = nullptr) {
    if (p_read - ch->s_ATBuffer >= MAX_AT_RESPONSE) {
        LOG_E("ERROR: Input line exceeded buffer\n");
        ch->s_ATBufferCur = ch->s_ATBuffer;
        *ch->s_ATBufferCur = '\0';
        p_read = ch->s_ATBuffer;
        s_droppingLine[ch->channelID] = true;
    }
    ssize_t count;
    do {
        count = read(ch->fd, p_read, MAX_AT_RESPONSE - (p_read - ch->s_ATBuffer));
    } while (count < 0 && errno == EINTR);
    if (count > 0) {
        p_read[count] = '\0';
        p_read += count;
        if (got != nullptr) *got = static_cast<size_t>(count);
        return true;
    }
    if (count == 0) {
        LOG_D("atchannel: EOF reached. err_count = %zd", static_cast<ssize_t>(1));
        status = ReadStatus::Eof;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // A pseudo-terminal whose other side went away reports EIO: treat as end of file.
        status = ReadStatus::Eof;
    } else {
        status = ReadStatus::NoData;
    }
    return false;
}

void skip_line_ends(char*& cur) {
    while (*cur == '\r' || *cur == '\n') ++cur;
}

// The rest of a line too long for the buffer goes too, up to and with its line
// end (CR LF in reading mode). False while all that was read belongs to it.
bool drop_overlong_rest(AtChannelRecord* ch, char*& p_read, bool reading_mode) {
    bool& dropping = s_droppingLine[ch->channelID];
    if (!dropping) return true;
    char* cur = ch->s_ATBufferCur;
    char* end = reading_mode ? std::strstr(cur, "\r\n") : cur + std::strcspn(cur, "\r\n");
    if (end == nullptr || *end == '\0') {
        // a CR at the very end may be the first half of the line end
        size_t keep = reading_mode && p_read > cur && p_read[-1] == '\r' ? 1 : 0;
        if (keep) ch->s_ATBuffer[0] = '\r';
        ch->s_ATBuffer[keep] = '\0';
        ch->s_ATBufferCur = ch->s_ATBuffer;
        p_read = ch->s_ATBuffer + keep;
        return false;
    }
    dropping = false;
    ch->s_ATBufferCur = end + (end[0] == '\r' && end[1] == '\n' ? 2 : 1);
    return true;
}

// Prepares the buffer for a read: the partial line moves to the start.
char* compact_partial(AtChannelRecord* ch) {
    size_t len = std::strlen(ch->s_ATBufferCur);
    std::memmove(ch->s_ATBuffer, ch->s_ATBufferCur, len + 1);
    ch->s_ATBufferCur = ch->s_ATBuffer;
    return ch->s_ATBuffer + len;
}

char* cut_line(AtChannelRecord* ch, char* p_eol, size_t eol_len) {
    char* line = ch->s_ATBufferCur;
    if (*p_eol == '\0') {
        ch->s_ATBufferCur = p_eol;  // the prompt: nothing follows it
    } else {
        *p_eol = '\0';
        ch->s_ATBufferCur = p_eol + eol_len;
    }
    ch->line = line;
    AtTraceFilter filter = s_traceFilter.load();
    char shown[MAX_AT_RESPONSE + 1];
    LOG_D("%s: AT< %s\n", chan_name(ch), filter ? filter(line, shown, sizeof shown) : line);
    return line;
}

char* read_line_normal(AtChannelRecord* ch, ReadStatus& status) {
    char* p_eol = nullptr;
    char* p_read;
    if (*ch->s_ATBufferCur == '\0') {
        ch->s_ATBufferCur = ch->s_ATBuffer;
        *ch->s_ATBufferCur = '\0';
        p_read = ch->s_ATBuffer;
    } else {
        skip_line_ends(ch->s_ATBufferCur);
        p_eol = find_next_eol(ch->s_ATBufferCur);
        p_read = p_eol ? nullptr : compact_partial(ch);
    }
    while (p_eol == nullptr) {
        // the whole buffer serves the partial line
        if (ch->s_ATBufferCur != ch->s_ATBuffer) p_read = compact_partial(ch);
        if (!fill_buffer(ch, p_read, status)) return nullptr;
        if (!drop_overlong_rest(ch, p_read, false)) continue;
        skip_line_ends(ch->s_ATBufferCur);
        p_eol = find_next_eol(ch->s_ATBufferCur);
    }
    status = ReadStatus::Line;
    // A CR LF goes whole: a lone LF left behind would be read as a line of its
    // own once the raw AT request switches to reading mode.
    return cut_line(ch, p_eol, p_eol[0] == '\r' && p_eol[1] == '\n' ? 2 : 1);
}

// The start of the last "\r\nOK\r\n" in the buffer, or null.
const char* last_ok_line(const char* buf) {
    const char* last = nullptr;
    for (const char* p = std::strstr(buf, "\r\nOK\r\n"); p; p = std::strstr(p + 1, "\r\nOK\r\n"))
        last = p;
    return last;
}

void log_hex(const char* what, const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i)
        LOG_D(what, static_cast<int>(i), static_cast<unsigned char>(data[i]));
}

char* read_line_cmgr(AtChannelRecord* ch, ReadStatus& status) {
    char* p_eol = nullptr;
    char* p_read;
    if (*ch->s_ATBufferCur == '\0') {
        ch->s_ATBufferCur = ch->s_ATBuffer;
        *ch->s_ATBufferCur = '\0';
        p_read = ch->s_ATBuffer;
    } else {
        p_eol = find_next_eol_cmgr(ch->s_ATBufferCur);
        p_read = p_eol ? nullptr : compact_partial(ch);
    }
    while (p_eol == nullptr) {
        if (ch->s_ATBufferCur != ch->s_ATBuffer) p_read = compact_partial(ch);
        size_t got = 0;
        if (!fill_buffer(ch, p_read, status, &got)) return nullptr;
        log_hex("p_read[%d] = %02x", p_read - got, got);
        if (!drop_overlong_rest(ch, p_read, true)) continue;
        char* cur = ch->s_ATBufferCur;
        if (cur[0] == '\r' && cur[1] == '\n') {
            if (strStartsWith(cur + 2, "+CMGR:") && !setCmgrBeginFlag) {
                ch->s_ATBufferCur += 2;
                setCmgrBeginFlag = 1;
            } else if (strStartsWith(cur + 2, "+CMGL:") && !setCmgrBeginFlag) {
                ch->s_ATBufferCur += 2;
                setCmgrBeginFlag = 0;
            } else if (last_ok_line(ch->s_ATBuffer) == cur) {
                ch->s_ATBufferCur += 2;
            }
        }
        p_eol = find_next_eol_cmgr(ch->s_ATBufferCur);
    }
    status = ReadStatus::Line;
    char* line_start = ch->s_ATBufferCur;
    size_t line_len = static_cast<size_t>(p_eol - line_start);
    log_hex("ATch->line[%d] = %02x", line_start, line_len);
    char* line = cut_line(ch, p_eol, 2);
    log_hex("ATch->s_ATBufferCur: %02x", ch->s_ATBufferCur, std::strlen(ch->s_ATBufferCur));
    return line;
}

char* read_line(AtChannelRecord* ch, ReadStatus& status) {
    // Set by the raw AT request on another thread while the reader runs.
    if (__atomic_load_n(&read_sms_flag, __ATOMIC_ACQUIRE) &&
        __atomic_load_n(&read_sms_channelid, __ATOMIC_ACQUIRE) == ch->channelID)
        return read_line_cmgr(ch, status);
    return read_line_normal(ch, status);
}

// The PDU line that must follow a +CMT:/+CBM: header. The wait is bounded so that
// a header without its PDU cannot hold the reader for good.
bool read_sms_pdu(AtChannelRecord* ch, std::string& pdu) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        ReadStatus status = ReadStatus::NoData;
        char* line = read_line_normal(ch, status);
        if (line != nullptr) {
            pdu = line;
            return true;
        }
        if (status == ReadStatus::Eof) return false;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed =
            (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
        if (elapsed >= kSmsPduWaitMs) return false;
        struct pollfd p = {ch->fd, POLLIN, 0};
        int left = static_cast<int>(kSmsPduWaitMs - elapsed);
        if (poll(&p, 1, left) == 0) return false;
    }
}

void add_intermediate(AtChannelRecord* ch, const char* line) {
    auto* node = static_cast<AtResponseLine*>(std::malloc(sizeof(AtResponseLine)));
    if (node == nullptr) {
        LOG_E("addIntermediate malloc failed");
        return;
    }
    node->line = strdup(line);
    if (node->line == nullptr) {
        LOG_E("addIntermediate strdup funtion malloc failed");
        std::free(node);
        return;
    }
    node->p_next = ch->p_response->p_intermediates;
    ch->p_response->p_intermediates = node;
}

void handle_unsolicited(AtChannelRecord* ch, const char* line) {
    if (ch->unsolHandler != nullptr) ch->unsolHandler(ch->channelID, line, nullptr);
}

void handle_final(AtChannelRecord* ch, const char* line, int success) {
    ch->p_response->success = success;
    ch->p_response->finalResponse = strdup(line);
    pthread_cond_broadcast(&s_channelCond[ch->channelID]);
}

void process_line(AtChannelRecord* ch, const char* line) {
    pthread_mutex_lock(&s_channelMutex[ch->channelID]);
    bool prompt = std::strcmp(line, "> ") == 0;
    if (ch->p_response == nullptr || ch->p_response->finalResponse != nullptr) {
        // The reply ends at its first final result: what comes before the sender
        // has taken it is no part of it, as after.
        handle_unsolicited(ch, line);
    } else if (isFinalResponseSuccess(line)) {
        handle_final(ch, line, 1);
    } else if (prompt && s_textEndPending[ch->channelID]) {
        // In text mode the modem prompts again after each CR of the message;
        // its answer to the text comes after the Ctrl-Z or Esc.
        LOG_D("%s: prompt for a further line of the message", chan_name(ch));
    } else if (prompt && ch->smsPDU == nullptr) {
        setSmsEditMode(1);
        setSmsEditModeUseChannel(ch->channelID);
        handle_final(ch, line, 1);
    } else if (isFinalResponseError(line)) {
        handle_final(ch, line, 0);
    } else if (prompt) {
        if (ch->fd >= 0 && !reader_closed(0)) {
            static const char kCtrlZ = 0x1A;
            write_all(ch->fd, ch->smsPDU, std::strlen(ch->smsPDU));
            write_all(ch->fd, &kCtrlZ, 1);
            LOG_D("AT> %s^Z\n", ch->smsPDU);
        }
        ch->smsPDU = nullptr;
    } else {
        switch (ch->type) {
            case NO_RESULT:
                handle_unsolicited(ch, line);
                break;
            case NUMERIC:
                if (ch->p_response->p_intermediates == nullptr && line[0] >= '0' && line[0] <= '9')
                    add_intermediate(ch, line);
                else
                    handle_unsolicited(ch, line);
                break;
            case SINGLELINE:
                if (ch->p_response->p_intermediates == nullptr &&
                    strStartsWith(line, ch->responsePrefix))
                    add_intermediate(ch, line);
                else
                    handle_unsolicited(ch, line);
                break;
            case MULTILINE:
                if (strStartsWith(line, ch->responsePrefix) || std::strchr(line, ':') == nullptr) {
                    LOG_D("at :MULTILINE addIntermediate");
                    add_intermediate(ch, line);
                } else {
                    LOG_D("at :MULTILINE handleUnsolicited");
                    handle_unsolicited(ch, line);
                }
                break;
            default:
                LOG_E("Unsupported AT command type %d\n", static_cast<int>(ch->type));
                handle_unsolicited(ch, line);
                break;
        }
    }
    LOG_D("processLine unlock channelID=%d\n", ch->channelID);
    pthread_mutex_unlock(&s_channelMutex[ch->channelID]);
}

void handle_line(AtChannelRecord* ch, const char* line) {
    if (strStartsWith(line, "+CMT:") || strStartsWith(line, "+CBM:")) {
        std::string header(line);
        std::string pdu;
        if (!read_sms_pdu(ch, pdu)) {
            LOG_W("%s: no PDU after %s, indication dropped", chan_name(ch), header.c_str());
            return;
        }
        if (ch->unsolHandler) ch->unsolHandler(ch->channelID, header.c_str(), pdu.c_str());
        return;
    }
    if (strStartsWith(line, "+CDS:")) {
        std::string header(line);
        if (ch->unsolHandler) ch->unsolHandler(ch->channelID, header.c_str(), nullptr);
        return;
    }
    process_line(ch, line);
}

struct ReaderArgs {
    int sim;
    int wake_read;
    int wake_write;
};

void* reader_loop(void* arg) {
    ReaderArgs args = *static_cast<ReaderArgs*>(arg);
    delete static_cast<ReaderArgs*>(arg);
    t_is_reader_thread = true;
    ReaderThreadState& r = s_readerThread[args.sim];
    for (;;) {
        fd_set rfds;
        int max_fd;
        {
            std::lock_guard<std::mutex> lk(r.set_mutex);
            rfds = r.read_fds;
            max_fd = r.max_fd;
        }
        if (args.wake_read >= 0 && args.wake_read < FD_SETSIZE) {
            FD_SET(args.wake_read, &rfds);
            if (args.wake_read > max_fd) max_fd = args.wake_read;
        }
        int n = select(max_fd + 1, &rfds, nullptr, nullptr, nullptr);
        if (n < 1) continue;
        for (int i = 0; i < MAX_AT_CHANNELS; ++i) {
            AtChannelRecord* ch = &s_ATChannel[i];
            int fd = __atomic_load_n(&ch->fd, __ATOMIC_ACQUIRE);
            if (fd < 0 || fd >= FD_SETSIZE || !FD_ISSET(fd, &rfds)) continue;
            ReadStatus status = ReadStatus::NoData;
            while (char* line = read_line(ch, status)) handle_line(ch, line);
            // A channel that only reports end of file would wake the reader again
            // and again; it rejoins the set when it is reopened.
            if (status == ReadStatus::Eof) remove_from_read_set(args.sim, fd);
        }
        if (args.wake_read >= 0 && FD_ISSET(args.wake_read, &rfds)) {
            char buf[128];
            ssize_t ignored = read(args.wake_read, buf, sizeof buf);
            (void)ignored;
            LOG_I("Modem Abnormal, stop sim%d readerLoop", args.sim);
            void (*handler)(int) = s_onReaderClosed.load();
            if (handler != nullptr && r.closed.load() == 0) {
                r.closed = 1;
                for (int i = 0; i < MAX_AT_CHANNELS; ++i) {
                    pthread_mutex_lock(&s_channelMutex[i]);
                    pthread_cond_broadcast(&s_channelCond[i]);
                    pthread_mutex_unlock(&s_channelMutex[i]);
                }
                handler(args.sim);
            }
            // Only this reader's own pipe: a reopen may already have made a new one.
            close(args.wake_read);
            close(args.wake_write);
            int expected = args.wake_read;
            g_reader_wake_read.compare_exchange_strong(expected, -1);
            expected = args.wake_write;
            g_reader_wake_write.compare_exchange_strong(expected, -1);
            return nullptr;
        }
    }
}

// Sends with the channel mutex held. Leaves another sender's pending response alone.
int send_locked(AtChannelRecord* ch, const char* command, ATCommandType type, const char* prefix,
                const char* pdu, int64_t timeout_ms, AtResponseRecord** pp_out, bool& sent) {
    sent = false;
    if (ch->p_response != nullptr) return AT_ERROR_COMMAND_PENDING;

    ch->type = type;
    ch->responsePrefix = prefix;
    ch->smsPDU = pdu;
    ch->p_response = at_response_new();
    int err = AT_ERROR_OK;
    if (ch->p_response == nullptr) {
        err = AT_ERROR_GENERIC;
    } else if (ch->fd < 0 || reader_closed(0)) {
        err = AT_ERROR_CHANNEL_CLOSED;
    } else {
        std::string shown = loggable_command(command);
        if (ch->name)
            LOG_D("%s: AT> %s\n", ch->name, shown.c_str());
        else
            LOG_D("AT> %s\n", shown.c_str());
        sent = true;
        if (!write_all(ch->fd, command, std::strlen(command))) {
            err = AT_ERROR_GENERIC;
        } else if (getSmsEditMode() && getSmsEditModeUseChannel() == ch->channelID) {
            // The message text of an SMS edit session: no line end.
            if (std::strchr(command, 0x1B) || std::strchr(command, 0x1A)) {
                LOG_D("writeline This is a sms message! \n");
                setSmsEditMode(0);
                setSmsEditModeUseChannel(-1);
                s_textEndPending[ch->channelID] = true;
            } else {
                LOG_D("writeline This is a sms message context! \n");
            }
        } else if (std::strchr(command, '\r') == nullptr) {
            if (!write_all(ch->fd, "\r", 1)) err = AT_ERROR_GENERIC;
            LOG_D("writeline add LF\n");
        }
    }

    if (err == AT_ERROR_OK) {
        struct timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(timeout_ms / 1000);
        deadline.tv_nsec += static_cast<long>((timeout_ms % 1000) * 1000000L);
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        pthread_mutex_t* mutex = &s_channelMutex[ch->channelID];
        pthread_cond_t* cond = &s_channelCond[ch->channelID];
        while (ch->p_response->finalResponse == nullptr && !reader_closed(0)) {
            if (timeout_ms > 0) {
                if (pthread_cond_timedwait(cond, mutex, &deadline) == ETIMEDOUT &&
                    ch->p_response->finalResponse == nullptr) {
                    err = AT_ERROR_TIMEOUT;
                    break;
                }
            } else {
                pthread_cond_wait(cond, mutex);
            }
        }
        if (err == AT_ERROR_OK && ch->p_response->finalResponse == nullptr)
            err = AT_ERROR_CHANNEL_CLOSED;
        // A command that held the text's end itself leaves no text entry open.
        if (err == AT_ERROR_OK && std::strcmp(ch->p_response->finalResponse, "> ") == 0 &&
            pdu == nullptr && std::strpbrk(command, "\x1a\x1b") != nullptr &&
            getSmsEditModeUseChannel() == ch->channelID) {
            setSmsEditMode(0);
            setSmsEditModeUseChannel(-1);
        }
        if (err == AT_ERROR_OK) {
            reverseNewIntermediates(ch->p_response);
            if (pp_out != nullptr)
                *pp_out = ch->p_response;
            else
                at_response_free(ch->p_response);
            ch->p_response = nullptr;
        }
    }
    at_response_free(ch->p_response);
    ch->p_response = nullptr;
    ch->responsePrefix = nullptr;
    ch->smsPDU = nullptr;
    s_textEndPending[ch->channelID] = false;
    return err;
}

void note_result(AtChannelRecord* ch, const char* command, int err, bool sent, int64_t timeout_ms) {
    int id = ch->channelID;
    if (err == AT_ERROR_TIMEOUT) {
        int count = ++s_atTimeoutCount[id];
        std::string shown = loggable_command(command);
        LOG_W("After %lld s, channel%d %s timeout, timeout AT number: %d",
              static_cast<long long>(timeout_ms / 1000), id, shown.c_str(), count);
        if (count > 5 || is_command(command, "AT+SFUN=4") ||
            starts_with_nocase(command, "AT+SMMSWAP=", 11) || is_command(command, "AT")) {
            s_atTimeoutCount[id] = 0;
            LOG_W("Info detectModemState to send Modem Blocked to modemd");
            int fd = g_modem_block_write.load();
            if (fd >= 0) {
                ssize_t ignored = write(fd, " ", 1);
                (void)ignored;
            }
        }
    } else if (sent) {
        s_atTimeoutCount[id] = 0;
    }
}

int send_full(AtChannelRecord* ch, const char* command, ATCommandType type, const char* prefix,
              const char* pdu, AtResponseRecord** pp_out) {
    if (pp_out != nullptr) *pp_out = nullptr;
    if (t_is_reader_thread) return AT_ERROR_INVALID_THREAD;
    if (ch == nullptr || command == nullptr || ch->channelID < 0 ||
        ch->channelID >= MAX_AT_CHANNELS)
        return AT_ERROR_CHANNEL_CLOSED;
    ensure_channel_sync();
    int64_t timeout_ms = getATTimeoutMesc(command);
    bool sent = false;
    pthread_mutex_lock(&s_channelMutex[ch->channelID]);
    int err = send_locked(ch, command, type, prefix, pdu, timeout_ms, pp_out, sent);
    pthread_mutex_unlock(&s_channelMutex[ch->channelID]);
    note_result(ch, command, err, sent, timeout_ms);
    return err;
}

void radio_side_effects(const char* command) {
    void (*handler)(const char*) = s_onCommand.load();
    if (handler) handler(command);
}

// The modem's channels start afresh after a stop: no SMS text entry or reading
// mode of the old ones may shape what the new ones write or read.
void leave_text_entry_and_reading_mode() {
    setSmsEditMode(0);
    setSmsEditModeUseChannel(-1);
    __atomic_store_n(&read_sms_flag, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&read_sms_channelid, -1, __ATOMIC_RELEASE);
    __atomic_store_n(&setCmgrBeginFlag, 0, __ATOMIC_RELEASE);
}

int expect_intermediate(int err, AtResponseRecord** pp_out, AtResponseRecord* rec) {
    if (err == 0 && rec != nullptr && rec->success && rec->p_intermediates == nullptr) {
        at_response_free(rec);
        if (pp_out) *pp_out = nullptr;
        return AT_ERROR_INVALID_RESPONSE;
    }
    if (pp_out)
        *pp_out = rec;
    else
        at_response_free(rec);
    return err;
}

}  // namespace

bool is_command(const char* command, const char* text) {
    size_t n = std::strlen(text);
    return strncasecmp(command, text, n) == 0 &&
           command[n + std::strspn(command + n, "\r\n")] == '\0';
}

int reader_closed(int sim_id) {
    if (sim_id < 0 || sim_id >= kSimCount) return 1;
    return s_readerThread[sim_id].closed.load();
}

void read_waiting_lines(AtChannelRecord* ch) {
    ReadStatus status = ReadStatus::NoData;
    while (char* line = read_line(ch, status)) handle_line(ch, line);
}

void wake_reader_to_stop() {
    int fd = g_reader_wake_write.load();
    if (fd >= 0) {
        ssize_t ignored = write(fd, " ", 1);
        (void)ignored;
    }
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

void init_channels(int simId) {
    if (simId < 0 || simId >= kSimCount) return;
    ensure_channel_sync();
    leave_text_entry_and_reading_mode();
    for (auto& ch : s_ATChannel) ch.fd = -1;
    ReaderThreadState& r = s_readerThread[simId];
    {
        std::lock_guard<std::mutex> lk(r.set_mutex);
        FD_ZERO(&r.read_fds);
        r.max_fd = -1;
    }
    int fds[2];
    if (pipe(fds) < 0) {
        LOG_E("Error in pipe() errno:%d", errno);
        return;
    }
    set_nonblocking(fds[0]);
    g_reader_wake_read = fds[0];
    g_reader_wake_write = fds[1];
    add_to_read_set(simId, fds[0]);
}

AtChannelRecord* at_open(int fd, int channelID, const char* name, ATUnsolHandler h) {
    if (channelID < 0 || channelID >= MAX_AT_CHANNELS) {
        LOG_E("channelID exceeded MAX_CHANNELS in at_open\n");
        return nullptr;
    }
    ensure_channel_sync();
    AtChannelRecord* ch = &s_ATChannel[channelID];
    pthread_mutex_lock(&s_channelMutex[channelID]);
    std::free(ch->name);
    ch->name = name ? strdup(name) : nullptr;
    ch->channelID = channelID;
    ch->unsolHandler = h;
    // A response still pending here belongs to a sender that will clear it, with
    // its prefix and PDU.
    if (ch->p_response == nullptr) {
        ch->responsePrefix = nullptr;
        ch->smsPDU = nullptr;
    }
    std::memset(ch->s_ATBuffer, 0, sizeof ch->s_ATBuffer);
    ch->s_ATBufferCur = ch->s_ATBuffer;
    ch->line = nullptr;
    s_droppingLine[channelID] = false;
    __atomic_store_n(&ch->fd, fd, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&s_channelMutex[channelID]);
    add_to_read_set(0, fd);
    s_ATChannels[channelID] = ch;
    return ch;
}

int start_reader(int simId) {
    if (simId < 0 || simId >= kSimCount) return -1;
    ReaderThreadState& r = s_readerThread[simId];
    r.closed = 0;
    auto* args = new ReaderArgs{simId, g_reader_wake_read.load(), g_reader_wake_write.load()};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int err = pthread_create(&r.tid, &attr, reader_loop, args);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        LOG_E("pthread_create: %s", strerror(err));
        delete args;
        return -1;
    }
    return 0;
}

void at_close(AtChannelRecord* channel) {
    if (channel == nullptr) return;
    ensure_channel_sync();
    int id = channel->channelID;
    bool locked = id >= 0 && id < MAX_AT_CHANNELS;
    if (locked) pthread_mutex_lock(&s_channelMutex[id]);
    int fd = channel->fd;
    if (fd >= 0) {
        remove_from_read_set(0, fd);
        close(fd);
    }
    __atomic_store_n(&channel->fd, -1, __ATOMIC_RELEASE);
    std::free(channel->name);
    channel->name = nullptr;
    if (locked) pthread_mutex_unlock(&s_channelMutex[id]);
}

void stop_reader(int simId) {
    if (simId < 0 || simId >= kSimCount) return;
    ensure_channel_sync();
    s_readerThread[simId].closed = 1;
    leave_text_entry_and_reading_mode();
    for (int i = 0; i < MAX_AT_CHANNELS; ++i) {
        pthread_mutex_lock(&s_channelMutex[i]);
        pthread_cond_broadcast(&s_channelCond[i]);
        pthread_mutex_unlock(&s_channelMutex[i]);
    }
}

void at_set_on_reader_closed(void (*onClose)(int simId)) {
    s_onReaderClosed = onClose;
}

void at_set_on_command(void (*onCommand)(const char* command)) {
    s_onCommand = onCommand;
}

void at_set_trace_filter(AtTraceFilter filter) {
    s_traceFilter = filter;
}

int at_send_command(AtChannelRecord* channel, const char* command,
                    AtResponseRecord** pp_outResponse) {
    if (command && !t_is_reader_thread) radio_side_effects(command);
    return send_full(channel, command, NO_RESULT, nullptr, nullptr, pp_outResponse);
}

int at_send_command_multiline(AtChannelRecord* channel, const char* command,
                              const char* responsePrefix, AtResponseRecord** pp_outResponse) {
    if (command && !t_is_reader_thread) radio_side_effects(command);
    return send_full(channel, command, MULTILINE, responsePrefix, nullptr, pp_outResponse);
}

int at_send_command_singleline(AtChannelRecord* channel, const char* command,
                               const char* responsePrefix, AtResponseRecord** pp_outResponse) {
    AtResponseRecord* rec = nullptr;
    int err = send_full(channel, command, SINGLELINE, responsePrefix, nullptr, &rec);
    return expect_intermediate(err, pp_outResponse, rec);
}

int at_send_command_numeric(AtChannelRecord* channel, const char* command,
                            AtResponseRecord** pp_outResponse) {
    AtResponseRecord* rec = nullptr;
    int err = send_full(channel, command, NUMERIC, nullptr, nullptr, &rec);
    return expect_intermediate(err, pp_outResponse, rec);
}

int at_send_command_sms(AtChannelRecord* channel, const char* command, const char* pdu,
                        const char* responsePrefix, AtResponseRecord** pp_outResponse) {
    AtResponseRecord* rec = nullptr;
    int err = send_full(channel, command, SINGLELINE, responsePrefix, pdu, &rec);
    return expect_intermediate(err, pp_outResponse, rec);
}

int at_send_command_snvm(AtChannelRecord* channel, const char* command, const char* pdu,
                         const char* responsePrefix, AtResponseRecord** pp_outResponse) {
    return send_full(channel, command, NO_RESULT, responsePrefix, pdu, pp_outResponse);
}

int at_handshake(AtChannelRecord* channel) {
    if (t_is_reader_thread) return AT_ERROR_INVALID_THREAD;
    if (channel == nullptr || channel->channelID < 0 || channel->channelID >= MAX_AT_CHANNELS)
        return AT_ERROR_CHANNEL_CLOSED;
    ensure_channel_sync();
    pthread_mutex_lock(&s_channelMutex[channel->channelID]);
    int err = AT_ERROR_GENERIC;
    for (int i = 0; i < 8; ++i) {
        bool sent = false;
        err = send_locked(channel, "ATE0Q0V1", NO_RESULT, nullptr, nullptr, 250, nullptr, sent);
        if (err == 0) break;
    }
    pthread_mutex_unlock(&s_channelMutex[channel->channelID]);
    return err;
}

int64_t getATTimeoutMesc(const char* command) {
    if (command == nullptr) return kDefaultTimeoutMs;
    int rows = s_ATTableSize;
    if (rows > AT_TIMEOUT_TABLE_ROWS) rows = AT_TIMEOUT_TABLE_ROWS;
    for (int i = 0; i < rows; ++i) {
        const ATTimeoutRow& row = s_ATTimeoutTable[i];
        if (starts_with_nocase(command, row.prefix, static_cast<size_t>(row.prefixLen)))
            return static_cast<int64_t>(row.timeoutSec) * 1000;
    }
    return kDefaultTimeoutMs;
}

void setSmsEditMode(char mode) {
    s_sms_edit_mode = mode;
    LOG_D("set s_sms_edit_mode = %d", mode);
}

char getSmsEditMode(void) {
    char mode = s_sms_edit_mode.load();
    LOG_D("get s_sms_edit_mode = %d", mode);
    return mode;
}

void setSmsEditModeUseChannel(int channelID) {
    s_sms_edit_mode_use_id = channelID;
    LOG_D("set s_sms_edit_mode_use_id = %d", channelID);
}

int getSmsEditModeUseChannel(void) {
    int id = s_sms_edit_mode_use_id.load();
    LOG_D("get s_sms_edit_mode_use_id = %d", id);
    return id;
}

}  // extern "C"
