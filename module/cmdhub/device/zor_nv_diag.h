// The modem's diagnostic channel as the NV backup uses it: NV item read and
// write messages (type 0x0D), byte-stuffed and enclosed in 0x7E flags.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "zor_nv_backup.h"

#define NV_DIAG_PATH "/dev/sdiag_lte"

constexpr uint8_t NV_FRAME_FLAG = 0x7E;
constexpr uint8_t NV_FRAME_ESCAPE = 0x7D;
constexpr uint8_t NV_DIAG_CMD = 0x0D;
constexpr uint8_t NV_DIAG_SUBCMD_READ = 0;
constexpr uint8_t NV_DIAG_SUBCMD_WRITE = 1;
constexpr uint32_t NV_DIAG_SEQUENCE = 3;
constexpr size_t NV_DIAG_PAYLOAD_HEADER = 10;  // sequence, length, type, subtype, id
constexpr size_t NV_READ_REPLY_MAX = 115200;
constexpr size_t NV_WRITE_CHUNK = 8192;
constexpr size_t NV_WRITE_ACK_MAX = 64;
constexpr size_t NV_READ_REQUEST_SIZE = 12;  // with no id byte to escape
constexpr size_t NV_READ_REQUEST_MAX = NV_READ_REQUEST_SIZE + 2;

// The channel's device path (set at start-up; open it through device_path())
// and its descriptor, -1 while closed; the NV commands open and close it.
extern char nv_diag_path[64];
extern int nv_diag_fd;

// A heap block of bytes with its count: an encoded frame from the opening to
// the closing flag, or the output of add_escape / remove_escape.
struct NvFrame {
    uint32_t length;
    uint8_t data[];
};
static_assert(sizeof(NvFrame) == 4, "frame count is 4 bytes");

NvFrame* add_escape(uint32_t length, const uint8_t* bytes);
NvFrame* remove_escape(uint32_t length, const uint8_t* bytes);
NvFrame* nv_data_frame_encapsulation(const NvItem* item);
NvItem* nv_data_frame_parse(uint16_t id, uint32_t count, const uint8_t* bytes);
// One item read from the modem (heap), or NULL; the caller frees it.
NvItem* read_one_nv(uint16_t id);
// False only for an empty frame: a frame that cannot be sent is skipped.
bool write_one_nv(const NvFrame* frame);

// The read request for an id: 12 bytes, one more for each id byte that is a
// flag or an escape (escaped as a write frame's payload is). Its length.
size_t nv_read_request(uint16_t id, uint8_t out[NV_READ_REQUEST_MAX]);

// Seams for tests: the channel's write call (a pty never writes short), and
// how long read_one_nv waits for the closing flag (2000 ms by default).
using NvDiagWriteFn = ssize_t (*)(int fd, const void* buf, size_t count);
void nv_diag_set_writer(NvDiagWriteFn fn);  // nullptr: write(2)
void nv_diag_set_read_timeout_ms(int ms);
