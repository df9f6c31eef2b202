// The key-file layer: directories, open, values, whole-file saves.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "kv_file.h"
#include "kv_storage.h"
#include "kv_test_root.h"

namespace {

class KvFile : public ::testing::Test {
protected:
    KvTestRoot root;
};

TEST_F(KvFile, MkdirsMakesOnlyTheParents) {
    EXPECT_EQ(zor_kv_mkdirs("relative/x.ini", 0700), -1);
    EXPECT_EQ(zor_kv_mkdirs(nullptr, 0700), -1);
    ASSERT_EQ(zor_kv_mkdirs("/a//b/c/x.ini", 0700), 0);
    EXPECT_EQ(root.mode("/a/b/c"), 0700u);
    EXPECT_FALSE(root.exists("/a/b/c/x.ini"));
    EXPECT_EQ(zor_kv_mkdirs("/a/b/c/x.ini", 0700), 0);  // existing directories are fine
    root.write("/a/file", "x");
    EXPECT_EQ(zor_kv_mkdirs("/a/file", 0700), 0);           // an existing regular file
    EXPECT_EQ(zor_kv_mkdirs("/a/file/y/z.ini", 0700), -1);  // a file in the way
}

TEST_F(KvFile, OpenCreatesDirectoriesAndAnEmptyFile) {
    GKeyFile* kf = zor_kv_file_open("/home/root/lib/zor/common.ini");
    ASSERT_NE(kf, nullptr);
    EXPECT_TRUE(root.exists("/home/root/lib/zor/common.ini"));
    EXPECT_EQ(root.read("/home/root/lib/zor/common.ini"), "");
    EXPECT_EQ(root.mode("/home/root/lib/zor"), 0700u);
    EXPECT_EQ(root.mode("/home/root"), 0700u);
    zor_kv_file_free(kf);
    root.write("/blocked", "x");
    EXPECT_EQ(zor_kv_file_open("/blocked/lib/x.ini"), nullptr);
}

// Values are stored as values: format characters, line breaks and blanks at
// either end come back as they went in, also after a save and a reload.
TEST_F(KvFile, ValuesSurviveSaveAndReload) {
    const char* values[] = {"100%d%s%n", "line1\nline2",  "  leading", "trailing  ",
                            "tab\there", "back\\slash",   "[group]",   "a=b;c#d",
                            "",          "\xc3\xa4 utf-8"};
    GKeyFile* kf = zor_kv_file_open("/x/kv.ini");
    ASSERT_NE(kf, nullptr);
    for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i)
        ASSERT_EQ(zor_kv_file_set(kf, "G", ("k" + std::to_string(i)).c_str(), "%s", values[i]), 1)
            << i;
    ASSERT_EQ(zor_kv_file_save(kf, "/x/kv.ini"), 1);
    zor_kv_file_free(kf);
    kf = zor_kv_file_open("/x/kv.ini");
    for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i) {
        char* v = zor_kv_file_get(kf, "G", ("k" + std::to_string(i)).c_str());
        ASSERT_NE(v, nullptr) << i;
        EXPECT_STREQ(v, values[i]) << i;
        zor_kv_storage_free(v);
    }
    zor_kv_file_free(kf);
    EXPECT_EQ(root.mode("/x/kv.ini"), 0600u);
}

TEST_F(KvFile, GetSetRemoveAndGroups) {
    GKeyFile* kf = zor_kv_file_open("/x/kv.ini");
    EXPECT_EQ(zor_kv_file_get(kf, "G", "k"), nullptr);
    EXPECT_EQ(zor_kv_file_has_group(kf, "G"), 0);
    EXPECT_EQ(zor_kv_file_set(kf, "G", "k", "%d-%s", 7, "x"), 1);
    EXPECT_EQ(zor_kv_file_set(kf, "G", "j", "%s", "y"), 1);
    EXPECT_EQ(zor_kv_file_has_group(kf, "G"), 1);
    char* v = zor_kv_file_get(kf, "G", "k");
    EXPECT_STREQ(v, "7-x");
    zor_kv_storage_free(v);
    EXPECT_EQ(zor_kv_file_remove(kf, "G", "k"), 1);
    EXPECT_EQ(zor_kv_file_get(kf, "G", "k"), nullptr);
    EXPECT_EQ(zor_kv_file_remove(kf, "G", nullptr), 1);
    EXPECT_EQ(zor_kv_file_get(kf, "G", "j"), nullptr);
    EXPECT_EQ(zor_kv_file_has_group(kf, "G"), 0);
    EXPECT_EQ(zor_kv_file_remove(kf, "nothing", nullptr), 1);
    // Bytes that are not UTF-8 would be stored but never read back: refused.
    EXPECT_EQ(zor_kv_file_set(kf, "G", "bad", "%s", "a\xff"), 0);
    EXPECT_EQ(zor_kv_file_has_group(kf, "G"), 0);
    EXPECT_EQ(zor_kv_file_set(nullptr, "G", "k", "%s", "v"), 0);
    EXPECT_EQ(zor_kv_file_get(nullptr, "G", "k"), nullptr);
    zor_kv_file_free(kf);
}

// What parses is kept, and the file as it was is copied aside before a save replaces it.
TEST_F(KvFile, BrokenFileIsReadAsFarAsItGoesAndKeptAside) {
    const std::string broken = "[A]\nk=1\n[B]\nx=2\nthis line is no key\ny=3\n";
    root.write("/x/kv.ini", broken);
    GKeyFile* kf = zor_kv_file_open("/x/kv.ini");
    ASSERT_NE(kf, nullptr);
    char* v = zor_kv_file_get(kf, "B", "x");
    EXPECT_STREQ(v, "2");
    zor_kv_storage_free(v);
    EXPECT_EQ(root.read("/x/kv.ini.broken"), broken);
    ASSERT_EQ(zor_kv_file_save(kf, "/x/kv.ini"), 1);
    EXPECT_EQ(root.read("/x/kv.ini.broken"), broken);
    zor_kv_file_free(kf);
    // A file that parses makes no copy.
    std::filesystem::remove(root.path("/x/kv.ini.broken"));
    zor_kv_file_free(zor_kv_file_open("/x/kv.ini"));
    EXPECT_FALSE(root.exists("/x/kv.ini.broken"));
}

TEST_F(KvFile, FailedSaveReportsAndKeepsTheOldFile) {
    root.write("/x/kv.ini", "[G]\nk=old\n");
    std::filesystem::create_directories(
        root.path("/x/kv.ini.tmp"));  // the temporary cannot be made
    GKeyFile* kf = zor_kv_file_open("/x/kv.ini");
    zor_kv_file_set(kf, "G", "k", "%s", "new");
    EXPECT_EQ(zor_kv_file_save(kf, "/x/kv.ini"), 0);
    EXPECT_EQ(root.read("/x/kv.ini"), "[G]\nk=old\n");
    root.write("/y", "file");
    EXPECT_EQ(zor_kv_file_save(kf, "/y/z/kv.ini"), 0);
    zor_kv_file_free(kf);
}

TEST_F(KvFile, SaveKeepsTheModeOfTheFileItReplaces) {
    root.write("/x/kv.ini", "[G]\nk=old\n");
    chmod(root.path("/x/kv.ini").c_str(), 0644);
    GKeyFile* kf = zor_kv_file_open("/x/kv.ini");
    zor_kv_file_set(kf, "G", "k", "%s", "new");
    ASSERT_EQ(zor_kv_file_save(kf, "/x/kv.ini"), 1);
    EXPECT_EQ(root.mode("/x/kv.ini"), 0644u);
    zor_kv_file_free(kf);
}

int g_die_at;
void die_at_step(int step) {
    if (step == g_die_at) _exit(0);
}

// A process that dies at any step of a save leaves the old or the new file,
// whole; the next save goes through.
TEST_F(KvFile, SaveInterruptedAtAnyStepLeavesAWholeFile) {
    const std::string old_text = "[G]\nk=old\n";
    for (int step = ZOR_KV_SAVE_STEP_TMP_OPEN; step <= ZOR_KV_SAVE_STEP_RENAMED; ++step) {
        root.write("/x/kv.ini", old_text);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            GKeyFile* kf = zor_kv_file_open("/x/kv.ini");
            zor_kv_file_set(kf, "G", "k", "%s", std::string(4000, 'n').c_str());
            g_die_at = step;
            zor_kv_file_set_save_hook(die_at_step);
            zor_kv_file_save(kf, "/x/kv.ini");
            _exit(3);  // the hook did not fire
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "step " << step;
        const std::string now = root.read("/x/kv.ini");
        if (step < ZOR_KV_SAVE_STEP_RENAMED)
            EXPECT_EQ(now, old_text) << "step " << step;
        else
            EXPECT_EQ(now, "[G]\nk=" + std::string(4000, 'n') + "\n") << "step " << step;

        GKeyFile* kf = zor_kv_file_open("/x/kv.ini");
        zor_kv_file_set(kf, "G", "k", "%s", "after");
        ASSERT_EQ(zor_kv_file_save(kf, "/x/kv.ini"), 1) << "step " << step;
        EXPECT_EQ(root.read("/x/kv.ini"), "[G]\nk=after\n");
        EXPECT_FALSE(root.exists("/x/kv.ini.tmp"));
        zor_kv_file_free(kf);
    }
}

}  // namespace
