// The NV backup: the item list, the backup volume (a 512-byte header, then the
// item image) and the 16-bit checksum in its two variants. The modem's NV items
// reach it over the diagnostic channel (zor_nv_diag.h).
//
// Heap blocks handed out here (images, items) come from malloc(): the caller
// frees them with free(), or holds them in an NvOwned.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#define ZOR_NV_PATH "/dev/ubi0_zornv"
#define ZOR_NVM_ID_LIST_PATH "/etc/cmdhub/nvm_id.ini"

constexpr uint32_t NV_VOLUME_MAGIC = 0x4E56;
constexpr uint32_t NV_IMAGE_STAMP = 0x4E57;
constexpr uint32_t NV_VOLUME_VERSION = 101;
constexpr uint16_t INVALID_NV_ID = 0xFFFF;
constexpr int NVM_ID_LIST_MAX = 200;
constexpr size_t NV_VOLUME_HEADER_SIZE = 512;
// The buffer an image is assembled in; a larger image fails the backup.
constexpr size_t NV_IMAGE_BUF_SIZE = 800 * 1024;
constexpr size_t NVM_ID_NAME_MAX = 64;

struct NvFree {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using NvOwned = std::unique_ptr<T, NvFree>;

// One line of the item list; the name is kept but never used.
struct NvmIdEntry {
    char name[NVM_ID_NAME_MAX];
    uint32_t id;  // the low 16 bits are the NV id
};
struct NvmIdList {
    NvmIdEntry entry[NVM_ID_LIST_MAX];
    int count;
};
extern NvmIdList nvm_id_list;

// An NV item as the image and the diagnostic channel carry it (little-endian
// on the wire; the host order here).
struct NvItem {
    uint16_t id;
    uint16_t length;
    uint8_t data[];
};
static_assert(sizeof(NvItem) == 4, "item header is 4 bytes");

// A new heap item with a copy of the data (NULL when memory runs out).
NvItem* nv_item_new(uint16_t id, uint16_t length, const uint8_t* data);

// Slots filled by one backup or restore flow; each NULL or a heap item.
extern NvItem* backup_nvitem_data[NVM_ID_LIST_MAX];
// Frees every slot below the list's entry count and clears it.
void backup_nvitem_data_free();

// 1 while the stored volume's checksum is the 64-bit variant. The start-up
// check thread sets it while the commands read it.
extern std::atomic<uint8_t> checksum_64;

// The volume header, little-endian on the flash.
struct NvVolumeHeader {
    uint32_t magic;
    uint32_t length;    // image bytes after the header
    uint32_t checksum;  // low 16 bits; the high half 0
    uint32_t version;
    uint8_t zero[484];
    uint32_t backup_flag;  // reserved, written 0: the boot environment keeps these
    uint32_t auto_count;
    uint32_t manual_count;
};
static_assert(sizeof(NvVolumeHeader) == NV_VOLUME_HEADER_SIZE, "volume header is 512 bytes");
static_assert(offsetof(NvVolumeHeader, length) == 4, "length at 4");
static_assert(offsetof(NvVolumeHeader, checksum) == 8, "checksum at 8");
static_assert(offsetof(NvVolumeHeader, version) == 12, "version at 12");
static_assert(offsetof(NvVolumeHeader, zero) == 16, "zero fill at 16");
static_assert(offsetof(NvVolumeHeader, backup_flag) == 500, "reserved words at 500");

// Offsets inside an image: the stamp word, then the items, each on a 4-byte bound.
constexpr uint32_t NV_IMAGE_ITEMS_OFFSET = 4;
constexpr uint32_t NV_ITEM_HEADER_SIZE = 4;

bool nvm_id_list_load(const char* path);

uint16_t nv_checksum_32(const uint8_t* data, size_t length);
uint16_t nv_checksum_64(const uint8_t* data, size_t length);
// True when the stored checksum matches either variant; sets checksum_64.
bool NVEcc(const uint8_t* data, size_t length, uint16_t checksum);

// Finds the item only when its data lies wholly inside the image.
bool find_nvitem(uint16_t id, const uint8_t* image, uint32_t image_length, uint16_t* size,
                 uint32_t* offset);

// The volume's image (heap), or NULL when the volume is damaged or unreadable.
// Paths are the device's: ZOR_NV_PATH keeps the boot flag in line.
uint8_t* get_NVPartition_info(const char* path, uint32_t* length);
bool check_NVPartition(const char* path);
// Reads the volume back through fd and checks it against the image.
bool read_check(int fd, const uint8_t* image, uint32_t length);
bool write_backuprfnv_to_flash(uint32_t length, const uint8_t* image);
// Assembles the image from backup_nvitem_data (freeing the items); NULL when
// memory runs out or the items do not fit the buffer.
uint8_t* prapare_backuprfnv(uint32_t* length);
bool parse_nv_data(uint32_t length, const uint8_t* image);
bool read_backuprfnv_from_flash();

// Test hooks: how many passes the volume write makes before giving up (5 by
// default), and a hook that runs after each pass's write (to damage it).
void nv_backup_set_write_passes(int passes);
void nv_backup_set_after_write_hook(void (*hook)(int fd));
