// The PDP context store: one group per cid in usr.ini (through the key-value
// store), the two loaders that turn a group into a gprs_apn_record, and the
// default-APN key file gprs_ex that the telephony daemon reads.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Group of one context: "PDP_CONTEXT_ID_GROUP_<cid>".
constexpr const char* PDP_CONTEXT_ID_GROUP = "PDP_CONTEXT_ID_GROUP";
constexpr const char* CID_KEY = "CID_KEY";
constexpr const char* PDP_TYPE_KEY = "PDP_TYPE_KEY";
constexpr const char* APN_KEY = "APN_KEY";
constexpr const char* PDP_ADDR_KEY = "PDP_ADDR_KEY";
constexpr const char* DCOMP_KEY = "DCOMP_KEY";
constexpr const char* HCOMP_KEY = "HCOMP_KEY";
constexpr const char* IPV4_ALLOC_KEY = "IPV4_ALLOC_KEY";
constexpr const char* REQ_TYPE_KEY = "REQ_TYPE_KEY";
constexpr const char* PCSCF_DISCOVEY = "PCSCF_DISCOVEY";
constexpr const char* IM_CN_IND_KEY = "IM_CN_IND_KEY";
constexpr const char* AUTH_KEY = "AUTH_KEY";
constexpr const char* USER_NAME_KEY = "USER_NAME_KEY";
constexpr const char* PWD_KEY = "PWD_KEY";

constexpr const char* GPRS_EX_PATH = "/home/root/lib/ofono/gprs_ex";

// Room for "PDP_CONTEXT_ID_GROUP_<cid>" with any int.
constexpr size_t PDP_GROUP_NAME_SIZE = 40;
void pdp_group_name(int cid, char* out, size_t size);

// One stored APN in the telephony daemon's numbering.
struct gprs_apn_record {
    char apn[102];
    char username[65];
    char password[65];
    int32_t protocol;  // 0 IP, 1 IPV6, 2 IPV4V6
    int32_t auth;      // 0 CHAP, 1 PAP, 2 none
};
static_assert(sizeof(gprs_apn_record) == 240, "gprs_apn_record layout");

// AUTH_KEY text (TS 27.007 numbering) to record auth: "1" PAP, "2" CHAP, else none.
int gprs_auth_string_to_type(const char* text);
// PDP_TYPE_KEY text to record protocol; -1 for any other text.
int gprs_proto_string_to_type(const char* text);
// Names written into gprs_ex; nullptr for a value that has none.
const char* gprs_auth_type_name(int auth);
const char* gprs_proto_type_name(int protocol);

// Fills out from the group of cid; a PDP type the record cannot hold leaves
// out as the caller prepared it.
void gprs_load_apn(int cid, gprs_apn_record* out);
// Loads the group of cid (an empty AUTH_KEY counting as none) and writes it
// into gprs_ex. 0 when the file could not be saved (it stays as it was).
int gprs_set_default_apn_from_ap(int cid);
// Writes the record into gprs_ex and saves the file. Safe from any thread. 1,
// or 0 when the save failed: the file and the open copy stay as they were.
int gprs_write_default_apn(const gprs_apn_record* rec);

// A command's turn on the group of one context (cid 0 counts as 1), from its
// save to its answer: the host's and the socket clients' commands on one
// context take turns, so that no put back undoes another command's answered
// change or brings back a value that the modem refused another client. Taken
// before gprs_ex's lock and the store's.
std::unique_lock<std::mutex> pdp_group_turn(int cid);

// The group of one context as a command's save found it, so that the command
// can put it back when a later step fails. The command's turn on the group is
// held here until the backup goes: a fresh backup for each command. It is
// also kept in a put-back record beside usr.ini from before the save until
// the command's answer, so that a stop in between undoes the new value at
// the next start (pdp_store_undo_unanswered).
struct PdpGroupBackup {
    int cid = 0;
    bool existed = false;
    std::vector<std::pair<std::string, std::string>> keys;
    bool recorded = false;  // the put-back record is written
    std::unique_lock<std::mutex> turn;
    // gprs_ex as a first definition of context 1 found it, put back when the
    // modem refuses the definition (pdp_default_apn_or_restore keeps it).
    bool gprs_ex_kept = false;
    bool gprs_ex_existed = false;
    std::string gprs_ex_text;
};
// Inside a save's edit, before it changes the group: keeps the group of cid
// as kf holds it (or as a put-back record still there holds it: the value
// last answered) and writes the put-back record. False when the record could
// not be saved: the edit must then change nothing, and the command fails.
bool pdp_group_backup(GKeyFile* kf, int cid, PdpGroupBackup* out);
// The command is answered with its new value: the put-back record goes,
// before the answer leaves.
void pdp_group_answered(PdpGroupBackup& before);
// At start, before the replay: every group a put-back record is left for (a
// stop between a command's save and its answer) gets the value the record
// holds, and the record goes once that is saved.
void pdp_store_undo_unanswered();
// At start, before the first command: when usr.ini holds context 1 and
// gprs_ex does not hold what gprs_set_default_apn_from_ap(1) would write,
// gprs_ex is written again from usr.ini; without a context 1 there is no
// default APN, and gprs_ex loses it (the whole file when it holds only the
// hub's groups): a stop between a command's two saves leaves usr.ini ahead.
// Nothing is done when usr.ini could not be read whole. 1 when they agree, 0
// when gprs_ex could not be saved or removed.
int gprs_default_apn_repair();
// A command's ERROR after its save: usr.ini gets the group back as `before`
// holds it (kept in the store for a later save when it cannot be saved now),
// then, with default_apn and cid 1, gprs_ex is written again from it, or,
// when there was no context 1 before, put back as the command found it. 1
// when both were saved; the put-back record then goes.
int pdp_group_put_back(const PdpGroupBackup& before, bool default_apn);
// After a command stored a context of cid 1: writes it into gprs_ex as
// gprs_set_default_apn_from_ap(1) does (for a first definition, keeping
// gprs_ex as it was in `before`); when that fails, usr.ini gets the group
// back as `before` holds it, so that the command's ERROR leaves both files as
// they were and the next start replays the old context. 1 when gprs_ex holds
// the new context.
int pdp_default_apn_or_restore(PdpGroupBackup& before);

// Another SIM card: under every context's turn, usr.ini is emptied (and any
// put-back record left goes), then the old card's default APN leaves gprs_ex
// (the whole file when it holds only the hub's groups). 1 when both were saved.
int pdp_store_sim_changed();

// For tests: forgets the open gprs_ex, as at start.
void gprs_ex_close_for_test();
