// The AT plug-in host: command handlers in shared libraries of /usr/lib/atlib.
#pragma once

#include <string>

#include "miniap_plugin.h"

class ATRequest;
class ATResponse;

class MiniAPService {
public:
    explicit MiniAPService(const char* dir = "/usr/lib/atlib");
    virtual ~MiniAPService();

    void ATModuleMgr(const char* dir);
    // Loads the libraries of the directory (under the device root).
    void AT_modules_load();
    // 6 when the line contains a registered name (any case), else 0.
    int ATListCheck(const std::string& line);
    // Calls the handler that the last successful check matched.
    void HandleminiAPATRquest(ATRequest* req, ATResponse* rsp);

    int EntryCount() const { return count_; }
    const std::string& EntryName(int i) const { return names_[i]; }

private:
    void LoadOne(const std::string& path);

    MiniAPEntry table_[MINIAP_MAX_ENTRIES];
    char dir_[1024];
    std::string names_[MINIAP_MAX_ENTRIES];
    int count_ = 0;
    int matched_ = -1;
};
