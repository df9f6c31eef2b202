// A short temporary device root for the store's tests, removed afterwards.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/log.h"

struct KvTestRoot {
    std::string dir;

    KvTestRoot() {
        char tmpl[] = "/tmp/kr-XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (d) dir = d;
        setenv("DEVICE_ROOT", dir.c_str(), 1);
    }
    ~KvTestRoot() {
        unsetenv("DEVICE_ROOT");
        std::error_code ec;
        common::log_flush();  // lines still queued go to this root before it goes
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    std::string path(const std::string& device) const { return dir + device; }

    void write(const std::string& device, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(path(device)).parent_path());
        std::ofstream(path(device), std::ios::binary) << content;
    }
    std::string read(const std::string& device) const {
        std::ifstream in(path(device), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists(const std::string& device) const { return std::filesystem::exists(path(device)); }
    mode_t mode(const std::string& device) const {
        struct stat st;
        return ::stat(path(device).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
};
