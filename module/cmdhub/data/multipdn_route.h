// The multi-PDN private route table: up to 24 destinations and one gateway in
// /home/root/multipdnroutetable.conf (+MPAD, +MPSPG). The file is the only
// state: every command reads it whole, changes it and writes it whole.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr int MPDN_ROUTE_MAX = 24;
constexpr size_t MPDN_ADDR_SIZE = 16;

// The file's layout, little-endian as the module stores it.
struct Pri_RouteTable {
    uint32_t RouteTableNum;
    char cGateWay[MPDN_ADDR_SIZE];
    char DstIP[MPDN_ROUTE_MAX][MPDN_ADDR_SIZE];
};
static_assert(sizeof(Pri_RouteTable) == 404, "the route file is 404 bytes");
static_assert(offsetof(Pri_RouteTable, RouteTableNum) == 0, "count at offset 0");
static_assert(offsetof(Pri_RouteTable, cGateWay) == 4, "gateway at offset 4");
static_assert(offsetof(Pri_RouteTable, DstIP) == 20, "destinations at offset 20");

constexpr const char* MPDN_ROUTE_FILE = "/home/root/multipdnroutetable.conf";

// Trace text of this unit on standard output while 1 (the start value).
extern std::atomic<int> ZOR_MultPDN_Trace;

// The 404 file bytes as a table. A count above 24 is read as 24 and every text
// ends within its field; true when nothing had to be repaired.
bool mpdn_route_table_decode(const uint8_t bytes[sizeof(Pri_RouteTable)], Pri_RouteTable* out);
void mpdn_route_table_encode(const Pri_RouteTable& t, uint8_t bytes[sizeof(Pri_RouteTable)]);

// Dotted IPv4 of at most 15 characters.
bool mpdn_ipv4_valid(const char* text);

// 0 success, 1 failure (a missing file, a short read or write).
int ZOR_MultPDN_PriRtTb_ReadFile(Pri_RouteTable* t);
int ZOR_MultPDN_PriRtTb_WriteFile(const Pri_RouteTable* t);
void ZOR_MultPDN_ParaInit(Pri_RouteTable* t);
// The routines of the commands: name is the command name for the texts, reply
// gets the text to print. 0 for OK, 1 for ERROR. The caller holds the table lock.
int ZOR_MultPDN_RouteEntryAdd(const char* name, const char* addr, std::string* reply);
int ZOR_MultPDN_RouteEntryDel(const char* name, const char* addr, std::string* reply);
int ZOR_MultPDN_ParseDnsAdd(const char* name, const char* host, std::string* reply);
int ZOR_MultPDN_ParseDnsDel(const char* name, const char* host, std::string* reply);
// Makes sure the file exists with 404 bytes: 1 ready, 0 failed.
int ZOR_MultPDN_CfgRecover();
void ZOR_MultPDN_init(int port);

// The command forms on the table lock (one read-change-write at a time).
// argv as the parser gives it (quotes kept). 0 for OK, 1 for ERROR.
int mpad_set(const char* name, int argc, char* const* argv, std::string* reply);
int mpspg_set(const char* name, const char* gateway, std::string* reply);
// The read forms' listing; mpad selects the +MPAD header. 1 when the file
// cannot be read.
int mpdn_route_list(const char* name, bool mpad, std::string* reply);

// Host name resolution: the resolver's IPv4 addresses in its order. Tests
// give their own; nullptr restores gethostbyname's.
using MpdnResolver = std::function<std::vector<std::string>(const std::string& host)>;
void mpdn_set_resolver(MpdnResolver resolver);
