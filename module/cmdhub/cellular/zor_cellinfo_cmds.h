// Cell and carrier information (+KZCAINFO, +KZCCINFO) and the network cell
// scan (+SPNCELLSCAN), whose results arrive as URCs and are collected into
// the waiting command's reply.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

struct ATCmdContext;
struct ATRspRecord;
struct ATUrcParams;

// The +SPNCELLSCAN waiting for results, or null. Written under
// zor_scan_lock, a leaf lock (nothing else is locked while it is held; the
// URC rows append to the context's reply under it); the poll reads it without.
extern std::mutex zor_scan_lock;
extern std::atomic<ATCmdContext*> zor_scan_ctx;

int zor_at_exec_kzcainfo(ATCmdContext* ctx);
int zor_at_exec_kzccinfo(ATCmdContext* ctx);
int zor_at_exec_spncellscan(ATCmdContext* ctx);
// Both consume the URC; outside a scan it goes nowhere.
int zor_at_urc_spncellscan(const char* line, ATUrcParams* params, int port);
int zor_at_urc_spucopslist(const char* line, ATUrcParams* params, int port);

// The +KZCAINFO read text from the modem's reply (header, primary, secondary
// cell lines), at most 255 bytes.
std::string zor_kzcainfo_text(ATRspRecord* rsp, const char* name);
// The +KZCCINFO read text rebuilt from the modem's reply, at most 499 bytes.
// False when the reply shows an LTE serving cell while emergency is set (the
// read then answers OK with no text).
bool zor_kzccinfo_text(ATRspRecord* rsp, bool emergency, std::string* out);
