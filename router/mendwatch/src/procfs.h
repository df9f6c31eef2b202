// Readers of the kernel files the watchdog looks at. Every path goes through the
// device root; the parsers take the file's text so that tests can feed them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mendwatch {

constexpr int kProcNameLen = 16;

// Up to max_bytes of a file; nullopt when it cannot be opened.
std::optional<std::string> read_file(const std::string& path, size_t max_bytes = 65536);

struct proc_stat_fields {
    char name[kProcNameLen];  // at most 15 characters, NUL-terminated
    int32_t ppid;
    uint32_t cpu_ticks;  // utime + stime
    uint32_t rss_pages;
};

enum class StatParse {
    Filled,     // all fields read
    NoName,     // "(" or ")" missing: nothing filled, the read still counts as done
    Malformed,  // fields missing or not numbers: nothing filled, the read failed
};

// One /proc/<pid>/stat line. The name runs from the first "(" to the last ")",
// since a process may put ")" into its own name.
StatParse parse_proc_stat(const std::string& text, proc_stat_fields& out);

// Sum of user, nice, system and idle of the first line of /proc/stat.
std::optional<uint32_t> parse_cpu_total(const std::string& text);

// MemTotal in kB from /proc/meminfo; 0 when not found.
long parse_meminfo_total(const std::string& text);

struct zone_pages {
    long free = 0, min = 0, low = 0;
};
// The first zone's page counts from /proc/zoneinfo.
std::optional<zone_pages> parse_zoneinfo(const std::string& text);

// {process name, signal} pairs of /proc/signalinfo, up to the first incomplete pair.
std::vector<std::pair<std::string, int>> parse_signalinfo(const std::string& text);

// The first word of a /proc/<pid>/comm file.
std::string first_word(const std::string& text);

// Whitespace-separated words; each cut to max_len characters.
std::vector<std::string> split_words(const std::string& text, size_t max_len = 63);

// A decimal int at the start of a word (like "%d"); nullopt without digits.
std::optional<long> leading_number(const std::string& word);

}  // namespace mendwatch
