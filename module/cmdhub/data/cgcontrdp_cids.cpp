#include "cgcontrdp_cids.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "at_api.h"
#include "at_numbers.h"
#include "at_rsp.h"
#include "modem_reply.h"

int cgcontrdp_cid_list_parse(ATRspRecord* rsp, int* count,
                             char list[CGCONTRDP_CID_MAX][CGCONTRDP_CID_TEXT]) {
    *count = 0;
    ATRspLine* line = zor_at_rsp_line_get(rsp, 0);
    if (!line || line->field_count == 0) return 1;
    for (int i = 0; i < line->field_count; ++i) {
        const char* f = zor_at_rsp_field_get(rsp, 0, i);
        if (!f) return 1;
        std::string s = f;
        char* t = zor_str_trim(s.data(), "(");
        t = zor_str_trim(t, ")");
        int v = 0;
        // A cid text longer than its slot would be cut; it is no cid then.
        if (std::strlen(t) < CGCONTRDP_CID_TEXT && zor_at_str_to_int(t, &v, 10) &&
            *count < CGCONTRDP_CID_MAX)
            std::snprintf(list[(*count)++], CGCONTRDP_CID_TEXT, "%s", t);
    }
    return 0;
}

int zor_at_cgcontrdp_cid_list(int* count, char list[CGCONTRDP_CID_MAX][CGCONTRDP_CID_TEXT]) {
    *count = 0;
    ModemReply rsp;
    int rc = 1;
    if (rsp.send("AT+CGCONTRDP=?\r\n") == 0)
        rc = cgcontrdp_cid_list_parse(rsp.record(), count, list);
    return rc;
}
