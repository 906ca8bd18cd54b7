// An action that waits for a program holds no other user's inbox: a task put into or taken
// out of an inbox is an entry added to or removed from the inbox as it stands when the
// action commits, so that other logins place their tasks in the same inboxes meanwhile and
// nobody's entry is lost.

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
#include "platform/control/process.h"
#include "platform/control/store.h"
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

}  // namespace
