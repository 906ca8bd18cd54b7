// An action that waits for a program holds no other user's inbox: a task put into or taken
// out of an inbox is an entry added to or removed from the inbox as it stands when the
// action commits, so that other logins place their tasks in the same inboxes meanwhile and
// nobody's entry is lost. An inbox that another login holds locked for a whole change of
// its own refuses such an action at its commit, with that lock.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "concurrent_store_fixture.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "inbox_fixture.h"
#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/control/process.h"
#include "platform/control/store.h"
#include "platform/libsysbase/sm.h"
#include "release_status_fixture.h"
#include "wait_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::set<tag_t>;

class InboxesDuringAWaitTest : public epm_test::InboxTest {
protected:
    void SetUp() override {
        ASSERT_EQ(::setenv("WF_STORE_SYNC", "normal", 1), 0);
        InboxTest::SetUp();
        if (HasFatalFailure()) return;
        setAdhocSignoffs(true);
        const int registered = EPM_register_action_handler(
            "invoke-system-action", "", reinterpret_cast<const void*>(&EPM_invoke_system_action));
        ASSERT_TRUE(registered == 0 || registered == EPM_handler_already_registered);
        control::reset_process();
        dir_ = std::filesystem::path(file_.path()).parent_path().string();
        // The program ends at once, unless the process that runs it asks it to hold: then
        // it says so in "started" and holds until the test makes "go". It answers what
        // the process asks it to (a go by default).
        program_ = dir_ + "/approval program.sh";
        epm_test::write_script(program_, "d='" + dir_ + "'\n"
                                         "if [ -n \"$WF_PROGRAM_HOLDS\" ]; then\n"
                                         "  : > \"$d/started\"\n"
                                         "  i=0\n"
                                         "  while [ ! -e \"$d/go\" ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done\n"
                                         "fi\n"
                                         "exit ${WF_PROGRAM_ANSWERS:-0}\n");
        if (HasFatalFailure()) return;
        epm_test::set_up_release_status_classes();
        if (HasFatalFailure()) return;

        // bob's review: bob, cat and dan review, all three approvals are needed, and each
        // approval runs the program on the perform step.
        EPMTaskTemplate* bobs = writeTemplate("bobs");
        const epm_test::ReviewTemplates bobsLevel = reviewLevel(bobs);
        addHandler(bobsLevel.select, EPM_start_action, "adhoc-signoffs",
                   {"bob", "cat", "dan", "$AUTO_COMPLETE", "-quorum=3"});
        addHandler(bobsLevel.perform, EPM_perform_action, "invoke-system-action",
                   {"-system=sh \"" + program_ + "\""});
        // A review of cat's whose team ann still has to confirm, and one of dan's alone.
        EPMTaskTemplate* cats = writeTemplate("cats");
        addHandler(reviewLevel(cats).select, EPM_start_action, "adhoc-signoffs", {"cat"});
        EPMTaskTemplate* dans = writeTemplate("dans");
        addHandler(reviewLevel(dans).select, EPM_start_action, "adhoc-signoffs", {"dan", "$AUTO_COMPLETE", "-quorum=1"});

        const tag_t bobsProcess = createProcess(bobs, "bob's");
        const tag_t catsProcess = createProcess(cats, "cat's");
        const tag_t dansProcess = createProcess(dans, "dan's");
        ASSERT_NE(bobsProcess, tag_t{0});
        ASSERT_NE(catsProcess, tag_t{0});
        ASSERT_NE(dansProcess, tag_t{0});
        bobsPerform_ = tasksOf(bobsProcess).at("perform-signoffs");
        catsSelect_ = tasksOf(catsProcess).at("select-signoff-team");
        catsPerform_ = tasksOf(catsProcess).at("perform-signoffs");
        dansPerform_ = tasksOf(dansProcess).at("perform-signoffs");
        ASSERT_EQ(loadTask(bobsPerform_)->getState(), EPM_started);
        ASSERT_EQ(loadTask(catsSelect_)->getState(), EPM_started);
        // cat's team is chosen; ann has yet to confirm it.
        ASSERT_EQ(EPM_set_adhoc_signoff_selection_done(catsSelect_, true), 0);
        ASSERT_EQ(loadTask(dansPerform_)->getState(), EPM_started);
        ASSERT_EQ(tagsIn(performFolder(users["cat"])), (Tags{bobsPerform_}));
        ASSERT_EQ(tagsIn(performFolder(users["dan"])), (Tags{bobsPerform_, dansPerform_}));
        control::reset_errors();
    }
    void TearDown() override {
        InboxTest::TearDown();
        ::unsetenv("WF_STORE_SYNC");
    }

    static Tags tagsIn(TaskInbox* folder) {
        TagList contents;
        if (folder == nullptr || !folder->inboxContents(contents).ok()) return {0};
        return Tags(contents.tags().begin(), contents.tags().end());
    }

    // A child's view: the store opened again as a new process does, the user logged in.
    static void reopenAsNewProcess(const char* user) {
        if (control::reopen_store() != 0 || control::log_in_as(user) != 0) ::_exit(3);
        control::reset_errors();
    }
    static std::string answer(int code) { return code == 0 ? "" : "answered " + std::to_string(code); }
    std::string decide(tag_t perform, const char* reviewer) {
        return answer(EPM_set_decision(perform, members.at(reviewer), 'Y', "", true));
    }

    bool programStarted() const { return epm_test::appeared(dir_ + "/started"); }
    void letProgramGo() const { std::ofstream(dir_ + "/go").flush(); }

    // bob approves his review in another process, and its program holds; meanwhile ann
    // confirms cat's team (cat's review comes into cat's inbox), dan approves his own
    // review (it leaves dan's inbox), and cat approves bob's review. Answers bob's answer,
    // once the others have answered while bob's program still held.
    std::string othersActWhileBobWaits(const char* bobsProgramAnswers) {
        epm_test::ChildProcess bob;
        bob.start([] { reopenAsNewProcess("bob"); }, [&] {
            ::setenv("WF_PROGRAM_HOLDS", "1", 1);
            ::setenv("WF_PROGRAM_ANSWERS", bobsProgramAnswers, 1);
            return decide(bobsPerform_, "bob");
        });
        EXPECT_TRUE(programStarted());
        const tag_t catsSelect = catsSelect_;
        epm_test::ChildProcess ann;
        ann.start([] { reopenAsNewProcess("ann"); },
                  [catsSelect] { return answer(EPM_trigger_action(catsSelect, EPM_complete_action, "")); });
        EXPECT_EQ(ann.finish(), "");
        epm_test::ChildProcess dan;
        dan.start([] { reopenAsNewProcess("dan"); }, [&] { return decide(dansPerform_, "dan"); });
        EXPECT_EQ(dan.finish(), "");
        // The second decision on the review that bob's waiting approval holds is refused
        // at once.
        epm_test::ChildProcess cat;
        cat.start([] { reopenAsNewProcess("cat"); }, [&] { return decide(bobsPerform_, "cat"); });
        EXPECT_EQ(cat.finish(), answer(platform::codes::kLockedByOther));
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/go")) << "the others waited for bob's program";
        letProgramGo();
        const std::string answered = bob.finish();
        EXPECT_EQ(control::reopen_store(), 0);
        EXPECT_EQ(control::log_in_as("ann"), 0);
        control::reset_errors();
        return answered;
    }

    epm_test::StoreFile file_;
    std::string dir_;
    std::string program_;
    tag_t bobsPerform_ = 0;
    tag_t catsSelect_ = 0;
    tag_t catsPerform_ = 0;
    tag_t dansPerform_ = 0;
};

TEST_F(InboxesDuringAWaitTest, OtherUsersPlaceTasksInTheInboxesAWaitingApprovalChanges) {
    EXPECT_EQ(othersActWhileBobWaits("0"), "");
    EXPECT_EQ(loadTask(catsPerform_)->getState(), EPM_started);
    EXPECT_EQ(loadTask(dansPerform_)->getState(), EPM_completed);
    EXPECT_EQ(tagsIn(performFolder(users["bob"])), Tags{});
    EXPECT_EQ(tagsIn(trackFolder(users["bob"])), (Tags{bobsPerform_}));
    EXPECT_EQ(tagsIn(performFolder(users["cat"])), (Tags{bobsPerform_, catsPerform_}));
    EXPECT_EQ(tagsIn(performFolder(users["dan"])), (Tags{bobsPerform_}));
}

TEST_F(InboxesDuringAWaitTest, AFailedApprovalLeavesNoEntryOfItsOwnAndTheOthersEntriesStay) {
    EXPECT_NE(othersActWhileBobWaits("1"), "");
    EXPECT_EQ(tagsIn(performFolder(users["bob"])), (Tags{bobsPerform_}));
    EXPECT_EQ(tagsIn(trackFolder(users["bob"])), Tags{});
    EXPECT_EQ(tagsIn(performFolder(users["cat"])), (Tags{bobsPerform_, catsPerform_}));
    EXPECT_EQ(tagsIn(performFolder(users["dan"])), (Tags{bobsPerform_}));
}

// Another login holds cat's folder of tasks to perform locked for a change of its own.
// ann's confirmation of cat's team puts cat's review into that folder: it is refused at its
// commit with the lock the other holds, naming the folder, and keeps nothing, as another
// connection reads the store. Once the other lets go, the same confirmation goes through.
TEST_F(InboxesDuringAWaitTest, AnInboxAnotherLoginHoldsLockedRefusesTheActionWithThatLock) {
    TaskInbox* catsFolder = performFolder(users["cat"]);
    ASSERT_NE(catsFolder, nullptr);
    const tag_t folder = catsFolder->tag();
    char* uid = nullptr;
    ASSERT_EQ(POM_tag_to_string(folder, &uid), 0);
    const std::string folderUid = uid;
    SM_free(uid);
    // The other login locks the folder, then stops at its next markpoint until let go.
    epm_test::ChildProcess holder;
    holder.start(
        [folder] {
            reopenAsNewProcess("cat");
            POMObject* held = nullptr;
            if (!Tag(folder).object(&held).ok() || !held->lock().ok()) ::_exit(4);
        },
        [folder] {
            int mark = 0;
            if (POM_place_markpoint(&mark) != 0) return std::string("no markpoint");
            bool changed = false;
            (void)POM_roll_to_markpoint(mark, &changed);
            POMObject* held = nullptr;
            return Tag(folder).object(&held).ok() && held->unlock().ok() ? std::string() : std::string("kept the lock");
        },
        "markpoint");
    ASSERT_TRUE(holder.waitPaused());
    ASSERT_EQ(control::reopen_store(), 0);
    ASSERT_EQ(control::log_in_as("ann"), 0);
    control::reset_errors();
    const std::vector<std::string> before = file_.committedRows();
    EXPECT_EQ(EPM_trigger_action(catsSelect_, EPM_complete_action, ""), platform::codes::kLockedByOther);
    const std::vector<control::StoredError> stack = control::error_stack();
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.back().code, platform::codes::kLockedByOther);
    EXPECT_EQ(stack.back().texts, std::vector<std::string>{folderUid});
    EXPECT_EQ(file_.committedRows(), before);
    holder.go();
    EXPECT_EQ(holder.finish(), "");
    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(catsSelect_, EPM_complete_action, ""), 0);
    EXPECT_EQ(loadTask(catsPerform_)->getState(), EPM_started);
    EXPECT_EQ(tagsIn(performFolder(users["cat"])), (Tags{bobsPerform_, catsPerform_}));
}

}  // namespace
