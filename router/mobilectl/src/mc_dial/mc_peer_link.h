// The hybrid-mesh peer link: TCP and UDP port 10010 between the two routers'
// link-local addresses on br-lan. One JSON object per line: "msg" words and
// file transfers over TCP (each line answered "\n"), "heartbeat" states over UDP.
// The servers act only on lines from the peer's own address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct _DIAL_CTX;

// Each returns 0 when its server listens, 1 when it could not be started.
int run_server();
int run_server_udp();
// Closes both servers and their connections.
void peer_link_stop();

// The client operations, 0 when the peer answered, -1 otherwise. Tests replace
// them with a fake peer.
struct HybridPeerOps {
    int (*send_msg)(_DIAL_CTX* ctx, const char* word);
    int (*file_push)(_DIAL_CTX* ctx, const char* local, const char* remote);
    int (*send_heartbeat)(_DIAL_CTX* ctx, const char* state);
};
extern HybridPeerOps hybrid_peer;

// The peer's and this router's addresses ("fe80::...%<index of br-lan>"): 0 or
// -1. Tests point them elsewhere (loopback).
extern int (*hybrid_peer_address)(std::string& addr);
extern int (*hybrid_own_address)(std::string& addr);
// The peer's address from the mesh's uci (the FAP's bound device, the TRE's
// access point), also written to /tmp/hybrid_ipv6_addr; -1 in modes 0 and 1.
int get_ipv6_addr(std::string& addr);
// EUI-64 link-local address of a MAC with the zone after "%".
std::string hybrid_eui64_addr(const uint8_t mac[6], const std::string& zone);
// Hex text into at most `max` bytes (0-9, letters 10-35, else 0; an odd last
// digit dropped); the count.
size_t hybrid_hex_decode(const char* text, uint8_t* out, size_t max);

// One line from the peer (without its "\n").
void server_handle_line(const char* line);

int send_and_recv(_DIAL_CTX* ctx, const char* line);
int send_msg(_DIAL_CTX* ctx, const char* word);
int sendHeartbeat(_DIAL_CTX* ctx, const char* state);
int send_file(_DIAL_CTX* ctx, const char* local, const char* remote);
int file_push(_DIAL_CTX* ctx, const char* local, const char* remote);
