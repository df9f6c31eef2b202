// The module's voice audio: the hub's audio settings and their properties,
// the I2C codec's sysfs files, the modem's audio settings, the call audio that
// follows ^DSCI, and the audio test FIFOs (+KZPCMCLK, +KZAUDTEST).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The hub's audio settings, zero until zor_at_audio_init fills them. Read and
// written by the dispatching thread (the audio commands), the URC callback
// and timer threads (set_audio_device) and the audio test commands: every
// field is atomic, and no two fields need to change together for a reader.
struct ZorAudioSettings {
    std::atomic<int32_t> volume[6];   // path 1: [0] the output gain, [1] [2] kept only;
                                      // path 2: [3] the output gain, [4] [5] kept only
    std::atomic<int32_t> path_first;  // always 1
    std::atomic<int32_t> path;        // 1 or 2: the codec path and which volume is the gain
    std::atomic<int32_t> micgain;     // 0-15
    std::atomic<int32_t> clvl;        // 0-7, sent as AT+VGR=<clvl+1>
    std::atomic<int32_t> vta;         // 0 or 1, carried by every +VTS tone
    std::atomic<int32_t> mai2sy[4];   // a, b, c, d of +MAI2SY
    std::atomic<int32_t> vbpipe_fd;   // /tmp/at_vbpipe, -1 while not open
    std::atomic<int32_t> pcmclk;      // +KZPCMCLK's last value
};
extern ZorAudioSettings zor_audio_settings;

// The codec's sysfs files.
constexpr const char* ZOR_CODEC_DIR =
    "/sys/devices/platform/soc/soc:ap-apb/70700000.i2c/i2c-2/2-001a/";

void zor_codec_set_path(int value);
void zor_codec_apply_path();
void zor_codec_apply_outgain();
void zor_codec_apply_micgain();
// Codec on: path, output gain, microphone gain; off: path 0.
void set_audio_device(int on);

// The modem's speaker level (AT+VGR=<level+1>) and I2S setting (AT+SSAM=64
// for value 1, 128 for 0; kind 2 only). 0, or -1 when refused or not sent.
int zor_audio_vgr_set(int level);
int zor_audio_ssam_set(int kind, int value);

// The stored VTA flag.
int zor_audio_vta_get();

// Start-up: loads the settings from their properties (defaults for what does
// not load), sends the speaker level and the I2S setting, and switches the
// kernel's automatic suspend on.
void zor_at_audio_init();

// Loaders of the stored property texts; false (out untouched) when the text
// does not load.
bool zor_audio_parse_volume(const char* text, int32_t out[6]);
bool zor_audio_parse_micgain(const char* text, int32_t* out);
bool zor_audio_parse_path(const char* text, int32_t* first, int32_t* path);
bool zor_audio_parse_vta(const char* text, int32_t* out);
bool zor_audio_parse_clvl(const char* text, int32_t* out);
bool zor_audio_parse_mai2sy(const char* text, int32_t out[4]);

struct ATCmdContext;
// The shape of the audio rows that keep one value: the test reply
// "<name>: <ranges>", the read reply "<name>: <read_value>", the set form's one
// argument read strictly as lo..hi and handed to set_one; else ERROR.
int zor_audio_one_value(ATCmdContext* ctx, const char* ranges, int lo, int hi, int read_value,
                        int (*set_one)(int));

// Leading digits after optional blanks and a sign, as the hub's older rows
// read numbers; a text without digits reads as 0.
int zor_audio_lenient_number(const char* text);

// Call audio (^DSCI row). The release after the last call: codec off, wake
// locks handed back, microphone un-muted; also the delayed release's callback.
void zor_audio_call_release();
// Drops a delayed release still pending.
void zor_audio_release_cancel();
// The audio wake lock "zor_audio_wake_lock".
void zor_audio_wake_lock(int on);
// Deferred call: AT+CMUT=0 and AT+KZSDMUT=0.
void zor_at_idle_un_cmut_proc(intptr_t arg, int port);
constexpr int ZOR_AUDIO_RELEASE_DELAY_SEC = 10;

// The audio test FIFOs: 12-byte messages of three little-endian 32-bit words.
struct ZorPipeMsg {
    char tag[4];  // "VBC" or "TST", NUL-terminated
    int32_t type;
    int32_t value;
};
static_assert(sizeof(ZorPipeMsg) == 12, "the FIFO peers read 12-byte messages");

enum {
    AUDTEST_SLIC_LOOP_REQ = 0,
    AUDTEST_SLIC_LOOP_FWD = 2,  // the loop request as the SLIC test process takes it
    AUDTEST_SLIC_RING_RSP = 3,
    AUDTEST_SLIC_HOOK_OFF_IND = 4,
    AUDTEST_SLIC_HOOK_ON_IND = 5,
};
constexpr const char* ZOR_VBPIPE_PATH = "/tmp/at_vbpipe";
constexpr const char* ZOR_AUDTEST_AT_PIPE = "/run/audtest_at_pipe";
constexpr const char* ZOR_AUDTEST_SLIC_PIPE = "/run/audtest_slic_pipe";
constexpr int ZOR_AUDTEST_WAIT_SEC = 8;

// -1 the listener is not started, 0 idle, 1 loop test running, 2 off hook,
// 3 on hook.
extern std::atomic<int32_t> audtest_state;

// Exactly len bytes, retrying after EAGAIN and EINTR; the bytes moved, or the
// last call's result when none moved; -1 (write) or 0 (read) for a descriptor
// of 0 or below or no buffer.
int pipe_write_warning(int fd, const void* data, int len);
int pipe_read_warning(int fd, void* buf, int len);
// The type of a 12-byte audio test message, or -1 when it is not one.
int audtest_msg_type(const void* data, size_t len);

int audtest_loop_request();
// Makes the hub's FIFO and starts its listener; 0, or -1 when either fails.
int audtest_init_at_routine();
void audtest_event(int type, int value);

// Tests: the audio settings zeroed, the FIFOs closed, the listener stopped.
void zor_audio_reset_for_test();
