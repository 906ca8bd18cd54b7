// Temporary files: the directory chosen from the environment and fresh names in it.

#include "platform/libossvc/tempfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/control/faults.h"

namespace {

// The tests ask platform::tempfile for names and directories while ZELK_TMP_DIR points to a
// scratch directory made for each test. A successful name() also creates the file and hands the
// caller a string to release with free. The files themselves are left for TearDown, which removes
// the directory by its saved path and so does not depend on what a test did to the environment.
class TempFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/wf_tempfile_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("ZELK_TMP_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string dir_;
};

TEST_F(TempFile, TempNamesAreFreshFilesInTheChosenDirectory) {
    char* first = platform::tempfile::name(nullptr, "TM");
    // An empty directory is treated like a null one: both fall back to the directory from the
    // environment.
    char* second = platform::tempfile::name("", "TM");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STRNE(first, second);
    EXPECT_EQ(std::string(first).rfind(dir_ + "/TM", 0), 0u) << first;
    EXPECT_EQ(access(first, F_OK), 0);  // kept, so nobody else gets the name
    std::free(first);
    std::free(second);

    char* named = platform::tempfile::name(dir_.c_str(), "epm");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(std::string(named).rfind(dir_ + "/epm", 0), 0u);
    std::free(named);

    // Cleared first, so that ENOENT can only come from the call below.
    errno = 0;
    EXPECT_EQ(platform::tempfile::name((dir_ + "/missing").c_str(), "x"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(TempFile, ASuffixEndsTheFreshName) {
    char* first = platform::tempfile::name(nullptr, "t5f3a", ".tmp");
    char* second = platform::tempfile::name(nullptr, "t5f3a", ".tmp");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STRNE(first, second);
    const std::string name = std::filesystem::path(first).filename();
    // The name is the prefix, six fresh characters and the suffix: 5 + 6 + 4 = 15.
    EXPECT_EQ(name.size(), std::string("t5f3a").size() + 6 + 4) << name;
    EXPECT_TRUE(name.starts_with("t5f3a") && name.ends_with(".tmp")) << name;
    EXPECT_EQ(access(first, F_OK), 0);
    std::free(first);
    std::free(second);
}

TEST_F(TempFile, TheFaultSwitchGivesNoNameAndMakesNoFile) {
    platform::control::fail_next_calls("tempfile.name", 1, 990136);
    errno = 0;
    EXPECT_EQ(platform::tempfile::name(nullptr, "TM"), nullptr);
    // The caller sees EIO, not the injected number.
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
    char* next = platform::tempfile::name(nullptr, "TM");
    EXPECT_NE(next, nullptr) << "one call only";
    std::free(next);
}

TEST_F(TempFile, TempDirFollowsZelkTmpDirThenTmpdir) {
    const char* tmpdir = std::getenv("TMPDIR");
    // The text is copied because later changes to the environment can invalidate the pointer from
    // getenv. Afterwards that pointer only tells whether TMPDIR was set at all.
    const std::string saved = tmpdir ? tmpdir : "";
    EXPECT_EQ(platform::tempfile::dir(), dir_);
    // An empty value counts as unset, so the choice moves on to TMPDIR. With both variables gone
    // it ends at /tmp.
    setenv("ZELK_TMP_DIR", "", 1);
    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(platform::tempfile::dir(), "/var/tmp");
    unsetenv("ZELK_TMP_DIR");
    unsetenv("TMPDIR");
    EXPECT_EQ(platform::tempfile::dir(), "/tmp");
    if (tmpdir) setenv("TMPDIR", saved.c_str(), 1);
}

}  // namespace
