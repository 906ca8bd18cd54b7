/*
 * Checks file objects together with the operating-system files they stand for: writing and reading
 * lines, copying in and out, importing, choosing names, and following markpoints. Each test works
 * in a fresh temporary directory that the engine is pointed to through an environment variable.
 * The usual path is to choose a name, create the object, create its file, open, write, close, save
 * and unlock; afterwards the object is reached by its tag. The last test covers datasets, which
 * refer to such files by name.
 */
#include "platform/libdatasets/zelk_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libossvc/tempfile.h"
#include "platform/control/store.h"
#include "platform/control/faults.h"
#include "platform/libdatasets/ae.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/dataset.h"
#include "platform/libzelkcore/workspace_wsom.h"
#include "platform/libcustomhooks/user_exits.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_fixture.h"

namespace {

class ZelkFileTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        // mkdtemp fills in the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zelkfileXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ::setenv("ZELK_TMP_DIR", dir_.c_str(), 1);
        // The directory is set in the environment first, so that it already holds while the base
        // fixture sets up.
        WorkspaceFixture::SetUp();
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        ::unsetenv("ZELK_TMP_DIR");
    }

    // A saved file object with the lines written into a new operating-system file.
    tag_t write_file(const char* text) {
        char* name = nullptr;
        // The returned name is a bare file name without a directory, allocated for the caller. It
        // is freed right after the object is created, so the object must not depend on this
        // buffer.
        EXPECT_EQ(USER_new_file_name("audit", "file", "txt", 0, &name), 0);
        ZelkFile* file = nullptr;
        EXPECT_TRUE(ZelkFile::createInstance(4096, name, &file).ok());
        SM_free(name);
        EXPECT_TRUE(file->originalFileName("audit.txt").ok());
        EXPECT_TRUE(file->createOSFile(0666).ok());
        EXPECT_TRUE(file->open(ZelkFile::kNew).ok());
        // The text goes through "%s" because write takes a format; a percent sign in the text
        // itself would otherwise be read as a directive.
        EXPECT_TRUE(file->write("%s", text).ok());
        EXPECT_TRUE(file->close().ok());
        EXPECT_TRUE(file->save().ok());
        EXPECT_TRUE(file->unlock().ok());
        return file->tag();
    }

    std::string dir_;
};

TEST_F(ZelkFileTest, LinesReadBackUntilEndOfFileWith14135Over1104) {
    // One line ends in carriage return and newline, the other in newline alone. Both must come
    // back without their ending.
    tag_t tag = write_file("first\r\nsecond\n");
    IMF_file_t fd = nullptr;
    ASSERT_EQ(IMF_ask_file_descriptor(tag, &fd), 0);
    ASSERT_EQ(IMF_open_file(fd, 1), 0);
    char line[IMF_LINE_SIZE];
    ASSERT_EQ(IMF_read_file_line(fd, line), 0);
    EXPECT_STREQ(line, "first");
    ASSERT_EQ(IMF_read_file_line(fd, line), 0);
    EXPECT_STREQ(line, "second");
    // The end is told twice: the call returns one code, while the error store holds another one
    // for the same event.
    EXPECT_EQ(IMF_read_file_line(fd, line), platform::codes::kFileEndOfFile);
    EXPECT_TRUE(ERROR_store_ask_had_error(platform::codes::kEndOfFile));
    EXPECT_EQ(IMF_close_file(fd), 0);
}

TEST_F(ZelkFileTest, AppendKeepsWhatWasThereAndModeIsSet) {
    tag_t tag = write_file("one\n");
    IMF_file_t fd = nullptr;
    ASSERT_EQ(IMF_ask_file_descriptor(tag, &fd), 0);
    // Opening for append must leave the first line in place.
    ASSERT_TRUE(fd->open(ZelkFile::kAppend).ok());
    ASSERT_TRUE(fd->write("%s\n", "two").ok());
    ASSERT_TRUE(fd->close().ok());
    struct stat st {};
    ASSERT_EQ(::stat(fd->path().c_str(), &st), 0);
    // "one\n" and "two\n" are 4 bytes each, so 8 in all; a file cut to nothing on opening would
    // have 4.
    EXPECT_EQ(st.st_size, 8);
    EXPECT_EQ(fd->originalFileName(), "audit.txt");
}

TEST_F(ZelkFileTest, LongLinesComeInPiecesWithoutOverrun) {
    // Ten characters more than the line size cannot fit in one buffer, so at least two reads are
    // needed.
    std::string longLine(ZelkFile::kLineSize + 10, 'x');
    tag_t tag = write_file((longLine + "\n").c_str());
    IMF_file_t fd = nullptr;
    ASSERT_EQ(IMF_ask_file_descriptor(tag, &fd), 0);
    ASSERT_EQ(IMF_open_file(fd, 1), 0);
    char line[IMF_LINE_SIZE];
    size_t total = 0;
    while (IMF_read_file_line(fd, line) == 0) total += std::string(line).size();
    // The pieces add up to the characters without the newline. The loop stops at any non-zero
    // code, so this sum is what shows that no piece was lost or counted twice.
    EXPECT_EQ(total, longLine.size());
    EXPECT_EQ(IMF_close_file(fd), 0);
}

TEST_F(ZelkFileTest, MisuseIsReportedNotIgnored) {
    ZelkFile* file = nullptr;
    // A name that leads out of the directory and an empty name are both refused at creation,
    // before there is any file to open.
    EXPECT_FALSE(ZelkFile::createInstance(4096, "../escape.txt", &file).ok());
    EXPECT_FALSE(ZelkFile::createInstance(4096, "", &file).ok());
    ASSERT_TRUE(ZelkFile::createInstance(4096, "plain.txt", &file).ok());
    // Creating the object neither makes nor opens a file, so writing fails as not open, and
    // opening for reading fails as an input/output error.
    EXPECT_FALSE(file->write("%s", "not open").ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kFileNotOpen);
    EXPECT_FALSE(file->open(ZelkFile::kRead).ok());  // no file yet
    EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kFileIoFailed);
    platform::control::fail_next_calls("file", 1, platform::codes::kFileIoFailed);
    EXPECT_FALSE(file->createOSFile(0666).ok());
    // The injected failure must leave nothing on disk under the object's path.
    EXPECT_NE(::access(file->path().c_str(), F_OK), 0);
}

// The operating-system file goes with the work of the markpoint it was made in: a
// rollback takes it away with the file object, a kept markpoint keeps it.
TEST_F(ZelkFileTest, FileMadeInsideAMarkpointFollowsItsOutcome) {
    // Both outcomes run the same steps under different names, so the second round cannot meet a
    // file of the first.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "rolled back");
        int mark = 0;
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        ZelkFile* file = nullptr;
        ASSERT_TRUE(ZelkFile::createInstance(4096, keep ? "kept.txt" : "gone.txt", &file).ok());
        // The path is copied while the object is certain to exist, since the rollback takes the
        // object away.
        const std::string path = file->path();
        ASSERT_TRUE(file->createOSFile(0666).ok());
        // The file is on disk at once, before the markpoint is settled; a rollback therefore has
        // to remove it actively.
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
    // Opening for writing and closing at once leaves an empty file that no file object made.
    std::FILE* f = std::fopen(earlier.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    ZelkFile* file = nullptr;
    ASSERT_TRUE(ZelkFile::createInstance(4096, "earlier.txt", &file).ok());
    // Creating over an existing file succeeds. The rollback must tell a file it made from one it
    // found, or it would delete this one.
    ASSERT_TRUE(file->createOSFile(0666).ok());
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    EXPECT_EQ(::access(earlier.c_str(), F_OK), 0);
}

// Deleting a file object takes its operating-system file along, but only once the
// deletion is kept: the outermost markpoint's commit, or at once without one.
TEST_F(ZelkFileTest, DeletedFileObjectTakesItsFileOnceTheDeletionIsKept) {
    // Each row gives the number of markpoints, how the outer one ends, and whether the file should
    // be gone. In the two-mark row the inner one is kept but the outer is rolled back, so the file
    // must survive.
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
        // The path is taken before the deletion, because the descriptor is not to be used once its
        // object is destroyed.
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
            // Forgetting the inner markpoint commits nothing yet; the check below still expects
            // the file on disk.
            ASSERT_EQ(POM_forget_markpoint(inner), 0);
        }
        // Without a markpoint the file is already gone here, so access fails and both sides are
        // false. With one or two it is still there and both sides are true.
        EXPECT_EQ(::access(path.c_str(), F_OK) == 0, c.marks > 0) << "before the commit";
        if (c.marks > 0) {
            bool changed = false;
            ASSERT_EQ(c.rollBack ? POM_roll_to_markpoint(outer, &changed) : POM_forget_markpoint(outer), 0);
        }
        EXPECT_EQ(::access(path.c_str(), F_OK) == 0, !c.removed);
        bool exists = false;
        // Object and file must agree at the end: both gone after a kept deletion, both back after
        // a rollback.
        ASSERT_EQ(POM_instance_exists(tag, &exists), 0);
        EXPECT_EQ(exists, !c.removed);
    }
}

TEST_F(ZelkFileTest, NewFileHasTheModeLessTheUmask) {
    // The umask belongs to the whole process, so the old value is kept and put back once the file
    // is made.
    const mode_t previous = ::umask(022);
    ZelkFile* file = nullptr;
    ASSERT_TRUE(ZelkFile::createInstance(4096, "masked.txt", &file).ok());
    ASSERT_TRUE(file->createOSFile(0666).ok());
    ::umask(previous);
    struct stat st {};
    ASSERT_EQ(::stat(file->path().c_str(), &st), 0);
    // 0666 with the bits of 022 taken away is 0644: the group and others lose writing.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ZelkFileTest, NewFileNamesSkipNamesInUse) {
    char* first = nullptr;
    ASSERT_EQ(USER_new_file_name("report", "x", "html", 0, &first), 0);
    // Someone else takes the next name on disk.
    std::string next = dir_ + "/report_x_" + std::to_string(std::stoull(std::string(first).substr(9)) + 1) + ".html";
    // The name is built from the first one: "report_x_" is 9 characters, so the rest starts with
    // the number, and stoull stops at the dot. After report_x_41.html, for example, the file made
    // here would be report_x_42.html.
    FILE* f = std::fopen(next.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    char* second = nullptr;
    ASSERT_EQ(USER_new_file_name("report", "x", "html", 0, &second), 0);
    EXPECT_STRNE(first, second);
    // Differing from the first name is not enough; the new name must also step over the one found
    // on disk.
    EXPECT_NE(dir_ + "/" + second, next);
    SM_free(first);
    SM_free(second);
}

// A name is often written only after its action commits, so a process choosing at the same
// moment cannot see it on disk: two processes, a forked one too, still get different names.
TEST_F(ZelkFileTest, NewFileNamesDifferAcrossProcesses) {
    // A name is drawn before the fork, so the child starts with a copy of whatever the process
    // remembers about names. A plain counter in memory would then give parent and child the same
    // next name.
    char* mine = nullptr;
    ASSERT_EQ(USER_new_file_name("audit", "file", "txt", 0, &mine), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char* theirs = nullptr;
        // If no name is made, the text is empty, writing 0 bytes counts as complete and the child
        // exits with 0. The parent catches that case by checking that the received name is not
        // empty.
        const bool made = USER_new_file_name("audit", "file", "txt", 0, &theirs) == 0;
        const std::string text = made ? theirs : "";
        // _exit leaves without unwinding into the test runner, so the child does not run the
        // fixture's TearDown and delete the directory under the parent.
        _exit(::write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(pipeFds[1]);
    char* next = nullptr;
    // The parent draws its name without waiting for the child, so the two choices may overlap.
    ASSERT_EQ(USER_new_file_name("audit", "file", "txt", 0, &next), 0);
    std::string theirs;
    char buffer[256];
    // read returns 0 once no write end is open, which is why the parent closed its own copy first;
    // with it open this loop would wait forever.
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) theirs.append(buffer, got);
    ::close(pipeFds[0]);
    int status = 0;
    // The child is collected after its output is read, and a status other than 0 means that the
    // name was not written in full.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_FALSE(theirs.empty());
    EXPECT_NE(theirs, next);
    EXPECT_NE(theirs, mine);
    SM_free(mine);
    SM_free(next);
}

// Whatever the parts of a name hold, the name stays one component of the directory.
TEST_F(ZelkFileTest, NewFileNamesAreOnePathComponent) {
    char* name = nullptr;
    // Each slash becomes an underscore while the dots stay, so "proc/../q.log" turns into
    // "proc_.._q.log". The two dots are harmless as part of a longer component.
    ASSERT_EQ(USER_new_file_name("proc/../q.log", "TEXT", "dat", 1, &name), 0);
    const std::string made = name;
    SM_free(name);
    EXPECT_EQ(made.find('/'), std::string::npos) << made;
    EXPECT_TRUE(made.starts_with("proc_.._q.log_TEXT_")) << made;
    EXPECT_TRUE(made.ends_with(".dat")) << made;
}

// An import copies the local file into a new file object of the file directory; the local
// file stays, and a file that cannot be read makes no object.
TEST_F(ZelkFileTest, ImportCopiesALocalFile) {
    // The source lies in a subdirectory, so the copy in the file directory has a different path
    // and the source can be checked afterwards.
    const std::string local = dir_ + "/work/local.log";
    std::filesystem::create_directory(dir_ + "/work");
    std::ofstream(local) << "line one\nline two\n";
    tag_t file = 0;
    ASSERT_EQ(IMF_import_file(local.c_str(), "kept.dat", 4096, &file), 0);
    ASSERT_EQ(AOM_save(file), 0);
    IMF_file_t fd = nullptr;
    ASSERT_EQ(IMF_ask_file_descriptor(file, &fd), 0);
    // The object remembers the last component of the source as its original name, while its own
    // file takes the name passed in.
    EXPECT_EQ(fd->originalFileName(), "local.log");
    EXPECT_EQ(fd->path(), dir_ + "/kept.dat");
    std::stringstream copied;
    copied << std::ifstream(fd->path()).rdbuf();
    EXPECT_EQ(copied.str(), "line one\nline two\n");
    EXPECT_TRUE(std::filesystem::exists(local));

    // A leftover value shows that a failed import sets the tag to 0, so a caller cannot go on with
    // an old one.
    file = 7;
    EXPECT_EQ(IMF_import_file((dir_ + "/work/missing.log").c_str(), "lost.dat", 4096, &file),
              platform::codes::kFileIoFailed);
    EXPECT_EQ(file, tag_t{0});
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/lost.dat"));
    platform::control::fail_next_calls("file", 1, 4711);
    // An injected code comes back unchanged, and no file appears under the refused name.
    EXPECT_EQ(IMF_import_file(local.c_str(), "refused.dat", 4096, &file), 4711);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/refused.dat"));
}

// An import never destroys a file: a source that is the new object's own file stays as
// it is, and a copy that fails leaves whole the file it was to replace.
TEST_F(ZelkFileTest, ImportNeverDestroysAFile) {
    // Reads a whole file into a string; one that cannot be opened reads as empty and so fails the
    // comparisons below.
    const auto text = [](const std::string& path) {
        std::stringstream read;
        read << std::ifstream(path).rdbuf();
        return read.str();
    };
    const std::string own = dir_ + "/own.log";
    std::ofstream(own) << "the log\n";
    tag_t file = 0;
    // Source and target are the same path here. Opening the target for writing before reading
    // would empty the log.
    ASSERT_EQ(IMF_import_file(own.c_str(), "own.log", 4096, &file), 0);
    IMF_file_t fd = nullptr;
    ASSERT_EQ(IMF_ask_file_descriptor(file, &fd), 0);
    EXPECT_EQ(fd->path(), own);
    EXPECT_EQ(text(own), "the log\n");

    const std::string kept = dir_ + "/kept.dat";
    // The target already has content, which must outlast the failed copy and be replaced by the
    // good one.
    std::ofstream(kept) << "old\n";
    const std::string work = dir_ + "/work";
    std::filesystem::create_directory(work);
    // A directory opens but cannot be read: the copy fails half-way.
    EXPECT_EQ(IMF_import_file(work.c_str(), "kept.dat", 4096, &file), platform::codes::kFileIoFailed);
    EXPECT_EQ(text(kept), "old\n");
    std::ofstream(work + "/new.log") << "new\n";
    ASSERT_EQ(IMF_import_file((work + "/new.log").c_str(), "kept.dat", 4096, &file), 0);
    EXPECT_EQ(text(kept), "new\n");
    // Nothing of the copies is left beside the file.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        const std::string name = entry.path().filename();
        // The directory also holds own.log and work, so the listing is narrowed to names
        // containing "kept"; a partial copy left under such a name would show up as a second
        // entry.
        if (name.find("kept") != std::string::npos) names.push_back(name);
    }
    EXPECT_EQ(names, std::vector<std::string>{"kept.dat"});
}

// A dataset of a type takes the type's name, the tool and format it is given, and named
// references; changes need it locked.
TEST_F(ZelkFileTest, CopyInReadsSettingsPathsAndCopyOutNeverOverwritesAnotherFile) {
    std::filesystem::create_directory(dir_ + "/data");
    std::ofstream(dir_ + "/data/base.dat") << "Process\n";
    ::setenv("ZELK_DATA", (dir_ + "/data").c_str(), 1);
    ZelkFile* file = nullptr;
    ASSERT_TRUE(ZelkFile::createInstance(4096, "copied.txt", &file).ok());
    // The path is in settings form: a variable between percent signs and a backslash as separator.
    // With the variable set, the second path leads to base.dat in the data directory.
    EXPECT_FALSE(file->copyIn("%ZELK_DATA%\\missing.dat").ok());
    EXPECT_TRUE(ERROR_store_ask_had_error(platform::codes::kFileIoFailed));
    ASSERT_TRUE(file->copyIn("%ZELK_DATA%\\base.dat").ok());
    ::unsetenv("ZELK_DATA");
    EXPECT_EQ(file->originalFileName(), "base.dat");
    // Copying in changes the original name but not the name of the object's own file.
    EXPECT_EQ(file->fileName(), "copied.txt");

    const auto text = [](const std::string& path) {
        std::stringstream out;
        out << std::ifstream(path).rdbuf();
        return out.str();
    };
    const std::string fresh = dir_ + "/out.txt";
    ASSERT_TRUE(file->copyOut(fresh.c_str(), ZelkFile::kNewOnly).ok());
    EXPECT_EQ(text(fresh), "Process\n");
    // The file now exists, so the same call that made it is refused the second time.
    EXPECT_FALSE(file->copyOut(fresh.c_str(), ZelkFile::kNewOnly).ok());
    EXPECT_TRUE(ERROR_store_ask_had_error(14100));
    EXPECT_FALSE(file->copyOut(fresh.c_str(), ZelkFile::kReservedName).ok());  // not empty: someone's file

    // The reserved name comes with an empty file already on disk, which is the state the reserved
    // mode accepts; the file with content above was refused.
    char* reserved = platform::tempfile::name(dir_.c_str(), "t", ".tmp");
    ASSERT_NE(reserved, nullptr);
    bool inside = false;
    // The hook runs at the first "file" call inside the copy and sees the reserved file still
    // there and empty. Asking the size of a missing file would throw, so this also shows that the
    // copy did not remove it first.
    platform::control::at_store_call("file", 1, [&] { inside = std::filesystem::file_size(reserved) == 0; });
    ASSERT_TRUE(file->copyOut(reserved, ZelkFile::kReservedName).ok());
    EXPECT_TRUE(inside);
    EXPECT_EQ(text(reserved), "Process\n");
    std::free(reserved);

    const std::string failed = dir_ + "/failed.txt";
    platform::control::fail_next_calls("file", 1, 990136);
    EXPECT_FALSE(file->copyOut(failed.c_str(), ZelkFile::kNewOnly).ok());
    // The cause and the code of the failed copy are both stored, so a caller can look for either
    // one, and no partial file is left.
    EXPECT_TRUE(ERROR_store_ask_had_error(990136));
    EXPECT_TRUE(ERROR_store_ask_had_error(14030));
    EXPECT_FALSE(std::filesystem::exists(failed));
}

TEST_F(ZelkFileTest, DatasetsOfATypeHoldNamedReferences) {
    const tag_t text =
        platform::control::define_dataset_type("Text", {{"Text", "TEXT"}}, "TextEditor", {"TEXT", "BINARY"});
    ASSERT_NE(text, tag_t{0});
    // A type without references or tool is valid, and serves below to show the answer for a
    // missing tool.
    ASSERT_NE(platform::control::define_dataset_type("Bare", {}, "", {}), tag_t{0});
    tag_t found = 0;
    ASSERT_EQ(AE_find_datasettype("Text", &found), 0);
    EXPECT_EQ(found, text);
    // An unknown type is no error: the call returns 0 and sets the tag to 0, so callers must test
    // the tag.
    ASSERT_EQ(AE_find_datasettype("Picture", &found), 0);
    EXPECT_EQ(found, tag_t{0});
    ASSERT_EQ(AE_find_datasettype("Bare", &found), 0);
    // The start value 1 shows that the zero tag is written for a type without a tool.
    tag_t tool = 1;
    ASSERT_EQ(AE_ask_datasettype_def_tool(found, &tool), 0);
    EXPECT_EQ(tool, tag_t{0});
    ASSERT_EQ(AE_ask_datasettype_def_tool(text, &tool), 0);
    int n = 0;
    char** formats = nullptr;
    ASSERT_EQ(AE_ask_tool_input_formats(tool, &n, &formats), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(formats[0], "TEXT");
    EXPECT_STREQ(formats[1], "BINARY");
    // One call frees the array of formats; its strings are not freed one by one.
    SM_free(formats);
    EXPECT_EQ(AE_ask_tool_input_formats(text, &n, &formats), platform::codes::kNotATool);

    tag_t dataset = 0;
    ASSERT_EQ(AE_create_dataset_with_id(text, "cond", " ", nullptr, nullptr, &dataset), 0);
    ASSERT_EQ(AE_set_dataset_tool(dataset, tool), 0);
    ASSERT_EQ(AE_set_dataset_format(dataset, "TEXT"), 0);
    ASSERT_EQ(AOM_save(dataset), 0);
    // Refreshing with 0 gives up the lock and with 1 takes it, as the refused and the accepted
    // addition below show.
    ASSERT_EQ(AOM_refresh(dataset, 0), 0);
    const tag_t file = write_file("x\n");
    EXPECT_EQ(AE_add_dataset_named_ref(dataset, "Text", 2, file), platform::codes::kNotLockedForModify);
    ASSERT_EQ(AOM_refresh(dataset, 1), 0);
    ASSERT_EQ(AE_add_dataset_named_ref(dataset, "Text", 2, file), 0);
    ASSERT_EQ(AOM_save(dataset), 0);
    ASSERT_EQ(AOM_refresh(dataset, 0), 0);

    // What was saved is what a new session reads.
    ASSERT_EQ(POM_unload_instances(1, &dataset), 0);
    int kind = 0;
    tag_t referenced = 0;
    ASSERT_EQ(AE_ask_dataset_named_ref(dataset, "Text", &kind, &referenced), 0);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(referenced, file);
    // An unknown reference name gives an error, unlike the listing of references by name, and both
    // results are cleared from the values of the call before.
    ASSERT_EQ(AE_ask_dataset_named_ref(dataset, "Other", &kind, &referenced), 9037);
    EXPECT_EQ(referenced, tag_t{0});
    EXPECT_EQ(kind, 0);
    ERROR_store_forget_last_error(9037);
    char name[33] = "";
    char type[33] = "";
    ASSERT_EQ(WSOM_ask_name(dataset, name), 0);
    ASSERT_EQ(WSOM_ask_object_type(dataset, type), 0);
    EXPECT_STREQ(name, "cond");
    EXPECT_STREQ(type, "Text");
    POMObject* loaded = nullptr;
    ASSERT_TRUE(Tag(dataset).object(&loaded).ok());
    // The tag yields a general object; the cast proves that it was loaded as a dataset before its
    // own fields are read.
    auto* held = dynamic_cast<Dataset*>(loaded);
    ASSERT_NE(held, nullptr);
    tag_t heldType = 0;
    tag_t heldTool = 0;
    std::string format;
    ASSERT_TRUE(held->datasetType(&heldType).ok());
    ASSERT_TRUE(held->tool(&heldTool).ok());
    ASSERT_TRUE(held->format(format).ok());
    EXPECT_EQ(heldType, text);
    EXPECT_EQ(heldTool, tool);
    EXPECT_EQ(format, "TEXT");
}

}  // namespace
