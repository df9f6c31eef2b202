// The hybrid-mesh peer link servers (TCP and UDP port 10010 on br-lan).
#pragma once

// Each returns 0 when its server listens, 1 when it could not be started.
int run_server();
int run_server_udp();
