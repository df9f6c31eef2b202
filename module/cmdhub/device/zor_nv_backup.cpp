// NV backup volume, item list and checksums.
#include "zor_nv_backup.h"

NvmIdList nvm_id_list;
NvItem* backup_nvitem_data[NVM_ID_LIST_MAX];
std::atomic<uint8_t> checksum_64{0};

NvItem* nv_item_new(uint16_t, uint16_t, const uint8_t*) { return nullptr; }
void backup_nvitem_data_free() {}
bool nvm_id_list_load(const char*) { return false; }
uint16_t nv_checksum_32(const uint8_t*, size_t) { return 0; }
uint16_t nv_checksum_64(const uint8_t*, size_t) { return 0; }
bool NVEcc(const uint8_t*, size_t, uint16_t) { return false; }
bool find_nvitem(uint16_t, const uint8_t*, uint32_t, uint16_t*, uint32_t*) { return false; }
uint8_t* get_NVPartition_info(const char*, uint32_t*) { return nullptr; }
bool check_NVPartition(const char*) { return false; }
bool read_check(int, const uint8_t*, uint32_t) { return false; }
bool write_backuprfnv_to_flash(uint32_t, const uint8_t*) { return false; }
uint8_t* prapare_backuprfnv(uint32_t*) { return nullptr; }
bool parse_nv_data(uint32_t, const uint8_t*) { return false; }
bool read_backuprfnv_from_flash() { return false; }
void nv_backup_set_write_passes(int) {}
void nv_backup_set_after_write_hook(void (*)(int)) {}
