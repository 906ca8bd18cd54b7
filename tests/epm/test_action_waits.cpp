// An action that waits for the world outside (a program it runs, a peer it sends to) holds
// no write lock of the store meanwhile, and what it did before the wait is seen by no other
// login: another login that would change what the action changed is refused, and what it
// commits meanwhile is never undone, overwritten or deleted by the action. When the action
// fails, the store is row for row as before, nothing stays locked, and the action given
// again does its work once; a process killed during the wait leaves the store as before.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/code/epm_canned_handlers.h"
#include "epm/include/epmjob.h"
#include "loopback_peer.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/preferences.h"
#include "platform/libossvc/process.h"
#include "platform/libzelkcore/aom.h"
#include "release_status_fixture.h"
#include "site_command_fixture.h"
#include "stored_objects.h"
#include "synced_review_fixture.h"
#include "wait_fixture.h"

namespace {

using epm_test::write_script;

namespace control = platform::control;

#if WF_RELEASE9
constexpr bool kRelease9 = true;
#else
constexpr bool kRelease9 = false;
#endif

// A handler that runs the program the test names and waits for it; a run that fails
// answers the code on top of the stack.
std::string& program_to_run() {
    static std::string path;
    return path;
}
int test_wait_for_program(EPM_action_message_s) {
    if (platform::process::run({program_to_run()}) == 0) return 0;
    const int top = ERROR_store_ask_last_ifail();
    return top != 0 ? top : 1;
}

// What an action does before its wait in the tests of other logins: an item N made and
// saved without keeping its lock, the shared item X renamed under its lock (locked, set,
// saved and let go), and a draw of the named counter "WCOUNT". N's tag and the text drawn
// go to files of the test's folder, for the other processes.
struct WaitWork {
    std::string folder;
    tag_t shared = 0;
    std::string name;
};
WaitWork& wait_work() {
    static WaitWork work;
    return work;
}
int test_work_before_waiting(EPM_action_message_s) {
    const WaitWork& work = wait_work();
    int itemClass = 0;
    tag_t made = 0;
    if (const int code = POM_class_id_of_class("Item", &itemClass)) return code;
    if (const int code = POM_create_instance(itemClass, &made)) return code;
    if (const int code = POM_save_instances(1, &made, 0)) return code;
    std::ofstream(work.folder + "/N") << made;
    if (const int code = AOM_refresh(work.shared, 1)) return code;
    int code = AOM_set_value_string(work.shared, "object_name", work.name.c_str());
    if (code == 0) code = AOM_save(work.shared);
    if (const int released = AOM_refresh(work.shared, 0); code == 0) code = released;
    if (code != 0) return code;
    char* drawn = nullptr;
    code = next_counter_value("1,1,999999", "WCOUNT", &drawn);
    std::ofstream(work.folder + "/draw") << (drawn != nullptr ? drawn : "");
    SM_free(drawn);
    return code;
}

void site(const char* name, const std::vector<std::string>& values) {
    control::define_preference(control::kSiteLayer, name, values);
}

class ActionWaitTest : public epm_test::SyncedReviewTest, protected epm_test::SiteCommandScript {
protected:
    void SetUp() override {
        SyncedReviewTest::SetUp();
        if (HasFatalFailure()) return;
        setUpSiteCommands(dir_);
        if (HasFatalFailure()) return;
        static const bool registered =
            EPM_register_action_handler("test-wait-for-program", "test",
                                        reinterpret_cast<const void*>(&test_wait_for_program)) == 0 &&
            EPM_register_action_handler("test-work-before-waiting", "test",
                                        reinterpret_cast<const void*>(&test_work_before_waiting)) == 0;
        ASSERT_TRUE(registered);
        addTemplateType("EPMDoTaskTemplate");
        epm_test::set_up_release_status_classes();
        if (HasFatalFailure()) return;
        // A "Part" revision as the target, as the released-parts queue sends it.
        const tag_t item =
            epm_test::stored_instance("Item", {{"object_name", "P-1"}, {"item_id", "P-1"}, {"object_type", "Part"}});
        target_ = epm_test::stored_instance(
            "ItemRevision", {{"object_name", "A"}, {"items_tag", nullptr, item}, {"item_revision_id", "A"}});
        epm_test::append_stored_tags(item, "Item", "revision_list", {target_});
        site("KMXReleasedPartsProcessAssemType", {"Part"});
        site("KMXIgnoreErrorConnectReleasedPartsServer", {"false"});
        site("KMXReleasedPartsCollectorServer", {closed_.designation()});
        control::reset_errors();
    }
    void TearDown() override {
        control::clear_faults();
        tearDownSiteCommands();
        SyncedReviewTest::TearDown();
    }

    // A process whose task "work" completes by making a status, giving it to the targets
    // and then running `waiting`, which waits for the world outside; "work" is held until
    // the test lets it complete.
    tag_t process(const char* waiting, const std::vector<std::string>& arguments = {}) {
        EPMTaskTemplate* root = writeTemplate("Waiting");
        EPMTaskTemplate* work = writeTemplate("work", root->tag(), "EPMDoTaskTemplate");
        addRule(work, EPM_complete_action, "test-hold");
        addHandler(work, EPM_complete_action, "create-status", {"Released"});
        addHandler(work, EPM_complete_action, "add-status");
        addHandler(work, EPM_complete_action, waiting, arguments);
        epm_test::hold_released() = false;
        const tag_t made = createProcess(root, "waiting", {{target_, EPM_target_attachment}});
        epm_test::hold_released() = true;
        // The queue sends the targets of the task it runs at.
        const int types[] = {EPM_target_attachment};
        EXPECT_EQ(EPM_add_attachments(tasksOf(made).at("work"), 1, &target_, types), 0);
        return made;
    }

    // The action on `task` of process `made` left the store as `before` and its task
    // started, with no status made and no lock held.
    void expectNothingKept(tag_t made, tag_t task, const std::vector<std::string>& before) const {
        EXPECT_EQ(file_.committedRows(), before);
        EXPECT_EQ(loadTask(task)->getState(), EPM_started);
        EXPECT_EQ(epm_test::release_status_names(made), std::vector<std::string>{});
        EXPECT_FALSE(lockedByAnyone(task));
    }

    int statusesOfTarget() const {
        int n = 0;
        tag_t* statuses = nullptr;
        EXPECT_EQ(AOM_ask_value_tags(target_, "release_status_list", &n, &statuses), 0);
        SM_free(statuses);
        return n;
    }

    epm_test::StoreFile file_;
    epm_test::LoopbackSocket closed_;  // bound and never listening: every connection is refused
    tag_t target_ = 0;
};

TEST_F(ActionWaitTest, AnActionThatFailsAfterItsWaitLeavesNothingAndTheRetryDoesItOnce) {
    ASSERT_NE(closed_.port, 0);
    const std::string program = dir_ + "/program.sh";
    const struct {
        const char* name;
        const char* handler;
        std::function<void()> setUp, mend;
        int answer;  // 0: the failing handler's own
    } cases[] = {
        {"a program that fails", "test-wait-for-program",
         [&] {
             program_to_run() = program;
             write_script(program, "exit 3\n");
         },
         [&] { write_script(program, "exit 0\n"); }, 0},
        {"a collector that cannot be reached", "EPM-add-released-parts-queue", [] {},
         [] { site("KMXIgnoreErrorConnectReleasedPartsServer", {"true"}); }, EPM_handler_left_errors},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        const tag_t made = process(c.handler);
        ASSERT_NE(made, tag_t{0});
        const tag_t task = tasksOf(made).at("work");
        const std::vector<std::string> before = file_.committedRows();
        const int statuses = statusesOfTarget();
        control::reset_errors();

        const int answer = EPM_trigger_action(task, EPM_complete_action, "");
        EXPECT_NE(answer, 0);
        if (c.answer != 0) {
            EXPECT_EQ(answer, c.answer);
        }
        expectNothingKept(made, task, before);
        EXPECT_EQ(statusesOfTarget(), statuses);

        c.mend();
        control::reset_errors();
        EXPECT_EQ(EPM_trigger_action(task, EPM_complete_action, ""), 0);
        EXPECT_EQ(loadTask(task)->getState(), EPM_completed);
        EXPECT_EQ(statusesOfTarget(), statuses + 1);
    }
}

// When the store cannot keep the action's work for the wait, the program does not run, the
// action answers the store's code (its handler's failure beneath), and nothing of it stays;
// given again, it runs the program once and completes.
TEST_F(ActionWaitTest, AWaitTheStoreCannotKeepTheWorkForRunsNoProgramAndKeepsNothing) {
    // The program notes each run next to itself.
    const std::string program = dir_ + "/note.sh";
    const std::string ran = program + ".ran";
    write_script(program, "echo ran >> \"$0.ran\"\n");
    program_to_run() = program;
    const tag_t made = process("test-wait-for-program");
    ASSERT_NE(made, tag_t{0});
    const tag_t task = tasksOf(made).at("work");
    const std::vector<std::string> before = file_.committedRows();
    control::reset_errors();

    control::fail_next_calls("wait", 1, platform::codes::kStoreFailure);
    EXPECT_EQ(EPM_trigger_action(task, EPM_complete_action, ""), platform::codes::kStoreFailure);
    control::clear_faults();
    const std::vector<int> stack = control::error_codes();
    EXPECT_NE(std::find(stack.begin(), stack.end(), EPM_handler_left_errors), stack.end());
    EXPECT_FALSE(std::filesystem::exists(ran)) << "the program ran";
    expectNothingKept(made, task, before);

    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(task, EPM_complete_action, ""), 0);
    std::ifstream notes(ran);
    const std::string all((std::istreambuf_iterator<char>(notes)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "ran\n");
    EXPECT_EQ(loadTask(task)->getState(), EPM_completed);
}

// The process dies while it waits, after the commit before the wait: the next open of the
// store takes back what that commit made durable.
TEST_F(ActionWaitTest, AProcessKilledDuringTheWaitLeavesTheStoreAsBeforeAfterOneOpen) {
    ASSERT_NE(closed_.port, 0);
    const tag_t made = process("EPM-add-released-parts-queue");
    ASSERT_NE(made, tag_t{0});
    const tag_t task = tasksOf(made).at("work");
    const std::vector<std::string> before = file_.committedRows();

    epm_test::ChildProcess child;
    child.start(
        [] {
            if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
        },
        [&] {
            // Killed as it connects to the collector: its work is committed by then.
            control::at_store_call("connect", 1, [] { ::_exit(0); });
            const int code = EPM_trigger_action(task, EPM_complete_action, "");
            return "answered " + std::to_string(code);
        });
    EXPECT_EQ(child.finish(), "");
    ASSERT_EQ(control::reopen_store(), 0);
    ASSERT_EQ(control::log_in_as("ann"), 0);

    EXPECT_EQ(file_.committedRows(), before);
    EXPECT_EQ(loadTask(task)->getState(), EPM_started);
    EXPECT_EQ(statusesOfTarget(), 0);
    // The lock the dead process held goes with it, and the retry does the work once.
    site("KMXIgnoreErrorConnectReleasedPartsServer", {"true"});
    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(task, EPM_complete_action, ""), 0);
    EXPECT_EQ(statusesOfTarget(), 1);
}

// Another process holds the store's write lock past the busy time-out when the action's
// program ends: the action answers the store's busy code, which a caller retries on, as
// the same busy store answers an action that never waits; nothing of it stays and nothing
// stays locked. Given again, it completes.
TEST_F(ActionWaitTest, AStoreBusyWhenTheWaitEndsAnswersBusyAndKeepsNothing) {
    ASSERT_EQ(::setenv("WF_STORE_BUSY_TIMEOUT", "200ms", 1), 0);
    ASSERT_EQ(control::reopen_store(), 0);
    ::unsetenv("WF_STORE_BUSY_TIMEOUT");
    ASSERT_EQ(control::log_in_as("ann"), 0);
    const std::string program = dir_ + "/busy.sh";
    write_script(program, "d='" + dir_ +
                              "'\n"
                              ": > \"$d/waiting\"\n"
                              "i=0\n"
                              "while [ ! -e \"$d/locked\" ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done\n");
    program_to_run() = program;
    const tag_t made = process("test-wait-for-program");
    ASSERT_NE(made, tag_t{0});
    const tag_t task = tasksOf(made).at("work");
    const std::vector<std::string> before = file_.committedRows();
    control::reset_errors();

    // The other process takes the write lock while the program runs and keeps it until the
    // action has answered.
    epm_test::ChildProcess other;
    const std::string dir = dir_;
    const std::string store = file_.path();
    other.start([] {}, [dir, store] {
        const auto appeared = [](const std::string& path) {
            for (int i = 0; i < 3000 && !std::filesystem::exists(path); ++i) ::usleep(10000);
            return std::filesystem::exists(path);
        };
        if (!appeared(dir + "/waiting")) return std::string("the action never waited");
        sqlite3* db = nullptr;
        if (sqlite3_open(store.c_str(), &db) != SQLITE_OK ||
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return std::string("no write lock");
        std::ofstream(dir + "/locked").flush();
        const bool released = appeared(dir + "/release");
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return std::string(released ? "" : "never released");
    });
    const int answer = EPM_trigger_action(task, EPM_complete_action, "");
    std::ofstream(dir_ + "/release").flush();
    EXPECT_EQ(other.finish(), "");
    EXPECT_EQ(answer, platform::codes::kStoreBusy);
    const std::vector<int> stack = control::error_codes();
    EXPECT_EQ(std::find(stack.begin(), stack.end(), platform::codes::kNoSuchMarkpoint), stack.end());
    EXPECT_EQ(std::find(stack.begin(), stack.end(), platform::codes::kStoreFailure), stack.end());
    expectNothingKept(made, task, before);

    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(task, EPM_complete_action, ""), 0);
    EXPECT_EQ(loadTask(task)->getState(), EPM_completed);
}

// A site command that ran and wrote a block that starts a process, whose creation then
// fails in the store: the action fails and keeps nothing, the lock of its task included,
// so that another login locks the task at once.
TEST_F(ActionWaitTest, ASiteActionThatFailsAfterItsCommandLeavesNoLock) {
    EPMTaskTemplate* fresh = writeTemplate("fresh", 0, nullptr, true);
    ASSERT_TRUE(fresh->setStage(READY).ok());
    ASSERT_TRUE(fresh->setTemplateClassification(PROCESS_TEMPLATES).ok());
    answerWith("Workflow Create Process\nobjects=0, procedure=fresh\njob name=Ki\n");
    const tag_t made = process("invoke-system-action", {command(), "-initiate_process"});
    ASSERT_NE(made, tag_t{0});
    const tag_t task = tasksOf(made).at("work");
    const std::vector<std::string> before = file_.committedRows();
    control::reset_errors();
    // Once the command has started, the first object the store is asked to create fails.
    control::at_store_call("process.start", 1,
                           [] { control::fail_next_calls("create", 1, platform::codes::kStoreFailure); });

    EXPECT_NE(EPM_trigger_action(task, EPM_complete_action, ""), 0);
    EXPECT_EQ(file_.committedRows(), before);
    EXPECT_EQ(loadTask(task)->getState(), EPM_started);
    EXPECT_FALSE(lockedByAnyone(task));
    const int mine = control::current_session();
    const int other = control::start_session("other");
    ASSERT_NE(other, 0);
    EXPECT_TRUE(loadTask(task)->lock(0).ok());
    ASSERT_TRUE(control::switch_session(mine));
    ASSERT_TRUE(control::end_session(other));
}

// Another login acts while an action waits for its site program. The action's task "ask"
// completes by making an item N, renaming the shared item X and drawing "WCOUNT"
// (test-work-before-waiting), then runs a site program that waits until the test lets it
// go on and then ends by a signal, or exits 0 where the test asked for that.
class OtherLoginDuringAWaitTest : public ActionWaitTest {
protected:
    void SetUp() override {
        ActionWaitTest::SetUp();
        if (HasFatalFailure()) return;
        shared_ = epm_test::stored_instance("Item", {{"object_name", "X-shared"}, {"item_id", "X"}});
        wait_work() = WaitWork{dir_, shared_, "X-by-A"};
        const std::string program = dir_ + "/wait.sh";
        write_script(program, "d='" + dir_ +
                                  "'\n"
                                  ": > \"$d/waiting\"\n"
                                  "i=0\n"
                                  "while [ ! -e \"$d/go\" ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done\n"
                                  "[ -e \"$d/exit0\" ] && exit 0\n"
                                  "kill -TERM $$\n");
        root_ = writeTemplate("W");
        EPMTaskTemplate* ask = writeTemplate("ask", root_->tag(), "EPMDoTaskTemplate");
        addRule(ask, EPM_complete_action, "test-hold");
        addHandler(ask, EPM_complete_action, "test-work-before-waiting");
        addHandler(ask, EPM_complete_action, "invoke-system-action", {"-system=sh \"" + program + "\""});
        flow_ = writeTemplate("Flow");
        control::reset_errors();
    }

    // The task "ask" of a new process of "W", ready to complete.
    tag_t ask() {
        epm_test::hold_released() = false;
        const tag_t made = createProcess(root_, "w");
        epm_test::hold_released() = true;
        return made != 0 ? tasksOf(made).at("ask") : 0;
    }

    // The site program's next run: it waits for go() unless it is let through already, and
    // then exits 0 or ends by a signal.
    void programWill(bool exitZero, bool letThrough = false) const {
        for (const char* marker : {"waiting", "go", "exit0"}) std::filesystem::remove(dir_ + "/" + marker);
        if (exitZero) std::ofstream(dir_ + "/exit0").flush();
        if (letThrough) go();
    }
    bool waitingProgram() const {
        for (int i = 0; i < 3000; ++i) {
            if (std::filesystem::exists(dir_ + "/waiting")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void go() const { std::ofstream(dir_ + "/go").flush(); }
    std::string written(const char* name) const {
        std::ifstream in(dir_ + "/" + name);
        std::string text;
        std::getline(in, text);
        return text;
    }
    tag_t madeN() const { return static_cast<tag_t>(std::stoul("0" + written("N"))); }

    std::vector<std::string> committed(const std::string& sql) const { return file_.committed(sql); }
    // References that name no stored object.
    std::vector<std::string> danglingReferences() const {
        return committed("SELECT v.tag, v.tval FROM value v WHERE v.attr_id <> 0 AND v.tval IS NOT NULL AND v.tval <> 0 "
                         "AND NOT EXISTS (SELECT 1 FROM object o WHERE o.tag = v.tval AND o.state = 0) ORDER BY 1, 2");
    }
    std::vector<std::string> counters() const {
        return committed("SELECT v.tag FROM value v JOIN attr a ON a.id = v.attr_id JOIN object o ON o.tag = v.tag "
                         "WHERE a.name = 'name' AND v.sval = 'WCOUNT' AND o.state = 0 AND o.class_id = "
                         "(SELECT id FROM class WHERE name = 'ZelkNextId')");
    }
    bool committedObject(tag_t tag) const {
        return committed("SELECT 1 FROM object WHERE state = 0 AND tag = " + std::to_string(tag)).size() == 1;
    }
    std::string committedName(tag_t tag) const {
        const std::vector<std::string> rows =
            committed("SELECT v.sval FROM value v JOIN attr a ON a.id = v.attr_id WHERE a.name = 'object_name' AND "
                      "v.tag = " + std::to_string(tag));
        return rows.size() == 1 ? rows.front().substr(0, rows.front().size() - 1) : "<none>";
    }
    // Draws of another login of this process.
    std::vector<std::string> drawnByAnotherLogin(int draws) {
        std::vector<std::string> texts;
        const int mine = control::current_session();
        const int other = control::start_session("ann");
        EXPECT_NE(other, 0);
        for (int i = 0; i < draws; ++i) {
            char* text = nullptr;
            EXPECT_EQ(next_counter_value("1,1,999999", "WCOUNT", &text), 0);
            texts.emplace_back(text != nullptr ? text : "");
            SM_free(text);
        }
        EXPECT_TRUE(control::switch_session(mine));
        EXPECT_TRUE(control::end_session(other));
        return texts;
    }

    // Another process logged in on the store, running `body` (its report: empty when all
    // was well).
    static void startOtherLogin(epm_test::ChildProcess& child, const std::function<std::string()>& body) {
        child.start(
            [] {
                if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
            },
            body);
    }

    // Another login that, once the action waits, does `tries` and then lets the program go
    // on; its report is what `tries` gave.
    void whileWaiting(epm_test::ChildProcess& child, const std::function<std::string()>& tries) const {
        startOtherLogin(child, [this, tries] {
            if (!waitingProgram()) return std::string("the action never waited");
            const std::string seen = tries();
            go();
            return seen;
        });
    }

    // What the other login tries during the wait.
    struct Tries {
        int refreshN = -1, process = -1, draw = -1, refreshX = -1;
        std::string drawn;
    };
    Tries tryEverything() const {
        Tries tries;
        tag_t n = madeN();
        tries.refreshN = AOM_refresh(n, 1);
        if (tries.refreshN == 0) {
            (void)AOM_set_value_string(n, "object_name", "N-by-B");
            (void)AOM_save(n);
            (void)AOM_refresh(n, 0);
        }
        tag_t made = 0;
        const int type = EPM_target_attachment;
        const status_t created = EPMJob::createProcess("PB", "", flow_->tag(), 1, &n, &type, &made);
        tries.process = created.ok() ? 0 : ERROR_store_ask_last_ifail();
        char* text = nullptr;
        tries.draw = next_counter_value("1,1,999999", "WCOUNT", &text);
        tries.drawn = text != nullptr ? text : "";
        SM_free(text);
        tries.refreshX = AOM_refresh(shared_, 1);
        if (tries.refreshX == 0) (void)AOM_refresh(shared_, 0);
        return tries;
    }
    static std::string report(const Tries& t) {
        return std::to_string(t.refreshN) + " " + std::to_string(t.process) + " " + std::to_string(t.draw) + " " +
               t.drawn + " " + std::to_string(t.refreshX);
    }

    tag_t shared_ = 0;
    EPMTaskTemplate* root_ = nullptr;
    EPMTaskTemplate* flow_ = nullptr;
};

// The other login finds nothing of the waiting action: N is not there to change or to start
// a process on and X is refused to it; only the action's draw of the counter is committed,
// and the other login draws on from it. Whether the action then fails or its process is
// killed, the other login's work stands whole: no reference names a deleted object, one
// counter stands under the name and no number comes twice.
TEST_F(OtherLoginDuringAWaitTest, TheOtherLoginIsRefusedOrKeepsItsWorkWholeHoweverTheActionEnds) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the waiting process killed" : "the action failed");
        std::filesystem::remove(dir_ + "/N");
        const tag_t task = ask();
        ASSERT_NE(task, tag_t{0});
        programWill(false);
        const std::vector<std::string> dangling = danglingReferences();
        const int counted = static_cast<int>(counters().size());
        std::string tried;
        if (!killed) {
            epm_test::ChildProcess other;
            whileWaiting(other, [&] { return report(tryEverything()); });
            const int answer = EPM_trigger_action(task, EPM_complete_action, "");
            // The site program ended by a signal, as each release answers it.
            EXPECT_EQ(answer, kRelease9 ? static_cast<int>(EPM_handler_failed_silently) : EPM_handler_left_errors);
            tried = other.finish();
        } else {
            {
                epm_test::ChildProcess waiting;
                startOtherLogin(waiting,
                    [&] { return "answered " + std::to_string(EPM_trigger_action(task, EPM_complete_action, "")); });
                ASSERT_TRUE(waitingProgram());
                tried = report(tryEverything());
            }  // killed here, in the middle of its wait
            go();
            ASSERT_EQ(control::reopen_store(), 0);
            ASSERT_EQ(control::log_in_as("ann"), 0);
        }
        // Refused: N, the process on N, and X. The counter: drawn on from the action's
        // number, which stays drawn however the action ends.
        std::istringstream fields(tried);
        Tries seen;
        fields >> seen.refreshN >> seen.process >> seen.draw >> seen.drawn >> seen.refreshX;
        EXPECT_NE(seen.refreshN, 0) << tried;
        EXPECT_NE(seen.process, 0) << tried;
        EXPECT_EQ(seen.draw, 0) << tried;
        EXPECT_EQ(seen.drawn, counted == 0 ? "000002" : "000005") << tried;
        EXPECT_EQ(seen.refreshX, platform::codes::kLockedByOther) << tried;

        EXPECT_FALSE(committedObject(madeN()));
        EXPECT_EQ(committedName(shared_), "X-shared");
        EXPECT_EQ(danglingReferences(), dangling);
        EXPECT_EQ(counters().size(), 1u);
        EXPECT_EQ(loadTask(task)->getState(), EPM_started);
        EXPECT_FALSE(lockedByAnyone(task));
        EXPECT_FALSE(lockedByAnyone(shared_));
        // Numbers handed out go on from the other login's.
        const std::vector<std::string> next = drawnByAnotherLogin(1);
        EXPECT_EQ(next, std::vector<std::string>{counted == 0 ? "000003" : "000006"});
        control::reset_errors();
    }
}

// While the action waits, the other login reads X as it was and finds no N; once the action
// succeeds, all of its work is there.
TEST_F(OtherLoginDuringAWaitTest, TheWaitingWorkIsSeenOnlyOnceTheActionSucceeds) {
    const tag_t task = ask();
    ASSERT_NE(task, tag_t{0});
    programWill(true);
    epm_test::ChildProcess other;
    whileWaiting(other, [&] {
        char* name = nullptr;
        std::string seen =
            AOM_refresh(shared_, 0) == 0 && AOM_UIF_ask_value(shared_, "object_name", &name) == 0 && name != nullptr
                ? name
                : "<unread>";
        SM_free(name);
        bool found = true;
        if (POM_instance_exists(madeN(), &found) != 0 || found) seen += " N found";
        return seen;
    });
    EXPECT_EQ(EPM_trigger_action(task, EPM_complete_action, ""), 0);
    EXPECT_EQ(other.finish(), "X-shared");
    EXPECT_EQ(loadTask(task)->getState(), EPM_completed);
    EXPECT_TRUE(committedObject(madeN()));
    EXPECT_EQ(committedName(shared_), "X-by-A");
    EXPECT_EQ(written("draw"), "000001");
    EXPECT_EQ(drawnByAnotherLogin(1), std::vector<std::string>{"000002"});
}

// The other login draws while the action, which made the counter, waits: the counter is
// committed with the action's number and free, so the other login draws on from it, and the
// action completes with its own number.
TEST_F(OtherLoginDuringAWaitTest, ACounterMadeByTheWaitingActionIsDrawnOnMeanwhile) {
    const tag_t task = ask();
    ASSERT_NE(task, tag_t{0});
    programWill(true);
    epm_test::ChildProcess other;
    whileWaiting(other, [] {
        char* text = nullptr;
        const int code = next_counter_value("1,1,999999", "WCOUNT", &text);
        std::string drawn = std::to_string(code) + " " + (text != nullptr ? text : "");
        SM_free(text);
        return drawn;
    });
    EXPECT_EQ(EPM_trigger_action(task, EPM_complete_action, ""), 0);
    EXPECT_EQ(other.finish(), "0 000002");
    EXPECT_EQ(loadTask(task)->getState(), EPM_completed);
    EXPECT_EQ(written("draw"), "000001");
    EXPECT_EQ(committedName(shared_), "X-by-A");
    EXPECT_EQ(counters().size(), 1u);
    EXPECT_EQ(drawnByAnotherLogin(1), std::vector<std::string>{"000003"});
}

// A process that dies waiting holds a stale lock of X. Another process, open while it
// lived, takes the lock over inside its own action and succeeds; nothing of the dead one's
// comes back at the next open to undo that action.
TEST_F(OtherLoginDuringAWaitTest, AnActionThatTakesOverADeadWaitersLockStaysDone) {
    const tag_t first = ask();
    const tag_t second = ask();
    ASSERT_NE(first, tag_t{0});
    ASSERT_NE(second, tag_t{0});
    programWill(false);
    {
        epm_test::ChildProcess waiting;
        startOtherLogin(waiting,
            [&] { return "answered " + std::to_string(EPM_trigger_action(first, EPM_complete_action, "")); });
        ASSERT_TRUE(waitingProgram());
        ASSERT_EQ(control::reopen_store(), 0);
        ASSERT_EQ(control::log_in_as("ann"), 0);
    }  // killed in the middle of its wait
    wait_work().name = "X-by-A2";
    programWill(true, true);
    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(second, EPM_complete_action, ""), 0);
    const std::string drawn = written("draw");

    ASSERT_EQ(control::reopen_store(), 0);
    ASSERT_EQ(control::log_in_as("ann"), 0);
    EXPECT_EQ(committedName(shared_), "X-by-A2");
    EXPECT_EQ(loadTask(second)->getState(), EPM_completed);
    EXPECT_EQ(loadTask(first)->getState(), EPM_started);
    char next[16];
    std::snprintf(next, sizeof next, "%06d", std::stoi(drawn) + 1);
    EXPECT_EQ(drawnByAnotherLogin(1), std::vector<std::string>{next});
}

}  // namespace
