#include "common/file_replace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "common/stale_temps.h"
#include "common/unique_fd.h"

namespace common {

namespace {

void sync_dir_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// A write killed between its temporary and the rename leaves the temporary: the
// first write of each file in this process removes those of that file which no
// live writer holds.
int remove_stale_temps_once(const std::string& dir, const std::string& name) {
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    {
        std::lock_guard<std::mutex> lk(mutex);
        if (!cleaned.insert(dir + "/" + name).second) return 0;
    }
    return remove_stale_temps(
        dir, [&name](const std::string& entry) { return is_temp_of(entry, name); });
}

}  // namespace

bool replace_file_by_own_temp(const std::string& path, const std::string& text, mode_t mode,
                              int* stale_removed) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int removed = remove_stale_temps_once(dir, name);
    if (stale_removed) *stale_removed = removed;
    // The temporary is held under the writer's lock until the rename, so that a
    // cleaner takes only what a killed writer left.
    std::string tmp;
    UniqueFd fd;
    for (int tries = 0; !fd && tries < 3; ++tries) {
        tmp = dir + "/." + name + ".XXXXXX";
        fd.reset(mkostemp(&tmp[0], O_CLOEXEC));
        if (!fd) return false;
        if (!lock_temp_file(fd.get(), tmp)) fd.reset();  // a cleaner took it meanwhile
    }
    if (!fd) return false;
    bool ok = ::fchmod(fd.get(), mode) == 0 && write_all(fd.get(), text) &&
              ::rename(tmp.c_str(), path.c_str()) == 0;  // before the close ends the lock
    if (!ok) {
        const int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
    }
    return ok;
}

ReplaceResult replace_file(const std::string& path, const void* data, size_t len, mode_t new_mode) {
    const std::string tmp = path + ".tmp";
    mode_t mode = new_mode;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    // Emptied only once locked: another writer's temporary is not cut under it.
    UniqueFd fd;
    for (int tries = 0; !fd && tries < 3; ++tries) {
        fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        if (!fd) return ReplaceResult::OpenFailed;
        if (!lock_temp_file(fd.get(), tmp)) fd.reset();  // renamed or removed meanwhile
    }
    if (!fd) return ReplaceResult::OpenFailed;
    bool ok = ::ftruncate(fd.get(), 0) == 0 && write_all(fd.get(), data, len) &&
              ::fchmod(fd.get(), mode) == 0 && ::fsync(fd.get()) == 0;
    // renamed while still locked: the next writer finds its temporary gone
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        const int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
    }
    fd.reset();  // the lock goes with it
    if (!ok) return ReplaceResult::WriteFailed;
    sync_dir_of(path);
    return ReplaceResult::Done;
}

}  // namespace common
