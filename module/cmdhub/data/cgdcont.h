// +CGDCONT set path: the parameter check that stores a context, the modem line
// built from the checked values, and the registration hold-back that follows a
// new initial APN. The handlers that wire these to the dispatcher and to oFono
// sit on top of them.
#pragma once

#include <cstddef>

#include "pdp_store.h"

// Values of one set command after the check; texts without their quotes.
struct CgdcontParams {
    int cid = 0;
    char pdp_type[8] = "";
    char apn[102] = "";
    char pdp_addr[129] = "";
    int d_comp = 0, h_comp = 0, ipv4_alloc = 0, request_type = 0;
};

// Room for the longest line a valid context gives (APN 101, address 128).
constexpr size_t CGDCONT_LINE_SIZE = 512;

int pdp_type_is_valid(const char* text);
char* zor_str_toupper(char* text);
int zor_str_is_digits(const char* text);

// Checks the parameters (quotes kept, as the parser gives them), stores them in
// the context's group and saves usr.ini. 1 when valid and saved, else 0 (a
// refusal stores nothing). With `before`, the group as it was is kept there,
// and the command's turn on the group (pdp_group_turn) from the save on.
int cgdcont_cmd_parameter_parser(int argc, char** argv, CgdcontParams* out,
                                 PdpGroupBackup* before = nullptr);

// The AT+CGDCONT line for a parameter count of 1 to 10; 1, or 0 for another
// count or a line that does not fit.
int cgdcont_parameter_package(int count, char* out, size_t size, const CgdcontParams& p, int pcscf,
                              int im_cn);

// The hold-back of registration URCs after a new initial APN: 2 pass the URC on,
// 1 swallow it and keep holding, 0 swallow it and stop.
int cgdcont_holdback_verdict(const char* urc);

// +CGEQOS set parameters: 1 when those present among the first six are in range.
int cgeqos_params_valid(int argc, char** argv);
