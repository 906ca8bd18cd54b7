// Processes linked as sub-processes of others, the unfinished tasks of other processes
// that hold a process as a reference (and wait for its completion), and assignment lists
// applied to a running process.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmresourcelist.h"
#include "epm/include/epmsignoffprofile.h"
#include "epm/include/resourcepool.h"
#include "epm/include/signoff.h"
#include "epm/include/userinbox.h"
#include "platform/libadmin/sa.h"
#include "platform/libsysbase/sm.h"
#include "state_machine_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::handler_calls;
using epm_test::hold_released;
using Tags = std::vector<tag_t>;

class SubprocessTest : public epm_test::StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        lone_ = writeTemplate("lone");
    }

    tag_t newProcess(const char* name) {
        const tag_t made = createProcess(lone_, name);
        EXPECT_NE(made, tag_t{0}) << name;
        return made;
    }

    // Two processes: "watched", whose "work" task holds its completion until the test lets
    // it go, and "waiting", whose "check" task (under "wait", which refers to "watched")
    // has `rule` beside "check-process-completion" and, if given, `handler` on its
    // completion. The check task is left started.
    void watchAndWait(const char* rule, const char* handler, tag_t* watched, tag_t* checkTask) {
        EPMTaskTemplate* watchedTemplate = writeTemplate("watched");
        addRule(writeTemplate("work", watchedTemplate->tag()), EPM_complete_action, "test-hold");
        *watched = createProcess(watchedTemplate, "watched");
        ASSERT_NE(*watched, tag_t{0});

        EPMTaskTemplate* waitingTemplate = writeTemplate("waiting");
        EPMTaskTemplate* wait = writeTemplate("wait", waitingTemplate->tag());
        EPMTaskTemplate* check = writeTemplate("check", wait->tag());
        addRule(check, EPM_complete_action, rule);
        addRule(check, EPM_complete_action, "check-process-completion");
        if (handler != nullptr) addHandler(check, EPM_complete_action, handler);
        const tag_t waiting = createProcess(waitingTemplate, "waiting");
        ASSERT_NE(waiting, tag_t{0});
        const auto waitingTasks = tasksOf(waiting);
        setAttachments(waitingTasks.at("wait"), {{*watched, EPM_reference_attachment}});
        *checkTask = waitingTasks.at("check");
        ASSERT_EQ(loadTask(*checkTask)->getState(), EPM_started);
    }

#if !WF_RELEASE9
    static Tags subprocesses(tag_t process) {
        int n = -1;
        tag_t* found = nullptr;
        EXPECT_TRUE(loadJob(process)->getAllSubprocesses(&n, &found).ok());
        Tags out(found, found + (n > 0 ? n : 0));
        SM_free(found);
        return out;
    }
    static Tags parents(tag_t process) {
        int n = -1;
        tag_t* found = nullptr;
        EXPECT_TRUE(loadJob(process)->getAllParentprocess(&n, &found).ok());
        Tags out(found, found + (n > 0 ? n : 0));
        SM_free(found);
        return out;
    }
    static int attach(tag_t parent, tag_t sub) {
        control::reset_errors();
        if (loadJob(parent)->attachSubprocess(sub).ok()) return 0;
        return control::error_codes().empty() ? -1 : control::error_codes().back();
    }
#endif

    EPMTaskTemplate* lone_ = nullptr;
};

#if !WF_RELEASE9
// A process is linked once to each sub-process, never to itself, and only to what exists.
TEST_F(SubprocessTest, AttachRefusesItselfASecondLinkAndNothing) {
    const tag_t parent = newProcess("parent");
    const tag_t sub = newProcess("sub");
    const tag_t gone = newProcess("gone");
    ASSERT_TRUE(Tag(gone).destroy().ok());
    const struct {
        const char* label;
        tag_t sub;
        int code;
    } cases[] = {
        {"first link", sub, 0},
        {"second link", sub, EPM_already_subprocess},
        {"itself", parent, EPM_subprocess_of_itself},
        {"no process", 0, EPM_subprocess_not_found},
        {"a deleted process", gone, EPM_subprocess_not_found},
    };
    for (const auto& c : cases) EXPECT_EQ(attach(parent, c.sub), c.code) << c.label;
    EXPECT_EQ(subprocesses(parent), (Tags{sub}));
    EXPECT_EQ(parents(sub), (Tags{parent}));
}

TEST_F(SubprocessTest, ListingsAndRemovalOfEveryLink) {
    const tag_t sub = newProcess("sub");
    const tag_t second = newProcess("second");
    std::vector<tag_t> holders;
    for (const char* name : {"p1", "p2", "p3"}) {
        holders.push_back(newProcess(name));
        ASSERT_EQ(attach(holders.back(), sub), 0);
    }
    EXPECT_EQ(parents(sub), holders);
    ASSERT_EQ(attach(holders[0], second), 0);

    // The list form appends: asked twice, it holds each sub-process twice.
    TagList listed;
    ASSERT_TRUE(loadJob(holders[0])->getAllSubprocesses(listed).ok());
    ASSERT_TRUE(loadJob(holders[0])->getAllSubprocesses(listed).ok());
    EXPECT_EQ(listed.tags(), (Tags{sub, second, sub, second}));

    EXPECT_TRUE(loadJob(holders[0])->removeSubprocesses(0, nullptr).ok());
    EXPECT_TRUE(subprocesses(holders[0]).empty());
    EXPECT_EQ(parents(sub), (Tags{holders[1], holders[2]}));
    EXPECT_TRUE(parents(second).empty());
}

// Removing is all or nothing: a link that cannot go keeps the ones removed before it.
TEST_F(SubprocessTest, FailedRemovalKeepsEveryLink) {
    const tag_t parent = newProcess("parent");
    const tag_t first = newProcess("first");
    const tag_t second = newProcess("second");
    ASSERT_EQ(attach(parent, first), 0);
    ASSERT_EQ(attach(parent, second), 0);
    control::fail_calls_after("destroy", 1, 1, 919100);
    tag_t tags[] = {first, second};
    EXPECT_FALSE(loadJob(parent)->removeSubprocesses(2, tags).ok());
    control::clear_faults();
    EXPECT_EQ(subprocesses(parent), (Tags{first, second}));
}
#endif

// ---- tasks that wait for another process ----

// Found: the unfinished tasks that hold the process as a reference; not a completed one,
// nor one that holds it as a target or holds another process.
TEST_F(SubprocessTest, ReferencingTasksAreTheUnfinishedHoldersOfAReference) {
    const tag_t watched = newProcess("watched");
    const tag_t other = newProcess("other");
    EPMTaskTemplate* holder = writeTemplate("holder");
    for (const char* name : {"running", "completed", "as target", "other process", "suspended"})
        writeTemplate(name, holder->tag());
    const auto tasks = makeProcess(holder);
    setAttachments(tasks.at("running"), {{other, EPM_reference_attachment}, {watched, EPM_reference_attachment}});
    setAttachments(tasks.at("completed"), {{watched, EPM_reference_attachment}});
    setState(tasks.at("completed"), EPM_completed);
    setAttachments(tasks.at("as target"), {{watched, EPM_target_attachment}});
    setAttachments(tasks.at("other process"), {{other, EPM_reference_attachment}});
    // A completed task that was suspended is not "completed".
    setAttachments(tasks.at("suspended"), {{watched, EPM_reference_attachment}});
    setState(tasks.at("suspended"), EPM_completed + EPM_suspended);
    control::reset_errors();

    int n = -1;
    tag_t* found = nullptr;
    EXPECT_EQ(loadJob(watched)->getTasksReferencingThisProcess(&n, &found), 0);
    EXPECT_EQ(Tags(found, found + (n > 0 ? n : 0)), (Tags{tasks.at("running"), tasks.at("suspended")}));
    SM_free(found);
    // The enquiry is kept between calls: each call asks about its own process.
    found = nullptr;
    EXPECT_EQ(loadJob(other)->getTasksReferencingThisProcess(&n, &found), 0);
    EXPECT_EQ(Tags(found, found + (n > 0 ? n : 0)), (Tags{tasks.at("running"), tasks.at("other process")}));
    SM_free(found);
    EXPECT_TRUE(control::error_codes().empty());
}

// The completion of a process tries the waiting "check-process-completion" tasks of the
// processes that refer to it; a refusal there is theirs, not the completing caller's.
TEST_F(SubprocessTest, CompletionTriesTheWaitingCheckTasksOfReferringProcesses) {
    tag_t watched = 0;
    tag_t check = 0;
    ASSERT_NO_FATAL_FAILURE(watchAndWait("test-wait", nullptr, &watched, &check));

    hold_released() = true;
    handler_calls().clear();
    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(tasksOf(watched).at("work"), EPM_complete_action, ""), 0);
    EXPECT_EQ(loadTask(tasksOf(watched).at("watched"))->getState(), EPM_completed);
    EXPECT_TRUE(control::error_codes().empty()) << testing::PrintToString(control::error_codes());
    // The check task was asked to complete, and its rule still refuses.
    bool asked = false;
    for (const auto& call : handler_calls())
        asked = asked || (call.handler == "test-wait" && call.task == check);
    EXPECT_TRUE(asked);
    EXPECT_EQ(loadTask(check)->getState(), EPM_started);
}

// What becomes of a waiting check task is the answer of the completion that tried it: a
// refusal leaves the check task waiting and the completion answers 0, a check task that
// goes completes, and one whose completion fails fails the completion with its code.
TEST_F(SubprocessTest, CompletionAnswersWithWhatItsWaitingCheckTasksDid) {
    const struct {
        const char* label;
        const char* rule;     // the stand-in rule beside "check-process-completion"
        const char* handler;  // a complete handler of the check task; null: none
        bool fails;
        int checkState;
    } cases[] = {
        {"refused", "test-wait", nullptr, false, EPM_started},
        {"goes", "test-hold", nullptr, false, EPM_completed},
        {"fails", "test-hold", "test-store", true, EPM_started},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        hold_released() = false;
        tag_t watched = 0;
        tag_t check = 0;
        ASSERT_NO_FATAL_FAILURE(watchAndWait(c.rule, c.handler, &watched, &check));

        hold_released() = true;
        control::reset_errors();
        const int answer = EPM_trigger_action(tasksOf(watched).at("work"), EPM_complete_action, "");
        const auto codes = control::error_codes();
        EXPECT_EQ(answer != 0, c.fails) << testing::PrintToString(codes);
        EXPECT_EQ(std::find(codes.begin(), codes.end(), epm_test::kHandlerCode) != codes.end(), c.fails)
            << testing::PrintToString(codes);
        EXPECT_EQ(loadTask(check)->getState(), c.checkState);
    }
}

// ---- assignment lists ----

#if !WF_RELEASE9
// One template tree for the lists: tasks that wait (unassigned), a review and two route
// tasks held before their start, and a task that completes at once.
class SubprocessAssignmentListTest : public SubprocessTest {
protected:
    void SetUp() override {
        SubprocessTest::SetUp();
        if (HasFatalFailure()) return;
        defineSignoff();
        defineResourcePool();
        defineUserInBox();
        defineEPMSignoffProfile();
        ASSERT_EQ(Signoff::initializeClass(), 0);
        ASSERT_EQ(ResourcePool::initializeClass(), 0);
        ASSERT_EQ(UserInbox::initializeClass(), 0);
        ASSERT_EQ(EPMSignoffProfile::initializeClass(), 0);
        for (const char* type : {"EPMRouteTaskTemplate", "EPMNotifyTaskTemplate"}) addTemplateType(type);
        bob_ = control::create_user({"bob"});
        bobMember_ = control::add_member("bob", "eng", "designer", true);
        ASSERT_NE(bobMember_, tag_t{0});
        ASSERT_EQ(SA_find_group("eng", &eng_), 0);
        ASSERT_EQ(SA_find_role("designer", &designer_), 0);

        proc_ = writeTemplate("proc");
        EPMTaskTemplate* holder = writeTemplate("holder", proc_->tag());
        addRule(holder, EPM_complete_action, "test-hold");
        for (const char* name : {"one entry", "two entries"}) {
            templates_[name] = writeTemplate(name, proc_->tag());
            precede(templates_[name], {holder});
        }
        templates_["review"] = review("review", proc_->tag(), "EPMReviewTaskTemplate");
        addRule(templates_["review"], EPM_start_action, "test-hold");
        for (const char* name : {"route", "bare route"}) {
            EPMTaskTemplate* route = writeTemplate(name, proc_->tag(), "EPMRouteTaskTemplate");
            addRule(route, EPM_start_action, "test-hold");
            review((std::string(name) + " review").c_str(), route->tag(), "EPMReviewTaskTemplate");
            if (std::string(name) == "route")
                review("route acknowledge", route->tag(), "EPMAcknowledgeTaskTemplate");
            writeTemplate((std::string(name) + " notify").c_str(), route->tag(), "EPMNotifyTaskTemplate");
            templates_[name] = route;
        }
        templates_["done"] = writeTemplate("done", proc_->tag());
        control::reset_errors();
    }

    // A review or acknowledge template with its select and perform steps; the select
    // step has one profile (eng, designer).
    EPMTaskTemplate* review(const char* name, tag_t parent, const char* type) {
        EPMTaskTemplate* level = writeTemplate(name, parent, type);
        EPMTaskTemplate* select =
            writeTemplate((std::string(name) + " select").c_str(), level->tag(), "EPMSelectSignoffTaskTemplate");
        writeTemplate((std::string(name) + " perform").c_str(), level->tag(), "EPMPerformSignoffTaskTemplate");
        const EPM_logical_t allow[] = {false};
        const int reviewers[] = {1};
        tag_t* made = nullptr;
        EXPECT_EQ(EPM_create_signoff_profiles(select->tag(), -1, 1, &designer_, &eng_, allow, reviewers, &made), 0);
        profiles_[select->tag()] = made != nullptr ? made[0] : 0;
        SM_free(made);
        return level;
    }

    tag_t profileOf(const std::map<std::string, tag_t>& tasks, const char* selectName) {
        EPMTaskTemplate* select = nullptr;
        EXPECT_TRUE(loadTask(tasks.at(selectName))->getTaskTemplate(select).ok());
        return select != nullptr ? profiles_[select->tag()] : 0;
    }

    static Tags signoffsOf(tag_t task) {
        int n = 0;
        tag_t* found = nullptr;
        EXPECT_TRUE(loadTask(task)->attachedObjects(EPM_signoff_attachment, &n, &found).ok());
        Tags out(found, found + n);
        SM_free(found);
        return out;
    }
    static tag_t party(tag_t task) {
        tag_t found = 0;
        EXPECT_TRUE(loadTask(task)->responsibleParty(&found).ok());
        return found;
    }
    static int quorum(tag_t task) {
        int value = 0;
        EXPECT_EQ(control::invoke_property_message(task, "signoff_quorum", "PROP_ask_value_int", &value), 0);
        return value;
    }

    struct Entries {
        std::vector<tag_t> resources;
        std::vector<tag_t> profiles;
        std::vector<int> actions;
        EPM_resource_list_s list(int revQuorum = 0, int ackQuorum = 0) {
            return {static_cast<int>(resources.size()), resources.data(), profiles.data(), actions.data(), revQuorum,
                    ackQuorum};
        }
    };

    tag_t bob_ = 0;
    tag_t bobMember_ = 0;
    tag_t eng_ = 0;
    tag_t designer_ = 0;
    EPMTaskTemplate* proc_ = nullptr;
    std::map<std::string, EPMTaskTemplate*> templates_;
    std::map<tag_t, tag_t> profiles_;  // select template -> its profile
};

TEST_F(SubprocessAssignmentListTest, EachTaskTakesItsTemplatesListByItsKind) {
    const tag_t process = createProcess(proc_, "assigned");
    ASSERT_NE(process, tag_t{0});
    const auto tasks = tasksOf(process);
    ASSERT_EQ(loadTask(tasks.at("done"))->getState(), EPM_completed);
    ASSERT_EQ(loadTask(tasks.at("one entry"))->getState(), EPM_unassigned);
    // Bob holds the review's signoff already.
    const tag_t reviewProfile = profileOf(tasks, "review select");
    tag_t held = 0;
    ASSERT_EQ(EPM_create_profile_signoff(tasks.at("review select"), bobMember_, reviewProfile, &held), 0);
    const int ackQuorumBefore = quorum(tasks.at("route acknowledge"));
    const tag_t doneParty = party(tasks.at("done"));
    control::reset_errors();

    Entries done{{bobMember_}, {0}, {EPM_resource_responsible_party}};
    Entries review{{bobMember_}, {reviewProfile}, {EPM_resource_reviewer}};
    Entries one{{bobMember_}, {0}, {EPM_resource_reviewer}};
    Entries two{{bobMember_, bobMember_}, {0, 0}, {EPM_resource_responsible_party, EPM_resource_responsible_party}};
    Entries route{{bobMember_, bobMember_},
                  {0, profileOf(tasks, "route review select")},
                  {EPM_resource_responsible_party, EPM_resource_reviewer}};
    tag_t templates[] = {templates_["done"]->tag(), templates_["review"]->tag(), templates_["one entry"]->tag(),
                         templates_["two entries"]->tag(), templates_["route"]->tag()};
    EPM_resource_list_s lists[] = {done.list(), review.list(), one.list(), two.list(), route.list(2, 0)};
    EXPECT_TRUE(loadJob(process)->assignAllTasks(5, templates, lists).ok());

    const struct {
        const char* task;
        tag_t party;
        int state;
    } expected[] = {
        {"done", doneParty, EPM_completed},    // finished: left alone
        {"one entry", bob_, EPM_pending},      // the member's user, whatever the action
        {"two entries", 0, EPM_unassigned},    // whom to choose is not clear
        {"route", bob_, -1},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(party(tasks.at(e.task)), e.party) << e.task;
        if (e.state >= 0) {
            EXPECT_EQ(loadTask(tasks.at(e.task))->getState(), e.state) << e.task;
        }
    }
    EXPECT_EQ(signoffsOf(tasks.at("review select")), (Tags{held})) << "no second signoff for bob";
    const Tags made = signoffsOf(tasks.at("route review select"));
    ASSERT_EQ(made.size(), 1u);
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(made[0]).object(Signoff::kClassName, &object).ok());
    auto* signoff = dynamic_cast<Signoff*>(object);
    EXPECT_EQ(signoff->signoffMemberTag(), bobMember_);
    EXPECT_EQ(signoff->getOriginTag(), profileOf(tasks, "route review select"));
    EXPECT_EQ(quorum(tasks.at("route review")), 2);
    EXPECT_EQ(quorum(tasks.at("route acknowledge")), ackQuorumBefore);
    for (const char* select : {"review select", "route review select", "route acknowledge select"})
        EXPECT_TRUE(loadTask(tasks.at(select))->isDone()) << select;
    // A reviewer who is one already counts as assigned, and nothing of it stays behind.
    EXPECT_TRUE(control::error_codes().empty()) << testing::PrintToString(control::error_codes());
}

// A list that cannot be applied whole is not applied at all.
TEST_F(SubprocessAssignmentListTest, EntryForAStepTheRouteLacksChangesNothing) {
    const tag_t process = createProcess(proc_, "refused");
    ASSERT_NE(process, tag_t{0});
    const auto tasks = tasksOf(process);
    const tag_t profile = profileOf(tasks, "route review select");
    Entries one{{bobMember_}, {0}, {EPM_resource_responsible_party}};
    Entries route{{bobMember_, bobMember_}, {0, profile}, {EPM_resource_responsible_party, EPM_resource_acknowledger}};
    tag_t templates[] = {templates_["one entry"]->tag(), templates_["bare route"]->tag()};
    EPM_resource_list_s lists[] = {one.list(), route.list()};
    const tag_t routeParty = party(tasks.at("bare route"));
    control::reset_errors();

    EXPECT_FALSE(loadJob(process)->assignAllTasks(2, templates, lists).ok());
    const auto errors = control::error_stack();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().code, EPM_resources_not_assigned);
    EXPECT_EQ(errors.back().texts, (std::vector<std::string>{"bare route"}));
    EXPECT_NE(control::system_log().find("Failed to assign the resource for ["), std::string::npos);
    EXPECT_EQ(party(tasks.at("one entry")), tag_t{0});
    EXPECT_EQ(loadTask(tasks.at("one entry"))->getState(), EPM_unassigned);
    EXPECT_EQ(party(tasks.at("bare route")), routeParty);
    EXPECT_FALSE(loadTask(tasks.at("bare route review select"))->isDone());
}
#endif

}  // namespace
