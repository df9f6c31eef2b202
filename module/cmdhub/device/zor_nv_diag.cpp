// The diagnostic channel's NV item framing.
#include "zor_nv_diag.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log.h"

char nv_diag_path[64] = NV_DIAG_PATH;
int nv_diag_fd = -1;

namespace {

constexpr int kDefaultReadTimeoutMs = 2000;
constexpr int kRequestWrites = 5;
constexpr int kWriteRestarts = 3;
constexpr useconds_t kChannelPauseUs = 5000;

NvDiagWriteFn g_writer = nullptr;
int g_read_timeout_ms = kDefaultReadTimeoutMs;

ssize_t channel_write(int fd, const void* buf, size_t count) {
    return g_writer ? g_writer(fd, buf, count) : ::write(fd, buf, count);
}

NvFrame* new_block(uint32_t length) {
    return static_cast<NvFrame*>(std::malloc(sizeof(NvFrame) + length));
}

// Milliseconds left until the deadline, never below 0.
int ms_left(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// One read of what the channel has, waiting until the deadline for it: the
// count, 0 when nothing came in time, -1 for a read error.
ssize_t read_until(int fd, uint8_t* buf, size_t room,
                   std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = ::poll(&p, 1, ms_left(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) return 0;
        ssize_t n = ::read(fd, buf, room);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return -1;
        if (n > 0) return n;
        // an end of file: nothing to read yet, so do not spin on it
        if (ms_left(deadline) == 0) return 0;
        ::usleep(kChannelPauseUs);
    }
}

// One byte as the sender puts it inside the flags; the bytes written (1 or 2).
uint32_t escape_byte(uint8_t b, uint8_t* out) {
    if (b != NV_FRAME_ESCAPE && b != NV_FRAME_FLAG) {
        out[0] = b;
        return 1;
    }
    out[0] = NV_FRAME_ESCAPE;
    out[1] = static_cast<uint8_t>(b ^ 0x20);
    return 2;
}

}  // namespace

NvFrame* add_escape(uint32_t length, const uint8_t* bytes) {
    if (length == 0 || !bytes) {
        LOG_D("[NVM] %s: Parameter error\n", __func__);
        return nullptr;
    }
    NvOwned<uint8_t> buf(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length) * 2)));
    if (!buf) {
        LOG_D("[NVM] %s: Malloc buf failed!\n", __func__);
        return nullptr;
    }
    uint32_t n = 0;
    for (uint32_t i = 0; i < length; ++i) n += escape_byte(bytes[i], buf.get() + n);
    NvFrame* out = new_block(n);
    if (!out) {
        LOG_D("[NVM] %s: Malloc real_data failed!\n", __func__);
        return nullptr;
    }
    out->length = n;
    std::memcpy(out->data, buf.get(), n);
    return out;
}

NvFrame* remove_escape(uint32_t length, const uint8_t* bytes) {
    if (length == 0 || !bytes) {
        LOG_D("[NVM] %s: Parameter error\n", __func__);
        return nullptr;
    }
    NvFrame* out = new_block(length);
    if (!out) {
        LOG_D("[NVM] %s: Malloc buf failed!\n", __func__);
        return nullptr;
    }
    uint32_t n = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t b = bytes[i];
        if (b == NV_FRAME_ESCAPE && i + 1 < length &&
            (bytes[i + 1] == 0x5D || bytes[i + 1] == 0x5E)) {
            out->data[n++] = static_cast<uint8_t>(bytes[++i] ^ 0x20);
        } else {
            out->data[n++] = b;
        }
    }
    out->length = n;
    return out;
}

size_t nv_read_request(uint16_t id, uint8_t out[NV_READ_REQUEST_MAX]) {
    static const uint8_t head[] = {0x7E, 0x03, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x0D, 0x00};
    std::memcpy(out, head, sizeof(head));
    size_t n = sizeof(head);
    // An id byte 7E would end the frame early, and 7D would escape the next
    // byte: the modem would read another id, or none.
    n += escape_byte(static_cast<uint8_t>(id), out + n);
    n += escape_byte(static_cast<uint8_t>(id >> 8), out + n);
    out[n++] = NV_FRAME_FLAG;
    return n;
}

NvFrame* nv_data_frame_encapsulation(const NvItem* item) {
    if (!item || item->length == 0) {
        LOG_D("[NVM] %s: Parameter error\n", __func__);
        return nullptr;
    }
    if (item->id == INVALID_NV_ID) {
        LOG_D("[NVM] %s: ID 0x%X INVALID_NV_ID\n", __func__, item->id);
        return nullptr;
    }
    uint32_t payload_len = static_cast<uint32_t>(NV_DIAG_PAYLOAD_HEADER) + item->length;
    NvOwned<uint8_t> payload(static_cast<uint8_t*>(std::malloc(payload_len)));
    if (!payload) {
        LOG_D("[NVM] %s: Malloc content buf failed!\n", __func__);
        return nullptr;
    }
    uint8_t* p = payload.get();
    uint16_t field_len = static_cast<uint16_t>(payload_len);
    const uint8_t head[NV_DIAG_PAYLOAD_HEADER] = {static_cast<uint8_t>(NV_DIAG_SEQUENCE),
                                                  0,
                                                  0,
                                                  0,
                                                  static_cast<uint8_t>(field_len),
                                                  static_cast<uint8_t>(field_len >> 8),
                                                  NV_DIAG_CMD,
                                                  NV_DIAG_SUBCMD_WRITE,
                                                  static_cast<uint8_t>(item->id),
                                                  static_cast<uint8_t>(item->id >> 8)};
    std::memcpy(p, head, sizeof(head));
    std::memcpy(p + NV_DIAG_PAYLOAD_HEADER, item->data, item->length);
    NvOwned<NvFrame> escaped(add_escape(payload_len, p));
    if (!escaped) {
        LOG_D("[NVM] %s: Add escape failed!\n", __func__);
        return nullptr;
    }
    NvFrame* frame = new_block(escaped->length + 2);
    if (!frame) {
        LOG_D("[NVM] %s: Malloc buf failed!\n", __func__);
        return nullptr;
    }
    frame->length = escaped->length + 2;
    frame->data[0] = NV_FRAME_FLAG;
    std::memcpy(frame->data + 1, escaped->data, escaped->length);
    frame->data[frame->length - 1] = NV_FRAME_FLAG;
    return frame;
}

NvItem* nv_data_frame_parse(uint16_t id, uint32_t count, const uint8_t* bytes) {
    if (count == 0 || !bytes) {
        LOG_D("[NVM] %s: Parameter error\n", __func__);
        return nullptr;
    }
    if (id == INVALID_NV_ID) {
        LOG_D("[NVM] %s: ID 0x%X INVALID_NV_ID\n", __func__, id);
        return nullptr;
    }
    int64_t i = 0;
    while (i < count && bytes[i] != NV_FRAME_FLAG) ++i;
    if (i >= static_cast<int64_t>(count) - 11) {
        LOG_D("[NVM] %s: i = %d, NV frame error\n", __func__, static_cast<int>(i));
        return nullptr;
    }
    if (bytes[count - 1] != NV_FRAME_FLAG) {
        LOG_D("[NVM] %s: Frame TAIL error\n", __func__);
        return nullptr;
    }
    uint32_t inner = count - 1 - static_cast<uint32_t>(i) - 1;
    if (inner == 0) {
        LOG_D("[NVM] %s: Frame error\n", __func__);
        return nullptr;
    }
    NvOwned<NvFrame> payload(remove_escape(inner, bytes + i + 1));
    if (!payload) {
        LOG_D("[NVM] %s: Frame remove escape error\n", __func__);
        return nullptr;
    }
    const uint8_t* p = payload->data;
    uint32_t size = payload->length;
    // a payload shorter than its header (escapes shrink it) holds no fields to check;
    // one whose data would not fit an item's length is no item
    if (size < NV_DIAG_PAYLOAD_HEADER || size - NV_DIAG_PAYLOAD_HEADER > 0xFFFF) {
        LOG_D("[NVM] %s: Frame error\n", __func__);
        return nullptr;
    }
    if (p[0] != NV_DIAG_SEQUENCE &&
        p[0] + p[1] + p[2] + p[3] != static_cast<int>(NV_DIAG_SEQUENCE)) {
        LOG_D("[NVM] %s: i = %d, Frame SN error\n", __func__, static_cast<int>(i));
        return nullptr;
    }
    int len = p[4] | (p[5] << 8);
    if (len <= static_cast<int>(NV_DIAG_PAYLOAD_HEADER)) {
        LOG_D("[NVM] %s: i = %d, len = %d, Frame LEN error\n", __func__, static_cast<int>(i), len);
        return nullptr;
    }
    LOG_D("[NVM] ok, frame len = %d\n", len);
    if (p[6] != NV_DIAG_CMD) {
        LOG_D("[NVM] %s: i = %d, Frame CMD 0x%X error\n", __func__, static_cast<int>(i), p[6]);
        return nullptr;
    }
    if (p[7] != NV_DIAG_SUBCMD_READ) {
        LOG_D("[NVM] %s: i = %d, Frame SUBCMD 0x%X error\n", __func__, static_cast<int>(i), p[7]);
        return nullptr;
    }
    uint16_t got = static_cast<uint16_t>(p[8] | (p[9] << 8));
    if (got != id) {
        LOG_D("[NVM] %s: Frame ID 0x%X error\n", __func__, got);
        return nullptr;
    }
    NvItem* item = nv_item_new(id, static_cast<uint16_t>(size - NV_DIAG_PAYLOAD_HEADER),
                               p + NV_DIAG_PAYLOAD_HEADER);
    if (!item) LOG_D("[NVM] %s: Malloc failed!\n", __func__);
    return item;
}

NvItem* read_one_nv(uint16_t id) {
    if (id == INVALID_NV_ID) {
        LOG_D("[NVM] %s: ID 0x%X INVALID_NV_ID\n", __func__, id);
        return nullptr;
    }
    uint8_t request[NV_READ_REQUEST_MAX];
    const size_t request_len = nv_read_request(id, request);
    // the late reply of a read that timed out must not pass for this one
    ::tcflush(nv_diag_fd, TCIFLUSH);
    int writes = 0;
    while (channel_write(nv_diag_fd, request, request_len) <= 0) {
        if (++writes >= kRequestWrites) {
            LOG_D("[NVM] %s send read NV frame failed!!!\n", __func__);
            return nullptr;
        }
        ::usleep(kChannelPauseUs);
    }
    ::usleep(500);
    NvOwned<uint8_t> reply(static_cast<uint8_t*>(std::malloc(NV_READ_REPLY_MAX)));
    if (!reply) {
        LOG_D("[NVM] %s: Malloc failed!\n", __func__);
        return nullptr;
    }
    // a silent modem must not hold the command for ever
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_read_timeout_ms);
    size_t got = 0;
    bool opened = false;
    for (;;) {
        ssize_t n = read_until(nv_diag_fd, reply.get() + got, NV_READ_REPLY_MAX - got, deadline);
        if (n <= 0) {
            LOG_D("[NVM] %s: Read nv is fail\n", __func__);
            return nullptr;
        }
        // a flag closes the frame only after an opening one: a reply split just
        // behind its first flag is still collected whole
        size_t first_new = got;
        got += static_cast<size_t>(n);
        bool closed = false;
        for (size_t k = first_new; k < got; ++k) {
            if (reply.get()[k] != NV_FRAME_FLAG) continue;
            if (opened && k == got - 1) closed = true;
            opened = true;
        }
        if (closed || got == NV_READ_REPLY_MAX) break;
    }
    NvItem* item = nv_data_frame_parse(id, static_cast<uint32_t>(got), reply.get());
    if (!item) LOG_D("[NVM] %s: nv_data_frame_parse failed!\n", __func__);
    return item;
}

bool write_one_nv(const NvFrame* frame) {
    if (!frame || frame->length == 0) {
        LOG_D("[NVM] %s: Frame. Parameter errorerror\n", __func__);
        return false;
    }
    int restarts = 0;
    size_t sent = 0;
    ::lseek(nv_diag_fd, 0, SEEK_SET);
    while (sent < frame->length) {
        size_t chunk =
            frame->length - sent >= NV_WRITE_CHUNK ? NV_WRITE_CHUNK : frame->length - sent;
        ssize_t n = channel_write(nv_diag_fd, frame->data + sent, chunk);
        ::usleep(kChannelPauseUs);
        if (n == static_cast<ssize_t>(chunk)) {
            sent += chunk;
            continue;
        }
        if (restarts == kWriteRestarts) {
            if (chunk == NV_WRITE_CHUNK) {
                LOG_D("[NVM] %s: Write NV error and skip this nvitem\n", __func__);
                std::printf("[NVM] Write NV error skip this nvitem\n");
                std::fflush(stdout);
            } else {
                LOG_D("[NVM] %s: Write NV error\n", __func__);
            }
            return true;
        }
        ++restarts;
        if (chunk == NV_WRITE_CHUNK) ::usleep(kChannelPauseUs);
        sent = 0;
        ::lseek(nv_diag_fd, 0, SEEK_SET);
    }
    ::usleep(kChannelPauseUs);
    ::sync();
    uint8_t ack[NV_WRITE_ACK_MAX];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_read_timeout_ms);
    if (read_until(nv_diag_fd, ack, sizeof(ack), deadline) < 0)
        LOG_D("[NVM] %s: Write nv is fail\n", __func__);
    return true;
}

void nv_diag_set_writer(NvDiagWriteFn fn) {
    g_writer = fn;
}

void nv_diag_set_read_timeout_ms(int ms) {
    g_read_timeout_ms = ms > 0 ? ms : kDefaultReadTimeoutMs;
}
