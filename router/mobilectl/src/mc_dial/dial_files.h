// Small state and kernel files of the dial and backup code, all device paths.
//
// Most of them live in the world-writable /tmp: a reader never follows a
// symbolic link there and never waits on a FIFO (it takes only a plain file),
// and a writer replaces a file by a temporary of its own and a rename, so that
// nothing planted under the name is written through.
#pragma once

#include <cstddef>
#include <string>

// A plain file opened for reading (O_NOFOLLOW, O_NONBLOCK, then checked to be a
// regular file); -1 otherwise. The caller closes it.
int dial_open_state_file(const std::string& device_file);
// At most `max` bytes of a plain file; false when it cannot be read.
bool dial_read_text(const std::string& device_file, size_t max, std::string& text);
// The first line of a file without its line end; false when it cannot be read.
bool dial_read_line(const std::string& device_file, std::string& line);
// The first number of a file; `missing` when the file is missing or holds none.
long dial_read_number(const std::string& device_file, long missing);
// Replaces the file's content with `text` (no shell): a new file ".<name>.XXXXXX"
// in the same folder, held under the writer's lock (common/stale_temps.h) and
// renamed over the name. The first write of a file in a run removes what a
// killed writer left of it. False when it cannot be written.
bool dial_write_file(const std::string& device_file, const std::string& text);
// Appends to a plain file of its own (made when missing); never through a link,
// never into a file with other names. False when that fails.
bool dial_append_file(const std::string& device_file, const void* data, size_t n);
// Writes into an existing kernel file (never creates one); false when that fails.
bool dial_write_kernel_file(const std::string& device_file, const std::string& text);
