// Temporary files of a save by temporary file and rename. The writer holds an
// exclusive flock on its temporary until the rename, so one that a killed
// writer left behind is the only kind another writer can lock, and remove.
#pragma once

#include <functional>
#include <string>

namespace common {

// Takes the writer's lock on the temporary just opened at `path`; false when it
// cannot, or when a cleaner removed the file meanwhile (open a new one then).
bool lock_temp_file(int fd, const std::string& path);

// Whether `entry` is ".<name>.XXXXXX", a temporary mkostemp made for a write of
// `name`.
bool is_temp_of(const std::string& entry, const std::string& name);

// Removes the files of `dir` (a host path) whose names `ours` accepts and that
// no live writer holds; the number removed.
int remove_stale_temps(const std::string& dir,
                       const std::function<bool(const std::string& name)>& ours);

}  // namespace common
