#include "auto_apn.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "at_api.h"
#include "at_cmd_table.h"
#include "at_numbers.h"
#include "at_port.h"
#include "at_rsp.h"
#include "cgdcont.h"
#include "common/log.h"
#include "kv_storage.h"
#include "modem_reply.h"
#include "netreg_flags.h"
#include "pdp_store.h"
#include "property.h"

int ofono_connman_attach(int cid, int mode);

// The test network's operator (001/01); the APN names are ours.
const auto_apn_entry auto_apn_table[AUTO_APN_ROWS] = {
    {"001", "01", 2, "", "", "IPV4V6", "internet.one.test"},
    {"001", "01", 2, "", "", "IPV4V6", "internet.two.test"},
    {"001", "01", 0, "", "", "IPV4V6", ""},
};
uint8_t auto_apn_row = 0;

namespace {

std::atomic<void (*)(const char*, const char*)> g_observer{nullptr};

// A usr.ini value, freed with the holder.
struct StoredValue {
    char* text = nullptr;
    StoredValue(const char* group, const char* key) : text(zor_kv_storage_usr_get(group, key)) {}
    ~StoredValue() { zor_kv_storage_free(text); }
    StoredValue(const StoredValue&) = delete;
    StoredValue& operator=(const StoredValue&) = delete;
};

int send(int port, const char* cmd, ATRspRecord* rsp = nullptr) {
    return zor_at_send_cp_on_port(port, cmd, rsp);
}

// Field 3 of the first +COPS line: the access technology, -1 when none.
int current_rat() {
    ModemReply rsp;
    int rat = -1;
    const char* text = nullptr;
    if (send(0, "AT+COPS?\r\n", rsp.record()) == ZOR_AT_OK) {
        text = rsp.field(0, 3);
        int v = 0;
        if (text && zor_at_str_to_dec(text, &v)) rat = v;
    }
    LOG_I("[zor_at_auto_apn_proc] rsp_rat:[%s], rat:[%d]", text ? text : "", rat);
    return rat;
}

// A stored text that goes into double quotes: nothing in it may end them.
bool quoted_value_sendable(const char* text) {
    return !text || zor_at_quotable(text);
}

// A stored number that goes out bare: decimal digits only, so that no comma,
// semicolon or line end joins another parameter or command to it.
bool bare_value_sendable(const char* text) {
    return !text || !*text || zor_str_is_digits(text);
}

}  // namespace

bool gprs_cgdcont_replay_line(int cid, const char* const v[9], char* out, size_t size) {
    std::string line = "AT+CGDCONT=" + std::to_string(cid);
    for (int i = 0; i < 9; ++i) {
        line += ',';
        if (!v[i]) continue;
        if (i < 3)
            line += std::string("\"") + v[i] + "\"";
        else
            line += v[i];
    }
    line += "\r\n";
    if (line.size() >= size) return false;
    std::memcpy(out, line.c_str(), line.size() + 1);
    return true;
}

void gprs_cmd_para_init(int cid, int port) {
    char group[PDP_GROUP_NAME_SIZE];
    pdp_group_name(cid, group, sizeof group);
    // Read and sent under the context's turn: the socket serves during the
    // start-up, and a client's command in flight on this context would have
    // its stored value sent before its put back.
    const std::unique_lock<std::mutex> turn = pdp_group_turn(cid);
    if (!zor_kv_storage_usr_has_group(group)) {
        if (cid != 1) {
            // No line end: the modem AT library ends the line itself.
            char cmd[48];
            std::snprintf(cmd, sizeof cmd, "AT+CGDCONT=%d,\"IPV4V6\"", cid);
            int ret = send(port, cmd);
            LOG_D("[gprs_cmd_para_init] [CGDCONT] at_cmd=%s,ret=%d\n", cmd, ret);
        }
        LOG_D("[gprs_cmd_para_init] [%s]group name is not exist\n", group);
        return;
    }
    const char* const keys[9] = {PDP_TYPE_KEY, APN_KEY,        PDP_ADDR_KEY,
                                 DCOMP_KEY,    HCOMP_KEY,      IPV4_ALLOC_KEY,
                                 REQ_TYPE_KEY, PCSCF_DISCOVEY, IM_CN_IND_KEY};
    std::unique_ptr<StoredValue> values[9];
    const char* texts[9];
    for (int i = 0; i < 9; ++i) {
        values[i] = std::make_unique<StoredValue>(group, keys[i]);
        texts[i] = values[i]->text;
    }
    StoredValue user(group, USER_NAME_KEY), pwd(group, PWD_KEY), auth(group, AUTH_KEY);
    // An edited file could end a quoted value, or the line, early: such a
    // group is not sent at all.
    bool sendable = bare_value_sendable(auth.text) && quoted_value_sendable(user.text) &&
                    quoted_value_sendable(pwd.text);
    for (int i = 0; i < 9; ++i)
        sendable =
            sendable && (i < 3 ? quoted_value_sendable(texts[i]) : bare_value_sendable(texts[i]));
    if (!sendable) {
        LOG_E("[gprs_cmd_para_init] [%s] stored value cannot be sent, not replayed", group);
        return;
    }
    // Room for the longest stored APN and address; an edited file's longer
    // value is never sent cut.
    char line[CGDCONT_LINE_SIZE];
    if (gprs_cgdcont_replay_line(cid, texts, line, sizeof line)) {
        int ret = send(port, line);
        LOG_D("[gprs_cmd_para_init] [CGDCONT] at_cmd=%s,ret=%d\n", line, ret);
        // What was answered OK stays stored whatever the modem says now (busy,
        // the context active): the next start replays it again.
        if (ret != ZOR_AT_OK)
            LOG_E("[gprs_cmd_para_init] [%s] not taken by the modem, kept", group);
    } else {
        LOG_E("[gprs_cmd_para_init] [%s] stored context too long, not replayed", group);
    }
    const std::string pco = std::string("AT+CGPCO=0,\"") + (user.text ? user.text : "") + "\",\"" +
                            (pwd.text ? pwd.text : "") + "\"," + std::to_string(cid) + "," +
                            (auth.text && auth.text[0] ? auth.text : "0") + "\r\n";
    if (pco.size() < CGDCONT_LINE_SIZE) {
        // The line holds the password: only its result is logged.
        int ret = send(port, pco.c_str());
        LOG_D("[gprs_cmd_para_init] [CGPCO] ret=%d\n", ret);
    } else {
        LOG_E("[gprs_cmd_para_init] [%s] stored credentials too long, not replayed", group);
    }
}

void gprs_init(int port) {
    // Before any command: a value nobody was answered for goes, then context
    // 1's two files agree whatever stop came between a command's saves.
    pdp_store_undo_unanswered();
    if (!gprs_default_apn_repair()) LOG_E("[gprs_init] gprs_ex could not be made to agree");
    if (zor_at_customer_is("BRAVEL") && send(0, "AT+KZMTUEN=1\r\n") != ZOR_AT_OK)
        LOG_E("[%s]send kzmtuen fail!\n", "gprs_init");
    for (int cid = 1; cid <= 10; ++cid) gprs_cmd_para_init(cid, port);
    zor_network_status_init();
}

void zor_auto_apn_refused(const char* mcc, const char* mnc) {
    auto plmn = std::make_unique<ZorAutoApnPlmn>();
    std::memset(plmn.get(), 0, sizeof *plmn);
    std::snprintf(plmn->mcc, sizeof plmn->mcc, "%s", mcc);
    std::snprintf(plmn->mnc, sizeof plmn->mnc, "%s", mnc);
    // On success the procedure owns the block; else it stays ours and goes.
    if (zor_at_idle_proc_add(zor_at_auto_apn_proc, reinterpret_cast<intptr_t>(plmn.get())))
        plmn.release();
    else
        LOG_E("zor_at_urc_sperror: no slot for the automatic APN");
}

void zor_at_auto_apn_proc(intptr_t arg, int /*port*/) {
    std::unique_ptr<ZorAutoApnPlmn> plmn(reinterpret_cast<ZorAutoApnPlmn*>(arg));
    if (!plmn) {
        LOG_E("[zor_at_auto_apn_proc] p_plmn is NULL");
        return;
    }
    plmn->mcc[sizeof plmn->mcc - 1] = '\0';
    plmn->mnc[sizeof plmn->mnc - 1] = '\0';
    const auto_apn_entry& row = auto_apn_table[auto_apn_row % AUTO_APN_ROWS];
    LOG_I(
        "[zor_at_auto_apn_proc] mcc:[%s], mnc:[%s], size:[%d], index:[%d], row mcc:[%s], "
        "mnc:[%s]",
        plmn->mcc, plmn->mnc, AUTO_APN_ROWS, auto_apn_row, row.mcc, row.mnc);
    if (auto observer = g_observer.load()) observer(plmn->mcc, plmn->mnc);
    if (std::strcmp(plmn->mcc, row.mcc) != 0 || std::strcmp(plmn->mnc, row.mnc) != 0) return;

    const std::string quoted = std::string("\"") + (row.pdp_type ? row.pdp_type : "") + "\"";
    const std::string type = pdp_type_is_valid(quoted.c_str()) ? row.pdp_type : "IPV4V6";
    char apn[100];
    std::snprintf(apn, sizeof apn, "%s", row.apn ? row.apn : "");
    const int auth = row.auth_type >= 0 && row.auth_type <= 2 ? row.auth_type : 0;
    const bool creds = row.username && row.password;
    const std::string user = creds ? row.username : "", pwd = creds ? row.password : "";

    char group[PDP_GROUP_NAME_SIZE];
    pdp_group_name(1, group, sizeof group);
    // Context 1's turn from the stores to the hand-over and AT+CGAUTH: a
    // socket client's command on context 1 waits, so that its put back
    // undoes none of these and oFono is never handed its refused value.
    std::unique_lock<std::mutex> turn = pdp_group_turn(1);
    zor_kv_storage_usr_set(group, CID_KEY, "%d", 1);
    zor_kv_storage_usr_set(group, PDP_TYPE_KEY, "%s", type.c_str());
    zor_kv_storage_usr_set(group, APN_KEY, "%s", apn);
    zor_kv_storage_usr_set(group, AUTH_KEY, "%d", auth);
    zor_kv_storage_usr_set(group, USER_NAME_KEY, "%s", user.c_str());
    zor_kv_storage_usr_set(group, PWD_KEY, "%s", pwd.c_str());
    LOG_I("[zor_at_auto_apn_proc] [%s] cid:1, type:%s, apn:%s, auth:%d", group, type.c_str(), apn,
          auth);

    const int rat = current_rat();
    const bool fast = rat == 2 || rat == 6;
    if (!fast && send(0, "AT+SFUN=5\r\n") != ZOR_AT_OK) return;
    const int attached = ofono_connman_attach(1, 7);
    if (attached == 0) LOG_E("[zor_at_auto_apn_proc] ofono_connman_attach failed!");
    char cgauth[200];
    std::snprintf(cgauth, sizeof cgauth, "AT+CGAUTH=%d,%d,%s,%s\r\n", 1, auth, user.c_str(),
                  pwd.c_str());
    send(0, cgauth);
    turn.unlock();
    bool advance = fast;
    if (!fast) advance = send(0, "AT+SFUN=4\r\n") == ZOR_AT_OK && attached == 1;
    if (advance) auto_apn_row = static_cast<uint8_t>((auto_apn_row + 1) % AUTO_APN_ROWS);
}

void zor_at_auto_apn_set_observer(void (*observer)(const char*, const char*)) {
    g_observer = observer;
}

int zor_at_exec_kzapnswitch(ATCmdContext* ctx) {
    const char* key = "persist.zor.sim.apnswitch";
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(0,1)");
        case ZOR_AT_MODE_READ: {
            char v[PROP_VALUE_MAX];
            property_get(key, v, "1");
            int n = 1;
            const bool zero = zor_at_str_to_int(v, &n, 10) == 1 && n == 0;
            zor_at_printf(ctx, "%s: %s", ctx->name, zero ? "0" : "1");
            return ZOR_AT_OK;
        }
        case ZOR_AT_MODE_SET: {
            int v = 0;
            if (ctx->argc != 1 || !zor_at_arg_int(ctx, 0, 0, 1, &v)) return ZOR_AT_ERROR;
            return property_set(key, v ? "1" : "0") == 0 ? ZOR_AT_OK : ZOR_AT_ERROR;
        }
        default:
            return ZOR_AT_ERROR;
    }
}
ZOR_AT_FIXED_ROW("+KZAPNSWITCH", zor_at_exec_kzapnswitch);
