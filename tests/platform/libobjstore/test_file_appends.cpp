// Text written to a file as part of a transaction: there after the commit, never after a
// rollback, and after a crash between the commit and the write, there at the next open.

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libsysbase/undo.h"
#include "store_fixture.h"

namespace {

class FileAppends : public StoreTest {
protected:
    TempDir dir;
    std::string store;
    std::string target;

    void SetUp() override {
        StoreTest::SetUp();
        store = dir.file("store.db");
        target = dir.file("audit.txt");
        open_file(store);
    }

    std::string contents() const {
        std::ifstream in(target, std::ios::binary);
        if (!in) return "<none>";
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int append(const std::string& text) { return platform::store::append_to_file_after_commit(target, text, 0644); }
};

TEST_F(FileAppends, TextFollowsTheTransaction) {
    struct Case {
        const char* name;
        bool innerKept, outerKept;
        const char* after;
    };
    const Case cases[] = {
        {"both kept", true, true, "head\nline\n"},
        {"inner rolled back", false, true, "head\n"},
        {"outer rolled back", true, false, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(target);
        int outer = 0, inner = 0;
        ASSERT_EQ(POM_place_markpoint(&outer), 0);
        ASSERT_EQ(append("head\n"), 0);
        ASSERT_EQ(POM_place_markpoint(&inner), 0);
        ASSERT_EQ(append("line\n"), 0);
        bool changed = false;
        ASSERT_EQ(c.innerKept ? POM_forget_markpoint(inner) : POM_roll_to_markpoint(inner, &changed), 0);
        EXPECT_EQ(contents(), "<none>") << "nothing before the commit, not even the file";
        ASSERT_EQ(c.outerKept ? POM_forget_markpoint(outer) : POM_roll_to_markpoint(outer, &changed), 0);
        EXPECT_EQ(contents(), c.after);
    }
    // Without a markpoint the text goes at once, after what is there.
    ASSERT_EQ(append("head\n"), 0);
    ASSERT_EQ(append("now\n"), 0);
    EXPECT_EQ(contents(), "head\nnow\n");
}

// A text written after a rolled-back one, in the same transaction, goes where the
// rolled-back one would have gone: the file has no gap.
TEST_F(FileAppends, ATextAfterARollbackLeavesNoGap) {
    ASSERT_EQ(append("head\n"), 0);
    int outer = 0, inner = 0;
    ASSERT_EQ(POM_place_markpoint(&outer), 0);
    ASSERT_EQ(append("one\n"), 0);
    ASSERT_EQ(POM_place_markpoint(&inner), 0);
    ASSERT_EQ(append("a longer line\n"), 0);
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(inner, &changed), 0);
    ASSERT_EQ(append("two\n"), 0);
    ASSERT_EQ(append("three\n"), 0);
    ASSERT_EQ(POM_forget_markpoint(outer), 0);
    EXPECT_EQ(contents(), "head\none\ntwo\nthree\n");
}

// A reader of the file finds what the store still owes it beyond what it holds: the texts
// of the transaction open now, as far as no rollback took them back, and rows another
// process committed and left unwritten, from where the file ends.
TEST_F(FileAppends, AReaderFindsWhatTheStoreStillOwesTheFile) {
    const auto owed = [&] {
        std::string text = "<unasked>";
        EXPECT_EQ(platform::store::owed_file_text(target, &text), 0);
        return text;
    };
    EXPECT_EQ(owed(), "") << "no file and nothing owed";
    ASSERT_EQ(append("head\n"), 0);
    int outer = 0, inner = 0;
    ASSERT_EQ(POM_place_markpoint(&outer), 0);
    ASSERT_EQ(append("one\n"), 0);
    ASSERT_EQ(POM_place_markpoint(&inner), 0);
    ASSERT_EQ(append("gone\n"), 0);
    EXPECT_EQ(owed(), "one\ngone\n");
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(inner, &changed), 0);
    ASSERT_EQ(append("two\n"), 0);
    EXPECT_EQ(owed(), "one\ntwo\n");
    EXPECT_EQ(contents(), "head\n");
    ASSERT_EQ(POM_forget_markpoint(outer), 0);
    EXPECT_EQ(contents(), "head\none\ntwo\n");
    EXPECT_EQ(owed(), "") << "written; their rows stay until the sync but are in the file";

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &other), SQLITE_OK);
    const std::string insert = "INSERT INTO file_append(path, at, text, mode) VALUES('" + target +
                               "', 0, 'head\n', -1), ('" + target + "', 9, 'two\nthree\n', -1)";
    ASSERT_EQ(sqlite3_exec(other, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(owed(), "three\n");
}

// When a rollback took back every text the transaction had for the file, the next one
// goes after what the file holds, not where the transaction's rows began.
TEST_F(FileAppends, ATextAfterAllOwnTextsWereRolledBackGoesAfterTheFile) {
    ASSERT_EQ(append("head\n"), 0);
    int outer = 0, inner = 0;
    ASSERT_EQ(POM_place_markpoint(&outer), 0);
    ASSERT_EQ(POM_place_markpoint(&inner), 0);
    ASSERT_EQ(append("gone\n"), 0);
    ASSERT_EQ(append("gone too\n"), 0);
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(inner, &changed), 0);
    ASSERT_EQ(append("kept\n"), 0);
    ASSERT_EQ(append("and this\n"), 0);
    ASSERT_EQ(POM_forget_markpoint(outer), 0);
    EXPECT_EQ(contents(), "head\nkept\nand this\n");
}

// The texts of one commit reach the file in their order, and an effect that runs after the
// commit between them finds the earlier ones written.
TEST_F(FileAppends, AnEffectAfterTheCommitFindsTheTextsBeforeItWritten) {
    int mark = 0;
    std::string seen = "<not run>";
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    ASSERT_EQ(append("one\n"), 0);
    ASSERT_EQ(append("two\n"), 0);
    platform::store::after_commit([&] { seen = contents(); });
    ASSERT_EQ(append("three\n"), 0);
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
    EXPECT_EQ(seen, "one\ntwo\n");
    EXPECT_EQ(contents(), "one\ntwo\nthree\n");
}

// The child commits a text and ends before it is written: the next open writes it, once.
TEST(FileAppendsChild, Run) {
    const char* path = child_arg("WF_APPEND_STORE");
    if (!path) GTEST_SKIP() << "runs only as the child of a cross-process test";
    ASSERT_EQ(platform::control::open_store(path), 0);
    int mark = 0;
    if (POM_place_markpoint(&mark) != 0) _exit(3);
    // Queued first, so it runs first after the commit: the process ends there.
    platform::store::after_commit([] { _exit(0); });
    if (platform::store::append_to_file_after_commit(child_arg("WF_APPEND_TARGET"), "committed\n", 0644) != 0)
        _exit(4);
    (void)POM_forget_markpoint(mark);
    _exit(5);
}

// A text this process adds after the child's commit goes after the child's text, though
// that is not written yet: the child's commit is seen.
TEST_F(FileAppends, TextThatACrashLeftUnwrittenIsWrittenAtTheNextOpen) {
    ASSERT_EQ(append("head\n"), 0);
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    ASSERT_EQ(append("mine\n"), 0);
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
    {
        ChildProcess child("FileAppendsChild.Run", {{"WF_APPEND_STORE", store}, {"WF_APPEND_TARGET", target}});
        ASSERT_EQ(child.finish(), 0);
    }
    EXPECT_EQ(contents(), "head\nmine\n");
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    ASSERT_EQ(append("after\n"), 0);
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
    ASSERT_EQ(platform::control::reopen_store(), 0);
    EXPECT_EQ(contents(), "head\nmine\ncommitted\nafter\n");
    ASSERT_EQ(platform::control::reopen_store(), 0);
    EXPECT_EQ(contents(), "head\nmine\ncommitted\nafter\n");
}

// A row left behind after its text was written (the crash came between the write and the
// row's deletion) writes the same bytes to the same place again: nothing is doubled.
TEST_F(FileAppends, ATextWrittenBeforeTheCrashIsNotWrittenTwice) {
    ASSERT_EQ(append("head\nline\n"), 0);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &other), SQLITE_OK);
    const std::string insert =
        "INSERT INTO file_append(path, at, text, mode) VALUES('" + target + "', 5, 'line\n', -1)";
    ASSERT_EQ(sqlite3_exec(other, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ASSERT_EQ(platform::control::reopen_store(), 0);
    EXPECT_EQ(contents(), "head\nline\n");
    ASSERT_EQ(append("more\n"), 0);
    EXPECT_EQ(contents(), "head\nline\nmore\n");
}

int ask(const char* sql) {
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(platform::store::connection(), sql, -1, &q, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(q), SQLITE_ROW);
    const int n = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    return n;
}

// A commit writes its texts at once but does not sync their files: the rows stay until a
// batch of them is synced and deleted together, or the store closes. One commit for the
// transaction; the store's sync setting is what it was.
TEST_F(FileAppends, TheRowsStayUntilTheirFilesAreSyncedInABatch) {
    const int synchronous = ask("PRAGMA synchronous");
    platform::control::count_store_work(true);
    (void)platform::control::store_counts(true);
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    for (const char* line : {"one\n", "two\n", "three\n"}) ASSERT_EQ(append(line), 0);
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
    EXPECT_EQ(platform::control::store_counts(true).commits, 1);
    platform::control::count_store_work(false);
    EXPECT_EQ(contents(), "one\ntwo\nthree\n");
    EXPECT_EQ(ask("SELECT COUNT(*) FROM file_append"), 3);
    ASSERT_EQ(platform::control::reopen_store(), 0);
    EXPECT_EQ(ask("SELECT COUNT(*) FROM file_append"), 0) << "the close syncs and deletes them";
    EXPECT_EQ(contents(), "one\ntwo\nthree\n");

    // Commits one after another: a batch is settled long before the rows pile up.
    std::string expected = contents();
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        const std::string line = std::to_string(i) + "\n";
        ASSERT_EQ(append(line), 0);
        ASSERT_EQ(POM_forget_markpoint(mark), 0);
        expected += line;
    }
    EXPECT_EQ(contents(), expected);
    EXPECT_LT(ask("SELECT COUNT(*) FROM file_append"), 256);
    EXPECT_EQ(ask("PRAGMA synchronous"), synchronous);
}

// The files of a batch are synced together: every row whose file is on disk goes, and a
// file removed since its text was written is not made again.
TEST_F(FileAppends, TheFilesOfABatchAreSyncedTogether) {
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) files.push_back(dir.file(("audit" + std::to_string(i) + ".txt").c_str()));
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    for (const std::string& file : files)
        ASSERT_EQ(platform::store::append_to_file_after_commit(file, file + "\n", 0644), 0);
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
    ASSERT_EQ(ask("SELECT COUNT(*) FROM file_append"), 5);
    std::filesystem::remove(files[2]);
    ASSERT_EQ(platform::control::reopen_store(), 0);
    EXPECT_EQ(ask("SELECT COUNT(*) FROM file_append"), 0);
    for (size_t i = 0; i < files.size(); ++i) {
        std::ifstream in(files[i]);
        std::string line;
        if (i == 2) {
            EXPECT_FALSE(in) << "made again";
            continue;
        }
        ASSERT_TRUE(std::getline(in, line)) << files[i];
        EXPECT_EQ(line, files[i]);
    }
}

// This process's row is written but not yet synced when the child's open writes and
// deletes it; the child's own text then takes the freed id and is left unwritten. This
// process settling its row must not take the child's for it.
TEST_F(FileAppends, ARowThatTookTheIdOfOneSettledElsewhereStays) {
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    ASSERT_EQ(append("head\n"), 0);
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
    {
        ChildProcess child("FileAppendsChild.Run", {{"WF_APPEND_STORE", store}, {"WF_APPEND_TARGET", target}});
        ASSERT_EQ(child.finish(), 0);
    }
    ASSERT_EQ(ask("SELECT COUNT(*) FROM file_append WHERE id = 1"), 1) << "the child's row took the freed id";
    ASSERT_EQ(platform::control::reopen_store(), 0);
    EXPECT_EQ(contents(), "head\ncommitted\n");
}

// The child commits a text, which is written but whose row stays, and ends without
// closing the store.
TEST(FileAppendsChild, Unsynced) {
    const char* path = child_arg("WF_APPEND_STORE");
    if (!path) GTEST_SKIP() << "runs only as the child of a cross-process test";
    ASSERT_EQ(platform::control::open_store(path), 0);
    int mark = 0;
    if (POM_place_markpoint(&mark) != 0) _exit(3);
    if (platform::store::append_to_file_after_commit(child_arg("WF_APPEND_TARGET"), "owed\n", 0644) != 0) _exit(4);
    if (POM_forget_markpoint(mark) != 0) _exit(5);
    _exit(0);
}

// A file destroyed through the store forgets the texts still owed to it: the next open
// does not make it again. Rolled back, the forgetting is taken back too.
TEST_F(FileAppends, ADestroyedFileIsNotMadeAgainByItsRows) {
    {
        ChildProcess child("FileAppendsChild.Unsynced", {{"WF_APPEND_STORE", store}, {"WF_APPEND_TARGET", target}});
        ASSERT_EQ(child.finish(), 0);
    }
    ASSERT_EQ(contents(), "owed\n");
    ASSERT_EQ(platform::control::reopen_store(), 0);
    ASSERT_EQ(ask("SELECT COUNT(*) FROM file_append"), 0) << "written again and synced at the open";

    {
        ChildProcess child("FileAppendsChild.Unsynced", {{"WF_APPEND_STORE", store}, {"WF_APPEND_TARGET", target}});
        ASSERT_EQ(child.finish(), 0);
    }
    ASSERT_EQ(ask("SELECT COUNT(*) FROM file_append"), 1);
    int mark = 0;
    bool changed = false;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    ASSERT_EQ(platform::store::forget_file_appends(target), 0);
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    EXPECT_EQ(ask("SELECT COUNT(*) FROM file_append"), 1);

    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    ASSERT_EQ(platform::store::forget_file_appends(target), 0);
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
    std::filesystem::remove(target);
    ASSERT_EQ(platform::control::reopen_store(), 0);
    EXPECT_EQ(contents(), "<none>");
}

// Texts a transaction gave up (the file is destroyed or made anew) are never written, not
// even into a file removed at the commit; a giving up rolled back with its step leaves them
// owed, and texts owed after the giving up are written.
TEST_F(FileAppends, ATextGivenUpIsNeverWritten) {
    struct Case {
        const char* name;
        bool stepRolledBack;
        bool removedAtCommit;  // as a destroyed file object removes its file
        bool effectBetween;    // another effect of the commit between the text and the giving up
        const char* owedAfter;
        const char* after;
    };
    const Case cases[] = {
        {"given up", false, false, false, nullptr, "old\n"},
        {"given up, another effect between", false, false, true, nullptr, "old\n"},
        {"given up, the file removed at the commit", false, true, false, nullptr, "<none>"},
        {"given up in a step rolled back", true, false, false, nullptr, "old\nowed text\n"},
        {"given up, then owed another", false, false, false, "anew\n", "old\nanew\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(target, std::ios::trunc) << "old\n";
        int outer = 0, step = 0;
        bool changed = false;
        ASSERT_EQ(POM_place_markpoint(&outer), 0);
        ASSERT_EQ(append("owed text\n"), 0);
        if (c.effectBetween) platform::store::after_commit([] {});
        ASSERT_EQ(POM_place_markpoint(&step), 0);
        ASSERT_EQ(platform::store::forget_file_appends(target), 0);
        if (c.removedAtCommit) platform::undo::on_commit([this] { std::filesystem::remove(target); });
        ASSERT_EQ(c.stepRolledBack ? POM_roll_to_markpoint(step, &changed) : POM_forget_markpoint(step), 0);
        if (c.owedAfter != nullptr) {
            ASSERT_EQ(append(c.owedAfter), 0);
        }
        ASSERT_EQ(POM_forget_markpoint(outer), 0);
        EXPECT_EQ(contents(), c.after);
        ASSERT_EQ(platform::control::reopen_store(), 0);
        EXPECT_EQ(contents(), c.after) << "after the next open";
    }
}

}  // namespace
