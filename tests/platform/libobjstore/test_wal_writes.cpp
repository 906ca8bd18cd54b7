// The store's log writes, gathered per commit: what a connection commits through the
// gathered layer is what another connection reads, whatever the sync mode and however
// large the commit; what it spilled and rolled back, or never committed before its
// process died, is not.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/libobjstore/wal_writes.h"
#include "store_fixture.h"

namespace {

// Rows `from` to `to` - 1 of `width` bytes each into the table t, in one statement.
bool insert(RawConnection& c, int from, int to, int width) {
    return c.exec("WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(to - 1) + ") INSERT INTO t(id, b) SELECT i, randomblob(" + std::to_string(width) +
                  ") FROM n");
}

class GatheredLog : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(platform::store::gathered_log_vfs(), nullptr); }
    // A writer through the gathered layer on a new database in WAL mode.
    void open_writer(RawConnection& w, const char* sync) {
        ASSERT_TRUE(w.opened());
        ASSERT_TRUE(w.exec("PRAGMA journal_mode=WAL"));
        ASSERT_TRUE(w.exec(std::string("PRAGMA synchronous=") + sync));
        ASSERT_TRUE(w.exec("CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, b BLOB)"));
    }
    TempDir dir;
    std::string path = dir.file("log.db");
};

TEST_F(GatheredLog, CommitsAreReadByAnotherConnection) {
    // One page, a commit past the size of one write of SQLite's layer (128 KB), and one
    // past what the layer holds back before writing (4 MB).
    struct Case {
        const char* sync;
        int rows;
    };
    const Case cases[] = {{"FULL", 1}, {"FULL", 400}, {"FULL", 20000}, {"NORMAL", 1},
                          {"NORMAL", 400}, {"OFF", 1}, {"OFF", 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sync) + " " + std::to_string(c.rows));
        TempDir here;
        const std::string file = here.file("log.db");
        RawConnection writer(file, platform::store::gathered_log_vfs());
        ASSERT_NO_FATAL_FAILURE(open_writer(writer, c.sync));
        RawConnection reader(file);
        ASSERT_EQ(reader.text("SELECT count(*) FROM t"), "0");
        ASSERT_TRUE(writer.exec("BEGIN"));
        ASSERT_TRUE(insert(writer, 0, c.rows, 300));
        ASSERT_TRUE(writer.exec("COMMIT"));
        EXPECT_EQ(reader.text("SELECT count(*) FROM t"), std::to_string(c.rows));
        EXPECT_EQ(reader.text("SELECT sum(length(b)) FROM t"), std::to_string(300 * c.rows));
        ASSERT_TRUE(writer.exec("UPDATE t SET b = zeroblob(10) WHERE id = 0"));
        EXPECT_EQ(reader.text("SELECT length(b) FROM t WHERE id = 0"), "10");
        EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
    }
}

TEST_F(GatheredLog, SpilledAndRolledBackLeavesNothing) {
    RawConnection writer(path, platform::store::gathered_log_vfs());
    ASSERT_NO_FATAL_FAILURE(open_writer(writer, "FULL"));
    // A page cache of a few pages spills the transaction's pages to the log long before
    // it ends; it then rolls back, and the next commit writes where the spilled frames
    // were.
    ASSERT_TRUE(writer.exec("PRAGMA cache_size=8"));
    ASSERT_TRUE(insert(writer, 0, 5, 100));
    ASSERT_TRUE(writer.exec("BEGIN"));
    ASSERT_TRUE(insert(writer, 5, 2000, 1000));
    EXPECT_EQ(writer.text("SELECT count(*) FROM t"), "2000");  // read back from the log
    ASSERT_TRUE(writer.exec("ROLLBACK"));
    ASSERT_TRUE(writer.exec("UPDATE t SET b = zeroblob(7) WHERE id = 4"));

    RawConnection reader(path);
    EXPECT_EQ(reader.text("SELECT count(*) FROM t"), "5");
    EXPECT_EQ(reader.text("SELECT length(b) FROM t WHERE id = 4"), "7");
    EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
    ASSERT_TRUE(writer.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    RawConnection after(path);
    EXPECT_EQ(after.text("SELECT count(*) FROM t"), "5");
}

TEST_F(GatheredLog, ProcessDyingMidTransactionKeepsWhatItCommitted) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Commits 100 rows, then dies inside a transaction that spilled to the log, its
        // connection never closed.
        RawConnection w(path, platform::store::gathered_log_vfs());
        bool ok = w.opened() && w.exec("PRAGMA journal_mode=WAL") && w.exec("PRAGMA synchronous=FULL") &&
                  w.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB)") && insert(w, 0, 100, 200) &&
                  w.exec("PRAGMA cache_size=8") && w.exec("BEGIN") && insert(w, 100, 3000, 1000);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    RawConnection reader(path);
    EXPECT_EQ(reader.text("SELECT count(*) FROM t"), "100");
    EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
}

}  // namespace
