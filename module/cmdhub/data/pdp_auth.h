// PDP authentication: +MGAUTH (sent to the modem as AT+CGPCO) and +CGAUTH.
#pragma once

#include <cstddef>

struct ATCmdContext;
struct ATRspRecord;
struct PdpGroupBackup;

struct PdpAuthParams {
    int cid = 0;
    int auth = 0;  // TS 27.007: 0 none, 1 PAP, 2 CHAP, 3 PAP or CHAP
    char user[63] = "";
    char password[63] = "";
};

// Check the parameters (quotes kept) and store them; 1 when valid and stored.
// With `before`, the group as it was is kept there, and the command's turn on
// the group (pdp_group_turn) from the save on.
int mgauth_cmd_parameter_parser(int argc, char** argv, PdpAuthParams* out,
                                PdpGroupBackup* before = nullptr);
int cgauth_cmd_parameter_parser(int argc, char** argv, PdpAuthParams* out,
                                PdpGroupBackup* before = nullptr);
// The modem commands; 1, or 0 for a parameter count outside 2..4.
int mgauth_cgpco_build(int argc, char* out, size_t size, const PdpAuthParams& p);
int cgauth_cmd_build(int argc, char* out, size_t size, const PdpAuthParams& p);

// The read forms rebuilt from the modem's reply: 0 OK, 1 ERROR, 6 no lines.
int mgauth_query_text(const char* name, ATRspRecord* rsp, char* out, size_t size);
int cgauth_query_text(const char* name, ATRspRecord* rsp, char* out, size_t size);

int zor_at_exec_mgauth(ATCmdContext* ctx);
int zor_at_exec_cgauth(ATCmdContext* ctx);
int zor_at_exec_mgauth_query(ATCmdContext* ctx);
int zor_at_exec_cgauth_query(ATCmdContext* ctx);
