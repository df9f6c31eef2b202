// The NV backup's stored forms in a device root: the item list, the image and
// its checksums, and the backup volume as a regular file, with the boot
// environment kept by the fw_printenv / fw_setenv stubs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/unique_fd.h"
#include "device_root_test.h"
#include "root_logs.h"
#include "zor_nv_backup.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

void fill_slot(int i, uint16_t id, const Bytes& data) {
    backup_nvitem_data[i] = nv_item_new(id, static_cast<uint16_t>(data.size()), data.data());
}

Bytes item_data(const NvItem* item) {
    return Bytes(item->data, item->data + item->length);
}

class NvBackup : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        std::string cmd = "mkdir -p " + root_ + "/usr/sbin " + root_ + "/etc/cmdhub " + root_ +
                          "/dev && cp " KR_SIM_STUBS_DIR "/fw_printenv " KR_SIM_STUBS_DIR
                          "/fw_setenv " +
                          root_ + "/usr/sbin/";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        spit(volume(), "");
        std::memset(&nvm_id_list, 0, sizeof(nvm_id_list));
        backup_nvitem_data_free();
        checksum_64.store(0);
        nv_backup_set_write_passes(0);
        nv_backup_set_after_write_hook(nullptr);
    }
    void TearDown() override {
        backup_nvitem_data_free();
        nv_backup_set_after_write_hook(nullptr);
        DeviceRootTest::TearDown();
    }
    std::string volume() const { return root_ + ZOR_NV_PATH; }
    std::string bootenv() const { return slurp(root_ + "/var/lib/fw_env/bootenv"); }
    void set_flag() {
        ASSERT_EQ(
            std::system(("mkdir -p " + root_ + "/var/lib/fw_env && echo backuprfnv_flag=1 > " +
                         root_ + "/var/lib/fw_env/bootenv")
                            .c_str()),
            0);
    }
    std::string logs() {
        common::log_flush();
        return kr_test::root_logs(root_);
    }
    void list(const std::string& text) { spit(root_ + ZOR_NVM_ID_LIST_PATH, text); }
    // The three items most tests store: 5 and 7 data bytes, then 2.
    std::string store_three() {
        list("cali 0x5\nimei 7\nrf 0x2A\n");
        EXPECT_TRUE(nvm_id_list_load(ZOR_NVM_ID_LIST_PATH));
        fill_slot(0, 0x5, {1, 2, 3, 4, 5});
        fill_slot(1, 0x7, {7, 6, 5, 4, 3, 2, 1});
        fill_slot(2, 0x2A, {0xAA, 0xBB});
        uint32_t len = 0;
        NvOwned<uint8_t> image(prapare_backuprfnv(&len));
        EXPECT_TRUE(image);
        if (!image) return {};
        return std::string(reinterpret_cast<char*>(image.get()), len);
    }
};

TEST(NvChecksum, BothVariantsAndWhereTheyDiffer) {
    const uint8_t three[] = {0x01, 0x02, 0x03};
    EXPECT_EQ(nv_checksum_32(three, 3), 0xFDFB);
    EXPECT_EQ(nv_checksum_64(three, 3), 0xFDFB);
    const uint8_t odd[] = {0x01};
    EXPECT_EQ(nv_checksum_32(odd, 1), 0xFFFE);
    // 65,538 words of 0xFFFF sum past 32 bits: the 32-bit variant wraps
    Bytes ones(65538 * 2, 0xFF);
    EXPECT_EQ(nv_checksum_32(ones.data(), ones.size()), 0x0001);
    EXPECT_EQ(nv_checksum_64(ones.data(), ones.size()), 0x0000);
    Bytes fewer(65537 * 2, 0xFF);
    EXPECT_EQ(nv_checksum_32(fewer.data(), fewer.size()),
              nv_checksum_64(fewer.data(), fewer.size()));
}

TEST(NvChecksum, EccNamesTheVariantThatMatched) {
    Bytes ones(65538 * 2, 0xFF);
    checksum_64.store(0);
    EXPECT_TRUE(NVEcc(ones.data(), ones.size(), 0x0000));
    EXPECT_EQ(checksum_64.load(), 1);
    EXPECT_TRUE(NVEcc(ones.data(), ones.size(), 0x0001));
    EXPECT_EQ(checksum_64.load(), 0);
    checksum_64.store(1);
    EXPECT_FALSE(NVEcc(ones.data(), ones.size(), 0x1234));
    EXPECT_EQ(checksum_64.load(), 1);
}

TEST_F(NvBackup, ItemListLoadsUpTo200Entries) {
    std::string text = "# calibration items\n\n   \n";
    for (int i = 0; i < 199; ++i)
        text += "item" + std::to_string(i) + " " + std::to_string(i) + "\n";
    list(text + "noid\n");
    ASSERT_TRUE(nvm_id_list_load(ZOR_NVM_ID_LIST_PATH));
    EXPECT_EQ(nvm_id_list.count, 200);
    EXPECT_STREQ(nvm_id_list.entry[0].name, "item0");
    EXPECT_EQ(nvm_id_list.entry[16].id, 0x16u);  // the ids are hexadecimal
    EXPECT_STREQ(nvm_id_list.entry[199].name, "noid");
    EXPECT_EQ(nvm_id_list.entry[199].id, 0u);

    list(text + "noid\none more\n");
    EXPECT_FALSE(nvm_id_list_load(ZOR_NVM_ID_LIST_PATH));
    EXPECT_EQ(nvm_id_list.count, 200);
    EXPECT_NE(logs().find("[NVM] NVCFG: Max support 200 item, this config has too many item!!!"),
              std::string::npos);
}

TEST_F(NvBackup, ItemListNamesAreCutAndMissingFileFails) {
    list(std::string(300, 'n') + " 0x1F\n");
    ASSERT_TRUE(nvm_id_list_load(ZOR_NVM_ID_LIST_PATH));
    EXPECT_EQ(std::strlen(nvm_id_list.entry[0].name), NVM_ID_NAME_MAX - 1);
    EXPECT_EQ(nvm_id_list.entry[0].id, 0x1Fu);
    EXPECT_FALSE(nvm_id_list_load("/etc/cmdhub/none.ini"));
    EXPECT_NE(logs().find("[NVM] NVCFG: open cfg file [/etc/cmdhub/none.ini] error"),
              std::string::npos);
}

TEST_F(NvBackup, ImagePadsItemsToFourBytesAndTheWalkFindsThem) {
    std::string image = store_three();
    // stamp, 4+5+3, 4+7+1, 4+2+2
    ASSERT_EQ(image.size(), 4u + 12 + 12 + 8);
    EXPECT_EQ(le32(image, 0), NV_IMAGE_STAMP);
    EXPECT_EQ(image.substr(4, 12), std::string("\x05\x00\x05\x00\x01\x02\x03\x04\x05\0\0\0", 12));
    EXPECT_EQ(image.substr(16, 12),
              std::string("\x07\x00\x07\x00\x07\x06\x05\x04\x03\x02\x01\0", 12));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(backup_nvitem_data[i], nullptr);

    auto* img = reinterpret_cast<const uint8_t*>(image.data());
    uint16_t size = 0;
    uint32_t offset = 0;
    ASSERT_TRUE(find_nvitem(0x2A, img, static_cast<uint32_t>(image.size()), &size, &offset));
    EXPECT_EQ(size, 2);
    EXPECT_EQ(offset, 32u);
    EXPECT_FALSE(find_nvitem(0x99, img, static_cast<uint32_t>(image.size()), &size, &offset));
    EXPECT_FALSE(
        find_nvitem(INVALID_NV_ID, img, static_cast<uint32_t>(image.size()), &size, &offset));

    // parse fills each entry's own slot; an entry not in the image stays empty
    list("a 0x2A\nb 0x99\nc 0x5\n");
    ASSERT_TRUE(nvm_id_list_load(ZOR_NVM_ID_LIST_PATH));
    ASSERT_TRUE(parse_nv_data(static_cast<uint32_t>(image.size()), img));
    ASSERT_NE(backup_nvitem_data[0], nullptr);
    EXPECT_EQ(item_data(backup_nvitem_data[0]), (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(backup_nvitem_data[1], nullptr);
    ASSERT_NE(backup_nvitem_data[2], nullptr);
    EXPECT_EQ(item_data(backup_nvitem_data[2]), (Bytes{1, 2, 3, 4, 5}));
}

TEST_F(NvBackup, ALengthRunningPastTheImageIsNotFound) {
    // the last item claims 0x100 bytes where the image holds 4
    std::string image = std::string("\x57\x4E\0\0", 4) +
                        std::string("\x05\x00\x02\x00\x11\x22\0\0", 8) +
                        std::string("\x09\x00\x00\x01\x01\x02\x03\x04", 8);
    auto* img = reinterpret_cast<const uint8_t*>(image.data());
    uint16_t size = 0;
    uint32_t offset = 0;
    EXPECT_TRUE(find_nvitem(0x5, img, static_cast<uint32_t>(image.size()), &size, &offset));
    EXPECT_FALSE(find_nvitem(0x9, img, static_cast<uint32_t>(image.size()), &size, &offset));
    // a header cut by the end of the image ends the walk too
    EXPECT_FALSE(find_nvitem(0x9, img, 22, &size, &offset));
    list("x 0x9\ny 0x5\n");
    ASSERT_TRUE(nvm_id_list_load(ZOR_NVM_ID_LIST_PATH));
    ASSERT_TRUE(parse_nv_data(static_cast<uint32_t>(image.size()), img));
    EXPECT_EQ(backup_nvitem_data[0], nullptr);
    ASSERT_NE(backup_nvitem_data[1], nullptr);
    EXPECT_EQ(item_data(backup_nvitem_data[1]), (Bytes{0x11, 0x22}));
}

TEST_F(NvBackup, AnImageThatWouldPassItsBufferFailsWhole) {
    // 13 items of 65,535 bytes are 851,980 bytes: more than the 819,200 an image may hold
    std::string text;
    for (int i = 0; i < 13; ++i) text += "big " + std::to_string(i + 1) + "\n";
    list(text);
    ASSERT_TRUE(nvm_id_list_load(ZOR_NVM_ID_LIST_PATH));
    Bytes big(65535, 0x5A);
    for (int i = 0; i < 13; ++i) fill_slot(i, static_cast<uint16_t>(i + 1), big);
    uint32_t len = 1234;
    EXPECT_EQ(prapare_backuprfnv(&len), nullptr);
    EXPECT_EQ(len, 0u);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(backup_nvitem_data[i], nullptr);
}

TEST_F(NvBackup, VolumeRoundTripSetsTheBootFlag) {
    std::string image = store_three();
    ASSERT_TRUE(write_backuprfnv_to_flash(static_cast<uint32_t>(image.size()),
                                          reinterpret_cast<const uint8_t*>(image.data())));
    std::string vol = slurp(volume());
    ASSERT_EQ(vol.size(), 512 + image.size());
    EXPECT_EQ(vol.substr(0, 4), std::string("\x56\x4E\0\0", 4));
    EXPECT_EQ(le32(vol, 4), image.size());
    EXPECT_EQ(le32(vol, 8),
              nv_checksum_32(reinterpret_cast<const uint8_t*>(image.data()), image.size()));
    EXPECT_EQ(le32(vol, 12), 101u);
    EXPECT_EQ(vol.substr(16, 496), std::string(496, '\0'));
    EXPECT_EQ(vol.substr(512), image);
    EXPECT_NE(bootenv().find("backuprfnv_flag=1"), std::string::npos);

    common::UniqueFd fd(open(volume().c_str(), O_RDONLY));
    EXPECT_TRUE(read_check(fd.get(), reinterpret_cast<const uint8_t*>(image.data()),
                           static_cast<uint32_t>(image.size())));

    uint32_t len = 0;
    NvOwned<uint8_t> back(get_NVPartition_info(ZOR_NV_PATH, &len));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.get()), len), image);
    EXPECT_TRUE(check_NVPartition(ZOR_NV_PATH));
    ASSERT_TRUE(read_backuprfnv_from_flash());
    ASSERT_NE(backup_nvitem_data[1], nullptr);
    EXPECT_EQ(item_data(backup_nvitem_data[1]), (Bytes{7, 6, 5, 4, 3, 2, 1}));
}

TEST_F(NvBackup, DamagedVolumesRemoveTheBootFlag) {
    std::string image = store_three();
    uint16_t sum = nv_checksum_64(reinterpret_cast<const uint8_t*>(image.data()), image.size());
    auto header = [](uint32_t magic, uint32_t len, uint32_t sum, uint32_t version) {
        std::string h(512, '\0');
        for (int i = 0; i < 4; ++i) {
            h[i] = static_cast<char>(magic >> (8 * i));
            h[4 + i] = static_cast<char>(len >> (8 * i));
            h[8 + i] = static_cast<char>(sum >> (8 * i));
            h[12 + i] = static_cast<char>(version >> (8 * i));
        }
        return h;
    };
    uint32_t n = static_cast<uint32_t>(image.size());
    struct Case {
        const char* what;
        std::string content;
        bool ok;
    } cases[] = {
        {"good", header(NV_VOLUME_MAGIC, n, sum, 101) + image, true},
        {"magic and version are not looked at", header(0xDEAD, n, sum, 7) + image, true},
        {"length 0", header(NV_VOLUME_MAGIC, 0, sum, 101) + image, false},
        {"checksum matches neither", header(NV_VOLUME_MAGIC, n, sum ^ 0x5555, 101) + image, false},
        {"image cut short", header(NV_VOLUME_MAGIC, n, sum, 101) + image.substr(0, 10), false},
        {"length past any image", header(NV_VOLUME_MAGIC, 0xFFFFFFF0u, sum, 101) + image, false},
        {"header cut short", std::string(100, '\0'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit(volume(), c.content);
        set_flag();
        uint32_t len = 99;
        NvOwned<uint8_t> got(get_NVPartition_info(ZOR_NV_PATH, &len));
        EXPECT_EQ(static_cast<bool>(got), c.ok);
        EXPECT_EQ(len, c.ok ? n : 0u);
        EXPECT_EQ(bootenv().find("backuprfnv_flag=1") != std::string::npos, c.ok);
        set_flag();
        EXPECT_EQ(check_NVPartition(ZOR_NV_PATH), c.ok);
        // a volume that cannot be read whole leaves the flag to the check
        bool keeps = c.ok || std::string(c.what) == "image cut short" ||
                     std::string(c.what) == "header cut short";
        EXPECT_EQ(bootenv().find("backuprfnv_flag=1") != std::string::npos, keeps);
    }
    EXPECT_NE(logs().find("[NVM] ZORNV partition /dev/ubi0_zornv is damaged!"), std::string::npos);
}

TEST_F(NvBackup, TheStoredVariantIsTheOneWrittenNext) {
    // an image whose word sum passes 32 bits: the variants differ
    list("a 1\nb 2\nc 3\n");
    ASSERT_TRUE(nvm_id_list_load(ZOR_NVM_ID_LIST_PATH));
    Bytes ones(65534, 0xFF);
    for (int i = 0; i < 3; ++i) fill_slot(i, static_cast<uint16_t>(i + 1), ones);
    fill_slot(3, 4, ones);  // past the count: not in the image
    uint32_t len = 0;
    NvOwned<uint8_t> image(prapare_backuprfnv(&len));
    ASSERT_TRUE(image);
    ASSERT_NE(nv_checksum_32(image.get(), len), nv_checksum_64(image.get(), len));
    checksum_64.store(1);
    ASSERT_TRUE(write_backuprfnv_to_flash(len, image.get()));
    EXPECT_EQ(le32(slurp(volume()), 8), nv_checksum_64(image.get(), len));
    checksum_64.store(0);
    EXPECT_TRUE(check_NVPartition(ZOR_NV_PATH));
    EXPECT_EQ(checksum_64.load(), 1);
}

int g_hook_calls = 0;
void damage_after_write(int fd) {
    ++g_hook_calls;
    const char bad = 0x42;
    ASSERT_EQ(pwrite(fd, &bad, 1, 512 + 6), 1);
}

TEST_F(NvBackup, AVolumeThatNeverReadsBackGivesUp) {
    std::string image = store_three();
    set_flag();
    g_hook_calls = 0;
    nv_backup_set_write_passes(3);
    nv_backup_set_after_write_hook(damage_after_write);
    EXPECT_FALSE(write_backuprfnv_to_flash(static_cast<uint32_t>(image.size()),
                                           reinterpret_cast<const uint8_t*>(image.data())));
    EXPECT_EQ(g_hook_calls, 3);
    EXPECT_EQ(bootenv().find("backuprfnv_flag"), std::string::npos);
    EXPECT_NE(logs().find("retry!"), std::string::npos);
}

}  // namespace
