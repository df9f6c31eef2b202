// Links between the data family's files (library-internal).
#pragma once

#include <stddef.h>

#include <string>

#include "family_kit.h"
#include "kestrel/atchannel.h"
#include "kestrel/ril_data_props.h"
#include "kestrel/ril_frame.h"

extern "C" {
// Initial attach, ALLOW_DATA and the vendor data requests; 0 when not one of them.
int processAttachRequest(int request, void* data, size_t datalen, RIL_Token t, int channelID);
// The route-selection requests (ril_ursp.cpp); 0 when not one of them.
int processUrspRequest(int request, void* data, size_t datalen, RIL_Token t, int channelID);
// The last "+SPGS:" report (cid, interface up when not 0) and the timed
// callback that follows it (the argument points to the SIM index).
extern int s_gspsCid;
extern int s_gspsEthState;
void startGSPS(void* simIdPtr);
}

namespace kestrel {

// AT+CGACT=0,<cid> (reply ignored) and the local tear-down.
void deactivate_cid(int channelID, int cid);
// AT+CGDCONT=<cid>,"<type>","<apn>","",0,0 through the PS service's rewrite,
// sent only when rebuilt; false when the modem refused it.
bool define_context(int channelID, int cid, const std::string& type, const std::string& apn);
// AT+CGPCO and, while the QoS property is "0", AT+CGEQREQ with the traffic class.
void send_pco_and_qos(int channelID, int cid, const std::string& user, const std::string& password,
                      int auth, const char* qosKey, int simId);
// AT+CGDATA="M-ETHER" (or "PPP"), with the fallback cid when above 0, through
// the PS service, and its result check.
int activate_with_cgdata(int channelID, int cid, int fallbackCid, bool mether);
// Ends a setup run on s_signalBipPdpCond; with bookkeeping the cid is handed to
// the toolkit (s_openchannelCid, count, ready).
void signal_setup_end(const char* what, int cid, bool bookkeeping);
void set_fail_cause(int simId, int cause);
// The s_failCount rule; true when the request is refused for want of PS.
bool ps_refusal(int sim);
// Keeps the PS records in step with a radio command about to go out (at_set_on_command).
void on_radio_command(const char* command);

}  // namespace kestrel
