// The hybrid-mesh peer link (TCP and UDP port 10010 on br-lan): its servers and
// the client operations the state machine calls.
#pragma once

struct _DIAL_CTX;

// Each returns 0 when its server listens, 1 when it could not be started.
int run_server();
int run_server_udp();

// The client operations, 0 when the peer answered, -1 otherwise. Tests replace
// them with a fake peer.
struct HybridPeerOps {
    int (*send_msg)(_DIAL_CTX* ctx, const char* word);
    int (*file_push)(_DIAL_CTX* ctx, const char* local, const char* remote);
    int (*send_heartbeat)(_DIAL_CTX* ctx, const char* state);
};
extern HybridPeerOps hybrid_peer;
