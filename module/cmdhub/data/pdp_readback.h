// The PDP read-backs: +CGACT, +CGQMIN, +CGDCONT?, +CGPADDR, +CGCONTRDP and
// +KZDNS rebuilt from the modem's answers in the hub's layout (a leading cid-0
// entry, the BRAVEL mapping, IPv6 texts in the +CGPIAF form).
//
// The rebuilders are pure: they take a parsed reply and write into the
// caller's buffer, so the multi-PDN LAN side may call them from its threads.
// The handlers on top of them send the modem commands.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ATRspRecord;
struct ATCmdContext;

// The +CGDCONT read form (the row itself sits with the set path).
int zor_at_exec_cgdcont_query(ATCmdContext* ctx);

// The read forms' frame: sends command on port 0 (a failure logs "[who] excute
// error" and answers ERROR), rebuilds the answer with build and prints its
// text when build answers ZOR_AT_OK. build's result.
int zor_at_rebuilt_read(ATCmdContext* ctx, const char* command, const char* who,
                        const std::function<int(ATRspRecord*, std::string*)>& build);

// --- the BRAVEL mapping as the read-backs see it ---

// The state of the target context as last seen in a +CGACT read.
extern std::atomic<int32_t> apn_map_target_state;

// The mapping at one test: it applies only in the BRAVEL build while a
// requested cid of 2 or more is mapped.
struct ApnMapView {
    bool applies = false;
    int requested = 0;
    int target = 1;
};
ApnMapView apn_map_view();
// The modem's lines are matched by their cid field, not by their position:
// the modem may list its contexts with gaps.
int apn_map_is_requested_line(int line_cid);
int apn_map_is_target_cid(int cid);

// --- +CGACT and +CGQMIN ---

// The set form's two arguments: state at most 1, cid at most 11 (neither
// bounded below: the modem judges those). 1 when taken.
int cgact_set_args(int argc, char* const* argv, int* state, int* cid);
// The +CGACT? answer rebuilt; target_state is the stored target state, read and
// updated. ZOR_AT_OK with the text, ZOR_AT_ERROR, or ZOR_AT_NO_ANSWER for no
// lines.
int cgact_query_text(const char* name, ATRspRecord* rsp, const ApnMapView& map, bool mpdn,
                     int32_t* target_state, std::string* out);
// The +CGQMIN? answer rebuilt; ZOR_AT_OK (empty text for no lines) or
// ZOR_AT_ERROR.
int cgqmin_query_text(const char* name, ATRspRecord* rsp, std::string* out);

// --- addresses ---

constexpr size_t PDP_IPV4_TEXT_SIZE = 16;
constexpr size_t PDP_IPV6_TEXT_SIZE = 64;
extern const char PDP_IPV4_ZERO[];
extern const char PDP_IPV6_ZERO[];

// The address pair of a parsed AT+CGCONTRDP=<cid> answer; an address of a kind
// not found (or not valid) is the zero text.
void pdp_addr_from_rsp(ATRspRecord* rsp, char ipv4[PDP_IPV4_TEXT_SIZE],
                       char ipv6[PDP_IPV6_TEXT_SIZE]);
// Asks the modem for cid's addresses. 1 when the query failed (both zero), 0
// otherwise; no cid text or output does nothing and gives 0.
int zor_at_get_pdp_addr(const char* cid, char* ipv4, char* ipv6);

using PdpAddrLookup = std::function<int(const char* cid, char* ipv4, char* ipv6)>;

// The +CGDCONT? answer rebuilt with the assigned addresses; results as
// cgact_query_text.
int cgdcont_query_text(const char* name, ATRspRecord* rsp, const ApnMapView& map, bool mpdn,
                       int addr_form, const PdpAddrLookup& lookup, std::string* out);
// The +CGPADDR entries of cids, with the PDP types from a parsed AT+CGDCONT?
// answer (null when it failed). A cid without a line there has no known type:
// its entry is the cid alone and its addresses are not asked.
void cgpaddr_text(const char* name, const std::vector<int>& cids, ATRspRecord* cgdcont,
                  int addr_form, const PdpAddrLookup& lookup, std::string* out);

// --- dynamic context parameters ---

// The lines of one context rebuilt from its parsed AT+CGCONTRDP=<cid> answer;
// field 0 becomes cid_override when given. Only whole lines are appended, at
// most size - 1 characters in all.
void cgcontrdp_rebuild(ATRspRecord* rsp, const char* cid_override, int addr_form, int mask_form,
                       char* out, size_t size);
// In multi-PDN mode an IPv6 line's gateway field is prefixed with the
// link-local address of the context's interface identifier: this fills every
// line whose local address is IPv6, whatever the order of the lines and
// their field count.
void cgcontrdp_link_local_fill(char* text, size_t size, int addr_form);
// 0 with the rebuilt lines of cid in out (cleared first), 1 on failure.
int zor_at_exec_cgcontrdp_for_cid(const char* cid, char* out, size_t size);
// The same with field 0 of every line the requested cid of the mapping.
int zor_at_exec_cgcontrdp_for_mapped_cid(const char* cid, char* out, size_t size);

// The +KZDNS line of cid from its parsed AT+CGCONTRDP=<cid> answer.
void kzdns_line(const char* cid, ATRspRecord* rsp, char* out, size_t size);
// 0 with one +KZDNS line in out, 1 when the modem query failed (out untouched).
int zor_at_kzdns_for_cid(const char* cid, char* out, size_t size);

// A cid text as the host may give it to the commands that put it into a modem
// line: 1 to 3 decimal digits.
bool pdp_cid_text_valid(const char* text);
