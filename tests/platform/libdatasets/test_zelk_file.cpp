#include "platform/libdatasets/zelk_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/codes.h"
#include "platform/libcustomhooks/user_exits.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_fixture.h"

namespace {

class ZelkFileTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelkfileXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ::setenv("ZELK_TMP_DIR", dir_.c_str(), 1);
        WorkspaceFixture::SetUp();
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        ::unsetenv("ZELK_TMP_DIR");
    }

    // A saved file object with the lines written into a new operating-system file.
    tag_t write_file(const char* text) {
        char* name = nullptr;
        EXPECT_EQ(USER_new_file_name("audit", "file", "txt", 0, &name), 0);
        ZelkFile* file = nullptr;
        EXPECT_TRUE(ZelkFile::createInstance(4096, name, &file).ok());
        SM_free(name);
        EXPECT_TRUE(file->originalFileName("audit.txt").ok());
        EXPECT_TRUE(file->createOSFile(0666).ok());
        EXPECT_TRUE(file->open(ZelkFile::kNew).ok());
        EXPECT_TRUE(file->write("%s", text).ok());
        EXPECT_TRUE(file->close().ok());
        EXPECT_TRUE(file->save().ok());
        EXPECT_TRUE(file->unlock().ok());
        return file->tag();
    }

    std::string dir_;
};

TEST_F(ZelkFileTest, LinesReadBackUntilEndOfFileWith14135Over1104) {
    tag_t tag = write_file("first\r\nsecond\n");
    IMF_file_t fd = nullptr;
    ASSERT_EQ(IMF_ask_file_descriptor(tag, &fd), 0);
    ASSERT_EQ(IMF_open_file(fd, 1), 0);
    char line[IMF_LINE_SIZE];
    ASSERT_EQ(IMF_read_file_line(fd, line), 0);
    EXPECT_STREQ(line, "first");
    ASSERT_EQ(IMF_read_file_line(fd, line), 0);
    EXPECT_STREQ(line, "second");
    EXPECT_EQ(IMF_read_file_line(fd, line), platform::codes::kFileEndOfFile);
    EXPECT_TRUE(ERROR_store_ask_had_error(platform::codes::kEndOfFile));
    EXPECT_EQ(IMF_close_file(fd), 0);
}

TEST_F(ZelkFileTest, AppendKeepsWhatWasThereAndModeIsSet) {
    tag_t tag = write_file("one\n");
    IMF_file_t fd = nullptr;
    ASSERT_EQ(IMF_ask_file_descriptor(tag, &fd), 0);
    ASSERT_TRUE(fd->open(ZelkFile::kAppend).ok());
    ASSERT_TRUE(fd->write("%s\n", "two").ok());
    ASSERT_TRUE(fd->close().ok());
    struct stat st {};
    ASSERT_EQ(::stat(fd->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 8);
    EXPECT_EQ(fd->originalFileName(), "audit.txt");
}

TEST_F(ZelkFileTest, LongLinesComeInPiecesWithoutOverrun) {
    std::string longLine(ZelkFile::kLineSize + 10, 'x');
    tag_t tag = write_file((longLine + "\n").c_str());
    IMF_file_t fd = nullptr;
    ASSERT_EQ(IMF_ask_file_descriptor(tag, &fd), 0);
    ASSERT_EQ(IMF_open_file(fd, 1), 0);
    char line[IMF_LINE_SIZE];
    size_t total = 0;
    while (IMF_read_file_line(fd, line) == 0) total += std::string(line).size();
    EXPECT_EQ(total, longLine.size());
    EXPECT_EQ(IMF_close_file(fd), 0);
}

TEST_F(ZelkFileTest, MisuseIsReportedNotIgnored) {
    ZelkFile* file = nullptr;
    EXPECT_FALSE(ZelkFile::createInstance(4096, "../escape.txt", &file).ok());
    EXPECT_FALSE(ZelkFile::createInstance(4096, "", &file).ok());
    ASSERT_TRUE(ZelkFile::createInstance(4096, "plain.txt", &file).ok());
    EXPECT_FALSE(file->write("%s", "not open").ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kFileNotOpen);
    EXPECT_FALSE(file->open(ZelkFile::kRead).ok());  // no file yet
    EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kFileIoFailed);
    platform::control::fail_next_calls("file", 1, platform::codes::kFileIoFailed);
    EXPECT_FALSE(file->createOSFile(0666).ok());
    EXPECT_NE(::access(file->path().c_str(), F_OK), 0);
}

// The operating-system file goes with the work of the markpoint it was made in: a
// rollback takes it away with the file object, a kept markpoint keeps it.
TEST_F(ZelkFileTest, FileMadeInsideAMarkpointFollowsItsOutcome) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "rolled back");
        int mark = 0;
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        ZelkFile* file = nullptr;
        ASSERT_TRUE(ZelkFile::createInstance(4096, keep ? "kept.txt" : "gone.txt", &file).ok());
        const std::string path = file->path();
        ASSERT_TRUE(file->createOSFile(0666).ok());
        ASSERT_EQ(::access(path.c_str(), F_OK), 0);
        if (keep) {
            ASSERT_EQ(POM_forget_markpoint(mark), 0);
        } else {
            bool changed = false;
            ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
        }
        EXPECT_EQ(::access(path.c_str(), F_OK) == 0, keep);
    }
    // A file that was there before belongs to someone else and survives a rollback.
    const std::string earlier = dir_ + "/earlier.txt";
    std::FILE* f = std::fopen(earlier.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    ZelkFile* file = nullptr;
    ASSERT_TRUE(ZelkFile::createInstance(4096, "earlier.txt", &file).ok());
    ASSERT_TRUE(file->createOSFile(0666).ok());
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    EXPECT_EQ(::access(earlier.c_str(), F_OK), 0);
}

// Deleting a file object takes its operating-system file along, but only once the
// deletion is kept: the outermost markpoint's commit, or at once without one.
TEST_F(ZelkFileTest, DeletedFileObjectTakesItsFileOnceTheDeletionIsKept) {
    const struct {
        const char* label;
        int marks;  // markpoints around the deletion
        bool rollBack;
        bool removed;
    } cases[] = {
        {"no markpoint", 0, false, true},
        {"kept markpoint", 1, false, true},
        {"kept inner markpoint, outer rolled back", 2, true, false},
        {"rolled back", 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const tag_t tag = write_file("line\n");
        IMF_file_t fd = nullptr;
        ASSERT_EQ(IMF_ask_file_descriptor(tag, &fd), 0);
        const std::string path = fd->path();
        int outer = 0, inner = 0;
        if (c.marks > 0) {
            ASSERT_EQ(POM_place_markpoint(&outer), 0);
        }
        if (c.marks > 1) {
            ASSERT_EQ(POM_place_markpoint(&inner), 0);
        }
        ASSERT_TRUE(Tag(tag).destroy().ok());
        if (c.marks > 1) {
            ASSERT_EQ(POM_forget_markpoint(inner), 0);
        }
        EXPECT_EQ(::access(path.c_str(), F_OK) == 0, c.marks > 0) << "before the commit";
        if (c.marks > 0) {
            bool changed = false;
            ASSERT_EQ(c.rollBack ? POM_roll_to_markpoint(outer, &changed) : POM_forget_markpoint(outer), 0);
        }
        EXPECT_EQ(::access(path.c_str(), F_OK) == 0, !c.removed);
        bool exists = false;
        ASSERT_EQ(POM_instance_exists(tag, &exists), 0);
        EXPECT_EQ(exists, !c.removed);
    }
}

TEST_F(ZelkFileTest, NewFileHasTheModeLessTheUmask) {
    const mode_t previous = ::umask(022);
    ZelkFile* file = nullptr;
    ASSERT_TRUE(ZelkFile::createInstance(4096, "masked.txt", &file).ok());
    ASSERT_TRUE(file->createOSFile(0666).ok());
    ::umask(previous);
    struct stat st {};
    ASSERT_EQ(::stat(file->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ZelkFileTest, NewFileNamesSkipNamesInUse) {
    char* first = nullptr;
    ASSERT_EQ(USER_new_file_name("report", "x", "html", 0, &first), 0);
    // Someone else takes the next name on disk.
    std::string next = dir_ + "/report_x_" + std::to_string(std::stoi(std::string(first).substr(9)) + 1) + ".html";
    FILE* f = std::fopen(next.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    char* second = nullptr;
    ASSERT_EQ(USER_new_file_name("report", "x", "html", 0, &second), 0);
    EXPECT_STRNE(first, second);
    EXPECT_NE(dir_ + "/" + second, next);
    SM_free(first);
    SM_free(second);
}

}  // namespace
