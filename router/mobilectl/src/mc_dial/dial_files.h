// Small state and kernel files of the dial and backup code, all device paths.
#pragma once

#include <string>

// The first line of a file without its line end; false when it cannot be read.
bool dial_read_line(const std::string& device_file, std::string& line);
// The first number of a file; `missing` when the file is missing or holds none.
long dial_read_number(const std::string& device_file, long missing);
// Replaces the file's content with `text` (no shell); false when it cannot be written.
bool dial_write_file(const std::string& device_file, const std::string& text);
// Writes into an existing kernel file (never creates one); false when that fails.
bool dial_write_kernel_file(const std::string& device_file, const std::string& text);
