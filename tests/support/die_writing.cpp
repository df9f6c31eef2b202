// Preloaded into a program under test (LD_PRELOAD) with KR_DIE_WRITING=<name>:
// the first write into a regular file whose name starts with <name> puts half
// of its bytes there and then kills the process, as kill -9 or a power cut in
// the middle of that write would.
// pwrite and pwrite64 both stand here, each under its own name; so do the
// stdio writers, whose own writes to the file do not come through write.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_target(int fd) {
    const char* want = std::getenv("KR_DIE_WRITING");
    if (!want || !*want) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    return std::strncmp(base, want, std::strlen(want)) == 0;
}

[[noreturn]] void die() {
    kill(getpid(), SIGKILL);
    for (;;) pause();
}

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (!is_target(fd)) return real(fd, buf, count);
    real(fd, buf, count / 2);
    die();
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (!is_target(fd)) return real(fd, buf, count, offset);
    real(fd, buf, count / 2, offset);
    die();
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    if (!is_target(fd)) return real(fd, buf, count, offset);
    real(fd, buf, count / 2, offset);
    die();
}

extern "C" size_t fwrite(const void* buf, size_t size, size_t n, FILE* f) {
    static auto real = next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    if (!is_target(fileno(f))) return real(buf, size, n, f);
    real(buf, 1, size * n / 2, f);
    fflush(f);
    die();
}

extern "C" int fputs(const char* text, FILE* f) {
    static auto real = next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    static auto real_fputs = next<int (*)(const char*, FILE*)>("fputs");
    if (!is_target(fileno(f))) return real_fputs(text, f);
    real(text, 1, std::strlen(text) / 2, f);
    fflush(f);
    die();
}
