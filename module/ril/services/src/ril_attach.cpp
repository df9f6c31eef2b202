// The initial-attach APN (compared with the modem's and the stored one, pushed
// with a re-attach when needed), ALLOW_DATA and the vendor data requests.
#include <fcntl.h>
#include <glib.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/device_path.h"
#include "common/file_replace.h"
#include "common/log.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "data_internal.h"
#include "family_kit.h"
#include "kestrel/ps_service.h"
#include "kestrel/request_text.h"
#include "kestrel/ril_data.h"
#include "kestrel/ril_network.h"
#include "kestrel/ril_pdp.h"
#include "kestrel/ril_property.h"
#include "rild/ril_support.h"

namespace kestrel {
namespace {

constexpr const char* kNoValue = "ZOR_NO_VALUE";
char kEmpty[] = "";

// Guards the initial-attach profile: cid 1's context and credentials in the
// modem and the stored net.zor_cgdcont.* properties, so that two writers never
// leave them mixed (AttachProfileLock). Recursive: a setup holds it across an
// activation of cid 1 and its IPv4-only retry, whose steps take it again. Lock
// order: taken with a pool channel borrowed, before the PS service's, the
// slots', s_signalBipPdpMutex and any channel's mutex; nothing under it borrows
// another channel.
std::recursive_mutex s_attachProfileMutex;

bool empty(const char* s) {
    return s == nullptr || *s == '\0';
}

// The stored profile's user name and password are keyed digests: HMAC-SHA256,
// under a random key of this device's, of the text's SHA-256 digest, so that
// the unsalted digest an earlier version stored takes the same form without
// the password. They are kept with the key in a folder of the radio library's
// own (no other user can read them, nor test guesses of a short password
// against them), and in memory for the process where that folder cannot be
// written. They last as the net.* properties of the rest of the profile do,
// until the next boot.
constexpr const char* kSecretDir = "/var/run/kestrel";
constexpr const char* kKeyFile = "/var/run/kestrel/attach.key";
constexpr const char* kCredentialsFile = "/var/run/kestrel/attach.credentials";
constexpr size_t kKeyBytes = 32;

// The key and the digests kept in memory (under s_attachProfileMutex).
struct Secrets {
    std::string key;
    bool held = false;  // the digests are these: their file could not be written
    std::string user, password;
};
Secrets& secrets() {
    static Secrets s;
    return s;
}

bool secret_dir() {
    for (const char* dir : {"/var", "/var/run"}) mkdir(device_path(dir).c_str(), 0755);
    std::string path = device_path(kSecretDir);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    return chmod(path.c_str(), 0700) == 0 && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The whole of a small file of the secret folder; false when there is none.
bool read_secret(const char* file, std::string& out) {
    common::UniqueFd fd(open(device_path(file).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    out.clear();
    char buf[256];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > 4096) return false;
    }
}

// The key, read or made on first use; one that cannot be written is kept for
// the process. Empty only without a random source.
const std::string& attach_key() {
    std::string& key = secrets().key;
    if (!key.empty()) return key;
    std::string stored;
    if (read_secret(kKeyFile, stored) && stored.size() == kKeyBytes) return key = stored;
    unsigned char fresh[kKeyBytes];
    size_t got = 0;
    while (got < sizeof fresh) {
        ssize_t n = getrandom(fresh + got, sizeof fresh - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got != sizeof fresh) {
        LOG_E("SET_INITIAL_ATTACH_APN: no key for the stored credentials");
        return key;
    }
    key.assign(reinterpret_cast<const char*>(fresh), sizeof fresh);
    if (!secret_dir() || common::replace_file(device_path(kKeyFile), fresh, sizeof fresh, 0600) !=
                             common::ReplaceResult::Done)
        LOG_E("SET_INITIAL_ATTACH_APN: %s cannot be written, the key is kept in memory", kKeyFile);
    return key;
}

std::string sha256_hex(const char* text) {
    gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text, -1);
    std::string out = hex ? hex : "";
    g_free(hex);
    return out;
}

// The keyed form of a SHA-256 digest (hex); "" without a key.
std::string keyed(const std::string& sha) {
    const std::string& key = attach_key();
    if (key.empty()) return "";
    gchar* hex =
        g_compute_hmac_for_string(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(key.data()),
                                  key.size(), sha.c_str(), -1);
    std::string out = hex ? hex : "";
    g_free(hex);
    return out;
}

// The digest that stands for a user name or password in the stored profile; ""
// for none (which needs no key).
std::string credential_digest(const char* text) {
    return empty(text) ? "" : keyed(sha256_hex(text));
}

// The stored digests: "user <hex>" and "password <hex>" lines; a field that is
// absent or empty is not stored.
void read_stored_credentials(std::string& user, std::string& password) {
    user.clear();
    password.clear();
    const Secrets& held = secrets();
    if (held.held) {
        user = held.user;
        password = held.password;
        return;
    }
    std::string text;
    if (!read_secret(kCredentialsFile, text)) return;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        std::string name = line.substr(0, blank), value = line.substr(blank + 1);
        if (name == "user") user = value;
        if (name == "password") password = value;
    }
}

// The digests in their file, or for the process where it cannot be written;
// no credentials need no file.
void store_credentials(const std::string& user, const std::string& password) {
    Secrets& held = secrets();
    held.held = false;
    held.user.clear();
    held.password.clear();
    std::string path = device_path(kCredentialsFile);
    if (user.empty() && password.empty()) {
        if (unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return;
    } else {
        std::string text = "user " + user + "\npassword " + password + "\n";
        if (secret_dir() && common::replace_file(path, text.data(), text.size(), 0600) ==
                                common::ReplaceResult::Done)
            return;
    }
    LOG_E("SET_INITIAL_ATTACH_APN: %s cannot be written, the credentials are kept in memory",
          kCredentialsFile);
    held.held = true;
    held.user = user;
    held.password = password;
}

// The property store keeps 91 characters of a value. A longer APN is kept as
// its first characters and the digest of the whole, which compares as the APN
// does (without regard to case) and no APN can be taken for: '#' is no APN
// character (TS 23.003).
constexpr size_t kStoredValueMax = PROPERTY_VALUE_MAX - 1;
std::string stored_apn(const char* apn) {
    std::string text = apn ? apn : "";
    if (text.size() <= kStoredValueMax) return text;
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, lower.c_str(), -1);
    std::string digest = hex ? hex : "";
    g_free(hex);
    return text.substr(0, kStoredValueMax - 1 - digest.size()) + "#" + digest;
}

// A profile in buffers of the modem's field sizes.
struct ProfileBuffers {
    char apn[128] = "";
    char protocol[16] = "";
    char username[128] = "";
    char password[128] = "";
    RIL_InitialAttachApn rec{apn, protocol, 0, username, password};

    // The record as the buffers again: compareApnProfile blanks credentials by
    // pointing the record at an empty text, and what is read into the buffers
    // next must be what the record compares.
    void adopt() {
        const struct {
            char*& field;
            char* buf;
            size_t size;
        } fields[] = {{rec.apn, apn, sizeof apn},
                      {rec.protocol, protocol, sizeof protocol},
                      {rec.username, username, sizeof username},
                      {rec.password, password, sizeof password}};
        for (const auto& f : fields) {
            if (f.field != f.buf) common::copy_cut(f.buf, f.size, f.field ? f.field : "");
            f.field = f.buf;
        }
    }
};

bool attach_texts_ok(const RIL_InitialAttachApn* p) {
    for (const char* s : {p->apn, p->protocol, p->username, p->password})
        if (s != nullptr && !requestTextOk(s, REQUEST_TEXT_FREE)) return false;
    return true;
}

const RIL_InitialAttachApn* attach_record(void* data, size_t datalen) {
    return data != nullptr && datalen >= sizeof(RIL_InitialAttachApn)
               ? static_cast<const RIL_InitialAttachApn*>(data)
               : nullptr;
}

std::string text_of(const char* s) {
    return s ? s : "";
}

// queryAllActivePDN: s_PDN from AT+CGACT? and the rewritten AT+CGDCONT?; `first`
// gets cid 1's definition, active or not.
void queryAllActivePDN(int channelID, ModemContext& first) {
    s_activePDN = 0;
    AtReply r;
    r.send_multiline(channelID, "AT+CGACT?", "+CGACT:");
    for (const char* line : r.ok_lines()) {
        int cid = 0, state = 0;
        bool ok = parse_cgact_line(line, cid, state);
        if (cid < 1 || cid > MAX_PDP) continue;
        s_PDN[cid - 1].cid = ok && state != 0 ? cid : -1;
        if (ok && state == 1) ++s_activePDN;
    }
    LOG_D("queryAllActivePDN s_activePDN= %d", s_activePDN);
    r.send_multiline(channelID, "AT+CGDCONT?", "+CGDCONT:");
    AtReply rewritten;
    if (r.ok() && cgdcont_read_cmd_rsp(r.record(), rewritten.receive()) == 0 &&
        rewritten.record() != nullptr) {
        first = context_in(rewritten.lines(), 1);
        for (const char* line : rewritten.lines()) {
            int cid = 0;
            std::string type, apn;
            int parsed = parse_cgdcont_line(line, cid, type, apn);
            if (parsed == 0 || cid < 1 || cid > MAX_PDP || s_PDN[cid - 1].cid != cid) continue;
            PDNInfo& row = s_PDN[cid - 1];
            if (parsed < 2) {
                row.cid = -1;
                continue;
            }
            common::copy_cut(row.iptype, sizeof row.iptype, type.c_str());
            common::copy_cut(row.apn, sizeof row.apn, apn.c_str());
            LOG_D("queryAllActivePDN active s_PDN: cid = %d, iptype = %s, apn = %s", cid,
                  row.iptype, row.apn);
        }
    }
}

// The user, password and auth type of cid 1 from AT+CGPCO?.
void read_modem_credentials(int channelID, ProfileBuffers& old) {
    AtReply r;
    r.send_multiline(channelID, "AT+CGPCO?", "+CGPCO:");
    for (const char* line : r.ok_lines()) {
        PcoLine pco;
        if (!parse_cgpco_line(line, pco)) break;
        if (pco.cid != 1) continue;
        common::copy_cut(old.username, sizeof old.username, pco.user.c_str());
        common::copy_cut(old.password, sizeof old.password, pco.password.c_str());
        old.rec.authtype = pco.auth;
    }
}

void log_profile(const char* which, const RIL_InitialAttachApn* p) {
    LOG_D("%s profile: apn = %s, protocol = %s, authtype = %d, username = %s", which,
          text_of(p->apn).c_str(), text_of(p->protocol).c_str(), p->authtype,
          shown_credential(text_of(p->username)).c_str());
}

// Puts cid's definition back as the modem held it before a push.
void put_back_context(int channelID, int cid, const ModemContext& before) {
    if (!before.known) return;
    bool back = before.defined ? define_context(channelID, cid, before.type, before.apn)
                               : send_ok(channelID, "AT+CGDCONT=" + std::to_string(cid));
    if (!back) LOG_E("SET_INITIAL_ATTACH_APN: cid %d not put back", cid);
}

// setInitialAttachApnToModem's commands, so that the modem never holds one
// profile's context with another's credentials: the credentials go only once
// the context is taken, and refused credentials put the context back. An
// active context that already has the APN and type (`heldActive`) is not
// defined again: a modem refuses that, and only the credentials change. False
// when the modem refused either.
bool push_profile(const RIL_InitialAttachApn* apn, int cid, int channelID, int simId,
                  const ModemContext& before, bool heldActive) {
    if (!heldActive && !define_context(channelID, cid, text_of(apn->protocol), text_of(apn->apn)))
        return false;
    if (send_pco_and_qos(channelID, cid, text_of(apn->username), text_of(apn->password),
                         apn->authtype, "persist.sys.qosstate", simId))
        return true;
    if (!heldActive) put_back_context(channelID, cid, before);
    return false;
}

// isStrEqual for a user name, password or their digests, compared exactly: PAP
// and CHAP credentials are case-sensitive, so a password changed only in case
// is another one. The log line shows neither text.
int same_secret(const char* a, const char* b) {
    if (empty(a) && empty(b)) return 1;
    if (empty(a) || empty(b)) {
        LOG_D("isStrEqual old or new is empty!");
        return 0;
    }
    LOG_D("isStrEqual old=****, new=****");
    return std::strcmp(a, b) == 0;
}

std::string stored(const char* key) {
    return prop_text(key, kNoValue);
}

bool stored_present(const std::string& v) {
    return !v.empty() && v != kNoValue;
}

// The profile the modem took, its credentials as hashed holds them (keyed
// digests). A store that fails is logged: the next request then finds the old
// profile stored and re-attaches again.
void store_profile(const RIL_InitialAttachApn* hashed) {
    bool ok = true;
    if (!empty(hashed->apn))
        ok &= ril_property_set("net.zor_cgdcont.apn", stored_apn(hashed->apn).c_str()) == 0;
    if (!empty(hashed->protocol))
        ok &= ril_property_set("net.zor_cgdcont.protocol", hashed->protocol) == 0;
    store_credentials(text_of(hashed->username), text_of(hashed->password));
    ok &=
        ril_property_set("net.zor_cgdcont.authtype", std::to_string(hashed->authtype).c_str()) == 0;
    if (!ok) LOG_E("SET_INITIAL_ATTACH_APN: the profile is not stored whole");
}

bool reattach_state(int sim, bool withLimited) {
    int d = s_PSRegStateDetail[sim];
    return s_in4G[sim] == 1 || d == 0 || d == 2 || d == 3 || d == 4 || (withLimited && d == 5);
}

// False when the modem refused the re-attach it was sent.
bool decide_reattach(int channelID, int sim) {
    LOG_D("get_data_profile s_PSRegStateDetail=%d, s_in4G=%d", s_PSRegStateDetail[sim],
          s_in4G[sim]);
    bool dataSim = prop_text("ro.radio.spice", "0") == "1" ? getDefaultDataCardId() == sim
                                                           : sim == s_multiModeSim;
    std::string numeric = prop_text("gsm.sim.operator.numeric", "");
    LOG_D("prop = %s", numeric.c_str());
    if (netInterfaceUpAndRunning("seth_lte0")) {
        LOG_D("PPP dialed,do not detach!!!");
        needReattachFlagSet(1);
        return true;
    }
    if (dataSim && (reattach_state(sim, false) || numeric == "732101"))
        return send_ok(channelID, "AT+SPREATTACH");
    return true;
}

// Steps 2 to 6 of SET_INITIAL_ATTACH_APN on LTE, with the profile's lock held:
// the modem's profile, the stored one, and the re-attach decision; false when
// the modem refused the profile.
bool keep_lte_attach_profile(int channelID, RIL_InitialAttachApn& fresh, int sim) {
    ModemContext first;
    queryAllActivePDN(channelID, first);
    ProfileBuffers old;
    bool active = s_PDN[0].cid == 1;
    if (active) {
        common::copy_cut(old.apn, sizeof old.apn, s_PDN[0].apn);
        common::copy_cut(old.protocol, sizeof old.protocol, s_PDN[0].iptype);
        read_modem_credentials(channelID, old);
    }
    bool heldActive = active && !empty(fresh.apn) && getOrgApnlen(fresh.apn, old.apn) &&
                      isStrEqual(fresh.protocol, old.protocol);
    log_profile("new", &fresh);
    log_profile("old", &old.rec);
    if (compareApnProfile(&fresh, &old.rec) < 1 &&
        !push_profile(&fresh, 1, channelID, sim, first, heldActive)) {
        // The store is the profile the modem holds: a refused one is not stored.
        LOG_E("SET_INITIAL_ATTACH_APN: the modem refused the profile, nothing stored");
        return false;
    }

    // The stored profile holds keyed digests of the credentials, and a long APN
    // in its stored form: compare those. Without a key (no random source) no
    // credentials compare: a profile with any is taken as new.
    old.adopt();
    std::string storedUser, storedPassword;
    read_stored_credentials(storedUser, storedPassword);
    bool comparable = (empty(fresh.username) && empty(fresh.password) && empty(old.username) &&
                       empty(old.password) && storedUser.empty() && storedPassword.empty()) ||
                      !attach_key().empty();
    for (auto [field, size] : {std::pair<char*, size_t>{old.username, sizeof old.username},
                               {old.password, sizeof old.password}}) {
        std::string digest = credential_digest(field);
        common::copy_cut(field, size, digest.c_str());
    }
    for (auto [key, field, size] :
         {std::tuple<const char*, char*, size_t>{"net.zor_cgdcont.apn", old.apn, sizeof old.apn},
          {"net.zor_cgdcont.protocol", old.protocol, sizeof old.protocol}}) {
        std::string v = stored(key);
        if (stored_present(v)) common::copy_cut(field, size, v.c_str());
    }
    if (std::strchr(old.apn, '#') != nullptr &&
        strcasecmp(stored_apn(fresh.apn).c_str(), old.apn) == 0)
        common::copy_cut(old.apn, sizeof old.apn, text_of(fresh.apn).c_str());
    if (!storedUser.empty())
        common::copy_cut(old.username, sizeof old.username, storedUser.c_str());
    if (!storedPassword.empty())
        common::copy_cut(old.password, sizeof old.password, storedPassword.c_str());
    std::string auth = stored("net.zor_cgdcont.authtype");
    if (auth != kNoValue) old.rec.authtype = std::atoi(auth.c_str());
    std::string user = credential_digest(fresh.username),
                password = credential_digest(fresh.password);
    RIL_InitialAttachApn hashed = fresh;
    hashed.username = &user[0];
    hashed.password = &password[0];
    if (compareApnProfile(&hashed, &old.rec) < 1 || !comparable) {
        // Stored once the re-attach is taken: a stop in between, or a refused
        // re-attach, leaves the old profile stored, so that the next request
        // re-attaches again.
        if (!decide_reattach(channelID, sim)) {
            LOG_E("SET_INITIAL_ATTACH_APN: the modem refused the re-attach, nothing stored");
            return false;
        }
        store_profile(&hashed);
    }
    return true;
}

void set_initial_attach_apn(int channelID, void* data, size_t datalen, RIL_Token t) {
    int sim = data_sim(channelID);
    const RIL_InitialAttachApn* in = attach_record(data, datalen);
    if (in == nullptr) {
        complete_request(t, RIL_E_SUCCESS);
        return;
    }
    if (!attach_texts_ok(in)) {
        LOG_E("SET_INITIAL_ATTACH_APN: bad request text");
        complete_error(t);
        return;
    }
    // Normalising blanks fields of the profile: work on a copy of the request.
    RIL_InitialAttachApn fresh = *in;
    AttachProfileLock profileLock(1);
    bool taken = s_isLTE
                     ? keep_lte_attach_profile(channelID, fresh, sim)
                     : push_profile(&fresh, 1, channelID, sim, read_context(channelID, 1), false);
    profileLock.unlock();
    // Nothing reports a success it did not get: a refused profile fails.
    complete_request(t, taken ? RIL_E_SUCCESS : RIL_E_GENERIC_FAILURE);
    if (s_isLTE) s_trafficClass[sim] = 2;
}

// The IMS APN (cid 11, its context defined again) or the emergency APN (cid
// 9, defined as it stands).
void request_attach_apn_for_cid(int request, void* data, size_t datalen, RIL_Token t,
                                int channelID) {
    bool ims = request == RIL_REQUEST_SET_INITIAL_ATTACH_IMS_APN;
    int cid = ims ? 11 : 9;
    const RIL_InitialAttachApn* p = attach_record(data, datalen);
    if (p == nullptr) {
        LOG_E("%s",
              ims ? "INITIAL_ATTACH_IMS_APN data is null" : "INITIAL_ATTACH_SOS_APN data is null");
        complete_error(t);
        return;
    }
    if (!attach_texts_ok(p)) {
        complete_error(t);
        return;
    }
    int sim = data_sim(channelID);
    std::string type = text_of(p->protocol), apn = text_of(p->apn);
    // A context that already holds the APN is not defined again (the modem
    // refuses that while its PDN is up); an APN the modem does not take is not
    // answered as set.
    bool defined = (!apn.empty() && context_holds(read_context(channelID, cid), type, apn)) ||
                   (ims ? define_context(channelID, cid, type, apn)
                        : apn.size() <= kApnMax &&
                              send_ok(channelID, "AT+CGDCONT=" + std::to_string(cid) + ",\"" +
                                                     type + "\",\"" + apn + "\",\"\",0,0"));
    if (!defined) return complete_error(t);
    bool taken = send_pco_and_qos(channelID, cid, text_of(p->username), text_of(p->password),
                                  p->authtype, "persist.sys.qosstate", sim);
    complete_request(t, taken ? RIL_E_SUCCESS : RIL_E_GENERIC_FAILURE);
}

void ims_pcscf(int channelID, RIL_Token t) {
    AtReply r;
    r.send_multiline(channelID, "AT+CGCONTRDP=11", "+CGCONTRDP:");
    std::string pcscf;
    bool found = false;
    for (const char* line : r.ok_lines()) {
        if (std::strstr(line, "+CGCONTRDP") == nullptr) continue;
        found = parse_cgcontrdp_pcscf(line, pcscf);
        break;
    }
    if (found)
        complete_text(t, pcscf);
    else
        complete_error(t);
}

void ims_register_addresses(int channelID, RIL_Token t) {
    AtReply r;
    r.send_singleline(channelID, "AT+SPIMSREGADDR?", "+SPIMSREGADDR:");
    const char* line = r.first_line();
    QueryLine q;
    char *a = nullptr, *b = nullptr;
    if (line == nullptr || std::strstr(line, "+SPIMSREGADDR") == nullptr || !q.start(line) ||
        at_tok_nextstr(&q.cur, &a) < 0 || at_tok_nextstr(&q.cur, &b) < 0)
        return complete_error(t);
    char* out[2] = {a, b};
    complete_request(t, RIL_E_SUCCESS, out, sizeof out);
}

void xcap_addresses(int channelID, void* data, size_t datalen, RIL_Token t) {
    const char* index = request_text_at(data, datalen, 0);
    const char* v4 = request_text_at(data, datalen, 1);
    const char* v6 = request_text_at(data, datalen, 2);
    LOG_D("index = %s", index ? index : "");
    int n = 0;
    bool texts = (v4 == nullptr || requestTextOk(v4, REQUEST_TEXT_FREE)) &&
                 (v6 == nullptr || requestTextOk(v6, REQUEST_TEXT_FREE));
    if (texts && strict_number(index, n) && s_isLTE)
        send_ignored(channelID, "AT+XCAPIP=" + std::to_string(n + 1) + ",\"" +
                                    (empty(v4) ? "0.0.0.0" : v4) + ",[" +
                                    (empty(v6) ? "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF" : v6) +
                                    "]\"");
    complete_request(t, RIL_E_SUCCESS);
}

// ---- request 4052 ----

const char* ext_text(const ExtSetupDataCall* r, int word) {
    return reinterpret_cast<const char*>(r->word[word]);
}

int ext_auth(const ExtSetupDataCall* r) {
    return static_cast<int>(static_cast<intptr_t>(r->word[EXT_SETUP_AUTH]));
}

bool ext_texts_ok(const ExtSetupDataCall* r) {
    for (int w : {EXT_SETUP_APN, EXT_SETUP_TYPE, EXT_SETUP_USER, EXT_SETUP_PASSWORD, EXT_SETUP_DNN})
        if (ext_text(r, w) != nullptr && !requestTextOk(ext_text(r, w), REQUEST_TEXT_FREE))
            return false;
    return true;
}

void ext_fail(RIL_Token t, int sim) {
    RIL_Data_Call_Response_v11 rec{
        s_lastPdpFailCause[sim], -1, -1, -1, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, 0};
    complete_request(t, RIL_E_GENERIC_FAILURE, &rec, sizeof rec);
}

void ext_failure_exit(int channelID, RIL_Token t, int slot) {
    (void)channelID;
    int sim = data_sim(channelID);
    // A released slot is not ready: a toolkit wait must not take it for a call.
    if (slot >= 0) {
        putPDP(getFallbackCid(slot) - 1);
        putPDP(slot);
    }
    signal_setup_end("error", -1, false);
    putUnusablePDPCid();
    setup_run_failed();
    ext_fail(t, sim);
    s_failCount = 0;
}

int ext_success_exit(int channelID, RIL_Token t, int cid) {
    putUnusablePDPCid();
    signal_setup_end("done", cid, true);
    LOG_D("s_openchannelInfo count = %d", s_openchannelInfo[cid - 1].count);
    requestOrSendDataCallList(channelID, cid, t);
    s_failCount = 0;
    return 0;
}

// The steps of an extended setup run: a slot is one whose PDN fits the request
// (reused), else a free one.
class ExtendedSteps : public SetupSteps {
public:
    ExtendedSteps(int channelID, const ExtSetupDataCall* rec, RIL_Token t, int sim)
        : ch_(channelID),
          rec_(rec),
          t_(t),
          sim_(sim),
          type_(text_of(ext_text(rec, EXT_SETUP_TYPE))),
          apn_(text_of(ext_text(rec, EXT_SETUP_APN))) {}

    Pass before_attempt(bool, int&) override {
        s_LTEDetached[sim_] = 0;
        queryActivePDNContexts(ch_);
        return kClaim;
    }
    int claim() override {
        int slot = -1;
        takenOver_ = false;
        for (int i = 0; i < MAX_PDP && slot < 0; ++i) {
            if (s_PDN[i].cid != i + 1) continue;
            if (s_forceDefaultPDN[sim_] == 1 ||
                pdn_holds(apn_.c_str(), type_.c_str(), s_PDN[i].apn, s_PDN[i].iptype))
                slot = i;
        }
        if (slot >= 0 && getPDPByIndex(slot) >= 0) {
            deactivatePDPByIndex(slot, 0, ch_);
            takenOver_ = true;
            return slot;
        }
        slot = getPDP(sim_);
        if (slot < 0 || getPDPCid(slot) != -1) {
            set_fail_cause(sim_, 65535);
            return -1;
        }
        deactivatePDPByIndex(slot, 1, ch_);
        return slot;
    }
    int no_slot(int) override { return failed(-1); }
    int activate(int cid) override {
        return activatePDPWithRoute(ch_, rec_, cid, type_.c_str(), 0, takenOver_);
    }
    int only_ipv4(int) override {
        int s2 = getPDP(sim_);
        if (s2 < 0 || getPDPCid(s2) != -1) {
            set_fail_cause(sim_, 65535);
            return failed(s2);
        }
        if (activatePDPWithRoute(ch_, rec_, s2 + 1, "IP", 0, 0) != 0) return failed(s2);
        int s3 = getPDP(sim_);
        if (s3 >= 0 && getPDPCid(s3) == -1)
            activatePDPWithRoute(ch_, rec_, s3 + 1, "IPV6", s2 + 1, 0);
        return ext_success_exit(ch_, t_, s2 + 1);
    }
    int up(int slot) override {
        int cid = slot + 1;
        if (type_ == "IPV4V6") {
            const char* second = getFallbackPdpType(ch_, type_.c_str(), slot);
            if (second != nullptr) {
                int s2 = getPDP(sim_);
                if (s2 >= 0 && getPDPCid(s2) == -1)
                    activatePDPWithRoute(ch_, rec_, s2 + 1, second, cid, 0);
            }
        }
        return ext_success_exit(ch_, t_, cid);
    }
    int failed(int slot) override {
        ext_failure_exit(ch_, t_, slot);
        return -1;
    }

private:
    int ch_;
    const ExtSetupDataCall* rec_;
    RIL_Token t_;
    int sim_;
    const std::string type_, apn_;
    bool takenOver_ = false;  // the last claim took over an active PDN that fits
};

void extended_setup(int channelID, void* data, size_t datalen, RIL_Token t) {
    int sim = data_sim(channelID);
    const ExtSetupDataCall* rec = data != nullptr && datalen >= sizeof(ExtSetupDataCall)
                                      ? static_cast<const ExtSetupDataCall*>(data)
                                      : nullptr;
    if (!s_isSimPresent[sim]) {
        complete_request(t, 9);
        return;
    }
    if (s_manualSearchNetworkId >= 0 || s_swapCardInProcess) {
        LOG_E("s_manualSearchNetworkId = %d, swapcard = %d", s_manualSearchNetworkId,
              s_swapCardInProcess);
        set_fail_cause(sim, 65535);
        ext_fail(t, sim);
        return;
    }
    if (s_desiredRadioState[sim] < 1 || !isAttachEnable()) {
        LOG_E("RIL_EXT_REQUEST_SETUP_DATA_CALL attach not enable by engineer mode");
        set_fail_cause(sim, 65535);
        ext_fail(t, sim);
        return;
    }
    LOG_D("SETUP_DATA_CALL s_PSRegState[%d] = %d", sim, s_PSRegState[sim]);
    if (s_PSRegState[sim] != 1) {
        if (!ps_refusal(sim)) set_fail_cause(sim, 65535);
        ext_fail(t, sim);
        return;
    }
    if (rec == nullptr || !ext_texts_ok(rec)) {
        set_fail_cause(sim, 65535);
        ext_fail(t, sim);
        return;
    }
    if (isVoLteEnable() && !isExistActivePdp() && prop_text("persist.sys.ddr.status", "0") == "1")
        send_ignored(channelID, "AT+SPVOOLTE=0");
    // The run's cause is its own, as in a SETUP_DATA_CALL run.
    RunCause cause(sim);
    ExtendedSteps steps(channelID, rec, t, sim);
    run_setup_attempts(steps);
}

void trafficClass(int channelID, void* data, size_t datalen, RIL_Token t) {
    int sim = data_sim(channelID);
    int v = 0;
    if (!request_int(data, datalen, v) || v < 0) {
        s_trafficClass[sim] = 2;
        complete_error(t);
        return;
    }
    s_trafficClass[sim] = v;
    complete_request(t, RIL_E_SUCCESS);
}

}  // namespace

void take_over_legacy_credentials() {
    std::lock_guard<std::recursive_mutex> lock(s_attachProfileMutex);
    const char* userKey = "net.zor_cgdcont.username";
    const char* passwordKey = "net.zor_cgdcont.password";
    std::string user = stored(userKey), password = stored(passwordKey);
    if (!stored_present(user) && !stored_present(password)) return;
    // the old password property is its SHA-256 digest, hex in lower case
    std::string lower = password;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    store_credentials(stored_present(user) ? credential_digest(user.c_str()) : "",
                      stored_present(password) ? keyed(lower) : "");
    bool cleared = ril_property_set(userKey, "") == 0;
    cleared &= ril_property_set(passwordKey, "") == 0;
    if (!cleared) LOG_E("the old initial-attach credential properties could not be cleared");
}

AttachProfileLock::AttachProfileLock(int cid) : held_(cid == 1) {
    if (held_) s_attachProfileMutex.lock();
}

AttachProfileLock::~AttachProfileLock() {
    unlock();
}

void AttachProfileLock::unlock() {
    if (!held_) return;
    held_ = false;
    s_attachProfileMutex.unlock();
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

int isStrEqual(const char* a, const char* b) {
    if (empty(a) && empty(b)) return 1;
    if (empty(a) || empty(b)) {
        LOG_D("isStrEqual old or new is empty!");
        return 0;
    }
    LOG_D("isStrEqual old=%s, new=%s", b, a);
    return strcasecmp(a, b) == 0;
}

int getOrgApnlen(const char* newApn, const char* oldApn) {
    std::string network;
    size_t n = oldApn ? std::strlen(oldApn) : 0;
    // An operator identifier: <apn>.mncXXX.mccYYY.gprs, 19 characters at the end.
    if (n >= 20 && strcasecmp(oldApn + n - 5, ".GPRS") == 0 &&
        strncasecmp(oldApn + n - 12, ".MCC", 4) == 0 &&
        strncasecmp(oldApn + n - 19, ".MNC", 4) == 0) {
        network.assign(oldApn, n - 19);
        LOG_D("getOrgApnlen: apn = %s, strApn = %s, len = %d", newApn ? newApn : "", oldApn,
              static_cast<int>(n - 19));
        LOG_D("getOrgApnlen: tmp = %s", network.c_str());
    }
    if (empty(newApn)) return 1;
    if (isStrEqual(newApn, oldApn)) return 1;
    return !network.empty() && isStrEqual(network.c_str(), newApn);
}

int isPdpTypeCompatible(const char* requested, const char* pdnType) {
    if (requested == nullptr) return 0;
    return strcasecmp(requested, "IPV4V6") == 0 ||
           (pdnType != nullptr && strcasecmp(requested, pdnType) == 0);
}

int compareApnProfile(RIL_InitialAttachApn* newer, RIL_InitialAttachApn* older) {
    for (RIL_InitialAttachApn* p : {newer, older}) {
        if (empty(p->username) || empty(p->password) || p->authtype < 1) {
            if (p == older) LOG_D("old profile is empty");
            p->authtype = 0;
            p->username = kEmpty;
            p->password = kEmpty;
        }
    }
    int ret = -1;
    if (empty(newer->apn) && empty(newer->protocol)) {
        ret = 1;
    } else if (getOrgApnlen(newer->apn, older->apn) &&
               isStrEqual(newer->protocol, older->protocol) &&
               same_secret(newer->username, older->username) &&
               same_secret(newer->password, older->password) &&
               newer->authtype == older->authtype) {
        ret = !empty(newer->apn) ? 1 : !empty(older->apn) ? -1 : 1;
    }
    LOG_D("compareApnProfile ret = %d", ret);
    return ret;
}

void setInitialAttachApnToModem(const RIL_InitialAttachApn* apn, int cid, int channelID,
                                int simId) {
    AttachProfileLock profile(cid);
    push_profile(apn, cid, channelID, simId, read_context(channelID, cid), false);
}

void requestReAttachAPN(int channelID) {
    int sim = data_sim(channelID);
    LOG_D("is lte: %d,reattch flag: %d", s_isLTE, s_needReattach);
    if (s_isLTE && s_needReattach && reattach_state(sim, true)) {
        needReattachFlagSet(0);
        // a refused re-attach stays due
        if (!send_ok(channelID, "AT+SPREATTACH")) needReattachFlagSet(1);
        LOG_D("do reattach need reattach flag:%d#########", s_needReattach);
    } else {
        LOG_D("do not reattach######");
    }
}

void requestAllowData(int channelID, void* data, size_t datalen, RIL_Token t) {
    int sim = data_sim(channelID);
    int allowed = 0;
    request_int(data, datalen, allowed);
    s_dataAllowed[sim] = allowed;
    LOG_D("s_desiredRadioState[%d] = %d, s_autoDetach = %d", sim, s_desiredRadioState[sim], 1);
    if (s_desiredRadioState[sim] < 1 || !isAttachEnable() || s_radioState[sim] < 2) {
        if (allowed == 0) {
            complete_request(t, RIL_E_SUCCESS);
        } else {
            LOG_E("Failed allow data due to radiooff or engineer mode disable");
            complete_request(t, RIL_E_RADIO_NOT_AVAILABLE);
        }
        return;
    }
    if (allowed == 0) {
        complete_request(t, RIL_E_SUCCESS);
        return;
    }
    if (s_swapCardInProcess) {
        LOG_E("swapcard in processing, return!!");
        complete_error(t);
        return;
    }
    if (!s_isLTE) {
        if (s_sessionId[sim] != 0) {
            LOG_E("setRadioCapability is on going, return!!");
            complete_error(t);
            return;
        }
        complete_by_success(channelID, "AT+CGATT=1", t);
        return;
    }
    if (s_modemConfig == 3) {
        send_ignored(channelID, "AT+SPSWDATA");
        complete_request(t, RIL_E_SUCCESS);
    } else if (s_sessionId[sim] != 0) {
        LOG_E("setRadioCapability is on going during attach, return!!");
        complete_error(t);
    } else if (sim == s_multiModeSim) {
        send_ignored(channelID, "AT+SPSWITCHDATACARD=" + std::to_string(1 - sim) + ",0");
        complete_request(t, RIL_E_SUCCESS);
    } else {
        send_ignored(channelID, "AT+SPSWITCHDATACARD=" + std::to_string(sim) + ",1");
        if (send_ok(channelID, "AT+CGATT=1")) {
            complete_request(t, RIL_E_SUCCESS);
        } else {
            send_ignored(channelID, "AT+SGFD");
            complete_error(t);
        }
    }
}

void deactivatePDPByIndex(int index, int send, int channelID) {
    if (send) send_ignored(channelID, "AT+CGACT=0," + std::to_string(index + 1));
    cgact_deact_cmd_rsp(index + 1);
}

int activatePDPWithRoute(int channelID, const ExtSetupDataCall* record, int cid, const char* type,
                         int fallbackCid, int takenOver) {
    AttachProfileLock profile(cid);
    int sim = data_sim(channelID);
    const char* dnn = ext_text(record, EXT_SETUP_DNN);
    std::string apn = !empty(dnn) ? dnn : text_of(ext_text(record, EXT_SETUP_APN));
    // An active PDN the run took over is used as it is: the modem does not let
    // it be defined again. Any other context is defined as built, and one the
    // modem does not take fails: the call never comes up on a definition the
    // request did not name.
    if (!takenOver && (apn.size() > kApnMax ||
                       !send_ok(channelID, "AT+CGDCONT=" + std::to_string(cid) + ",\"" +
                                               text_of(type) + "\",\"" + apn + "\",\"\",0,0"))) {
        set_fail_cause(sim, 65535);
        putPDP(cid - 1);
        return -1;
    }
    send_pco_and_qos(channelID, cid, text_of(ext_text(record, EXT_SETUP_USER)),
                     text_of(ext_text(record, EXT_SETUP_PASSWORD)), ext_auth(record),
                     "persist.vendor.sys.qosstate", sim);
    int r = activate_with_cgdata(channelID, cid, fallbackCid, true);
    if (r != 0) {
        putPDP(cid - 1);
        return r;
    }
    int result = 0;
    if (fallbackCid <= 0) {
        updatePDPCid(cid, 1);
        updatePDPSocketId(cid, sim);
    } else {
        // The pairing property activatePDP reads: the PS service writes it.
        std::string prop = eth_prop(fallbackCid - 1, "ip_type", "0");
        int fb_ip = std::atoi(prop.c_str());
        LOG_D("Fallback 2 s_PDP: prop = %s, fb_ip = %d", prop.c_str(), fb_ip);
        if (fb_ip == IPV4V6_TYPE) {
            setPDPMapping(fallbackCid - 1, cid - 1);
            updatePDPSocketId(fallbackCid, sim);
        } else {
            LOG_E("Fallback s_PDP type mismatch, do deactive");
            deactivatePDPByIndex(cid - 1, 1, channelID);
            putPDP(cid - 1);
            result = -2;
        }
    }
    s_trafficClass[sim] = 2;
    return result;
}

}  // extern "C"

namespace {

void request_allow_data(int, void* data, size_t datalen, RIL_Token t, int channelID) {
    if (s_manualSearchNetworkId < 0)
        requestAllowData(channelID, data, datalen, t);
    else
        complete_error(t);
}

void request_vowifi_pcscf(int, void* data, size_t datalen, RIL_Token t, int channelID) {
    const char* addr = request_text_at(data, datalen, 0);
    // The address goes unquoted into the command: no ';' to start another.
    if (empty(addr) || !requestTextOk(addr, REQUEST_TEXT_FREE) || std::strchr(addr, ';') != nullptr)
        complete_error(t);
    else
        complete_by_success(channelID, std::string("AT+VOWIFIPCSCF=") + addr, t);
}

void request_force_default_pdn(int, void* data, size_t datalen, RIL_Token t, int channelID) {
    int v = 0;
    if (request_int(data, datalen, v)) s_forceDefaultPDN[data_sim(channelID)] = v;
    complete_request(t, RIL_E_SUCCESS);
}

const RequestEntry kAttachRequests[] = {
    {RIL_REQUEST_SET_INITIAL_ATTACH_APN, requestWithData<set_initial_attach_apn>},
    {RIL_REQUEST_ALLOW_DATA, request_allow_data},
    {RIL_REQUEST_SET_INITIAL_ATTACH_IMS_APN, request_attach_apn_for_cid},
    {RIL_REQUEST_SET_INITIAL_ATTACH_SOS_APN, request_attach_apn_for_cid},
    {RIL_REQUEST_GET_IMS_PCSCF, requestOnChannel<ims_pcscf>},
    {RIL_REQUEST_SET_VOWIFI_PCSCF, request_vowifi_pcscf},
    {RIL_REQUEST_GET_IMS_REGISTER_ADDRESSES, requestOnChannel<ims_register_addresses>},
    {RIL_REQUEST_SET_TRAFFIC_CLASS, requestWithData<trafficClass>},
    {RIL_REQUEST_SET_EUTRAN, kIntBySuccess, "AT+SPEUTRAN=%d"},
    {RIL_REQUEST_SET_PS_ATTACH, kIntBySuccess, "AT+CGATT=%d"},
    {RIL_REQUEST_ENABLE_CLSSPDT, kBySuccess, "AT+CLSSPDT=1"},
    {RIL_REQUEST_ENABLE_RAU_REPORT, kIgnoringReply, "AT+SPREPORTRAU=1"},
    {RIL_REQUEST_FORCE_DEFAULT_PDN, request_force_default_pdn},
    {RIL_REQUEST_SET_XCAP_ADDRESSES, requestWithData<xcap_addresses>},
    {RIL_REQUEST_PS_REATTACH, kBySuccess, "AT+SPREATTACH"},
    {RIL_REQUEST_SETUP_DATA_CALL_EXTENDED, requestWithData<extended_setup>},
};

}  // namespace

int processAttachRequest(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    return dispatchRequest(kAttachRequests, request, data, datalen, t, channelID);
}
