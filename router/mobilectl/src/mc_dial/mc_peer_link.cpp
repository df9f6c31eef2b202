// The peer link is not built yet: no server is opened and every client operation
// fails, as with a peer that never answers; the state machine then waits in its
// state until the time-outs return it to hybrid_enable.
#include "mc_dial/mc_peer_link.h"

#include "mc_mobile/mc_log.h"

namespace {

int no_link_msg(_DIAL_CTX*, const char* word) {
    mc_log(MC_LOG_ERR, "=== peer link not running, %s not sent\n", word);
    return -1;
}
int no_link_push(_DIAL_CTX*, const char* local, const char*) {
    mc_log(MC_LOG_ERR, "=== peer link not running, %s not sent\n", local);
    return -1;
}
int no_link_heartbeat(_DIAL_CTX*, const char*) {
    return -1;
}

}  // namespace

HybridPeerOps hybrid_peer = {no_link_msg, no_link_push, no_link_heartbeat};

int run_server() {
    return 1;
}
int run_server_udp() {
    return 1;
}
