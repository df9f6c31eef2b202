// The dispatcher: runs a command line through the hub's tables.
#pragma once

class ATRequest;
class ATResponse;

// 1 when the hub's tables handled the line, 0 when it goes elsewhere.
int zor_at_cmd_dispatch(ATRequest* req, ATResponse* rsp);
