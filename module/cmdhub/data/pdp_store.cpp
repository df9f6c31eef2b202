#include "pdp_store.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include "at_numbers.h"
#include "common/device_path.h"
#include "common/file_replace.h"
#include "common/log.h"
#include "kv_file.h"
#include "kv_storage.h"

namespace {

// One per cid 1..11 (index 0 for any other number): a command's turn on the
// group, from its save to its answer (pdp_group_turn). Taken before
// gprs_ex_mutex and the store's locks; only the SIM change holds more than
// one, taking them all in index order. Nothing that holds one waits for a
// thread that could be waiting for it (the modem replies on its own thread,
// the oFono completion takes only gprs_ex_mutex).
std::mutex group_turns[12];

// gprs_ex is written from the session thread (commands, the start-up repair),
// the socket's thread (commands) and the oFono worker (initial-APN
// completion). Guards gprs_ex_file, opened once and kept, and each load of
// context 1 that is written into it. Taken after a group's turn and before
// the store's usr.ini lock (the loads read usr.ini under it), never while a
// store lock is held.
std::mutex gprs_ex_mutex;
GKeyFile* gprs_ex_file = nullptr;
// A gprs_ex.tmp of a killed save goes at start, not only at the next save.
[[maybe_unused]] const bool gprs_ex_named = zor_kv_saved_file(GPRS_EX_PATH);

// A command's put-back record, one per cid 1..11 (index 0 for any other
// number): the group its save replaced, written before the save and removed
// once the command was answered, so that a stop in between leaves the value
// nobody was answered for to be undone at the next start.
constexpr const char* kPutBackPaths[12] = {
    "/home/root/lib/zor/pdp_put_back_0.ini",  "/home/root/lib/zor/pdp_put_back_1.ini",
    "/home/root/lib/zor/pdp_put_back_2.ini",  "/home/root/lib/zor/pdp_put_back_3.ini",
    "/home/root/lib/zor/pdp_put_back_4.ini",  "/home/root/lib/zor/pdp_put_back_5.ini",
    "/home/root/lib/zor/pdp_put_back_6.ini",  "/home/root/lib/zor/pdp_put_back_7.ini",
    "/home/root/lib/zor/pdp_put_back_8.ini",  "/home/root/lib/zor/pdp_put_back_9.ini",
    "/home/root/lib/zor/pdp_put_back_10.ini", "/home/root/lib/zor/pdp_put_back_11.ini",
};
constexpr const char* kPutBackGroup = "PutBack";  // its key "Existed": 1 or 0
[[maybe_unused]] const bool put_backs_named = [] {
    for (const char* p : kPutBackPaths) zor_kv_saved_file(p);
    return true;
}();

int turn_index(int cid) {
    if (cid == 0) cid = 1;
    return cid >= 1 && cid <= 11 ? cid : 0;
}
const char* put_back_path(int cid) {
    return kPutBackPaths[turn_index(cid)];
}

// The group as kf holds it, into out.
void read_group(GKeyFile* kf, const char* group, PdpGroupBackup* out) {
    out->keys.clear();
    out->existed = zor_kv_file_has_group(kf, group);
    if (!out->existed) return;
    gchar** keys = g_key_file_get_keys(kf, group, nullptr, nullptr);
    for (gchar** k = keys; k && *k; ++k)
        if (char* v = zor_kv_file_get(kf, group, *k)) {
            out->keys.emplace_back(*k, v);
            zor_kv_storage_free(v);
        }
    g_strfreev(keys);
}

// A put-back record left by a stop (or by a put back not saved yet): the
// group it holds into out. False when there is none, or it does not parse.
bool read_put_back(int cid, const char* group, PdpGroupBackup* out) {
    const std::string path = device_path(put_back_path(cid));
    if (::access(path.c_str(), F_OK) != 0) return false;
    GKeyFile* kf = g_key_file_new();
    bool ok = g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr) &&
              zor_kv_file_has_group(kf, kPutBackGroup);
    if (ok) {
        char* existed = zor_kv_file_get(kf, kPutBackGroup, "Existed");
        read_group(kf, group, out);
        out->existed = existed && std::strcmp(existed, "1") == 0;
        if (!out->existed) out->keys.clear();
        zor_kv_storage_free(existed);
        // a group the hub wrote always has its cid: one without is damage,
        // not a value to put back
        bool has_cid = false;
        for (const auto& kv : out->keys) has_cid = has_cid || kv.first == CID_KEY;
        ok = !out->existed || has_cid;
    }
    if (!ok) {
        LOG_E("[gprs_cmd_para_init] %s does not parse, not used", put_back_path(cid));
    }
    g_key_file_free(kf);
    return ok;
}

bool write_put_back(const PdpGroupBackup& b, const char* group) {
    GKeyFile* kf = g_key_file_new();
    zor_kv_file_set(kf, kPutBackGroup, "Existed", "%d", b.existed ? 1 : 0);
    for (const auto& kv : b.keys)
        zor_kv_file_set(kf, group, kv.first.c_str(), "%s", kv.second.c_str());
    const int saved = zor_kv_file_save(kf, put_back_path(b.cid));
    g_key_file_free(kf);
    return saved == 1;
}

// usr.ini's group of cid as `before` holds it, in place so that the file
// keeps its order; 1 when saved.
int save_group(const PdpGroupBackup& before, const char* group) {
    return zor_kv_storage_usr_save_now([&](GKeyFile* kf) {
        if (!before.existed) {
            zor_kv_file_remove(kf, group, nullptr);
            return;
        }
        gchar** keys = g_key_file_get_keys(kf, group, nullptr, nullptr);
        for (gchar** k = keys; k && *k; ++k) {
            bool kept = false;
            for (const auto& kv : before.keys) kept = kept || kv.first == *k;
            if (!kept) zor_kv_file_remove(kf, group, *k);
        }
        g_strfreev(keys);
        for (const auto& kv : before.keys)
            zor_kv_file_set(kf, group, kv.first.c_str(), "%s", kv.second.c_str());
    });
}

void copy_text(char* dst, size_t size, const char* src) {
    std::snprintf(dst, size, "%s", src ? src : "");
}

enum class EmptyAuth { Pap, None };

// Both loaders; false when the PDP type cannot be taken (out untouched).
bool load_group(int cid, gprs_apn_record* out, EmptyAuth empty_auth, const char* fail_log) {
    char group[PDP_GROUP_NAME_SIZE];
    std::snprintf(group, sizeof group, "%s_%d", PDP_CONTEXT_ID_GROUP, cid);
    char* apn = zor_kv_storage_usr_get(group, APN_KEY);
    char* user = zor_kv_storage_usr_get(group, USER_NAME_KEY);
    char* pwd = zor_kv_storage_usr_get(group, PWD_KEY);
    char* auth_text = zor_kv_storage_usr_get(group, AUTH_KEY);
    char* type = zor_kv_storage_usr_get(group, PDP_TYPE_KEY);

    int auth = 2;
    if (auth_text && auth_text[0])
        auth = gprs_auth_string_to_type(auth_text);
    else if (auth_text)
        auth = empty_auth == EmptyAuth::Pap ? 1 : 2;
    int protocol = gprs_proto_string_to_type(type && type[0] ? type : "IP");
    bool ok = protocol >= 0;
    if (!ok) {
        LOG_D("%s", fail_log);
    } else {
        std::memset(out, 0, sizeof *out);
        copy_text(out->username, sizeof out->username, user);
        copy_text(out->password, sizeof out->password, pwd);
        copy_text(out->apn, sizeof out->apn, apn);
        out->protocol = protocol;
        out->auth = auth;
        LOG_D("[gprs_load_apn] group:%s apn:%s protocol:%d auth:%d", group, out->apn, protocol,
              auth);
    }
    zor_kv_storage_free(apn);
    zor_kv_storage_free(user);
    zor_kv_storage_free(pwd);
    zor_kv_storage_free(auth_text);
    zor_kv_storage_free(type);
    return ok;
}

// gprs_set_default_apn_from_ap's load: an empty AUTH_KEY counts as none.
bool load_default_apn(int cid, gprs_apn_record* rec) {
    std::memset(rec, 0, sizeof *rec);
    return load_group(
        cid, rec, EmptyAuth::None,
        "[gprs_set_default_apn_from_ap]gprs_set_default_apn_from_ap,proto para error");
}

// The keys of "userDefultApn", in their order.
constexpr const char* kDefaultApnKeys[] = {"AccessPointName", "Username", "Password",
                                           "AuthenticationMethod", "Protocol"};

// Their values as the record gives them.
struct DefaultApnValues {
    static constexpr int kCount = static_cast<int>(std::size(kDefaultApnKeys));
    const char* const* keys = kDefaultApnKeys;
    std::string values[kCount];
    explicit DefaultApnValues(const gprs_apn_record& rec) {
        const char* auth = gprs_auth_type_name(rec.auth);
        const char* proto = gprs_proto_type_name(rec.protocol);
        // The record's texts may lack their NUL when a caller filled it by hand.
        values[0].assign(rec.apn, strnlen(rec.apn, sizeof rec.apn - 1));
        values[1].assign(rec.username, strnlen(rec.username, sizeof rec.username - 1));
        values[2].assign(rec.password, strnlen(rec.password, sizeof rec.password - 1));
        values[3] = auth ? auth : "";
        values[4] = proto ? proto : "";
    }
};

// Under gprs_ex_mutex: opens gprs_ex once for the life of the process.
bool open_gprs_ex() {
    if (gprs_ex_file) return true;
    LOG_D("[gprs_write_default_apn] create file");
    gprs_ex_file = zor_kv_file_open(GPRS_EX_PATH);
    if (!gprs_ex_file) LOG_E("[gprs_write_default_apn] create file failed");
    return gprs_ex_file != nullptr;
}

// True when kf already holds what writing rec would leave in it.
bool default_apn_held(GKeyFile* kf, const gprs_apn_record& rec) {
    if (!zor_kv_file_has_group(kf, "IMSI")) return false;
    const DefaultApnValues v(rec);
    for (int i = 0; i < DefaultApnValues::kCount; ++i) {
        char* held = zor_kv_file_get(kf, "userDefultApn", v.keys[i]);
        const bool same = held && v.values[i] == held;
        zor_kv_storage_free(held);
        if (!same) return false;
    }
    return true;
}

// Under gprs_ex_mutex: writes rec into gprs_ex and saves it; 1, or 0 with
// the file and the open copy as they were.
int write_default_apn_locked(const gprs_apn_record& rec) {
    LOG_D("[gprs_write_default_apn] write default apn entry");
    if (!open_gprs_ex()) return 0;
    const DefaultApnValues v(rec);
    // Kept in memory only once saved: a failed save leaves the file and what
    // the next save starts from as they were.
    return zor_kv_file_save_edited(&gprs_ex_file, GPRS_EX_PATH, [&](GKeyFile* kf) {
        if (!zor_kv_file_has_group(kf, "IMSI")) zor_kv_file_set(kf, "IMSI", "IMSI", "%s", "0");
        for (int i = 0; i < DefaultApnValues::kCount; ++i)
            zor_kv_file_set(kf, "userDefultApn", v.keys[i], "%s", v.values[i].c_str());
    });
}

bool gprs_ex_exists() {
    return ::access(device_path(GPRS_EX_PATH).c_str(), F_OK) == 0;
}

// True when kf holds nothing but what the hub writes into gprs_ex: its IMSI
// group as it sets it (IMSI=0) and the default APN's keys. Anything else, an
// IMSI the telephony daemon wrote among it, is someone else's.
bool holds_only_hubs(GKeyFile* kf) {
    bool only = true;
    gchar** groups = g_key_file_get_groups(kf, nullptr);
    for (gchar** g = groups; only && g && *g; ++g) {
        const bool imsi = std::strcmp(*g, "IMSI") == 0;
        if (!imsi && std::strcmp(*g, "userDefultApn") != 0) {
            only = false;
            break;
        }
        gchar** keys = g_key_file_get_keys(kf, *g, nullptr, nullptr);
        for (gchar** k = keys; only && k && *k; ++k) {
            if (imsi) {
                char* v = zor_kv_file_get(kf, *g, *k);
                only = std::strcmp(*k, "IMSI") == 0 && v && std::strcmp(v, "0") == 0;
                zor_kv_storage_free(v);
                continue;
            }
            bool known = false;
            for (const char* n : kDefaultApnKeys) known = known || std::strcmp(*k, n) == 0;
            only = known;
        }
        g_strfreev(keys);
    }
    g_strfreev(groups);
    return only;
}

// Under gprs_ex_mutex: without a context 1 there is no default APN. The file
// goes when it holds nothing but what the hub writes; else only userDefultApn
// goes. Decided on the file as it stands, read again; one that
// does not parse is left alone. 1 when no default APN is left.
int remove_default_apn_locked() {
    if (gprs_ex_file) zor_kv_file_free(gprs_ex_file);
    gprs_ex_file = nullptr;
    if (!gprs_ex_exists()) return 1;
    bool loaded = false;
    GKeyFile* kf = zor_kv_file_open(GPRS_EX_PATH, &loaded);
    if (!kf || !loaded) {
        LOG_E("[gprs_write_default_apn] gprs_ex does not parse, kept as it is");
        zor_kv_file_free(kf);
        return 0;
    }
    if (holds_only_hubs(kf)) {
        zor_kv_file_free(kf);
        return zor_kv_file_delete(GPRS_EX_PATH);
    }
    gprs_ex_file = kf;
    if (!zor_kv_file_has_group(kf, "userDefultApn")) return 1;
    return zor_kv_file_save_edited(&gprs_ex_file, GPRS_EX_PATH, [](GKeyFile* edit) {
        zor_kv_file_remove(edit, "userDefultApn", nullptr);
    });
}

// Under gprs_ex_mutex: gprs_set_default_apn_from_ap's load and write.
int set_default_apn_locked(int cid) {
    gprs_apn_record rec;
    if (!load_default_apn(cid, &rec)) return 1;
    return write_default_apn_locked(rec);
}

// Under gprs_ex_mutex: gprs_ex as it stands, before a first definition of
// context 1 writes it.
void keep_gprs_ex_locked(PdpGroupBackup* before) {
    before->gprs_ex_kept = false;
    before->gprs_ex_existed = gprs_ex_exists();
    before->gprs_ex_text.clear();
    if (before->gprs_ex_existed) {
        gchar* data = nullptr;
        gsize len = 0;
        if (!g_file_get_contents(device_path(GPRS_EX_PATH).c_str(), &data, &len, nullptr)) return;
        before->gprs_ex_text.assign(data, len);
        g_free(data);
    }
    before->gprs_ex_kept = true;
}

// Under gprs_ex_mutex: gprs_ex back as keep_gprs_ex_locked found it, byte for
// byte (or gone again); 1 when it is.
int put_back_gprs_ex_locked(const PdpGroupBackup& before) {
    if (gprs_ex_file) zor_kv_file_free(gprs_ex_file);
    gprs_ex_file = nullptr;  // the next write reads the file again
    if (!before.gprs_ex_existed) return zor_kv_file_delete(GPRS_EX_PATH);
    const common::ReplaceResult r = common::replace_file(
        device_path(GPRS_EX_PATH), before.gprs_ex_text.data(), before.gprs_ex_text.size(), 0600);
    if (r == common::ReplaceResult::Done) return 1;
    LOG_E("[gprs_write_default_apn] gprs_ex not put back");
    return 0;
}

}  // namespace

std::unique_lock<std::mutex> pdp_group_turn(int cid) {
    return std::unique_lock<std::mutex>(group_turns[turn_index(cid)]);
}

void pdp_group_name(int cid, char* out, size_t size) {
    std::snprintf(out, size, "PDP_CONTEXT_ID_GROUP_%d", cid);
}

int gprs_auth_string_to_type(const char* text) {
    int method = 0;
    if (!zor_at_str_to_int(text, &method, 10)) method = 0;
    LOG_D("[gprs_auth_string_to_type]auth_method=%d", method);
    switch (method) {
        case 1:
            return 1;  // PAP
        case 2:
            return 0;  // CHAP
        default:
            return 2;  // none
    }
}

int gprs_proto_string_to_type(const char* text) {
    if (!text) return -1;
    if (std::strcmp(text, "IP") == 0) return 0;
    if (std::strcmp(text, "IPV6") == 0) return 1;
    if (std::strcmp(text, "IPV4V6") == 0) return 2;
    return -1;
}

const char* gprs_auth_type_name(int auth) {
    switch (auth) {
        case 0:
            return "chap";
        case 1:
            return "pap";
        case 2:
            return "2";
    }
    return nullptr;
}

const char* gprs_proto_type_name(int protocol) {
    switch (protocol) {
        case 0:
            return "ip";
        case 1:
            return "ipv6";
        case 2:
            return "dual";
    }
    return nullptr;
}

void gprs_load_apn(int cid, gprs_apn_record* out) {
    if (!out) return;
    load_group(cid, out, EmptyAuth::Pap,
               "[gprs_set_default_apn_from_ap]gprs_load_apn,proto para error");
}

int gprs_set_default_apn_from_ap(int cid) {
    // Loaded under the file's lock: writers on other threads take turns from
    // the load on, so the last load is what the file keeps.
    std::lock_guard<std::mutex> lock(gprs_ex_mutex);
    return set_default_apn_locked(cid);
}

int gprs_write_default_apn(const gprs_apn_record* rec) {
    if (!rec) return 0;
    std::lock_guard<std::mutex> lock(gprs_ex_mutex);
    return write_default_apn_locked(*rec);
}

int gprs_default_apn_repair() {
    char group[PDP_GROUP_NAME_SIZE];
    pdp_group_name(1, group, sizeof group);
    // A usr.ini read only in part, or not at all, says nothing of context 1.
    if (!zor_kv_storage_usr_loaded()) return 1;
    std::lock_guard<std::mutex> lock(gprs_ex_mutex);
    if (!zor_kv_storage_usr_has_group(group)) {
        // A stop between the two files' steps of a SIM change or of a
        // refused first definition: no context 1, so no default APN.
        if (!gprs_ex_exists()) return 1;
        LOG_I("[gprs_default_apn_repair] gprs_ex without %s, default APN removed", group);
        return remove_default_apn_locked();
    }
    gprs_apn_record rec;
    if (!load_default_apn(1, &rec)) return 1;
    if (!open_gprs_ex()) return 0;
    if (default_apn_held(gprs_ex_file, rec)) return 1;
    LOG_I("[gprs_default_apn_repair] gprs_ex differs from %s, written again", group);
    return write_default_apn_locked(rec);
}

bool pdp_group_backup(GKeyFile* kf, int cid, PdpGroupBackup* out) {
    if (!kf || !out) return false;
    char group[PDP_GROUP_NAME_SIZE];
    pdp_group_name(cid, group, sizeof group);
    out->cid = cid;
    // A record still there holds the value last answered, not the group.
    if (!read_put_back(cid, group, out)) read_group(kf, group, out);
    out->recorded = write_put_back(*out, group);
    if (!out->recorded)
        LOG_E("[gprs_set_default_apn_from_ap] %s: put-back record not saved", group);
    return out->recorded;
}

void pdp_group_answered(PdpGroupBackup& before) {
    if (!before.recorded) return;
    if (zor_kv_file_delete(put_back_path(before.cid))) before.recorded = false;
}

int pdp_group_put_back(const PdpGroupBackup& before, bool default_apn) {
    char group[PDP_GROUP_NAME_SIZE];
    pdp_group_name(before.cid, group, sizeof group);
    int saved = save_group(before, group);
    if (!saved) {
        // not saved: the store holds the old group and saves it later; the
        // record stays for a stop before then
        LOG_E("[gprs_set_default_apn_from_ap] usr.ini not saved, %s kept for a later save", group);
        zor_kv_storage_usr_remove(group, nullptr);
        for (const auto& kv : before.keys)
            zor_kv_storage_usr_set(group, kv.first.c_str(), "%s", kv.second.c_str());
    }
    // usr.ini first: a stop between the two leaves gprs_ex to the start-up
    // repair, which rebuilds it from usr.ini
    if (default_apn && before.cid == 1) {
        if (before.existed) {
            if (!gprs_set_default_apn_from_ap(1)) saved = 0;
        } else {
            // a refused first definition: gprs_ex as it found it
            std::lock_guard<std::mutex> lock(gprs_ex_mutex);
            if (!(before.gprs_ex_kept ? put_back_gprs_ex_locked(before)
                                      : remove_default_apn_locked()))
                saved = 0;
        }
    }
    if (saved && before.recorded) zor_kv_file_delete(put_back_path(before.cid));
    return saved;
}

void pdp_store_undo_unanswered() {
    for (int cid = 1; cid <= 11; ++cid) {
        const std::unique_lock<std::mutex> turn = pdp_group_turn(cid);
        char group[PDP_GROUP_NAME_SIZE];
        pdp_group_name(cid, group, sizeof group);
        PdpGroupBackup before;
        before.cid = cid;
        const std::string path = device_path(put_back_path(cid));
        if (::access(path.c_str(), F_OK) != 0) continue;
        if (!read_put_back(cid, group, &before)) {
            zor_kv_file_delete(put_back_path(cid));
            continue;
        }
        // a stop between a command's save and its answer: its value goes
        if (save_group(before, group)) {
            LOG_I("[gprs_init] [%s] a value nobody was answered for, put back", group);
            zor_kv_file_delete(put_back_path(cid));
        } else {
            LOG_E("[gprs_init] [%s] not put back: usr.ini not saved", group);
        }
    }
}

int pdp_default_apn_or_restore(PdpGroupBackup& before) {
    {
        std::lock_guard<std::mutex> lock(gprs_ex_mutex);
        if (before.cid == 1 && !before.existed) keep_gprs_ex_locked(&before);
        if (set_default_apn_locked(1)) return 1;
    }
    char group[PDP_GROUP_NAME_SIZE];
    pdp_group_name(before.cid, group, sizeof group);
    LOG_E("[gprs_set_default_apn_from_ap] gprs_ex not saved, %s put back", group);
    pdp_group_put_back(before, false);
    return 0;
}

int pdp_store_sim_changed() {
    // Every context's turn, in order: a command in flight on a context has
    // its answer (and its put back) before the old card's contexts go, and
    // none starts until they are gone.
    std::unique_lock<std::mutex> turns[std::size(group_turns)];
    for (size_t i = 0; i < std::size(group_turns); ++i)
        turns[i] = std::unique_lock<std::mutex>(group_turns[i]);
    int done = zor_kv_storage_usr_reset();
    if (!done) LOG_E("[pdp_store_sim_changed] usr.ini not saved, emptied for a later save");
    // the old card's values, left by put backs not saved yet
    for (const char* p : kPutBackPaths)
        if (::access(device_path(p).c_str(), F_OK) == 0) zor_kv_file_delete(p);
    // usr.ini first: a stop between the two leaves gprs_ex to the start-up
    // repair, which finds no context 1
    std::lock_guard<std::mutex> lock(gprs_ex_mutex);
    if (!remove_default_apn_locked()) done = 0;
    return done;
}

void gprs_ex_close_for_test() {
    std::lock_guard<std::mutex> lock(gprs_ex_mutex);
    if (gprs_ex_file) zor_kv_file_free(gprs_ex_file);
    gprs_ex_file = nullptr;
}
