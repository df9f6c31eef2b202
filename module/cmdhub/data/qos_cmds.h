// The hub's pass-through with reply reformatting, and the QoS and TFT commands on it.
#pragma once

struct ATCmdContext;

// Sends the command line to the modem and answers with its whole reply, a blank
// after every colon (flags ":"), result 32; a test form with a fixed reply is
// answered by the hub (0); 31 when the flags ask for nothing.
int zor_at_forward_and_reformat(ATCmdContext* ctx, const char* flags, const char* test_reply);
int zor_at_exec_qos(ATCmdContext* ctx);
