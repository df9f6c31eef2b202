// Traffic counters from the kernel's /proc/net/dev: +KZFLOW (all but the local
// interfaces) and +KZSTATIS (the rates of the active data interface).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct zor_netdev_counters {
    char name[128];
    uint64_t rx_bytes;
    uint64_t tx_bytes;
};

constexpr int ZOR_NETDEV_MAX = 20;

// Interfaces +KZFLOW leaves out, by exact name.
extern const char* const adapter_name_filter[5];
bool adapter_name_filtered(const char* name);

// Records of the interface lines of a /proc/net/dev text (its two header lines
// skipped), at most max; a line that is not a name and 16 counters is skipped.
int zor_netdev_counters_parse(const std::string& text, zor_netdev_counters* table, int max);
// The same from the file: the number read, -1 when it cannot be opened.
int zor_netdev_counters_read(zor_netdev_counters table[ZOR_NETDEV_MAX]);
// The counters of one interface (a later line overwrites an earlier): the number
// of its lines, -1 when the file cannot be opened (outputs untouched).
int GetNetRate(const char* name, uint64_t* rx, uint64_t* tx);

// The +KZFLOW read line from the file (zero sums when it is missing).
std::string kzflow_read_text(const char* name);
// A rate from two readings; below 0.5 bytes per second it is 0.
uint64_t kzstatis_rate(uint64_t first, uint64_t second, double seconds);
// The +KZSTATIS read line: two readings a second apart on the data code's clock.
std::string kzstatis_read_text(const char* name);
