// The cids of the active contexts, from the modem's AT+CGCONTRDP=?.
#pragma once

struct ATRspRecord;

constexpr int CGCONTRDP_CID_MAX = 16;
constexpr int CGCONTRDP_CID_TEXT = 4;  // up to 3 digits

// 0 with the list read (count and texts), 1 on failure.
int zor_at_cgcontrdp_cid_list(int* count, char list[CGCONTRDP_CID_MAX][CGCONTRDP_CID_TEXT]);
// The same from a parsed reply.
int cgcontrdp_cid_list_parse(ATRspRecord* rsp, int* count,
                             char list[CGCONTRDP_CID_MAX][CGCONTRDP_CID_TEXT]);
