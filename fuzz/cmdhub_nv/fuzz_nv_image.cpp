// An image as read from the backup volume: the item walk and the parse into
// the item table. The first byte chooses how many of the ids that follow it
// make the item list.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_root.h"
#include "zor_nv_backup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kr_fuzz_use_own_root();
    if (size < 1) return 0;
    size_t ids = data[0] % 8;
    if (size < 1 + 2 * ids) return 0;
    std::memset(&nvm_id_list, 0, sizeof(nvm_id_list));
    for (size_t i = 0; i < ids; ++i)
        nvm_id_list.entry[i].id = static_cast<uint32_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
    nvm_id_list.count = static_cast<int>(ids);
    const uint8_t* image = data + 1 + 2 * ids;
    uint32_t len = static_cast<uint32_t>(size - 1 - 2 * ids);
    for (size_t i = 0; i < ids; ++i) {
        uint16_t found = 0;
        uint32_t offset = 0;
        if (find_nvitem(static_cast<uint16_t>(nvm_id_list.entry[i].id), image, len, &found,
                        &offset) &&
            static_cast<uint64_t>(offset) + found > len)
            std::abort();
    }
    parse_nv_data(len, image);
    for (size_t i = 0; i < ids; ++i) {
        const NvItem* item = backup_nvitem_data[i];
        if (item && (item->length == 0 || item->length > len)) std::abort();
    }
    backup_nvitem_data_free();
    return 0;
}
