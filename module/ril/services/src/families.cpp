// The families' hand-over to the frame, made when the library is loaded: the
// request and line functions in the order the frame asks them, the steps of
// RIL_Init and of the radio state that are theirs, the dispatchers of the
// requests that end on a later line, and the data family's watch on commands.
#include "data_internal.h"
#include "kestrel/async_cmd.h"
#include "kestrel/atchannel.h"
#include "kestrel/ps_service.h"
#include "kestrel/ril_call.h"
#include "kestrel/ril_data.h"
#include "kestrel/ril_data_unsol.h"
#include "kestrel/ril_frame.h"
#include "kestrel/ril_misc.h"
#include "kestrel/ril_network.h"
#include "kestrel/ril_radio_power.h"
#include "kestrel/ril_signal.h"
#include "kestrel/ril_sim.h"
#include "kestrel/ril_sms.h"
#include "kestrel/ril_ss.h"
#include "kestrel/ril_stk.h"
#include "kestrel/ril_upm.h"

namespace {

const RilRequestFamily kRequestFamilies[] = {
    processSimRequests, processCallRequest, processNetworkRequests,
    processDataRequest, processSmsRequests, processMiscRequests,
    processStkRequests, processSSRequests,  nullptr};

// Only the SMS family takes the PDU line that follows its header.
template <int (*Family)(int, const char*)>
int line_only(int simId, const char* line, const char*) {
    return Family(simId, line);
}

const RilLineFamily kLineFamilies[] = {line_only<processSimUnsolicited>,
                                       line_only<processCallUnsolicited>,
                                       line_only<processNetworkUnsolicited>,
                                       line_only<processDataUnsolicited>,
                                       line_only<processSSUnsolicited>,
                                       processSmsUnsolicited,
                                       line_only<processStkUnsolicited>,
                                       line_only<processMiscUnsolicited>,
                                       nullptr};

// RIL_Init's steps before the modem watcher starts.
void data_before_start() {
    ps_service_init();
    kestrel::take_over_legacy_credentials();
}

void init_operator_list() {
    initOperatorInfoList(&s_operatorInfoList);
}

const RilFamilies kFamilies = {
    kRequestFamilies,   kLineFamilies,  data_before_start, signal_process,
    init_operator_list, initUpmContext, getSIMStatus,
};

struct HandOver {
    HandOver() {
        setRilFamilies(&kFamilies);
        registerAsyncCmdDispatcher("+CLCK:", dispatchCLCK);
        registerAsyncCmdDispatcher("+SPTESTMODE:", dispatchSPTESTMODE);
        at_set_on_command(kestrel::on_radio_command);
        at_set_trace_filter(stkTraceFilter);
    }
} s_handOver;

}  // namespace
