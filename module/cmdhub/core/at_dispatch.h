// The dispatcher: runs a command line through the hub's tables, and offers
// URC lines to the URC rows.
#pragma once

class CmdHub;
class ATRequest;
class ATResponse;
struct ATRspRecord;

// 1 when the hub's tables handled the line, 0 when it goes elsewhere.
int zor_at_cmd_dispatch(CmdHub* hub, ATRequest* req, ATResponse* rsp);
// Offers the lines of a URC to the type-7 rows; 1 when a row consumed it.
int zor_at_urc_rows_offer(const char* urc, int port);

int zor_at_send_cp_on_port(int port, const char* cmd, ATRspRecord* rsp);
int zor_at_send_at(int port, const char* cmd, ATRspRecord* rsp);

// The one-shot URC hook's time-out, through the timed-callback service.
void zor_at_urc_hook_arm_timer(int seconds);
void zor_at_urc_hook_cancel_timer();
