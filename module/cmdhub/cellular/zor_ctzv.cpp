// +CTZV from the modem. The row runs on the modem library's thread; the
// clock is set later on the session thread, from a copy of the URC's field
// that the deferred call owns and releases on every path.
#include "zor_ctzv.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "at_api.h"
#include "at_port.h"
#include "common/log.h"
#include "kv_storage.h"
#include "zor_sim_info.h"

std::atomic<unsigned char> ctzv_skip_next{0};

namespace {

constexpr size_t kSyncCopyMax = 127;

// The +CTZV texts waiting for the clock sync, by the token the deferred
// call carries.
struct SyncBlocks {
    std::mutex mutex;  // guards texts and next (a leaf lock)
    std::map<int, std::string> texts;
    int next = 0;
};
SyncBlocks g_sync;

// More texts than deferred calls can wait for: the oldest ones are gone.
constexpr size_t kSyncBlocksMax = 8;

int sync_block_new(const char* text) {
    std::lock_guard<std::mutex> lk(g_sync.mutex);
    while (g_sync.texts.size() >= kSyncBlocksMax) g_sync.texts.erase(g_sync.texts.begin());
    if (++g_sync.next <= 0) g_sync.next = 1;
    g_sync.texts[g_sync.next] = std::string(text).substr(0, kSyncCopyMax);
    return g_sync.next;
}

// Takes the text out; false when the token names none.
bool sync_block_take(int token, std::string& text) {
    std::lock_guard<std::mutex> lk(g_sync.mutex);
    auto it = g_sync.texts.find(token);
    if (it == g_sync.texts.end()) return false;
    text = it->second;
    g_sync.texts.erase(it);
    return true;
}

void urc_out(int port, const std::string& text) {
    zor_at_urc_output(port, text.c_str(), static_cast<int>(text.size()));
}

}  // namespace

int zor_at_urc_ctzv(const char* /*line*/, ATUrcParams* params, int port) {
    if (!params || params->argc < 1 || !params->argv || !params->argv[0]) return 0;
    if (ctzv_skip_next == 1) {
        ctzv_skip_next = 0;
        return 0;
    }
    const char* field = params->argv[0];
    // The zone as stored before this URC: the sync below stores the new one
    // on the session thread, maybe before this thread gets to compare.
    CtzvPieces p = zor_ctzv_pieces(field);
    char* stored = zor_kv_storage_common_get(ZOR_TZ_GROUP, ZOR_TZ_KEY);
    bool changed = !(stored && p.zone == stored);
    zor_kv_storage_free(stored);
    if (ctzu_mode != 0) {
        int token = sync_block_new(field);
        if (!zor_at_idle_proc_add(zor_at_idle_synctime_proc, zor_idle_arg_from(token))) {
            std::string dropped;
            sync_block_take(token, dropped);
            LOG_W("zor_at_urc_ctzv: the clock sync could not be queued");
        }
    }
    int report = ctzr_mode & 0xff;
    if (changed && report == 1) {
        urc_out(port, "\r\n+CTZV: " + p.zone + "\r\n");
    } else if (changed && report == 2) {
        char local[32];
        zor_ctz_local_time(p.date_time.c_str(), p.zone.c_str(), local, sizeof local);
        urc_out(port, "\r\n+CTZE: " + p.zone + "," + p.dst + ",\"" + local + "\"\r\n");
    }
    ctzv_skip_next = 1;
    return 1;
}

void zor_at_idle_synctime_proc(ZorIdleArg arg, int /*port*/) {
    std::string text;
    if (!sync_block_take(zor_idle_arg_token(arg), text)) return;
    size_t sign = text.rfind('+');
    if (sign == std::string::npos) sign = text.rfind('-');
    if (sign == std::string::npos) return;
    size_t comma = text.rfind(',');
    if (comma == std::string::npos || comma <= sign + 1) return;
    std::string zone = text.substr(sign, comma - sign);
    if (!zor_tz_parse(zone.c_str(), nullptr)) {
        LOG_W("zor_at_idle_synctime_proc: no zone in %s", text.c_str());
        return;
    }
    char local[32];
    if (!zor_ctz_local_time(text.substr(1, sign - 1).c_str(), zone.c_str(), local, sizeof local)) {
        LOG_W("zor_at_idle_synctime_proc: no time in %s", text.c_str());
        return;
    }
    zor_kv_storage_common_set(ZOR_TZ_GROUP, ZOR_TZ_KEY, "%s", zone.c_str());
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, "AT%s=\"%s\"\r\n", "+CCLK", local);
    int rc = zor_at_send_cp_on_port(0, cmd, nullptr);
    LOG_D("zor_at_idle_synctime_proc: %s -> %d", local, rc);
}

ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+CTZV", zor_at_urc_ctzv);
