// Host input cut into command lines, and modem replies rewritten for the
// host, from arbitrary bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "at_reply.h"
#include "at_session.h"
#include "cmdbase/at_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ATSession session(nullptr);
    size_t i = 0;
    while (i < size) {
        // The first byte of each chunk gives its length, as reads would cut it.
        size_t len = data[i] % 64;
        ++i;
        std::string chunk(reinterpret_cast<const char*>(data + i), std::min(len, size - i));
        i += chunk.size();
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
    }
    return 0;
}
