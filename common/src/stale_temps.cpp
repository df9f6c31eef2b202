#include "common/stale_temps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

namespace common {

bool is_temp_of(const std::string& entry, const std::string& name) {
    if (entry.size() != name.size() + 8 || entry[0] != '.' ||
        entry.compare(1, name.size(), name) != 0 || entry[name.size() + 1] != '.')
        return false;
    for (size_t i = name.size() + 2; i < entry.size(); ++i)
        if (!isalnum(static_cast<unsigned char>(entry[i]))) return false;
    return true;
}

bool lock_temp_file(int fd, const std::string& path) {
    int r;
    do {
        r = flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return false;
    struct stat mine, named;
    return fstat(fd, &mine) == 0 && stat(path.c_str(), &named) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

int remove_stale_temps(const std::string& dir,
                       const std::function<bool(const std::string& name)>& ours) {
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && ours(name)) names.push_back(name);
    }
    closedir(d);
    int removed = 0;
    for (const auto& name : names) {
        std::string path = dir + "/" + name;
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        // Only plain files; one a live writer holds stays.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            unlink(path.c_str()) == 0)
            ++removed;
        close(fd);
    }
    return removed;
}

}  // namespace common
