// A file replaced whole: the new content goes into "<file>.tmp" beside it, is
// synced and renamed over the file, so that a stop at any moment leaves the
// old file or the new one, never a cut one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace common {

enum class ReplaceResult { Done, OpenFailed, WriteFailed };

// path is a host path (device_path() applied). The file keeps its mode; a new
// one gets new_mode. The temporary is held under the writer's lock
// (stale_temps.h) until the rename, so writers of one file in several
// processes take turns, and a cleaner removes only what a killed one left.
// On a failure the file is as it was and the temporary is gone.
ReplaceResult replace_file(const std::string& path, const void* data, size_t len, mode_t new_mode);

// For a file in a folder that others may write (/tmp): the content goes into a
// new temporary of the writer's own (".<name>.XXXXXX" beside it, made by
// mkostemp, so never a link or a file planted there), held under the writer's
// lock until it is renamed over the name, so nothing planted under the name is
// written through. The first write of each file in a process removes what a
// killed writer left of it (their number in *stale_removed, when given). path is
// a host path; the file gets `mode`. False, with errno, when it was not written.
bool replace_file_by_own_temp(const std::string& path, const std::string& text, mode_t mode,
                              int* stale_removed = nullptr);

}  // namespace common
