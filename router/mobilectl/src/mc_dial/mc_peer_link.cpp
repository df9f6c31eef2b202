// The peer link is not built yet: no server is opened and the daemon runs as it
// does when the servers cannot be started, without them.
#include "mc_dial/mc_peer_link.h"

int run_server() {
    return 0;
}
int run_server_udp() {
    return 0;
}
