// SMS and cell broadcast: sending and storing messages in PDU mode, the service
// centre, the message storage, the broadcast ranges with the modem's public
// warning switches, and the SMS and broadcast indications.
#pragma once

#include <stddef.h>

#include "kestrel/ril_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

void requestSetSmsBroadcastConfig(int channelID, void* data, size_t datalen, RIL_Token t);
void requestGetSmsBroadcastConfig(int channelID, void* data, size_t datalen, RIL_Token t);
// Appends one value of a +CSCB list with its separator ('"', ',' or '-') to
// out (size bytes with its NUL; len the text so far). Returns the new length,
// or -1 when it does not fit (out is then unchanged). 0xFFFF appends nothing.
int setSmsBroadcastConfigData(int value, char separator, char* out, int len, size_t size);

// The SMS family's entry points; the PDU line follows a +CMT:/+CBM: header.
int processSmsRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID);
int processSmsUnsolicited(int simId, const char* line, const char* sms_pdu);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace kestrel {

// The AT+CSCB command for a set of ranges (request 90).
std::string build_cscb_command(const RIL_GSM_BroadcastSmsConfigInfo* const* entries, int count);
// The AT+SPPWS commands that follow an accepting configuration, in order.
std::vector<std::string> pws_commands(const RIL_GSM_BroadcastSmsConfigInfo* const* entries,
                                      int count);
// The ranges of a "+CSCB:" read line; false when it does not parse.
bool parse_cscb_reply(const char* line, std::vector<RIL_GSM_BroadcastSmsConfigInfo>& out);

// The RIL error of a failed send: request 25/26 or 113, from the final line.
int sms_send_error(int request, const char* finalResponse);
// The IMS retry of an SMS-SUBMIT: TP-RD set and TP-MR replaced in the hex TPDU.
void rewrite_retry_tpdu(std::string& tpdu, int messageRef);

// The "+SPLWRN:" segments of one public warning, joined in order once all came.
class PwsSegmentStore {
public:
    static constexpr int kMaxSegments = 9;
    enum class Result { Stored, Complete, Dropped };
    // joined is set on Complete; the store is then empty again.
    Result add(int segment, int total, const char* hex, std::string& joined);
    int stored() const { return stored_; }
    void reset();

private:
    std::vector<std::string> slots_;
    std::vector<bool> filled_;
    int total_ = 0;
    int stored_ = 0;
    size_t length_ = 0;
};
// The store the reader thread fills.
PwsSegmentStore& pws_segment_store();

}  // namespace kestrel
#endif
