// Audio settings and the codec: +MAVOL, +MMICG, +MAPATH, +KZAUDMODE, +CMUT,
// +VTA, +MAI2SY, +CLVL, each setting kept in its own persist.zor_audio.*
// property and loaded at start-up.
#include "zor_audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "at_api.h"
#include "at_numbers.h"
#include "at_rsp.h"
#include "common/device_path.h"
#include "common/log.h"
#include "modem_reply.h"
#include "property.h"
#include "zor_call.h"

ZorAudioSettings zor_audio_settings{};

namespace {

constexpr const char* kVolumeKey = "persist.zor_audio.volume";
constexpr const char* kMicgainKey = "persist.zor_audio.micgain";
constexpr const char* kPathKey = "persist.zor_audio.path";
constexpr const char* kVtaKey = "persist.zor_audio.vta";
constexpr const char* kClvlKey = "persist.zor_audio.clvl";
constexpr const char* kMai2syKey = "persist.zor_audio.mai2sy";

ZorAudioSettings& S = zor_audio_settings;

// A sysfs attribute takes the whole value in one write; a missing attribute
// is not created.
void write_device_file(const std::string& device, const char* text) {
    std::string path = device_path(device);
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        LOG_W("cannot open %s", device.c_str());
        return;
    }
    ssize_t n = write(fd, text, std::strlen(text));
    (void)n;  // the codec reports nothing back
    close(fd);
}

void codec_write(const char* file, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d\n", value);
    write_device_file(std::string(ZOR_CODEC_DIR) + file, text);
}

// A setting's save, the modem's part of it and its running copy as one step,
// for the host's and the socket clients' commands alike (+MAVOL saves the
// other volumes beside its own). Held alone; +MAI2SY and +CLVL wait for the
// modem under it.
std::mutex g_settings_mu;

// True when the property service took the value; else the old one stands.
bool persist_int(const char* key, const char* fmt, int value) {
    char text[PROP_VALUE_MAX];
    std::snprintf(text, sizeof text, fmt, value);
    return property_set(key, text) == 0;
}

bool persist_volume(const int32_t volume[6]) {
    int v = 0;
    for (int i = 0; i < 6; ++i) v = v * 10 + volume[i] % 10;
    return persist_int(kVolumeKey, "%06d", v);
}
bool persist_path(int path) {
    return persist_int(kPathKey, "%d", S.path_first * 10 + path);
}
bool persist_mai2sy(const int v[4]) {
    return persist_int(kMai2syKey, "%04d", v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3]);
}

// A stored setting as it read before a set, put back when the modem refuses
// the set (an unset one comes back empty, which loads as unset does).
struct StoredText {
    const char* key;
    std::string text;
    explicit StoredText(const char* k) : key(k), text(zor_at_property_text(k, "")) {}
    void put_back() const {
        if (property_set(key, text.c_str()) != 0) LOG_E("%s not put back", key);
    }
};

// A stored text as a strict decimal of at least min_len characters, not negative.
bool stored_number(const char* text, size_t min_len, int* v) {
    return text && std::strlen(text) >= min_len && zor_at_str_to_dec(text, v) == 1 && *v >= 0;
}

int arg_lenient(const ATCmdContext* ctx, int i) {
    return i < ctx->argc ? zor_audio_lenient_number(ctx->argv[i]) : 0;
}

}  // namespace

int zor_audio_one_value(ATCmdContext* ctx, const char* ranges, int lo, int hi, int read_value,
                        int (*set_one)(int)) {
    int v = 0;
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, ranges);
        case ZOR_AT_MODE_READ:
            return zor_at_value_reply(ctx, read_value);
        case ZOR_AT_MODE_SET:
            if (ctx->argc != 1 || !zor_at_arg_dec(ctx, 0, lo, hi, &v)) return ZOR_AT_ERROR;
            return set_one(v);
        default:
            return ZOR_AT_ERROR;
    }
}

namespace {

int zor_at_exec_mavol(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(1-3),(1),(0-7)");
    if (ctx->mode == ZOR_AT_MODE_READ) {
        zor_at_printf(ctx, "%s: %d,%d,%d\r\n%s: %d,%d,%d", ctx->name, 1, 1, S.volume[0].load(),
                      ctx->name, 2, 1, S.volume[3].load());
        return ZOR_AT_OK;
    }
    if (ctx->argc < 3) return ZOR_AT_ERROR;
    int mask = arg_lenient(ctx, 0), one = arg_lenient(ctx, 1), vol = 0;
    if (!zor_at_arg_dec(ctx, 2, 0, 7, &vol) || mask < 1 || mask > 3 || one != 1)
        return ZOR_AT_ERROR;
    std::lock_guard<std::mutex> lk(g_settings_mu);
    int32_t volume[6];
    for (int i = 0; i < 6; ++i) volume[i] = S.volume[i];
    if (mask & 1) volume[0] = vol;
    if (mask & 2) volume[3] = vol;
    // stored first: a volume the next start would not have is no success
    if (!persist_volume(volume)) return ZOR_AT_ERROR;
    for (int i = 0; i < 6; ++i) S.volume[i] = volume[i];
    if (call_info_any_active() == 1) {
        zor_codec_apply_outgain();
        zor_codec_apply_micgain();
    }
    return ZOR_AT_OK;
}

int set_micgain(int v) {
    std::lock_guard<std::mutex> lk(g_settings_mu);
    if (!persist_int(kMicgainKey, "%d", v)) return ZOR_AT_ERROR;
    S.micgain = v;
    if (call_info_any_active() == 1) zor_codec_apply_micgain();
    return ZOR_AT_OK;
}
int zor_at_exec_mmicg(ATCmdContext* ctx) {
    return zor_audio_one_value(ctx, "(0-15)", 0, 15, S.micgain, set_micgain);
}

int zor_at_exec_mapath(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(1),(1,2)");
        case ZOR_AT_MODE_READ:
            zor_at_printf(ctx, "%s: %d,%d", ctx->name, S.path_first.load(), S.path.load());
            return ZOR_AT_OK;
        case ZOR_AT_MODE_SET: {
            if (ctx->argc != 2) return ZOR_AT_ERROR;
            int first = arg_lenient(ctx, 0), path = arg_lenient(ctx, 1);
            if (first != 1 || (path != 1 && path != 2)) return ZOR_AT_ERROR;
            std::lock_guard<std::mutex> lk(g_settings_mu);
            if (!persist_path(path)) return ZOR_AT_ERROR;
            S.path = path;
            if (call_info_any_active() == 1) zor_codec_apply_path();
            return ZOR_AT_OK;
        }
        default:
            return ZOR_AT_ERROR;
    }
}

int set_audmode(int v) {
    std::lock_guard<std::mutex> lk(g_settings_mu);
    if (!persist_path(v)) return ZOR_AT_ERROR;
    zor_codec_set_path(v);  // at once, call or not
    S.path = v;
    return ZOR_AT_OK;
}
int zor_at_exec_kzaudmode(ATCmdContext* ctx) {
    return zor_audio_one_value(ctx, "(1,2)", 1, 2, S.path, set_audmode);
}

// Field 0 of the modem's reply to a read command, strictly decimal.
bool modem_read_value(const char* cmd, int* v) {
    ModemReply rsp;
    bool ok = false;
    if (rsp.send(cmd) == ZOR_AT_OK) {
        const char* f = rsp.field(0, 0);
        ok = f && zor_at_str_to_dec(f, v) == 1;
    }
    return ok;
}
bool modem_set(const char* fmt, int v) {
    char cmd[32];
    std::snprintf(cmd, sizeof cmd, fmt, v);
    return zor_at_send_cp_on_port(0, cmd, nullptr) == ZOR_AT_OK;
}

// Bit 0 is the modem's own microphone mute (+CMUT), bit 1 the vendor's
// (+KZSDMUT); nothing is kept here.
int set_cmut(int v) {
    if (!modem_set("AT+CMUT=%d\r\n", v & 1)) return ZOR_AT_ERROR;
    return modem_set("AT+KZSDMUT=%d\r\n", (v >> 1) & 1) ? ZOR_AT_OK : ZOR_AT_ERROR;
}
int zor_at_exec_cmut(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_READ) {
        int m = 0, s = 0;
        if (!modem_read_value("AT+CMUT?", &m) || !modem_read_value("AT+KZSDMUT?", &s))
            return ZOR_AT_ERROR;
        return zor_at_value_reply(ctx, s * 2 + m);
    }
    return zor_audio_one_value(ctx, "(0-3)", 0, 3, 0, set_cmut);
}

int set_vta(int v) {
    std::lock_guard<std::mutex> lk(g_settings_mu);
    if (!persist_int(kVtaKey, "%d", v)) return ZOR_AT_ERROR;
    S.vta = v;
    return ZOR_AT_OK;
}
int zor_at_exec_vta(ATCmdContext* ctx) {
    return zor_audio_one_value(ctx, "(0,1)", 0, 1, S.vta, set_vta);
}

int zor_at_exec_mai2sy(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(0,1),(0,1),(0,1),(0)");
        case ZOR_AT_MODE_READ:
            zor_at_printf(ctx, "%s: %d,%d,%d,%d", ctx->name, S.mai2sy[0].load(), S.mai2sy[1].load(),
                          S.mai2sy[2].load(), S.mai2sy[3].load());
            return ZOR_AT_OK;
        case ZOR_AT_MODE_SET: {
            int v[4] = {};
            static const int kHi[4] = {1, 1, 1, 0};
            if (ctx->argc != 4) return ZOR_AT_ERROR;
            for (int i = 0; i < 4; ++i)
                if (!zor_at_arg_dec(ctx, i, 0, kHi[i], &v[i])) return ZOR_AT_ERROR;
            // stored, then the modem's I2S mode; a refusal puts the old one back
            std::lock_guard<std::mutex> lk(g_settings_mu);
            const StoredText before(kMai2syKey);
            if (!persist_mai2sy(v)) return ZOR_AT_ERROR;
            if (zor_audio_ssam_set(2, v[2]) != 0) {
                before.put_back();
                return ZOR_AT_ERROR;
            }
            for (int i = 0; i < 4; ++i) S.mai2sy[i] = v[i];
            return ZOR_AT_OK;
        }
        default:
            return ZOR_AT_ERROR;
    }
}

int set_clvl(int v) {
    // stored, then the modem's speaker level; a refusal puts the old one back
    std::lock_guard<std::mutex> lk(g_settings_mu);
    const StoredText before(kClvlKey);
    if (!persist_int(kClvlKey, "%d", v)) return ZOR_AT_ERROR;
    if (zor_audio_vgr_set(v) != 0) {
        before.put_back();
        return ZOR_AT_ERROR;
    }
    S.clvl = v;
    return ZOR_AT_OK;
}
int zor_at_exec_clvl(ATCmdContext* ctx) {
    return zor_audio_one_value(ctx, "(0-7)", 0, 7, S.clvl, set_clvl);
}

}  // namespace

ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+MAVOL", zor_at_exec_mavol);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+MMICG", zor_at_exec_mmicg);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+MAPATH", zor_at_exec_mapath);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZAUDMODE", zor_at_exec_kzaudmode);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CMUT", zor_at_exec_cmut);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+VTA", zor_at_exec_vta);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+MAI2SY", zor_at_exec_mai2sy);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CLVL", zor_at_exec_clvl);

int zor_audio_lenient_number(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool neg = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long v = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (v < 1000000000L) v = v * 10 + (*text - '0');  // saturates: out of every range
    return static_cast<int>(neg ? -v : v);
}

void zor_codec_set_path(int value) {
    codec_write("set_path", value);
}
void zor_codec_apply_path() {
    int path = S.path;
    if (path == 1 || path == 2) zor_codec_set_path(path);
}
void zor_codec_apply_outgain() {
    int path = S.path;
    if (path == 1)
        codec_write("set_outgain", S.volume[0]);
    else if (path == 2)
        codec_write("set_outgain", S.volume[3]);
}
void zor_codec_apply_micgain() {
    codec_write("set_micgain", S.micgain);
}

void set_audio_device(int on) {
    LOG_I("set_audio_device isOn = %d", on);
    if (on) {
        zor_codec_apply_path();
        zor_codec_apply_outgain();
        zor_codec_apply_micgain();
    } else {
        zor_codec_set_path(0);
    }
}

int zor_audio_vgr_set(int level) {
    return modem_set("AT+VGR=%d\r\n", level + 1) ? 0 : -1;
}

int zor_audio_ssam_set(int kind, int value) {
    if (kind != 2 || (value != 0 && value != 1)) return -1;
    return modem_set("AT+SSAM=%d\r\n", value == 1 ? 64 : 128) ? 0 : -1;
}

int zor_audio_vta_get() {
    return S.vta;
}

bool zor_audio_parse_volume(const char* text, int32_t out[6]) {
    int v = 0;
    if (!stored_number(text, 6, &v)) return false;
    for (int i = 5, d = v; i >= 0; --i, d /= 10) out[i] = d % 10;
    return true;
}
bool zor_audio_parse_micgain(const char* text, int32_t* out) {
    int v = 0;
    if (!stored_number(text, 1, &v) || v > 15) return false;
    *out = v;
    return true;
}
bool zor_audio_parse_path(const char* text, int32_t* first, int32_t* path) {
    int v = 0;
    if (!stored_number(text, 2, &v) || (v / 10) % 10 != 1 || (v % 10 != 1 && v % 10 != 2))
        return false;
    *first = 1;
    *path = v % 10;
    return true;
}
bool zor_audio_parse_vta(const char* text, int32_t* out) {
    int v = 0;
    if (!stored_number(text, 1, &v) || v > 1) return false;
    *out = v;
    return true;
}
bool zor_audio_parse_clvl(const char* text, int32_t* out) {
    int v = 0;
    if (!stored_number(text, 1, &v) || v > 7) return false;
    *out = v;
    return true;
}
bool zor_audio_parse_mai2sy(const char* text, int32_t out[4]) {
    int v = 0;
    if (!stored_number(text, 4, &v)) return false;
    int a = (v / 1000) % 10, b = (v / 100) % 10, c = (v / 10) % 10, d = v % 10;
    if (a > 1 || c > 1 || d != 0) return false;
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
    return true;
}

void zor_at_audio_init() {
    int32_t vol[6] = {5, 5, 5, 5, 5, 5};
    zor_audio_parse_volume(zor_at_property_text(kVolumeKey, "0").c_str(), vol);
    for (int i = 0; i < 6; ++i) S.volume[i] = vol[i];

    int32_t micgain = 10;
    zor_audio_parse_micgain(zor_at_property_text(kMicgainKey, "-1").c_str(), &micgain);
    S.micgain = micgain;

    int32_t first = 1, path = 1;
    zor_audio_parse_path(zor_at_property_text(kPathKey, "0").c_str(), &first, &path);
    S.path_first = first;
    S.path = path;

    int32_t vta = 1;
    zor_audio_parse_vta(zor_at_property_text(kVtaKey, "1").c_str(), &vta);
    S.vta = vta;

    int32_t clvl = 4;
    zor_audio_parse_clvl(zor_at_property_text(kClvlKey, "-1").c_str(), &clvl);
    zor_audio_vgr_set(clvl);
    S.clvl = clvl;

    int32_t i2s[4] = {0, 1, 0, 0};
    zor_audio_parse_mai2sy(zor_at_property_text(kMai2syKey, "0").c_str(), i2s);
    for (int i = 0; i < 4; ++i) S.mai2sy[i] = i2s[i];

    if (S.vbpipe_fd <= 0) S.vbpipe_fd = -1;  // a FIFO already open stays open
    S.pcmclk = 1;
    zor_audio_ssam_set(2, S.mai2sy[2]);
    write_device_file("/sys/power/autosleep", "mem\n");
}
