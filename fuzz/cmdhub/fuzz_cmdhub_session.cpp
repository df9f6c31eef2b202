// Host input cut into command lines, and modem replies rewritten for the
// host, from arbitrary bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "at_reply.h"
#include "at_session.h"
#include "cmdbase/at_request.h"
#include "host_chunks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ATSession session;
    for_each_host_chunk(data, size, [&](const std::string& chunk) {
        session.TakeInput(chunk);
        std::string cmd;
        while (session.GetNextATCmd(cmd)) {
            ATRequest req(cmd);
            (void)req.GetRequestType();
            ATResponse rsp;
            rsp.AppendResponse(cmd.c_str());
            for (int mode = 0; mode <= 2; ++mode) {
                (void)zor_at_reply_postprocess(cmd, rsp.GetResultType(), mode);
                (void)zor_at_reply_postprocess(cmd, RSP_TYPE_CME_ERROR, mode);
                (void)zor_at_reply_postprocess(cmd, RSP_TYPE_CMS_ERROR, mode);
            }
        }
    });
    return 0;
}
