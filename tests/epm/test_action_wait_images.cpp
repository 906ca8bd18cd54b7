// An action that waits for a program builds, before the wait, on objects it does not carry
// over: one that only a step's savepoint refers to, or one it changed and gave back again.
// Another login deletes that object while the program runs, which it may: nothing
// committed refers to it. The action then fails, keeps nothing, and leaves no reference to
// the deleted object, whether it went on to roll its step back or not.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "concurrent_store_fixture.h"
#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libossvc/process.h"
#include "platform/libzelkcore/aom.h"
#include "release_status_fixture.h"
#include "site_command_fixture.h"
#include "synced_review_fixture.h"
#include "wait_fixture.h"

namespace {

using epm_test::object_y;
using epm_test::write_script;

namespace control = platform::control;

int root_of(const EPM_action_message_s& m, tag_t* root) { return EPM_ask_root_task(m.task, root); }

// Y out of the root task's references again.
int test_unrefer_y(EPM_action_message_s m) {
    tag_t root = 0;
    if (const int code = root_of(m, &root)) return code;
    return EPM_remove_attachments(root, 1, &object_y());
}

// Y changed and saved under its lock in an attempt given up: Y is back as it was, and its
// lock is let go.
int test_touch_y_and_give_up(EPM_action_message_s) {
    int mark = 0;
    if (const int code = POM_place_markpoint(&mark)) return code;
    int code = AOM_refresh(object_y(), 1);
    if (code == 0) code = AOM_set_value_string(object_y(), "object_desc", "touched");
    if (code == 0) code = AOM_save(object_y());
    bool changed = false;
    if (const int rolled = POM_roll_to_markpoint(mark, &changed); code == 0) code = rolled;
    return code;
}

// The program of the test run and waited for; a run that fails answers the code on top
// of the stack.
std::string& program_to_run() {
    static std::string path;
    return path;
}
int test_run_program(EPM_action_message_s) {
    if (platform::process::run({"sh", program_to_run()}) == 0) return 0;
    const int top = ERROR_store_ask_last_ifail();
    return top != 0 ? top : 1;
}

class ActionWaitImagesTest : public epm_test::SyncedReviewTest, protected epm_test::SiteCommandScript {
protected:
    void SetUp() override {
        SyncedReviewTest::SetUp();
        if (HasFatalFailure()) return;
        setUpSiteCommands(dir_);
        if (HasFatalFailure()) return;
        static const bool registered = [] {
            const struct {
                const char* name;
                int (*handler)(EPM_action_message_s);
            } rows[] = {{"test-refer-to-y", &epm_test::refer_root_to_y},
                        {"test-unrefer-y", &test_unrefer_y},
                        {"test-touch-y-and-give-up", &test_touch_y_and_give_up},
                        {"test-run-program", &test_run_program}};
            return std::all_of(std::begin(rows), std::end(rows), [](const auto& row) {
                return EPM_register_action_handler(row.name, "test", reinterpret_cast<const void*>(row.handler)) == 0;
            });
        }();
        ASSERT_TRUE(registered);
        addTemplateType("EPMDoTaskTemplate");
        // The site command's job description names the statuses of what it describes.
        epm_test::set_up_release_status_classes();
        if (HasFatalFailure()) return;
        object_y() = item("Y");
        ASSERT_NE(object_y(), tag_t{0});
        // The program notes that it runs and waits until the test lets it end.
        program_to_run() = dir_ + "/wait.sh";
        const std::string script = "d='" + dir_ +
                                   "'\n"
                                   ": > \"$d/waiting\"\n"
                                   "i=0\n"
                                   "while [ ! -e \"$d/go\" ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done\n";
        write_script(program_to_run(), script);
        control::reset_errors();
    }
    void TearDown() override {
        tearDownSiteCommands();
        SyncedReviewTest::TearDown();
    }

    // The program run as a site command, whose results are committed for good after it.
    static std::vector<std::string> siteCommand() { return {"-system=sh \"" + program_to_run() + "\""}; }

    // Another login that, once the program runs, deletes Y and lets the program end; its
    // report is what the deletion answered.
    void deleteYDuringTheWait(epm_test::ChildProcess& other) const {
        const std::string dir = dir_;
        const tag_t y = object_y();
        other.start(
            [] {
                if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
            },
            [dir, y] {
                bool waiting = false;
                for (int i = 0; i < 3000 && !(waiting = std::filesystem::exists(dir + "/waiting")); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const std::string answer = waiting ? std::to_string(AOM_delete(y)) : "the action never waited";
                std::ofstream(dir + "/go").flush();
                return answer;
            });
    }

    // The committed rows of every object but Y.
    std::vector<std::string> rowsButY() const {
        std::vector<std::string> rows = file_.committedRows();
        const std::string y = std::to_string(object_y()) + "|";
        const auto ofY = [&](const std::string& row) { return row.rfind(y, 0) == 0; };
        rows.erase(std::remove_if(rows.begin(), rows.end(), ofY), rows.end());
        return rows;
    }
    // References of stored objects to objects not stored.
    std::vector<std::string> danglingReferences() const {
        return file_.committed("SELECT v.tag, v.tval FROM value v JOIN object o ON o.tag = v.tag AND o.state = 0 "
                               "WHERE v.attr_id <> 0 AND v.tval IS NOT NULL AND v.tval <> 0 AND NOT EXISTS "
                               "(SELECT 1 FROM object r WHERE r.tag = v.tval AND r.state = 0)");
    }

    epm_test::StoreFile file_;
};

// Root R, its task "ask" held until the test completes it. In the first case, ask's
// completion refers the root to Y, and the task "next", started by that completion, takes
// the reference out again, runs the program and refuses to start: its step rolled back
// would give the root its reference to Y again. In the second, ask's completion changes Y
// in an attempt it gives up, refers the root to Y and runs the program as a site command.
TEST_F(ActionWaitImagesTest, AnObjectDeletedDuringTheWaitThatTheActionReferredToFailsTheAction) {
    const struct {
        const char* name;
        std::function<void(EPMTaskTemplate* ask, EPMTaskTemplate* root)> handlers;
    } cases[] = {
        {"a reference that only the completion's savepoint holds",
         [&](EPMTaskTemplate* ask, EPMTaskTemplate* root) {
             addHandler(ask, EPM_complete_action, "test-refer-to-y");
             EPMTaskTemplate* next = writeTemplate("next", root->tag(), "EPMDoTaskTemplate");
             precede(next, {ask});
             addHandler(next, EPM_start_action, "test-unrefer-y");
             addHandler(next, EPM_start_action, "test-run-program");
             addHandler(next, EPM_start_action, "test-store");
         }},
        {"a reference to an object changed and given back",
         [&](EPMTaskTemplate* ask, EPMTaskTemplate*) {
             addHandler(ask, EPM_complete_action, "test-touch-y-and-give-up");
             addHandler(ask, EPM_complete_action, "test-refer-to-y");
             addHandler(ask, EPM_complete_action, "invoke-system-action", siteCommand());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* marker : {"waiting", "go"}) std::filesystem::remove(dir_ + "/" + marker);
        EPMTaskTemplate* root = writeTemplate("R");
        EPMTaskTemplate* ask = writeTemplate("ask", root->tag(), "EPMDoTaskTemplate");
        addRule(ask, EPM_complete_action, "test-hold");
        ASSERT_NO_FATAL_FAILURE(c.handlers(ask, root));
        epm_test::hold_released() = false;
        const tag_t made = createProcess(root, "r");
        ASSERT_NE(made, tag_t{0});
        epm_test::hold_released() = true;
        const auto tasks = tasksOf(made);
        const tag_t task = tasks.at("ask");
        // The deletion's access check makes the accessors it asks about on first use: they
        // stand before the action, so that all the other login adds is its deletion.
        bool granted = false;
        ASSERT_EQ(AM_check_privilege(object_y(), "DELETE", &granted), 0);
        ASSERT_TRUE(granted);
        const std::vector<std::string> before = rowsButY();
        const std::vector<std::string> dangling = danglingReferences();
        control::reset_errors();

        epm_test::ChildProcess other;
        deleteYDuringTheWait(other);
        EXPECT_EQ(EPM_trigger_action(task, EPM_complete_action, ""), platform::codes::kChangedDuringWait);
        EXPECT_EQ(other.finish(), "0");
        const std::vector<int> stack = control::error_codes();
        ASSERT_FALSE(stack.empty());
        EXPECT_EQ(stack.back(), platform::codes::kChangedDuringWait);
        for (const int code : {platform::codes::kNoSuchMarkpoint, platform::codes::kStoreFailure})
            EXPECT_EQ(std::find(stack.begin(), stack.end(), code), stack.end()) << code;

        EXPECT_FALSE(exists(object_y()));
        EXPECT_EQ(rowsButY(), before);
        EXPECT_EQ(danglingReferences(), dangling);
        EXPECT_EQ(loadTask(task)->getState(), EPM_started);
        for (const auto& [name, t] : tasks) EXPECT_FALSE(lockedByAnyone(t)) << name;
        object_y() = item("Y");
        control::reset_errors();
    }
}

}  // namespace
