#include "pdp_store.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "at_numbers.h"
#include "common/log.h"
#include "kv_file.h"
#include "kv_storage.h"

namespace {

// gprs_ex is written from the session thread (commands) and the oFono worker
// (initial-APN completion). Guards gprs_ex_file, opened once and kept. Taken
// last: nothing else is locked while it is held but the key-file layer's own
// work on this file.
std::mutex gprs_ex_mutex;
GKeyFile* gprs_ex_file = nullptr;
// A gprs_ex.tmp of a killed save goes at start, not only at the next save.
[[maybe_unused]] const bool gprs_ex_named = zor_kv_saved_file(GPRS_EX_PATH);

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

}  // namespace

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
    gprs_apn_record rec;
    std::memset(&rec, 0, sizeof rec);
    if (!load_group(cid, &rec, EmptyAuth::None,
                    "[gprs_set_default_apn_from_ap]gprs_set_default_apn_from_ap,proto para error"))
        return 1;
    return gprs_write_default_apn(&rec);
}

int gprs_write_default_apn(const gprs_apn_record* rec) {
    if (!rec) return 0;
    LOG_D("[gprs_write_default_apn] write default apn entry");
    std::lock_guard<std::mutex> lock(gprs_ex_mutex);
    if (!gprs_ex_file) {
        LOG_D("[gprs_write_default_apn] create file");
        gprs_ex_file = zor_kv_file_open(GPRS_EX_PATH);
        if (!gprs_ex_file) {
            LOG_E("[gprs_write_default_apn] create file failed");
            return 0;
        }
    }
    const char* auth = gprs_auth_type_name(rec->auth);
    const char* proto = gprs_proto_type_name(rec->protocol);
    // The record's texts may lack their NUL when a caller filled it by hand.
    char apn[sizeof rec->apn], user[sizeof rec->username], pwd[sizeof rec->password];
    std::snprintf(apn, sizeof apn, "%.*s", static_cast<int>(sizeof apn - 1), rec->apn);
    std::snprintf(user, sizeof user, "%.*s", static_cast<int>(sizeof user - 1), rec->username);
    std::snprintf(pwd, sizeof pwd, "%.*s", static_cast<int>(sizeof pwd - 1), rec->password);
    // Kept in memory only once saved: a failed save leaves the file and what
    // the next save starts from as they were.
    return zor_kv_file_save_edited(&gprs_ex_file, GPRS_EX_PATH, [&](GKeyFile* kf) {
        if (!zor_kv_file_has_group(kf, "IMSI")) zor_kv_file_set(kf, "IMSI", "IMSI", "%s", "0");
        zor_kv_file_set(kf, "userDefultApn", "AccessPointName", "%s", apn);
        zor_kv_file_set(kf, "userDefultApn", "Username", "%s", user);
        zor_kv_file_set(kf, "userDefultApn", "Password", "%s", pwd);
        zor_kv_file_set(kf, "userDefultApn", "AuthenticationMethod", "%s", auth ? auth : "");
        zor_kv_file_set(kf, "userDefultApn", "Protocol", "%s", proto ? proto : "");
    });
}

void pdp_group_backup(GKeyFile* kf, int cid, PdpGroupBackup* out) {
    if (!kf || !out) return;
    char group[PDP_GROUP_NAME_SIZE];
    pdp_group_name(cid, group, sizeof group);
    out->cid = cid;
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

int pdp_default_apn_or_restore(const PdpGroupBackup& before) {
    if (gprs_set_default_apn_from_ap(1)) return 1;
    char group[PDP_GROUP_NAME_SIZE];
    pdp_group_name(before.cid, group, sizeof group);
    LOG_E("[gprs_set_default_apn_from_ap] gprs_ex not saved, %s put back", group);
    if (zor_kv_storage_usr_save_now([&](GKeyFile* kf) {
            zor_kv_file_remove(kf, group, nullptr);
            for (const auto& kv : before.keys)
                zor_kv_file_set(kf, group, kv.first.c_str(), "%s", kv.second.c_str());
        }))
        return 0;
    // not saved either: the store holds the old group and saves it later
    LOG_E("[gprs_set_default_apn_from_ap] usr.ini not saved, %s kept for a later save", group);
    zor_kv_storage_usr_remove(group, nullptr);
    for (const auto& kv : before.keys)
        zor_kv_storage_usr_set(group, kv.first.c_str(), "%s", kv.second.c_str());
    return 0;
}

void gprs_ex_close_for_test() {
    std::lock_guard<std::mutex> lock(gprs_ex_mutex);
    if (gprs_ex_file) zor_kv_file_free(gprs_ex_file);
    gprs_ex_file = nullptr;
}
