// The item list file (/etc/cmdhub/nvm_id.ini) as it stands.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_root.h"
#include "zor_nv_backup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dir = kr_fuzz::device_root() + "/etc/cmdhub";
    static const bool made = [&] {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        return !ec;
    }();
    if (!made) std::abort();
    {
        std::ofstream out(dir + "/nvm_id.ini", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    bool ok = nvm_id_list_load(ZOR_NVM_ID_LIST_PATH);
    if (nvm_id_list.count < 0 || nvm_id_list.count > NVM_ID_LIST_MAX) std::abort();
    if (!ok && nvm_id_list.count != NVM_ID_LIST_MAX) std::abort();
    for (int i = 0; i < nvm_id_list.count; ++i)
        if (strnlen(nvm_id_list.entry[i].name, NVM_ID_NAME_MAX) == NVM_ID_NAME_MAX) std::abort();
    return 0;
}
