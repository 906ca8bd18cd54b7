// A file object's path and size as the operating system reports them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/libcustomhooks/user_exits.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_fixture.h"

namespace {

// Gives each test a fresh temporary directory, named in ZELK_TMP_DIR, for the files it creates,
// and removes it with its contents afterwards.
class FilePathStatTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/zelkstatXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ::setenv("ZELK_TMP_DIR", dir_.c_str(), 1);
        // Runs after the variable is set, so whatever the base fixture starts already sees the new
        // directory.
        WorkspaceFixture::SetUp();
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        ::unsetenv("ZELK_TMP_DIR");
    }

    // Takes a file object through its whole life: a generated name, the instance, the file on
    // disk, then open, write, close, save and unlock. Returns the tag by which the tests ask for
    // its path and size.
    tag_t write_file(const char* text) {
        char* name = nullptr;
        EXPECT_EQ(USER_new_file_name("part", "file", "prt", 0, &name), 0);
        ZelkFile* file = nullptr;
        EXPECT_TRUE(ZelkFile::createInstance(4096, name, &file).ok());
        SM_free(name);
        EXPECT_TRUE(file->createOSFile(0666).ok());
        EXPECT_TRUE(file->open(ZelkFile::kNew).ok());
        // An empty text skips the write, leaving a file of 0 bytes. Other text goes through "%s"
        // because write takes a format, where a percent sign in the text would be interpreted.
        if (text[0] != '\0') {
            EXPECT_TRUE(file->write("%s", text).ok());
        }
        EXPECT_TRUE(file->close().ok());
        EXPECT_TRUE(file->save().ok());
        EXPECT_TRUE(file->unlock().ok());
        return file->tag();
    }

    std::string dir_;
};

TEST_F(FilePathStatTest, ThePathAndTheSizeOfTheFile) {
    for (const char* text : {"", "0123456789"}) {
        SCOPED_TRACE(text);
        const tag_t file = write_file(text);
        char path[SS_MAXPATHLEN + 1] = "";
        ASSERT_EQ(IMF_ask_file_pathname(file, SS_WNT_MACHINE, path), 0);
        EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(dir_));
        IMF_stat_t st{};
        // A size of -1 cannot come from a real file, so the 0 expected for the empty text must
        // have been written by IMF_stat.
        st.size = -1;
        ASSERT_EQ(IMF_stat(file, &st), 0);
        EXPECT_EQ(st.size, static_cast<long long>(std::string(text).size()));
    }
}

TEST_F(FilePathStatTest, AFileThatIsGoneCannotBeExamined) {
    const tag_t file = write_file("x");
    char path[SS_MAXPATHLEN + 1] = "";
    ASSERT_EQ(IMF_ask_file_pathname(file, SS_WNT_MACHINE, path), 0);
    // The path is asked for while the file still exists, and the file is then deleted behind the
    // object's back. Clearing the errors next makes the stored list show only what IMF_stat adds.
    std::filesystem::remove(path);
    platform::control::reset_errors();
    IMF_stat_t st{};
    EXPECT_EQ(IMF_stat(file, &st), platform::codes::kFileIoFailed);
    EXPECT_EQ(platform::control::error_codes(), std::vector<int>{platform::codes::kFileIoFailed});
    // A null buffer is refused with kBadArgument before the missing file could matter.
    EXPECT_EQ(IMF_ask_file_pathname(file, SS_WNT_MACHINE, nullptr), platform::codes::kBadArgument);
}

}  // namespace
