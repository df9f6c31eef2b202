// Folders of a test's device root made full: a 64 KiB tmpfs over each, with
// what the folder held copied in, then filled to the last byte. The mounts are
// made in a mount namespace of the test program's own (private propagation),
// so the build host never sees them, and they go with the program at the
// latest. Needs root.
//
//   // at namespace scope, so that it runs before any thread exists:
//   const std::string g_mounts = kr_test::enter_private_mounts();
//   ...
//   if (!g_mounts.empty()) GTEST_SKIP() << g_mounts;
//   kr_test::FullFolders full;       // before the hub: it outlives its root's use
//   HubRun hub(o);                   // o.before_start: full.mount_over(root + "/data/property")
//   kr_test::UnmountFirst off{full}; // taken off before the hub removes its root
//   full.fill();
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kr_test {

inline bool& in_private_mounts() {
    static bool entered = false;
    return entered;
}

// Moves this process into a mount namespace of its own, with every mount
// private. Call it while the process has one thread (a namespace-scope
// initialiser); the programs it starts later share the namespace. "" on
// success, else why not (for GTEST_SKIP).
inline std::string enter_private_mounts() {
    if (geteuid() != 0) return "needs root";
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("cannot make a mount namespace: ") + strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + strerror(errno);
    in_private_mounts() = true;
    return "";
}

class FullFolders {
public:
    FullFolders() = default;
    FullFolders(const FullFolders&) = delete;
    FullFolders& operator=(const FullFolders&) = delete;
    ~FullFolders() { unmount_all(); }

    // A tmpfs over `dir` (made when missing) with its files copied in; false
    // outside the private namespace or when the mount fails.
    bool mount_over(const std::string& dir) {
        if (!in_private_mounts()) return false;
        std::filesystem::create_directories(dir);
        const std::string keep = dir + ".before";
        std::filesystem::rename(dir, keep);
        std::filesystem::create_directories(dir);
        if (mount("kr-full", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
            std::filesystem::remove(dir);
            std::filesystem::rename(keep, dir);
            return false;
        }
        dirs_.push_back(dir);
        std::filesystem::copy(keep, dir, std::filesystem::copy_options::recursive);
        return true;
    }
    // Fills every folder to the last byte.
    void fill() {
        for (const auto& d : dirs_) {
            std::ofstream out(d + "/filler", std::ios::binary);
            const std::string block(4096, 'f');
            while (out.write(block.data(), block.size()) && out.flush()) {
            }
        }
    }
    // Room again in the folder (or all of them).
    void make_room(const std::string& dir = "") {
        for (const auto& d : dirs_)
            if (dir.empty() || d == dir) std::filesystem::remove(d + "/filler");
    }
    void unmount_all() {
        for (const auto& d : dirs_) umount2(d.c_str(), MNT_DETACH);
        dirs_.clear();
    }

private:
    std::vector<std::string> dirs_;
};

// Takes the folders off when it goes: declared after the hub, it goes first.
struct UnmountFirst {
    FullFolders& folders;
    ~UnmountFirst() { folders.unmount_all(); }
};

}  // namespace kr_test
