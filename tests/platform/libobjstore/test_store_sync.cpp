// A file store keeps its sync setting for the whole session: every commit is on disk
// before the call that made it answers, whatever the open met on the way.

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/control/store.h"
#include "platform/libobjstore/store_db.h"
#include "store_fixture.h"

namespace {

int ask(const char* sql) {
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(platform::store::connection(), sql, -1, &q, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(q), SQLITE_ROW);
    const int n = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    return n;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<none>";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class StoreSync : public FileStoreTest {
protected:
    void TearDown() override {
        platform::control::at_store_busy_wait(nullptr);
        FileStoreTest::TearDown();
    }
};

// A process that died after its commit left a text owed to a file; the store opens again
// while another process holds the write transaction, and writes the text at its open. The
// deletion of the row written waits for the other writer like any write; when the other
// holds on past the busy time-out the row stays due (it is written again, to the same
// place). Either way the connection keeps the store's sync setting, and the session's next
// commit is put on disk.
TEST_F(StoreSync, AnOpenThatMeetsAnotherWriterKeepsCommitsSynced) {
    const int synchronous = ask("PRAGMA synchronous");
    ASSERT_GT(synchronous, 0) << "a file store syncs its commits";
    struct Case {
        const char* name;
        bool letGoDuringTheWait;
        int rowsDueAfter;
    };
    const Case cases[] = {
        {"the other writer lets go while the open waits", true, 0},
        {"the other writer holds past the busy time-out", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.file(c.letGoDuringTheWait ? "let-go.txt" : "held.txt");
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(store.c_str(), &other), SQLITE_OK);
        const std::string due =
            "INSERT INTO file_append(path, at, text, mode) VALUES('" + target + "', 0, 'due\n', 420)";
        ASSERT_EQ(sqlite3_exec(other, due.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        bool waited = false;
        if (c.letGoDuringTheWait) {
            platform::control::at_store_busy_wait([&] {
                waited = true;
                EXPECT_EQ(contents(target), "due\n") << "the wait is the deletion's, after the write";
                EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
            });
        } else {
            ASSERT_EQ(::setenv("WF_STORE_BUSY_TIMEOUT", "200ms", 1), 0);
        }
        const int opened = platform::control::reopen_store();
        ::unsetenv("WF_STORE_BUSY_TIMEOUT");
        platform::control::at_store_busy_wait(nullptr);
        if (!c.letGoDuringTheWait) {
            EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        sqlite3_close(other);
        ASSERT_EQ(opened, 0);
        EXPECT_EQ(waited, c.letGoDuringTheWait);

        EXPECT_EQ(ask("PRAGMA synchronous"), synchronous);
        EXPECT_EQ(contents(target), "due\n");
        const std::string rows = "SELECT COUNT(*) FROM file_append WHERE path = '" + target + "'";
        EXPECT_EQ(ask(rows.c_str()), c.rowsDueAfter);
        const long syncsBefore = platform::control::store_syncs();
        int mark = 0;
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        (void)saved_widget("w");
        ASSERT_EQ(POM_forget_markpoint(mark), 0);
        EXPECT_GT(platform::control::store_syncs(), syncsBefore) << "the commit is on disk";
    }
}

}  // namespace
