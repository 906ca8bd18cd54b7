// Store failures seen from other processes on the same file store: a transaction whose
// rollback keeps failing does not keep the store from them, a live holder keeps its locks,
// and a stored type that cannot be read while the types are read again is the lookup's
// failure.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/include/epm_itk.h"
#include "failed_call_fixture.h"
#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/org.h"
#include "platform/control/store.h"
#include "platform/control/types.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/faults.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/type.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

using epm_test::g_statements;

// The answer of `call` with the store's statements from the `from`-th on failing (0: none),
// `lasting` or only that one; the statements it ran before a commit counted in
// g_statements. With `clear`, the faults are cleared after it.
int with_statements_failing(int from, bool lasting, const std::function<int()>& call, bool clear = true) {
    control::reset_errors();
    g_statements = 0;
    epm_test::g_committing = false;
    platform::faults::set_call_observer(&epm_test::count_statement);
    if (from > 0) control::fail_calls_after("statement", from - 1, lasting ? 1 << 30 : 1, SQLITE_IOERR);
    const int answer = call();
    platform::faults::set_call_observer(nullptr);
    if (clear) control::clear_faults();
    return answer;
}

class StoreFaultsAcrossProcessesTest : public epm_test::FailedCallTest {
protected:
    // Another process on the store, logged in as carl, without this one's faults. It gives
    // up on a write lock held elsewhere sooner than a user would wait: none is held here
    // while it runs, unless this process kept one it should not have.
    static void reopenAsAnotherProcess() {
        control::clear_faults();
        platform::faults::set_call_observer(nullptr);
        if (::setenv("WF_STORE_BUSY_TIMEOUT", "2s", 1) != 0) ::_exit(2);
        if (control::reopen_store() != 0 || control::log_in_as("carl") != 0) ::_exit(3);
        control::reset_errors();
    }

    // What another process's write answers ("" for done): a new object saved, and the lock
    // of `object` taken and let go.
    static std::string anotherProcessWrites(tag_t object) {
        epm_test::ChildProcess other;
        other.start(reopenAsAnotherProcess, [object] {
            int itemClass = 0;
            tag_t made = 0;
            int code = POM_class_id_of_class("Item", &itemClass);
            if (code == 0) code = POM_create_instance(itemClass, &made);
            if (code == 0) code = POM_save_instances(1, &made, 0);
            if (code == 0) code = AOM_lock(object);
            if (code == 0) code = AOM_unlock(object);
            return code == 0 ? std::string() : "the write answered " + std::to_string(code);
        });
        return other.finish();
    }

    // A count read from the lock database as committed.
    int lockDatabaseCount(const std::string& sql) const {
        sqlite3* db = nullptr;
        sqlite3_stmt* q = nullptr;
        int count = -1;
        if (sqlite3_open_v2((file_.path() + "-locks").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
            count = sqlite3_column_int(q, 0);
        sqlite3_finalize(q);
        sqlite3_close(db);
        return count;
    }
    int rowsOfThisProcess(const char* table) const {
        return lockDatabaseCount(std::string("SELECT COUNT(*) FROM ") + table + " WHERE pid = " +
                                 std::to_string(::getpid()));
    }
};

// A process creation whose statements fail from one on, for each of them, the failure
// lasting through the rollback and its retry: the creation fails, another process writes
// to the store while the failure lasts, and once it is gone the session's next creation
// goes through.
TEST_F(StoreFaultsAcrossProcessesTest, ACreationWhoseStatementsKeepFailingLeavesTheStoreToOthers) {
    EPMTaskTemplate* proc = writeTemplate("lasting");
    addRule(writeTemplate("work", proc->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "test-wait");
    const tag_t root = proc->tag();
    const tag_t other = item("OTHER");
    int made = 0;
    const auto create = [&] {
        const std::string name = "made " + std::to_string(++made);
        tag_t process = 0;
        return EPM_create_process(name.c_str(), "", root, 0, nullptr, nullptr, &process);
    };
    ASSERT_EQ(with_statements_failing(0, false, create), 0) << stack();
    const int statements = g_statements;
    ASSERT_GT(statements, 0);
    for (int from = 1; from <= statements; ++from) {
        SCOPED_TRACE("statements failing from " + std::to_string(from) + " of " + std::to_string(statements));
        const int answer = with_statements_failing(from, true, create, false);
        if (g_statements >= from) {
            EXPECT_NE(answer, 0);
        }
        EXPECT_EQ(anotherProcessWrites(other), "");
        control::clear_faults();
        control::reset_errors();
        ASSERT_EQ(create(), 0) << stack();
    }
}

// A live session holds its locks while its process lives, whatever a table of sessions
// that an older program keeps in the file says (here: none of this process's): another
// process is refused.
TEST_F(StoreFaultsAcrossProcessesTest, ALiveSessionWithoutItsRowKeepsItsLock) {
    const tag_t held = item("HELD");
    ASSERT_EQ(AOM_lock(held), 0);
    sqlite3* locks = nullptr;
    ASSERT_EQ(sqlite3_open((file_.path() + "-locks").c_str(), &locks), SQLITE_OK);
    const std::string older = "CREATE TABLE IF NOT EXISTS session(token TEXT PRIMARY KEY, pid INTEGER, host TEXT,"
                              " proc_start INTEGER); DELETE FROM session WHERE pid = " + std::to_string(::getpid());
    EXPECT_EQ(sqlite3_exec(locks, older.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(locks);
    ASSERT_EQ(rowsOfThisProcess("session"), 0);

    epm_test::ChildProcess other;
    other.start(reopenAsAnotherProcess, [held] {
        const int code = AOM_lock(held);
        return code == codes::kLockedByOther ? std::string() : "the lock answered " + std::to_string(code);
    });
    EXPECT_EQ(other.finish(), "");
    EXPECT_EQ(AOM_unlock(held), 0);
}

// A lock that another process holds, asked for with each statement of the refusal failing
// once in turn (the lock step's rollback among them): the lock is refused or fails, and the
// lock database stays free for this process's next locks and for another process's.
TEST_F(StoreFaultsAcrossProcessesTest, ARefusedLockWhoseStatementFailsLeavesTheLockDatabaseFree) {
    const tag_t held = item("HELD");
    const tag_t spare = item("SPARE");
    // The other process locks `held`, then stays at its next markpoint until let go.
    epm_test::ChildProcess holder;
    holder.start(
        [held] {
            reopenAsAnotherProcess();
            if (AOM_lock(held) != 0) ::_exit(4);
        },
        [held] {
            int mark = 0;
            if (POM_place_markpoint(&mark) != 0) return std::string("no markpoint");
            bool changed = false;
            (void)POM_roll_to_markpoint(mark, &changed);
            return AOM_unlock(held) == 0 ? std::string() : std::string("kept the lock");
        },
        "markpoint");
    ASSERT_TRUE(holder.waitPaused());
    ASSERT_EQ(with_statements_failing(0, false, [&] { return AOM_lock(held); }), codes::kLockedByOther);
    const int statements = g_statements;
    for (int n = 1; n <= statements; ++n) {
        SCOPED_TRACE("statement " + std::to_string(n) + " of " + std::to_string(statements) + " failing");
        const int answer = with_statements_failing(n, false, [&] { return AOM_lock(held); });
        EXPECT_TRUE(answer == codes::kLockedByOther || answer == codes::kStoreFailure) << answer;
        control::reset_errors();
        EXPECT_EQ(AOM_lock(spare), 0) << stack();
        EXPECT_EQ(AOM_unlock(spare), 0) << stack();
        EXPECT_EQ(anotherProcessWrites(spare), "");
    }
    holder.go();
    EXPECT_EQ(holder.finish(), "");
}

// The statements a call runs, all of them (its commit's and the lock database's after it
// included).
int g_all_statements = 0;

void count_every_statement(const char* operation) {
    if (std::strcmp(operation, "statement") == 0) ++g_all_statements;
}

// Attaching two objects to a running task, and detaching them, on a store opened anew each
// time (nothing loaded, every read a statement; the status its handler makes is the session's
// first new object, whose block of tags commits the locks' rows taken so far), with the
// store's statements failing from each step of the call on to its end: its commit's, the
// lock database's after it. A call whose work was committed answers 0; whatever it answers,
// every lock row this process has is one its session holds: let go at its next commit when
// the call let go of it, or by an unlock.
TEST_F(StoreFaultsAcrossProcessesTest, ACallWhoseStatementsFailFromAStepOnLeavesNoLockRowItDoesNotHold) {
    EPMTaskTemplate* proc = writeTemplate("locking");
    addRule(writeTemplate("work", proc->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "test-hold");
    const tag_t root = waiting(proc).at(templateName(proc));
    addHandler(proc, EPM_add_attachment_action, "create-status", {"Approved"});
    addHandler(proc, EPM_remove_attachment_action, "create-status", {"Approved"});
    const tag_t objects[] = {item("LOCKED-1"), item("LOCKED-2")};
    const int types[] = {EPM_reference_attachment, EPM_reference_attachment};
    const auto attached = [&] {
        const std::vector<tag_t> held = attachmentsOf(root, EPM_reference_attachment);
        return std::count(held.begin(), held.end(), objects[0]) + std::count(held.begin(), held.end(), objects[1]);
    };
    const auto reopen = [] {
        ASSERT_EQ(control::reopen_store(), 0);
        ASSERT_EQ(control::log_in_as("ann"), 0);
        control::reset_errors();
    };
    struct Case {
        const char* name;
        std::function<int()> call;
        long before, after;  // the objects attached before the call and after its commit
    };
    const Case cases[] = {
        {"EPM_add_attachments", [&] { return EPM_add_attachments(root, 2, objects, types); }, 0, 2},
        {"EPM_remove_attachments", [&] { return EPM_remove_attachments(root, 2, objects); }, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = [&](int from) {
            ASSERT_NO_FATAL_FAILURE(reopen());
            ASSERT_EQ(attached(), c.before);
            g_all_statements = 0;
            platform::faults::set_call_observer(&count_every_statement);
            if (from > 0) control::fail_calls_after("statement", from - 1, 1 << 30, SQLITE_IOERR);
            const int answer = c.call();
            platform::faults::set_call_observer(nullptr);
            control::clear_faults();
            control::reset_errors();
            // The locks let go by the call go at the session's next commit; those left must
            // be held, so that the session's unlock lets go of them.
            int mark = 0;
            ASSERT_EQ(POM_place_markpoint(&mark), 0);
            ASSERT_EQ(POM_forget_markpoint(mark), 0);
            for (const std::string& row : lockRows())
                EXPECT_EQ(AOM_unlock(static_cast<tag_t>(std::stoll(row))), 0) << stack();
            EXPECT_EQ(rowsOfThisProcess("lock"), 0);
            ASSERT_NO_FATAL_FAILURE(reopen());
            const long now = attached();
            EXPECT_TRUE(now == c.before || now == c.after) << now;
            EXPECT_EQ(answer == 0, now == c.after) << "answer " << answer;
            if (now == c.after) {
                ASSERT_EQ(c.after > c.before ? EPM_remove_attachments(root, 2, objects)
                                             : EPM_add_attachments(root, 2, objects, types),
                          0)
                    << stack();
            }
        };
        if (c.before > 0) {
            ASSERT_EQ(EPM_add_attachments(root, 2, objects, types), 0) << stack();
        }
        ASSERT_NO_FATAL_FAILURE(run(0));
        const int steps = g_all_statements;
        ASSERT_GT(steps, 0);
        for (int from = 1; from <= steps; ++from) {
            SCOPED_TRACE("statements failing from " + std::to_string(from) + " of " + std::to_string(steps));
            ASSERT_NO_FATAL_FAILURE(run(from));
        }
    }
}

// A lookup of a type inside a transaction of its own, as the engine's calls look types up:
// there the store tells at once what other processes committed.
int find_type(const char* name, tag_t* found) {
    int mark = 0;
    if (const int code = POM_place_markpoint(&mark)) return code;
    const int answer = ZELKTYPE_find_type(name, nullptr, found);
    bool changed = false;
    const int rolledBack = POM_roll_to_markpoint(mark, &changed);
    return answer != 0 ? answer : rolledBack;
}

// Another process makes a type, so the next lookup reads the stored types again, and the
// load of the new one fails: the lookup answers the store's code, not "no such type", and
// the next lookup finds the type.
TEST_F(StoreFaultsAcrossProcessesTest, ATypeThatCannotBeReadWhileTheTypesAreReadAgainFailsTheLookup) {
    tag_t found = 0;
    ASSERT_EQ(control::create_type("Alpha", "Item", nullptr), 0);
    ASSERT_EQ(find_type("Alpha", &found), 0);
    ASSERT_NE(found, tag_t{0});
    epm_test::ChildProcess other;
    other.start(reopenAsAnotherProcess, [] {
        const int code = control::create_type("Gamma", "Item", nullptr);
        return code == 0 ? std::string() : "the type answered " + std::to_string(code);
    });
    ASSERT_EQ(other.finish(), "");

    control::reset_errors();
    control::fail_next_calls("load", 1, codes::kStoreFailure);
    EXPECT_EQ(find_type("Gamma", &found), codes::kStoreFailure);
    control::clear_faults();
    EXPECT_EQ(found, tag_t{0});
    const std::vector<int> stored = control::error_codes();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.back(), codes::kStoreFailure);

    control::reset_errors();
    EXPECT_EQ(find_type("Gamma", &found), 0) << stack();
    EXPECT_NE(found, tag_t{0});
}

}  // namespace
