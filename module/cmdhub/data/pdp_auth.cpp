#include "pdp_auth.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "at_api.h"
#include "at_numbers.h"
#include "at_rsp.h"
#include "cgdcont.h"
#include "common/log.h"
#include "common/text.h"
#include "kv_file.h"
#include "kv_storage.h"
#include "pdp_readback.h"
#include "pdp_store.h"
#include "reply_format.h"

namespace {

// A credential: written in double quotes, at most 64 characters with them, and
// no quote or control character inside (it goes into a quoted modem parameter).
bool credential(const char* field, char* out, size_t size) {
    size_t len = field ? std::strlen(field) : 0;
    if (len < 2 || len > 64 || field[0] != '"' || field[len - 1] != '"') return false;
    std::string s(field + 1, len - 2);
    if (!zor_at_quotable(s)) return false;
    std::snprintf(out, size, "%s", s.c_str());
    return true;
}

int parse_auth(int argc, char** argv, PdpAuthParams* out, bool cgauth, PdpGroupBackup* before) {
    const char* me = cgauth ? "cgauth_cmd_parameter_parser" : "mgauth_cmd_parameter_parser";
    if (argc < 2 || argc > 4 || !argv || !out) {
        LOG_D("[%s],parameter faileds", me);
        return 0;
    }
    LOG_D("[%s],args_found = %d", me, argc);
    PdpAuthParams p;
    int v = 0;
    if (!zor_str_is_digits(argv[0]) || std::strlen(argv[0]) > 9) {
        LOG_D("[%s],cid is not number", me);
        return 0;
    }
    zor_at_str_to_int(argv[0], &v, 10);
    if (v < 0 || v > 11) return 0;
    p.cid = v == 0 ? 1 : v;
    if (!zor_str_is_digits(argv[1]) || std::strlen(argv[1]) > 9) {
        LOG_D("[%s],auth type is not number", me);
        return 0;
    }
    zor_at_str_to_int(argv[1], &v, 10);
    if (v < 0 || v > 3 || (cgauth && argc < 4 && v != 0)) return 0;
    p.auth = v;
    if (argc >= 3 && !credential(argv[2], p.user, sizeof p.user)) return 0;
    if (argc >= 4 && !credential(argv[3], p.password, sizeof p.password)) return 0;

    char group[PDP_GROUP_NAME_SIZE];
    pdp_group_name(p.cid, group, sizeof group);
    // The command's turn on the group, until its answer.
    if (before) before->turn = pdp_group_turn(p.cid);
    // Saved at once, and the answer says whether it was: the host must not
    // take credentials for stored that the next start would not have.
    // A put-back record that could not be written first stores nothing.
    const int saved = zor_kv_storage_usr_save_now([&](GKeyFile* kf) {
        if (before && !pdp_group_backup(kf, p.cid, before)) return;
        zor_kv_file_set(kf, group, CID_KEY, "%d", p.cid);
        zor_kv_file_set(kf, group, AUTH_KEY, "%d", p.auth);
        if (argc >= 3) zor_kv_file_set(kf, group, USER_NAME_KEY, "%s", p.user);
        if (argc >= 4) zor_kv_file_set(kf, group, PWD_KEY, "%s", p.password);
    });
    if (!saved || (before && !before->recorded)) {
        LOG_E("[%s],usr.ini not saved", me);
        if (before) pdp_group_answered(*before);
        return 0;
    }
    *out = p;
    return 1;
}

int fits(int n, size_t size) {
    return n >= 0 && static_cast<size_t>(n) < size;
}

// The set path of both commands.
int auth_set(ATCmdContext* ctx, bool cgauth) {
    PdpAuthParams p;
    PdpGroupBackup before;
    int ok = cgauth ? cgauth_cmd_parameter_parser(ctx->argc, ctx->argv, &p, &before)
                    : mgauth_cmd_parameter_parser(ctx->argc, ctx->argv, &p, &before);
    if (!ok) return ZOR_AT_ERROR;
    // Stored before the modem has it; every answer but a success puts the
    // old values back, so that the next start replays what the host was told.
    if (p.cid == 1 && !pdp_default_apn_or_restore(before)) return ZOR_AT_ERROR;
    char line[256];
    ok = cgauth ? cgauth_cmd_build(ctx->argc, line, sizeof line, p)
                : mgauth_cgpco_build(ctx->argc, line, sizeof line, p);
    if (!ok) {
        pdp_group_put_back(before, true);
        return ZOR_AT_ERROR;
    }
    char reply[256];
    const int rc = zor_at_send_cp_fit(ctx, line, reply, sizeof reply);
    std::memset(line, 0, sizeof line);  // it held the password
    if (rc != ZOR_AT_OK)
        pdp_group_put_back(before, true);
    else
        pdp_group_answered(before);
    zor_at_print(ctx, reply, -1);
    return ZOR_AT_COMPLETE;
}

void append(std::string& out, const char* fmt, const char* a, const char* b = "",
            const char* c = "", const char* d = "", const char* e = "") {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, a, b, c, d, e);
    out += buf;
}

int finish(std::string& text, char* out, size_t size) {
    if (text.size() >= 2) text.resize(text.size() - 2);  // the last "\r\n"
    std::snprintf(out, size, "%s", text.c_str());
    return ZOR_AT_OK;
}

// An entry of the +CGAUTH read form by which credentials are present.
void cgauth_entry(std::string& text, const char* name, const char* cid, const char* auth,
                  const std::string& user, const std::string& pwd) {
    if (!user.empty() && !pwd.empty())
        append(text, "%s: %s,%s,\"%s\",\"%s\"\r\n", name, cid, auth, user.c_str(), pwd.c_str());
    else if (!pwd.empty())
        append(text, "%s: %s,%s,,\"%s\"\r\n", name, cid, auth, pwd.c_str());
    else if (!user.empty())
        append(text, "%s: %s,%s,\"%s\"\r\n", name, cid, auth, user.c_str());
    else
        append(text, "%s: %s,%s\r\n", name, cid, auth);
}

std::string unquote64(const char* f) {
    return common::strip_quotes(f ? f : "").substr(0, 64);
}

}  // namespace

int mgauth_cmd_parameter_parser(int argc, char** argv, PdpAuthParams* out, PdpGroupBackup* before) {
    return parse_auth(argc, argv, out, false, before);
}

int cgauth_cmd_parameter_parser(int argc, char** argv, PdpAuthParams* out, PdpGroupBackup* before) {
    return parse_auth(argc, argv, out, true, before);
}

int mgauth_cgpco_build(int argc, char* out, size_t size, const PdpAuthParams& p) {
    if (argc < 2 || argc > 4 || !out) return 0;
    return fits(std::snprintf(out, size, "AT+CGPCO=0,\"%s\",\"%s\",%d,%d\r\n", p.user, p.password,
                              p.cid, p.auth),
                size);
}

int cgauth_cmd_build(int argc, char* out, size_t size, const PdpAuthParams& p) {
    if (argc < 2 || argc > 4 || !out) return 0;
    return fits(std::snprintf(out, size, "AT+CGAUTH=%d,%d,\"%s\",\"%s\"\r\n", p.cid, p.auth, p.user,
                              p.password),
                size);
}

int mgauth_query_text(const char* name, ATRspRecord* rsp, char* out, size_t size) {
    std::string text;
    int lines = 0;
    for (int i = 0;; ++i) {
        ATRspLine* line = zor_at_rsp_line_get(rsp, i);
        if (!line) break;
        if (line->code != ZOR_AT_LINE_INFO) continue;
        // 0,"<user>","<password>",<cid>,<auth>: the leading number is not read
        const char* cid = zor_at_rsp_field_get(rsp, i, 3);
        if (!zor_at_rsp_field_get(rsp, i, 1) || !zor_at_rsp_field_get(rsp, i, 2) || !cid) {
            LOG_D("[zor_at_exec_mgauth_query] para error");
            return ZOR_AT_ERROR;
        }
        const char* auth = zor_at_rsp_field_get(rsp, i, 4);
        if (!auth) auth = "0";
        if (lines++ == 0) append(text, "%s: 0,%s\r\n", name, auth);
        append(text, "%s: %s,%s\r\n", name, cid, auth);
    }
    if (lines == 0) return ZOR_AT_NO_ANSWER;
    return finish(text, out, size);
}

int cgauth_query_text(const char* name, ATRspRecord* rsp, char* out, size_t size) {
    std::string text;
    int lines = 0;
    for (int i = 0;; ++i) {
        ATRspLine* line = zor_at_rsp_line_get(rsp, i);
        if (!line) break;
        if (line->code != ZOR_AT_LINE_INFO) continue;
        LOG_D("[zor_at_exec_cgauth_query] arg_found:%d", line->field_count);
        std::string user, pwd;
        const char* cid;
        const char* auth = "0";
        if (line->field_count <= 1) {
            cid = zor_at_rsp_field_get(rsp, i, 0);
        } else {
            user = unquote64(zor_at_rsp_field_get(rsp, i, 0));
            pwd = unquote64(zor_at_rsp_field_get(rsp, i, 1));
            cid = zor_at_rsp_field_get(rsp, i, 2);
            if (const char* a = zor_at_rsp_field_get(rsp, i, 3)) auth = a;
        }
        if (!cid || !*cid) {
            LOG_D("[zor_at_exec_cgauth_query] cid para error");
            return ZOR_AT_ERROR;
        }
        if (lines++ == 0) cgauth_entry(text, name, "0", auth, user, pwd);
        cgauth_entry(text, name, cid, auth, user, pwd);
    }
    if (lines == 0) return ZOR_AT_NO_ANSWER;
    return finish(text, out, size);
}

namespace {

// The read forms: ask the modem, rebuild its answer in the hub's layout.
int auth_query(ATCmdContext* ctx, const char* who, const char* command,
               int (*build)(const char*, ATRspRecord*, char*, size_t)) {
    return zor_at_rebuilt_read(ctx, command, who, [&](ATRspRecord* rsp, std::string* text) {
        std::string buf(4096, '\0');
        int rc = build(ctx->name, rsp, buf.data(), buf.size());
        *text = buf.c_str();
        return rc;
    });
}

}  // namespace

int zor_at_exec_mgauth_query(ATCmdContext* ctx) {
    return auth_query(ctx, "zor_at_exec_mgauth_query", "AT+CGPCO?\r\n", mgauth_query_text);
}

int zor_at_exec_cgauth_query(ATCmdContext* ctx) {
    return auth_query(ctx, "zor_at_exec_cgauth_query", "AT+CGAUTH?\r\n", cgauth_query_text);
}

namespace {

// Both commands by mode: the test form is the same, the rest their own.
int auth_exec(ATCmdContext* ctx, bool cgauth) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(1-11),(0-3),64,64");
    if (ctx->mode == ZOR_AT_MODE_READ)
        return cgauth ? zor_at_exec_cgauth_query(ctx) : zor_at_exec_mgauth_query(ctx);
    return auth_set(ctx, cgauth);
}

}  // namespace

int zor_at_exec_mgauth(ATCmdContext* ctx) {
    return auth_exec(ctx, false);
}
ZOR_AT_FIXED_ROW("+MGAUTH", zor_at_exec_mgauth);

int zor_at_exec_cgauth(ATCmdContext* ctx) {
    return auth_exec(ctx, true);
}
ZOR_AT_FIXED_ROW("+CGAUTH", zor_at_exec_cgauth);
