#include "common/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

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
