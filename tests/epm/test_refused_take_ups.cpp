// An action that runs a site program cannot always take its work up again after it: another
// login deleted meanwhile an object the action refers to, or another process holds the
// store's write lock past the busy time-out. The action then answers the take-up's own code
// (a change meanwhile, a busy store), which a caller retries on; no handler after the one
// that met it runs, nothing of the action is kept, nothing stays locked, a busy store is
// waited for once, and the action given again completes. A site program that fails without
// writing a result block leaves nothing of the action either: with no clause run, nothing
// of it is committed early.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "concurrent_store_fixture.h"
#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/store.h"
#include "platform/libobjstore/am.h"
#include "platform/libossvc/process.h"
#include "platform/libzelkcore/aom.h"
#include "release_status_fixture.h"
#include "site_command_fixture.h"
#include "synced_review_fixture.h"
#include "wait_fixture.h"

namespace {

using epm_test::object_y;
using epm_test::appeared;

namespace control = platform::control;
namespace codes = platform::codes;
using Clock = std::chrono::steady_clock;

// The busy time-out of the store in these tests: long enough that one wait for a busy store
// is told from two on a loaded machine.
constexpr int kBusyTimeoutSeconds = 3;


// The program of the test run and waited for by a handler that passes over whatever the run
// answered, as a handler that only warns of a failed program does.
std::string& program_to_run() {
    static std::string path;
    return path;
}
int test_pass_over_program(EPM_action_message_s) {
    (void)platform::process::run({"sh", program_to_run()});
    return 0;
}


class RefusedTakeUpTest : public epm_test::SyncedReviewTest, protected epm_test::SiteCommandScript {
protected:
    void SetUp() override {
        SyncedReviewTest::SetUp();
        if (HasFatalFailure()) return;
        setUpSiteCommands(dir_);
        if (HasFatalFailure()) return;
        epm_test::register_test_handlers();
        static const bool registered =
            EPM_register_action_handler("test-refer-root-to-y", "test",
                                        reinterpret_cast<const void*>(&epm_test::refer_root_to_y)) == 0 &&
            EPM_register_action_handler("test-run-passing-over", "test",
                                        reinterpret_cast<const void*>(&test_pass_over_program)) == 0;
        ASSERT_TRUE(registered);
        addTemplateType("EPMDoTaskTemplate");
        // The site command's job description names the statuses of what it describes.
        epm_test::set_up_release_status_classes();
        if (HasFatalFailure()) return;
        object_y() = item("Y");
        ASSERT_NE(object_y(), tag_t{0});
        // The program fails at once when the test made "fail"; else it notes that it runs
        // and waits until the test (or another process) lets it end.
        program_ = dir_ + "/program.sh";
        {
            std::ofstream out(program_);
            out << "#!/bin/sh\nd='" << dir_
                << "'\n"
                   "[ -e \"$d/fail\" ] && exit 1\n"
                   ": > \"$d/waiting\"\n"
                   "i=0\n"
                   "while [ ! -e \"$d/go\" ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done\n"
                   "exit 0\n";
        }
        ASSERT_EQ(::chmod(program_.c_str(), 0700), 0);
        program_to_run() = program_;
        control::reset_errors();
    }
    void TearDown() override {
        control::at_store_busy_wait(nullptr);
        control::at_store_call("begin", 0, nullptr);
        control::clear_faults();
        tearDownSiteCommands();
        SyncedReviewTest::TearDown();
    }

    std::vector<std::string> siteCommand() const { return {"-system=sh \"" + program_ + "\""}; }
    void mark(const char* name) const { std::ofstream(dir_ + "/" + name).flush(); }
    void unmark() const {
        for (const char* name : {"fail", "waiting", "go", "release", "released"})
            std::filesystem::remove(dir_ + "/" + name);
    }

    // Root R and its task "ask", held until the test completes it, whose completion refers
    // the root to Y, runs the program (as a site command, or from a handler that passes over
    // what the run answered) and then records that it went on.
    tag_t ask(bool passingOver = false) {
        EPMTaskTemplate* root = writeTemplate("R");
        EPMTaskTemplate* task = writeTemplate("ask", root->tag(), "EPMDoTaskTemplate");
        addRule(task, EPM_complete_action, "test-hold");
        addHandler(task, EPM_complete_action, "test-refer-root-to-y");
        if (passingOver) {
            addHandler(task, EPM_complete_action, "test-run-passing-over");
        } else {
            addHandler(task, EPM_complete_action, "invoke-system-action", siteCommand());
        }
        addHandler(task, EPM_complete_action, "test-record");
        epm_test::hold_released() = false;
        const tag_t made = createProcess(root, "r");
        epm_test::hold_released() = true;
        if (made == 0) return 0;
        tasks_ = tasksOf(made);
        return tasks_.at("ask");
    }

    // The committed rows of every object but Y.
    std::vector<std::string> rowsButY() const {
        std::vector<std::string> rows = file_.committedRows();
        const std::string y = std::to_string(object_y()) + "|";
        rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const std::string& row) { return row.rfind(y, 0) == 0; }),
                   rows.end());
        return rows;
    }
    // How many committed values of live objects name Y.
    std::string referencesToY() const {
        const std::vector<std::string> rows = file_.committed(
            "SELECT count(*) FROM value v JOIN object o ON o.tag = v.tag AND o.state = 0 WHERE v.tval = " +
            std::to_string(object_y()));
        return rows.size() == 1 ? rows.front() : "(unread)";
    }
    bool recordedAfterTheProgram() const {
        const auto& calls = epm_test::handler_calls();
        return std::any_of(calls.begin(), calls.end(), [](const auto& call) { return call.handler == "test-record"; });
    }

    epm_test::StoreFile file_;
    std::string program_;
    std::map<std::string, tag_t> tasks_;
};

// The take-up after the program is refused: by another login's deletion of Y, which the
// action refers to; by another process that takes the store's write lock while the program
// runs and keeps it until the action answered; or by one that keeps it only until the action
// would begin a transaction again after its take-up gave up (it never should: a second busy
// time-out would end as the first). A handler that passes over the refusal stops the action
// all the same.
TEST_F(RefusedTakeUpTest, ATakeUpRefusedAfterASiteProgramAnswersItsOwnCodeAndKeepsNothing) {
    ASSERT_EQ(::setenv("WF_STORE_BUSY_TIMEOUT", (std::to_string(kBusyTimeoutSeconds) + "s").c_str(), 1), 0);
    ASSERT_EQ(control::reopen_store(), 0);
    ::unsetenv("WF_STORE_BUSY_TIMEOUT");
    ASSERT_EQ(control::log_in_as("ann"), 0);
    enum class Other { kDeletesY, kHoldsTheWriteLock, kLetsGoAtTheNextBegin };
    const struct {
        const char* name;
        Other other;
        int code;
        bool passingOver;
    } cases[] = {
        {"Y deleted meanwhile", Other::kDeletesY, codes::kChangedDuringWait, false},
        {"the store busy until the action answers", Other::kHoldsTheWriteLock, codes::kStoreBusy, false},
        {"the store busy until a transaction would begin again", Other::kLetsGoAtTheNextBegin, codes::kStoreBusy,
         false},
        {"Y deleted meanwhile, the refusal passed over", Other::kDeletesY, codes::kChangedDuringWait, true},
        {"the store busy, the refusal passed over", Other::kHoldsTheWriteLock, codes::kStoreBusy, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unmark();
        const tag_t task = ask(c.passingOver);
        ASSERT_NE(task, tag_t{0});
        // The deletion's access check makes the accessors it asks about on first use: they
        // stand before the action, so that all the other login adds is its deletion.
        bool granted = false;
        ASSERT_EQ(AM_check_privilege(object_y(), "DELETE", &granted), 0);
        const std::vector<std::string> before = rowsButY();
        epm_test::handler_calls().clear();
        control::reset_errors();

        epm_test::ChildProcess other;
        const std::string dir = dir_;
        const std::string store = file_.path();
        if (c.other == Other::kDeletesY) {
            const tag_t y = object_y();
            other.start([] {
                if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
            },
                        [dir, y] {
                            if (!appeared(dir + "/waiting")) return std::string("the action never waited");
                            const int deleted = AOM_delete(y);
                            std::ofstream(dir + "/go").flush();
                            return deleted == 0 ? std::string() : "deletion answered " + std::to_string(deleted);
                        });
        } else {
            other.start([] {}, [dir, store] {
                if (!appeared(dir + "/waiting")) return std::string("the action never waited");
                sqlite3* db = nullptr;
                if (sqlite3_open(store.c_str(), &db) != SQLITE_OK ||
                    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
                    return std::string("no write lock");
                std::ofstream(dir + "/go").flush();
                const bool released = appeared(dir + "/release");
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                sqlite3_close(db);
                std::ofstream(dir + "/released").flush();
                return std::string(released ? "" : "never released");
            });
        }
        // When the action first waits for the busy store; then, in the last case, the other
        // process lets go as soon as the action would begin a transaction again.
        Clock::time_point busySince{};
        control::at_store_busy_wait([&] {
            busySince = Clock::now();
            if (c.other != Other::kLetsGoAtTheNextBegin) return;
            control::at_store_call("begin", 1, [dir] {
                std::ofstream(dir + "/release").flush();
                (void)appeared(dir + "/released");
            });
        });

        const int answer = EPM_trigger_action(task, EPM_complete_action, "");
        const Clock::time_point answered = Clock::now();
        control::at_store_busy_wait(nullptr);
        control::at_store_call("begin", 0, nullptr);
        mark("release");
        EXPECT_EQ(other.finish(), "");

        EXPECT_EQ(answer, c.code);
        const std::vector<int> stack = control::error_codes();
        ASSERT_FALSE(stack.empty());
        EXPECT_EQ(stack.back(), c.code);
        for (const int stray : {codes::kNoSuchMarkpoint, codes::kStoreFailure})
            EXPECT_EQ(std::find(stack.begin(), stack.end(), stray), stack.end()) << "stack holds " << stray;
        EXPECT_FALSE(recordedAfterTheProgram()) << "a handler ran after the one that met the refusal";
        if (c.code == codes::kStoreBusy) {
            ASSERT_NE(busySince, Clock::time_point{});
            EXPECT_LT(answered - busySince, std::chrono::seconds(2 * kBusyTimeoutSeconds))
                << "the action waited for the busy store more than once";
        }
        EXPECT_EQ(rowsButY(), before);
        EXPECT_EQ(referencesToY(), "0|");
        EXPECT_EQ(loadTask(task)->getState(), EPM_started);
        for (const auto& [name, t] : tasks_) {
            EXPECT_FALSE(lockedByAnyone(t)) << name;
        }
        if (c.other != Other::kDeletesY) {
            EXPECT_FALSE(lockedByAnyone(object_y()));
        }

        // Given again, with a Y to refer to and the program let through, it completes.
        if (c.other == Other::kDeletesY) object_y() = item("Y");
        unmark();
        mark("go");
        control::reset_errors();
        EXPECT_EQ(EPM_trigger_action(task, EPM_complete_action, ""), 0);
        EXPECT_EQ(loadTask(task)->getState(), EPM_completed);
        EXPECT_EQ(referencesToY(), "1|");
        object_y() = item("Y");
    }
}

// A site program that exits 1 and writes nothing: the work of the handler before it (Y
// among the root's references) is taken back with the refused step, whether the program
// ran at the completion itself or at the start of a successor that the completion cascades
// to.
TEST_F(RefusedTakeUpTest, AProgramThatFailsWithoutResultsKeepsNothingOfTheAction) {
    const struct {
        const char* name;
        bool cascade;
    } cases[] = {{"at the completion", false}, {"at the start of a successor", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unmark();
        mark("fail");
        EPMTaskTemplate* root = writeTemplate("R");
        EPMTaskTemplate* ask = writeTemplate("ask", root->tag(), "EPMDoTaskTemplate");
        addRule(ask, EPM_complete_action, "test-hold");
        EPMTaskTemplate* running = ask;
        int action = EPM_complete_action;
        if (c.cascade) {
            running = writeTemplate("next", root->tag(), "EPMDoTaskTemplate");
            precede(running, {ask});
            action = EPM_start_action;
        }
        addHandler(running, action, "test-refer-root-to-y");
        addHandler(running, action, "invoke-system-action", siteCommand());
        epm_test::hold_released() = false;
        const tag_t made = createProcess(root, "r");
        epm_test::hold_released() = true;
        ASSERT_NE(made, tag_t{0});
        const auto tasks = tasksOf(made);
        const std::vector<std::string> before = file_.committedRows();
        control::reset_errors();

        const int answer = EPM_trigger_action(tasks.at("ask"), EPM_complete_action, "");
        if (!c.cascade) {
            EXPECT_NE(answer, 0);
            EXPECT_EQ(file_.committedRows(), before);
            EXPECT_EQ(loadTask(tasks.at("ask"))->getState(), EPM_started);
        }
        EXPECT_EQ(referencesToY(), "0|");
        if (c.cascade) {
            EXPECT_NE(loadTask(tasks.at("next"))->getState(), EPM_started);
        }
        for (const auto& [name, t] : tasks) {
            EXPECT_FALSE(lockedByAnyone(t)) << name;
        }
    }
}

}  // namespace
