// Packet-data start-up work of the phase-2 sequence.
#pragma once

// The BRAVEL MTU switch, the replay of the stored contexts to the modem and
// the network-status watch.
void gprs_init(int port);
