#pragma once
// Calls that fail and keep nothing: a fixture on a file store whose committed state another
// connection reads, and the check that a call failing in each way it can at its end (its
// commit refused, the last statement of its work failing, an action it runs refused) keeps
// none of its work, hands nothing out and then succeeds.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_schema.h"
#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/libsysbase/faults.h"
#include "release_status_fixture.h"
#include "synced_review_fixture.h"

namespace epm_test {

// The statements a call runs before its commit.
inline int g_statements = 0;
inline bool g_committing = false;

inline void count_statement(const char* operation) {
    if (std::strcmp(operation, "commit") == 0) g_committing = true;
    if (!g_committing && std::strcmp(operation, "statement") == 0) ++g_statements;
}

// How often the fault switch a test aims at was asked.
inline const char* g_fault = "";
inline int g_faulted = 0;

inline void count_fault(const char* operation) {
    if (std::strcmp(operation, g_fault) == 0) ++g_faulted;
}

// Whether anything was committed to a store file since the last look: SQLite's data
// version as a connection of the test's own sees it moves with every commit of another
// connection, whatever it wrote.
class CommitWatch {
public:
    explicit CommitWatch(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) db_ = nullptr;
        (void)version();
    }
    ~CommitWatch() { sqlite3_close(db_); }
    CommitWatch(const CommitWatch&) = delete;
    CommitWatch& operator=(const CommitWatch&) = delete;

    // The data version now; -1 when it cannot be read.
    long long version() const {
        sqlite3_stmt* q = nullptr;
        long long v = -1;
        if (db_ != nullptr && sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW)
            v = sqlite3_column_int64(q, 0);
        sqlite3_finalize(q);
        return v;
    }

private:
    sqlite3* db_ = nullptr;
};

// A call of the table: `run` answers its code and checks itself that a failed call handed
// nothing out; `hold`, where the call runs an action, makes that action's rule refuse
// (true) or let it go (false); `handsOutLocked` where what the call makes is handed out
// locked, for its caller to go on editing.
struct Call {
    std::function<int()> run;
    std::function<void(bool)> hold = nullptr;
    bool handsOutLocked = false;
};

// A call of a table with its name; `arrange` builds what it works on.
struct Row {
    const char* name;
    std::function<Call()> arrange;
};

// A tag handed out: set exactly when the call succeeded.
inline void expect_handed_out(int code, tag_t tag) {
    EXPECT_EQ(code == 0, tag != 0) << "the tag handed out: " << tag << ", answer " << code;
}

// The code of a call that hands out `*tag`, the tag checked after the call.
inline int handing_out(tag_t* tag, const std::function<int()>& call) {
    const int code = call();
    expect_handed_out(code, *tag);
    return code;
}

class FailedCallTest : public SyncedReviewTest {
protected:
    void SetUp() override {
        SyncedReviewTest::SetUp();
        if (HasFatalFailure()) return;
        set_up_release_status_classes();
        if (HasFatalFailure()) return;
        addTemplateType("EPMDoTaskTemplate");
        defineAliasList();
        platform::control::reset_errors();
    }
    void TearDown() override {
        platform::control::clear_faults();
        platform::faults::set_call_observer(nullptr);
        hold_released() = true;
        SyncedReviewTest::TearDown();
    }

    // What another process sees: the objects with their values, and the locks held.
    std::vector<std::string> committed() const {
        std::vector<std::string> rows = file_.committedRows();
        for (const std::string& lock : lockRows()) rows.push_back("lock " + lock);
        return rows;
    }
    std::vector<std::string> lockRows() const {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        sqlite3_stmt* q = nullptr;
        if (sqlite3_open_v2((file_.path() + "-locks").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT tag FROM lock ORDER BY tag", -1, &q, nullptr) == SQLITE_OK) {
            while (sqlite3_step(q) == SQLITE_ROW) rows.emplace_back(std::to_string(sqlite3_column_int64(q, 0)));
        }
        sqlite3_finalize(q);
        sqlite3_close(db);
        return rows;
    }

    // The error stack as text, for a message.
    static std::string stack() { return ::testing::PrintToString(platform::control::error_codes()); }

    // Each call of the table keeps nothing when it fails.
    void keepNothing(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const Call call = row.arrange();
            if (HasFatalFailure()) return;
            ASSERT_NO_FATAL_FAILURE(keepsNothingWhenItFails(call));
        }
    }

    // The answer of `call` run with its commit refused and the faults `arm` sets, the
    // statements it ran before its commit counted in g_statements.
    static int countingStatements(const Call& call, const std::function<void()>& arm) {
        platform::control::reset_errors();
        g_statements = 0;
        g_committing = false;
        platform::faults::set_call_observer(&count_statement);
        arm();
        platform::control::fail_next_calls("commit", 1, platform::codes::kStoreFailure);
        const int answer = call.run();
        platform::control::clear_faults();
        platform::faults::set_call_observer(nullptr);
        return answer;
    }

    // The call fails in each way it can at its end and keeps nothing each time; then it
    // succeeds, and leaves locked no more than was locked before it.
    void keepsNothingWhenItFails(const Call& call) {
        const std::vector<std::string> before = committed();
        const std::vector<std::string> held = lockRows();
        ASSERT_FALSE(before.empty());
        if (call.hold) call.hold(false);

        // Its commit refused, as by a full disk; the statements it ran before counted.
        {
            SCOPED_TRACE("the commit refused");
            const int answer = countingStatements(call, [] {});
            EXPECT_EQ(answer, platform::codes::kStoreFailure) << stack();
            EXPECT_EQ(committed(), before);
        }
        int statements = g_statements;
        ASSERT_GT(statements, 0);

        // The last statement of its work failing, before its commit. A run need not run as
        // many statements as the one counted: the first loads what it reads, and one of
        // them reserves the next block of new tags. So the commit is refused as well: a run
        // whose work ended before the statement aimed at fails at its commit all the same,
        // and the next run aims at the last statement of that one.
        for (int run = 1;; ++run) {
            SCOPED_TRACE("its last statement failing, of " + std::to_string(statements));
            ASSERT_LE(run, 3) << "the statements of the call never came to the same number";
            const int answer = countingStatements(
                call, [&] { platform::control::fail_calls_after("statement", statements - 1, 1, SQLITE_IOERR); });
            EXPECT_EQ(answer, platform::codes::kStoreFailure) << stack();
            EXPECT_EQ(committed(), before);
            if (g_statements >= statements) {
                // Its statement failed: the call may not go on to its commit.
                EXPECT_FALSE(g_committing) << "a failed statement did not stop the commit";
                break;
            }
            statements = g_statements;
        }

        // An action it runs refused by its rule.
        if (call.hold) {
            SCOPED_TRACE("its action refused");
            platform::control::reset_errors();
            call.hold(true);
            const int answer = call.run();
            call.hold(false);
            EXPECT_NE(answer, 0);
            EXPECT_NE(answer, platform::codes::kStoreFailure);
            EXPECT_EQ(committed(), before);
        }

        platform::control::reset_errors();
        EXPECT_EQ(call.run(), 0) << stack();
        EXPECT_NE(committed(), before);
        if (call.handsOutLocked) return;
        for (const std::string& lock : lockRows())
            EXPECT_NE(std::find(held.begin(), held.end(), lock), held.end()) << "the call left " << lock << " locked";
    }

    // A rule on the action of `t` that refuses while the test holds it.
    static std::function<void(bool)> heldBy(EPMTaskTemplate* t, int action) {
        addRule(t, action, "test-hold");
        return [](bool held) { hold_released() = !held; };
    }

    // A template tree of three task templates with handlers and rules.
    EPMTaskTemplate* tree(const char* name) {
        EPMTaskTemplate* proc = writeTemplate(name);
        EPMTaskTemplate* first = writeTemplate("first", proc->tag(), "EPMDoTaskTemplate");
        EPMTaskTemplate* second = writeTemplate("second", proc->tag(), "EPMDoTaskTemplate");
        addHandler(first, EPM_complete_action, "test-record", {"-a=1"});
        addRule(second, EPM_start_action, "test-record");
        return proc;
    }

    // A process of `proc` whose task "work" waits for the test; its tasks by name.
    std::map<std::string, tag_t> waiting(EPMTaskTemplate* proc,
                                         const std::vector<std::pair<tag_t, int>>& attached = {}) {
        hold_released() = false;
        const tag_t made = createProcess(proc, templateName(proc).c_str(), attached);
        hold_released() = true;
        EXPECT_NE(made, tag_t{0});
        return tasksOf(made);
    }

    StoreFile file_;
};

}  // namespace epm_test
