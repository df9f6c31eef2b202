#include "miniap_service.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cmdbase/at_request.h"
#include "common/device_path.h"
#include "common/log.h"

namespace {
// A library may fill in more than the 32 entries it is allowed: it gets room
// for this many, and whatever lies past the 32nd is refused.
constexpr int kScratchEntries = 256;

const char* find_nocase(const std::string& hay, const std::string& needle) {
    if (needle.empty()) return hay.c_str();
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
        if (strncasecmp(hay.c_str() + i, needle.c_str(), needle.size()) == 0)
            return hay.c_str() + i;
    return nullptr;
}
}  // namespace

MiniAPService::MiniAPService(const char* dir) {
    std::memset(table_, 0, sizeof table_);
    ATModuleMgr(dir);
}

MiniAPService::~MiniAPService() = default;

void MiniAPService::ATModuleMgr(const char* dir) {
    LOG_D("enter the function 'MiniAPService::ATModuleMgr'");
    count_ = 0;
    matched_ = -1;
    for (auto& n : names_) n.clear();
    std::snprintf(dir_, sizeof dir_, "%s", dir);
}

void MiniAPService::AT_modules_load() {
    LOG_D("enter the function 'MiniAPService::AT_modules_load'");
    std::string dir = device_path(dir_);
    DIR* d = opendir(dir.c_str());
    if (!d) {
        LOG_E("Open %s error...%s", dir.c_str(), strerror(errno));
        return;
    }
    while (struct dirent* e = readdir(d)) {
        if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string listed = dir + "/" + e->d_name;
        LOG_D("find lib path: %s", listed.c_str());
        // Links are followed as the device sees them: a plug-in never comes
        // from outside the device root.
        std::string path = device_realpath(listed);
        if (path.empty()) {
            LOG_E("%s leaves the device root or is missing, not loaded", listed.c_str());
            continue;
        }
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (access(path.c_str(), R_OK) != 0) {
            LOG_E("%s is not allow to read!\n", path.c_str());
            continue;
        }
        LoadOne(path);
    }
    closedir(d);
}

void MiniAPService::LoadOne(const std::string& path) {
    void* lib = dlopen(path.c_str(), RTLD_LAZY);
    if (!lib) {
        LOG_E("%s dlopen fail! %s \n", path.c_str(), dlerror());
        return;
    }
    auto reg = reinterpret_cast<MiniAPRegisterFn>(dlsym(lib, MINIAP_REGISTER_SYMBOL));
    if (!reg) {
        const char* err = dlerror();
        dlclose(lib);
        LOG_E("%s dlsym fail! %s\n", path.c_str(), err ? err : "");
        return;
    }
    std::vector<MiniAPEntry> scratch(kScratchEntries);
    std::memset(scratch.data(), 0, scratch.size() * sizeof(MiniAPEntry));
    int count = 0;
    reg(scratch.data(), &count);
    if (count > MINIAP_MAX_ENTRIES) {
        LOG_W("%s registers %d entries; only the first %d are taken", path.c_str(), count,
              MINIAP_MAX_ENTRIES);
        count = MINIAP_MAX_ENTRIES;
    }
    count = std::max(count, 0);
    std::memcpy(table_, scratch.data(), sizeof table_);
    count_ = count;
    for (int i = 0; i < MINIAP_MAX_ENTRIES; ++i)
        names_[i] = i < count
                        ? std::string(table_[i].name, strnlen(table_[i].name, MINIAP_NAME_LEN))
                        : std::string();
    // The library stays loaded for the life of the process.
}

int MiniAPService::ATListCheck(const std::string& line) {
    LOG_D("enter the function 'MiniAPService::ATListCheck'");
    for (int i = 0; i < count_; ++i) {
        if (find_nocase(line, names_[i])) {
            matched_ = i;
            return 6;
        }
    }
    return 0;
}

void MiniAPService::HandleminiAPATRquest(ATRequest* req, ATResponse* rsp) {
    LOG_D("enter the function 'MiniAPService::HandleminiAPATRquest'");
    if (matched_ < 0 || matched_ >= count_ || !table_[matched_].handler) {
        rsp->BuildCommonResponse(RSP_TYPE_ERROR, 0);
        rsp->SetResultType(RSP_TYPE_ERROR);
        return;
    }
    int index = matched_;
    table_[matched_].handler(req, rsp, &index);
}
