// Local paths and files: paths joined with one "/", and text files read line by line
// with lines of any length, their line ends kept as read.

#include "platform/libzelk/os_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/control/faults.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libossvc/ss_files.h"

namespace {

TEST(OSPaths, PathsAreJoinedWithOneSlashAndBoundedBuffersRefuseWhatDoesNotFit) {
    struct Case {
        const char* dir;
        const char* name;
        const char* path;
    };
    // With a slash on both sides one is dropped, and with an empty or null directory the name
    // stands alone without a leading slash.
    for (const Case& c : {Case{"/tmp", "a.dat", "/tmp/a.dat"}, Case{"/tmp/", "/a.dat", "/tmp/a.dat"},
                          Case{"", "a.dat", "a.dat"}, Case{nullptr, "a.dat", "a.dat"}}) {
        EXPECT_EQ(OSDir::mergePath(c.dir, c.name), c.path);
        char buffer[16];
        ASSERT_EQ(SS_merge_path(c.dir, c.name, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, c.path);
    }
    // "/tmp/a.dat" has 10 characters and needs 11 bytes with its end mark, so this buffer is short
    // by exactly one.
    char small[10];
    ERROR_store_clear();
    EXPECT_EQ(SS_merge_path("/tmp", "a.dat", small, sizeof small), platform::codes::kBadArgument);
    EXPECT_EQ(SS_merge_path("/tmp", nullptr, small, sizeof small), platform::codes::kBadArgument);
    EXPECT_FALSE(ERROR_store_ask_had_error(platform::codes::kBadArgument));  // the caller stores it
}

// Gives each test a directory of its own under /tmp and removes it with everything in it
// afterwards.
class OSFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
        char pattern[] = "/tmp/wf_osfile_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ERROR_store_clear();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const char* name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        // Binary mode keeps "\r\n" and zero bytes as given. The stream is a temporary, so the file
        // is written and closed by the end of this statement.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Every line the file gives, and the code that ended the reading.
    std::vector<std::string> lines(OSFile& file, int* endCode) {
        // Reading stops at the first failed read, so the code is what tells the end of the file
        // from a real error.
        std::vector<std::string> out;
        std::string line;
        while (file.freadLine(line).ok()) out.push_back(line);
        *endCode = ERROR_store_ask_last_ifail();
        return out;
    }

    std::string dir_;
};

TEST_F(OSFileTest, LinesOfAnyLengthAndBytesComeWholeWithTheirLineEnds) {
    // Longer than the 4096 given to OSFile below, so the line cannot come back whole from a single
    // piece of that size.
    const std::string longLine(5000, 'x');
    // A zero byte is a byte of its line, at the line's start as anywhere else.
    const std::string zeroFirst("\0after\n", 7);
    // The length is passed because a string built from the literal alone would stop at the zero
    // byte.
    const std::string zeroInside("a\0b\n", 4);
    const std::string path =
        write("names.dat", "# comment\n\nfirst\r\n" + longLine + "\n" + zeroFirst + zeroInside + "last");
    OSFile file(path.c_str(), 2, 4096);
    bool there = false;
    ASSERT_TRUE(file.exists(&there).ok());
    EXPECT_TRUE(there);
    ASSERT_TRUE(file.open(1).ok());
    int end = 0;
    EXPECT_EQ(lines(file, &end), (std::vector<std::string>{"# comment\n", "\n", "first\r\n", longLine + "\n", zeroFirst,
                                                           zeroInside, "last"}));
    // The last line has no line end and is still given whole; only the read after it reports the
    // end of the file.
    EXPECT_EQ(end, platform::codes::kEndOfFile);
    EXPECT_TRUE(file.close().ok());
    EXPECT_TRUE(file.deleteFile().ok());
    EXPECT_FALSE(OSFile::exists(path.c_str()));
}

TEST_F(OSFileTest, MissingFilesAndRefusedOpensAreToldApart) {
    const std::string missing = dir_ + "/missing.dat";
    OSFile file(missing.c_str(), 2, 4096);
    bool there = true;
    // A missing file is a successful answer of false here, whereas open() below fails and stores a
    // code.
    ASSERT_TRUE(file.exists(&there).ok());
    EXPECT_FALSE(there);
    EXPECT_FALSE(file.open(1).ok());
    EXPECT_TRUE(ERROR_store_ask_had_error(platform::codes::kFileIoFailed));
    std::string line;
    EXPECT_FALSE(file.freadLine(line).ok());
    EXPECT_FALSE(file.deleteFile().ok());

    const std::string path = write("there.dat", "one\n");
    OSFile refused(path.c_str(), 2, 4096);
    platform::control::fail_next_calls("SS_fopen", 1, 990136);
    EXPECT_FALSE(refused.open(1).ok());
    // The same object can be opened after a refused attempt: the failure was set for one call and
    // must leave no half-open state behind.
    ASSERT_TRUE(refused.open(1).ok());
    ASSERT_TRUE(refused.freadLine(line).ok());
    EXPECT_EQ(line, "one\n");
}

}  // namespace
