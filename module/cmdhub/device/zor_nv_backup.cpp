// NV backup volume, item list and checksums.
#include "zor_nv_backup.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/device_path.h"
#include "common/log.h"
#include "common/unique_fd.h"
#include "zor_nv_flag.h"

NvmIdList nvm_id_list;
NvItem* backup_nvitem_data[NVM_ID_LIST_MAX];
std::atomic<uint8_t> checksum_64{0};

namespace {

// The UBI volume-update request: _IOW('O', 0, int64_t), the byte count that follows.
constexpr unsigned long kUbiIocVolUp = 0x40084F00;
static_assert(kUbiIocVolUp == _IOW('O', 0, int64_t), "UBI volume update request");

constexpr int kDefaultWritePasses = 5;
int g_write_passes = kDefaultWritePasses;
void (*g_after_write_hook)(int fd) = nullptr;

uint16_t get_le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t get_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

template <class Sum>
uint16_t fold_checksum(const uint8_t* data, size_t length) {
    Sum sum = 0;
    size_t i = 0;
    for (; i + 1 < length; i += 2) sum += get_le16(data + i);
    if (i < length) sum += data[i];
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum = sum + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

uint16_t checksum_in_use(const uint8_t* data, size_t length) {
    return checksum_64.load() ? nv_checksum_64(data, length) : nv_checksum_32(data, length);
}

bool is_backup_volume(const char* path) {
    return std::strcmp(path, ZOR_NV_PATH) == 0;
}

// Reads exactly count bytes (a regular file or a volume may hand them out in parts).
bool read_full(int fd, uint8_t* buf, size_t count) {
    size_t got = 0;
    while (got < count) {
        ssize_t n = ::read(fd, buf + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool write_full(int fd, const uint8_t* buf, size_t count) {
    size_t put = 0;
    while (put < count) {
        ssize_t n = ::write(fd, buf + put, count - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        put += static_cast<size_t>(n);
    }
    return true;
}

enum class VolumeRead { Ok, IoError, ZeroLength, TooLong, EccError };

// The shared reading of a volume: header, image, checksum. The failures of
// open, read and allocation are logged here; the others by the caller.
VolumeRead read_volume(const char* path, NvOwned<uint8_t>* image, uint32_t* length) {
    *length = 0;
    NvOwned<uint8_t> head(static_cast<uint8_t*>(std::malloc(NV_VOLUME_HEADER_SIZE)));
    if (!head) {
        LOG_D("[NVM] malloc head buf failed, errno: %s!\n", std::strerror(errno));
        return VolumeRead::IoError;
    }
    common::UniqueFd fd(::open(device_path(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        LOG_D("[NVM] open ori_path [%s] failed, errno: %s!\n", path, std::strerror(errno));
        return VolumeRead::IoError;
    }
    if (!read_full(fd.get(), head.get(), NV_VOLUME_HEADER_SIZE)) {
        LOG_D("[NVM] read ori header failed!, errno%s\n", std::strerror(errno));
        return VolumeRead::IoError;
    }
    uint32_t len = get_le32(head.get() + offsetof(NvVolumeHeader, length));
    uint16_t stored = get_le16(head.get() + offsetof(NvVolumeHeader, checksum));
    if (len == 0) return VolumeRead::ZeroLength;
    // no backup image is larger than the buffer it was assembled in
    if (len > NV_IMAGE_BUF_SIZE) return VolumeRead::TooLong;
    NvOwned<uint8_t> buf(static_cast<uint8_t*>(std::malloc(len)));
    if (!buf) {
        LOG_D("[NVM] malloc ori_buf failed,size = %d, errno: %s!\n", static_cast<int>(len),
              std::strerror(errno));
        return VolumeRead::IoError;
    }
    if (!read_full(fd.get(), buf.get(), len)) {
        LOG_D("[NVM] read ori_buf error, %s\n", std::strerror(errno));
        return VolumeRead::IoError;
    }
    if (!NVEcc(buf.get(), len, stored)) {
        LOG_D("[NVM] ori_buf ecc error!\n");
        return VolumeRead::EccError;
    }
    *image = std::move(buf);
    *length = len;
    return VolumeRead::Ok;
}

void log_too_long(const char* func, const char* path) {
    LOG_D("[NVM] %s: %s length exceeds %u bytes\n", func, path,
          static_cast<unsigned>(NV_IMAGE_BUF_SIZE));
}

void free_slots_from(int first) {
    for (int i = first; i < NVM_ID_LIST_MAX; ++i) {
        std::free(backup_nvitem_data[i]);
        backup_nvitem_data[i] = nullptr;
    }
}

// The first word of a line (cut at the name limit) and the hexadecimal number
// after it, as "%s %X" takes them. False when the line has no word at all.
bool parse_id_line(const char* line, NvmIdEntry* entry) {
    const char* p = line;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) return false;
    size_t n = 0;
    while (p[n] && !std::isspace(static_cast<unsigned char>(p[n]))) ++n;
    size_t keep = n < NVM_ID_NAME_MAX - 1 ? n : NVM_ID_NAME_MAX - 1;
    std::memcpy(entry->name, p, keep);
    entry->name[keep] = '\0';
    p += n;
    char* end = nullptr;
    unsigned long id = std::strtoul(p, &end, 16);
    // a name without an id counts as id 0
    entry->id = end == p ? 0 : static_cast<uint32_t>(id);
    return true;
}

int entry_count() {
    int count = nvm_id_list.count;
    if (count > NVM_ID_LIST_MAX) count = NVM_ID_LIST_MAX;
    return count < 0 ? 0 : count;
}

}  // namespace

NvItem* nv_item_new(uint16_t id, uint16_t length, const uint8_t* data) {
    auto* item = static_cast<NvItem*>(std::malloc(sizeof(NvItem) + length));
    if (!item) return nullptr;
    item->id = id;
    item->length = length;
    if (length) std::memcpy(item->data, data, length);
    return item;
}

void backup_nvitem_data_free() {
    // every slot: a flow that stopped early may have left items past the count
    free_slots_from(0);
}

bool nvm_id_list_load(const char* path) {
    FILE* f = std::fopen(device_path(path).c_str(), "re");
    if (!f) {
        LOG_D("[NVM] NVCFG: open cfg file [%s] error, %s\n", path, std::strerror(errno));
        return false;
    }
    std::memset(&nvm_id_list, 0, sizeof(nvm_id_list));
    char line[512];
    bool ok = true;
    while (std::fgets(line, sizeof(line), f)) {
        if (line[0] == '#' || line[0] == '\0' || line[0] == '\n' || line[0] == '\r') continue;
        NvmIdEntry entry{};
        if (!parse_id_line(line, &entry)) continue;
        if (nvm_id_list.count >= NVM_ID_LIST_MAX) {
            LOG_D("[NVM] NVCFG: Max support %d item, this config has too many item!!!\n",
                  NVM_ID_LIST_MAX);
            ok = false;
            break;
        }
        nvm_id_list.entry[nvm_id_list.count++] = entry;
    }
    std::fclose(f);
    return ok;
}

uint16_t nv_checksum_32(const uint8_t* data, size_t length) {
    return fold_checksum<uint32_t>(data, length);
}

uint16_t nv_checksum_64(const uint8_t* data, size_t length) {
    return fold_checksum<uint64_t>(data, length);
}

bool NVEcc(const uint8_t* data, size_t length, uint16_t checksum) {
    uint16_t crc = nv_checksum_64(data, length);
    LOG_D("[NVM] NVEcc: crc = 0x%x,checksum=0x%x!\n", crc, checksum);
    if (crc == checksum) {
        checksum_64.store(1);
        LOG_D("[NVM] NVEcc64: checksum_64=%d\n", checksum_64.load());
        return true;
    }
    crc = nv_checksum_32(data, length);
    LOG_D("[NVM] NVEcc: crc = 0x%x,checksum=0x%x!\n", crc, checksum);
    if (crc == checksum) {
        checksum_64.store(0);
        LOG_D("[NVM] NVEcc: checksum_32=%d\n", checksum_64.load());
        return true;
    }
    return false;
}

bool find_nvitem(uint16_t id, const uint8_t* image, uint32_t image_length, uint16_t* size,
                 uint32_t* offset) {
    if (!image || image_length == 0) {
        LOG_D("[NVM] %s: Parameter error\n", __func__);
        return false;
    }
    if (id == INVALID_NV_ID) {
        LOG_D("[NVM] %s: ID 0x%X INVALID_NV_ID\n", __func__, id);
        return false;
    }
    uint64_t pos = NV_IMAGE_ITEMS_OFFSET;
    for (;;) {
        if (pos + NV_ITEM_HEADER_SIZE > image_length) {
            LOG_D("[NVM] [%s] Surpass the boundary of the part\n", __func__);
            break;
        }
        uint16_t item_id = get_le16(image + pos);
        uint16_t item_len = get_le16(image + pos + 2);
        if (item_id == INVALID_NV_ID) {
            LOG_D("[NVM] [%s] find the INVALID_NV_ID: 0x%X\n", __func__, item_id);
            break;
        }
        uint64_t data_at = pos + NV_ITEM_HEADER_SIZE;
        if (item_id == id) {
            // an item whose data runs past the image is damage, not an item
            if (data_at + item_len > image_length) {
                LOG_D("[NVM] [%s] Surpass the boundary of the part\n", __func__);
                break;
            }
            *size = item_len;
            *offset = static_cast<uint32_t>(data_at);
            LOG_D("[NVM] [%s] id = 0x%X, size = %d, offset = %d\n", __func__, id, item_len,
                  static_cast<int>(data_at));
            return true;
        }
        pos = (data_at + item_len + 3) & ~uint64_t{3};
    }
    LOG_D("[NVM] nv_id = 0x%X not find!\n", id);
    return false;
}

uint8_t* get_NVPartition_info(const char* path, uint32_t* length) {
    if (length) *length = 0;
    if (!path) {
        LOG_D("[NVM] %s: Parameter error\n", __func__);
        return nullptr;
    }
    NvOwned<uint8_t> image;
    uint32_t len = 0;
    VolumeRead r = read_volume(path, &image, &len);
    if (r == VolumeRead::ZeroLength) LOG_D("[NVM] %s: read ori len is zero\n", __func__);
    if (r == VolumeRead::TooLong) log_too_long(__func__, path);
    if (r != VolumeRead::Ok) {
        LOG_D("[NVM] ZORNV partition %s is damaged!\n", path);
        if (is_backup_volume(path)) remove_nvm_record_flag();
        return nullptr;
    }
    LOG_D("[NVM] ZORNV partition %s is ok!\n", path);
    if (is_backup_volume(path)) set_nvm_record_flag();
    if (length) *length = len;
    return image.release();
}

bool check_NVPartition(const char* path) {
    if (!path) {
        LOG_D("[NVM] %s: Parameter error\n", __func__);
        return false;
    }
    NvOwned<uint8_t> image;
    uint32_t len = 0;
    switch (read_volume(path, &image, &len)) {
        case VolumeRead::Ok:
            LOG_D("[NVM] NV partition %s is ok!\n", path);
            if (is_backup_volume(path)) set_nvm_record_flag();
            return true;
        case VolumeRead::IoError:
            return false;
        case VolumeRead::ZeroLength:
            LOG_D("[NVM] %s: ori_len is zero!\n", __func__);
            break;
        case VolumeRead::TooLong:
            log_too_long(__func__, path);
            LOG_D("[NVM] NV partition %s is damaged!\n", path);
            break;
        case VolumeRead::EccError:
            LOG_D("[NVM] NV partition %s is damaged!\n", path);
            break;
    }
    if (is_backup_volume(path)) remove_nvm_record_flag();
    return false;
}

bool read_check(int fd, const uint8_t* image, uint32_t length) {
    if (fd < 0 || !image || length == 0) {
        LOG_D("[NVM] %s: Parameter error\n", __func__);
        return false;
    }
    size_t total = static_cast<size_t>(length) + NV_VOLUME_HEADER_SIZE;
    NvOwned<uint8_t> buf(static_cast<uint8_t*>(std::malloc(total)));
    if (!buf) {
        LOG_D("[NVM] malloc read_buf fail size = %d!\n", static_cast<int>(total));
        return false;
    }
    if (::lseek(fd, 0, SEEK_SET) < 0 || !read_full(fd, buf.get(), total)) {
        LOG_D("[NVM] image buf read fail. %s!\n", std::strerror(errno));
        return false;
    }
    uint16_t stored = get_le16(buf.get() + offsetof(NvVolumeHeader, checksum));
    uint32_t read_len = get_le32(buf.get() + offsetof(NvVolumeHeader, length));
    uint16_t chksum = checksum_in_use(image, length);
    // a header whose length disagrees with what was written cannot check out
    uint16_t chksum1 = read_len == length
                           ? checksum_in_use(buf.get() + NV_VOLUME_HEADER_SIZE, read_len)
                           : static_cast<uint16_t>(~stored);
    if (chksum != stored || chksum1 != stored) {
        LOG_D(
            "[NVM] chksum is diff,chksum = 0x%x, chksum1 = 0x%x, read_header_ptr->checksum = "
            "0x%x, retry!\n",
            chksum, chksum1, stored);
        return false;
    }
    return true;
}

bool write_backuprfnv_to_flash(uint32_t length, const uint8_t* image) {
    LOG_D("[NVM] %s: Enter!\n", __func__);
    if (length == 0 || !image || length > NV_IMAGE_BUF_SIZE) {
        LOG_D("[NVM] %s: Parameter error\n", __func__);
        return false;
    }
    LOG_D("[NVM] %s: Open ZOR_NV_PATH!\n", __func__);
    common::UniqueFd fd(::open(device_path(ZOR_NV_PATH).c_str(), O_RDWR | O_TRUNC | O_CLOEXEC));
    if (!fd) {
        LOG_D("[NVM] %s: Open <%s> failed! errno: %s\n", __func__, ZOR_NV_PATH,
              std::strerror(errno));
        return false;
    }
    bool ok = false;
    for (int pass = 0; pass < g_write_passes && !ok; ++pass) {
        if (pass > 0) ::usleep(500);
        uint8_t head[NV_VOLUME_HEADER_SIZE] = {};
        put_le32(head + offsetof(NvVolumeHeader, magic), NV_VOLUME_MAGIC);
        put_le32(head + offsetof(NvVolumeHeader, length), length);
        put_le32(head + offsetof(NvVolumeHeader, version), NV_VOLUME_VERSION);
        put_le32(head + offsetof(NvVolumeHeader, checksum), checksum_in_use(image, length));
        ::lseek(fd.get(), 0, SEEK_SET);
        // a regular file (build host) refuses the request; the write goes on as on a volume
        int64_t bytes = static_cast<int64_t>(length) + NV_VOLUME_HEADER_SIZE;
        (void)::ioctl(fd.get(), kUbiIocVolUp, &bytes);
        LOG_D("[NVM] Write NV head!\n");
        if (!write_full(fd.get(), head, sizeof(head))) {
            LOG_D("[NVM] Write NV head failed, errno: %s!\n", std::strerror(errno));
            continue;
        }
        LOG_D("[NVM] Write NV data!\n");
        if (!write_full(fd.get(), image, length)) {
            LOG_D("[NVM] Write NV data failed, errno: %s!\n", std::strerror(errno));
            continue;
        }
        if (g_after_write_hook) g_after_write_hook(fd.get());
        ::fsync(fd.get());
        LOG_D("[NVM] start NV check...\n");
        ok = read_check(fd.get(), image, length);
    }
    if (!ok) {
        // a volume that never reads back as written holds no backup
        LOG_D("[NVM] %s: NV check failed %d times, give up!\n", __func__, g_write_passes);
        fd.reset();
        remove_nvm_record_flag();
        return false;
    }
    LOG_D("[NVM] Write backup nv success and check ok!!!\n");
    fd.reset();
    set_nvm_record_flag();
    return true;
}

uint8_t* prapare_backuprfnv(uint32_t* length) {
    if (length) *length = 0;
    NvOwned<uint8_t> out(static_cast<uint8_t*>(std::malloc(NV_IMAGE_BUF_SIZE)));
    if (!out) {
        LOG_D("[NVM] [%s] malloc out_buf fail, errno: %s\n", __func__, std::strerror(errno));
        return nullptr;
    }
    std::memset(out.get(), 0xFF, NV_IMAGE_BUF_SIZE);
    LOG_D("[NVM] get real timestamp = 0x%x\n", NV_IMAGE_STAMP);
    put_le32(out.get(), NV_IMAGE_STAMP);
    size_t len = NV_IMAGE_ITEMS_OFFSET;
    int count = entry_count();
    for (int i = 0; i < count && backup_nvitem_data[i]; ++i) {
        NvItem* item = backup_nvitem_data[i];
        if (item->length == 0) {
            std::free(item);
            backup_nvitem_data[i] = nullptr;
            continue;
        }
        size_t padded = (static_cast<size_t>(item->length) + 3) & ~size_t{3};
        if (len + NV_ITEM_HEADER_SIZE + padded > NV_IMAGE_BUF_SIZE) {
            // a cut image must never replace a whole backup
            LOG_D("[NVM] [%s] image passes %u bytes at id = 0x%X, backup failed\n", __func__,
                  static_cast<unsigned>(NV_IMAGE_BUF_SIZE), item->id);
            free_slots_from(i);
            return nullptr;
        }
        uint8_t* p = out.get() + len;
        put_le16(p, item->id);
        put_le16(p + 2, item->length);
        std::memcpy(p + NV_ITEM_HEADER_SIZE, item->data, item->length);
        std::memset(p + NV_ITEM_HEADER_SIZE + item->length, 0, padded - item->length);
        len += NV_ITEM_HEADER_SIZE + padded;
        LOG_D("[NVM] [%s] id = 0x%X, tmp_len = %d\n", __func__, item->id, static_cast<int>(padded));
        std::free(item);
        backup_nvitem_data[i] = nullptr;
    }
    if (length) *length = static_cast<uint32_t>(len);
    LOG_D("[NVM] [%s] is ok!\n", __func__);
    return out.release();
}

bool parse_nv_data(uint32_t length, const uint8_t* image) {
    if (!image) {
        LOG_D("[NVM] %s: Parameter error\n", __func__);
        return false;
    }
    nvm_id_list.count = entry_count();
    for (int i = 0; i < nvm_id_list.count; ++i) {
        uint16_t id = static_cast<uint16_t>(nvm_id_list.entry[i].id);
        uint16_t size = 0;
        uint32_t offset = 0;
        if (!find_nvitem(id, image, length, &size, &offset)) {
            LOG_D("[NVM] find_nvitem id 0x%X faild!\n", id);
            continue;
        }
        if (size == 0) {
            LOG_D("[NVM] [%s] failed, id = 0x%X", __func__, id);
            return false;
        }
        NvItem* item = nv_item_new(id, size, image + offset);
        if (!item) {
            LOG_D("[NVM] %s: Malloc failed!\n", __func__);
            return false;
        }
        std::free(backup_nvitem_data[i]);
        backup_nvitem_data[i] = item;
    }
    LOG_D("[NVM] [%s] is ok!\n", __func__);
    return true;
}

bool read_backuprfnv_from_flash() {
    uint32_t length = 0;
    NvOwned<uint8_t> image(get_NVPartition_info(ZOR_NV_PATH, &length));
    if (!image) {
        LOG_D("[NVM] get_NVPartition_info is failed\n");
        return false;
    }
    if (!parse_nv_data(length, image.get())) {
        LOG_D("[NVM] %s: parse_nv_data error!\n", __func__);
        return false;
    }
    return true;
}

void nv_backup_set_write_passes(int passes) {
    g_write_passes = passes > 0 ? passes : kDefaultWritePasses;
}

void nv_backup_set_after_write_hook(void (*hook)(int fd)) {
    g_after_write_hook = hook;
}
