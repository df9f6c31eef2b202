// scripts/run as a test starts it: its standard input a pipe that the test
// writes and closes, its output kept, and the commands a user would type.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_output.h"

namespace kr_test {

inline std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

inline std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// scripts/run with its standard input a pipe that the test writes and closes.
// With own_group it leads a process group of its own (its id is the run's
// pid), as a shell's job does.
class ScriptRun {
public:
    explicit ScriptRun(std::vector<std::string> args, bool own_group = false) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (own_group) setpgid(0, 0);
            dup2(in[0], 0);
            dup2(out[1], 1);
            setenv("KR_BUILD_DIR", KR_BUILD_DIR, 1);
            unsetenv("DEVICE_ROOT");
            std::vector<char*> argv{const_cast<char*>(KR_SOURCE_DIR "/scripts/run")};
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (own_group && pid_ > 0) setpgid(pid_, pid_);  // whichever of the two comes first
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~ScriptRun() {
        close_input();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    void write_input(const std::string& text) {
        ASSERT_EQ(write(in_, text.data(), text.size()), ssize_t(text.size()));
    }
    void close_input() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }
    // Ctrl-C: everything it printed, once it has ended; its exit status in
    // `status`.
    std::string interrupt(int& status) {
        if (pid_ > 0) kill(pid_, SIGINT);
        return finish(status);
    }
    pid_t pid() const { return pid_; }
    // Ends within the time given (only a bound for a hang); not reaped yet.
    bool ends_within(int seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !running();
    }
    // Not ended yet (it is not reaped here: finish() still gets its status).
    bool running() {
        siginfo_t info{};
        return pid_ > 0 && waitid(P_PID, pid_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
    // Everything it printed, once it has ended; its exit status in `status`.
    std::string finish(int& status) {
        close_input();
        std::string out = read_all(out_);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return out;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

inline bool wait_for_file(const std::string& path, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    struct stat st;
    while (std::chrono::steady_clock::now() < deadline) {
        if (stat(path.c_str(), &st) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The lines the README shows under "$ <command>", up to the end of its block.
inline std::vector<std::string> readme_example(const std::string& command) {
    std::istringstream in(file_text(KR_SOURCE_DIR "/README.md"));
    std::vector<std::string> shown;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside) {
            inside = line == "$ " + command;
        } else if (line.compare(0, 3, "```") == 0 || line.compare(0, 2, "$ ") == 0) {
            break;
        } else {
            shown.push_back(line);
        }
    }
    return shown;
}

// A tool's output, as a user at the shell would read it.
inline std::string run_tool(const std::string& cmd) {
    return command_output(cmd);
}

}  // namespace kr_test
