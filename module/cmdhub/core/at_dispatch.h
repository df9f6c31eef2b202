// The dispatcher: runs a command line through the hub's tables.
#pragma once

class CmdHub;
class ATRequest;
class ATResponse;

// 1 when the hub's tables handled the line, 0 when it goes elsewhere.
int zor_at_cmd_dispatch(CmdHub* hub, ATRequest* req, ATResponse* rsp);
