// The release-status handlers: statuses made and given to the targets of a process, the
// modes of set-status, the follow-up process, "demote" with the state machine; the process
// of an object and the restart of a perform-signoff step after an undo; in the earlier
// release "EPM-sunset", which marks the targets obsolete.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "epm/include/cr_itk.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epmhandler_registry.h"
#include "epm/include/releasestatus.h"
#include "epm/include/rlm.h"
#include "platform/control/clock.h"
#include "platform/control/faults.h"
#include "platform/control/preferences.h"
#include "platform/control/recorders.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcustomhooks/eim_process.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/dataset.h"
#include "handler_message.h"
#include "release_status_fixture.h"
#include "review_fixture.h"

namespace {

namespace control = platform::control;
using Names = std::vector<std::string>;
using Tags = std::vector<tag_t>;

constexpr std::time_t kNow = 1800000000;

using epm_test::Arguments;

int run(int (*handler)(EPM_action_message_s), tag_t task, std::vector<const char*> texts = {},
        int action = EPM_complete_action) {
    Arguments arguments(std::move(texts));
    return handler(EPM_action_message_s{task, action, EPM_started, arguments.get(), 0});
}

class StatusHandlerTest : public epm_test::ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        epm_test::set_up_release_status_classes();
        if (HasFatalFailure()) return;
        control::fix_clock(kNow);
        control::reset_errors();
    }
    void TearDown() override {
        control::reset_clock();
        ReviewTest::TearDown();
    }

    // proc (its root task waits in "work") with the targets given.
    void start(const Tags& targets) {
        EPMTaskTemplate* proc = writeTemplate("proc");
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t t : targets) attachments.emplace_back(t, EPM_target_attachment);
        const tag_t process = createProcess(proc, "process", attachments);
        ASSERT_NE(process, tag_t{0});
        tasks = tasksOf(process);
        control::reset_errors();
    }

    // Statuses made by "create-status" on the root task, in order.
    Tags statuses(const std::vector<const char*>& names) {
        for (const char* name : names) EXPECT_EQ(run(EPM_create_status, tasks["work"], {name}), 0) << name;
        return attached(EPM_release_status_attachment);
    }

    Tags attached(int type) {
        int n = 0;
        tag_t* found = nullptr;
        EXPECT_EQ(EPM_ask_attachments(tasks["proc"], type, &n, &found), 0);
        Tags out(found, found + n);
        SM_free(found);
        return out;
    }

    // The names of a target's statuses, in order.
    static Names statusNames(tag_t target) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(target).object(&object).ok());
        auto* wso = dynamic_cast<WorkspaceObject*>(object);
        TagList list;
        EXPECT_TRUE(wso != nullptr && wso->listMyStatuses(list).ok());
        Names out;
        for (const tag_t s : list.tags()) {
            std::string name;
            EXPECT_TRUE(WSOM_status_name(s, name).ok());
            out.push_back(name);
        }
        return out;
    }

    // A target carrying statuses of these names (new ones, its own).
    tag_t targetWith(const char* id, const std::vector<const char*>& names) {
        const tag_t target = item(id);
        epm_test::change_stored(target, [&](POMObject& object) {
            auto& wso = dynamic_cast<WorkspaceObject&>(object);
            for (const char* name : names) ASSERT_TRUE(wso.addStatus(epm_test::saved_status(name)->tag(), true).ok());
        });
        return target;
    }

    tag_t auditFileOf() {
        tag_t file = 0;
        EXPECT_TRUE(loadJob(tasks["process"])->auditFileTag(&file).ok());
        return file;
    }

    std::map<std::string, tag_t> tasks;
};

TEST_F(StatusHandlerTest, CreateStatusNamesTheStatusLikeTheTaskByDefault) {
    start({item("i1")});
    ASSERT_EQ(run(EPM_create_status, tasks["work"]), 0);
    ASSERT_EQ(run(EPM_create_status, tasks["work"], {"Released"}), 0);
    const Tags made = attached(EPM_release_status_attachment);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_STREQ(epm_test::status_of(made[0])->name(), "work");
    EXPECT_STREQ(epm_test::status_of(made[1])->name(), "Released");
    EXPECT_TRUE(epm_test::stored(made[0]));
}

TEST_F(StatusHandlerTest, AddStatusGivesEveryStatusToEveryTarget) {
    const Tags targets = {item("i1"), item("i2"), item("i3")};
    start(targets);
    // Without a status nothing changes.
    ASSERT_EQ(run(EPM_add_status, tasks["work"]), 0);
    EXPECT_EQ(statusNames(targets[0]), Names{});

    const Tags made = statuses({"Released", "Frozen"});
    // The first status was stamped before: its release date stays.
    ReleaseStatus* released = epm_test::status_of(made[0]);
    const date_s earlier = epm_test::day("2020/01/02 00:00:00");
    ASSERT_TRUE(released->lock(0).ok());
    ASSERT_TRUE(released->dateReleased(Date(earlier)).ok());
    ASSERT_TRUE(released->save().ok());
    ASSERT_TRUE(released->unlock().ok());
    const std::size_t events = control::posted_events().size();
    bool heldBefore = true;
    ASSERT_EQ(loginUser::isByPassPrivilege(&heldBefore), 0);

    ASSERT_EQ(run(EPM_add_status, tasks["work"], {"set_effectivity", "other text"}), 0);
    for (const tag_t target : targets) EXPECT_EQ(statusNames(target), (Names{"Released", "Frozen"})) << target;
    EXPECT_EQ(control::posted_events().size() - events, 6u);
    for (const tag_t s : made) {
        ReleaseStatus* status = epm_test::reloaded(epm_test::status_of(s));
        EXPECT_EQ(status->jobTag(), auditFileOf());
        // One date effectivity from the release date, however many targets ran the step.
        EXPECT_EQ(epm_test::effectivities_of(status).size(), 1u);
    }
#if WF_RELEASE9
    EXPECT_EQ(epm_test::status_of(made[0])->dateReleased().value(), Date().value());
#else
    EXPECT_EQ(epm_test::status_of(made[0])->dateReleased().value(), earlier);
#endif
    EXPECT_EQ(epm_test::status_of(made[1])->dateReleased().value(), Date().value());
    bool heldAfter = true;
    ASSERT_EQ(loginUser::isByPassPrivilege(&heldAfter), 0);
    EXPECT_EQ(heldAfter, heldBefore);
}

TEST_F(StatusHandlerTest, AnOlderDatasetVersionGivesWayToItsVersionZero) {
    const tag_t first = dataset("v0");
    const tag_t older = dataset("v1", first);
    start({});
    // Stored data may name an older version as a target; the engine attaches version 0.
    setAttachments(tasks["proc"], {{older, EPM_target_attachment}});
    statuses({"Released"});
    ASSERT_EQ(run(EPM_add_status, tasks["work"]), 0);
    EXPECT_EQ(attached(EPM_target_attachment), Tags{first});
    EXPECT_EQ(statusNames(first), Names{"Released"});
    EXPECT_EQ(statusNames(older), Names{});

    // A version 0 that is a target already stays one.
    const tag_t both = dataset("x1", first);
    setAttachments(tasks["proc"], {{both, EPM_target_attachment}});
    ASSERT_EQ(run(EPM_add_status, tasks["work"]), 0);
    EXPECT_EQ(attached(EPM_target_attachment), Tags{first});

    // One that cannot become a target (another process works on it) fails the handler
    // rather than vanish from the process.
    const tag_t anchor = dataset("w0");
    const tag_t later = dataset("w1", anchor);
    const std::map<std::string, tag_t> mine = tasks;
    start({anchor});
    tasks = mine;
    setAttachments(tasks["proc"], {{later, EPM_target_attachment}});
    control::reset_errors();
    EXPECT_EQ(run(EPM_add_status, tasks["work"]), EPM_target_in_process);
    EXPECT_EQ(statusNames(anchor), Names{});
    // The older version is still a target, so that a retry finds it.
    EXPECT_EQ(attached(EPM_target_attachment), (Tags{first, later}));
    control::reset_errors();
    EXPECT_EQ(run(EPM_set_status, tasks["work"]), EPM_target_in_process);
    EXPECT_EQ(attached(EPM_target_attachment), (Tags{first, later}));
}

// When the older version cannot be taken off (a rule of the removal refuses), the
// version 0 attached for it goes again: the targets are as they were, no version doubled.
TEST_F(StatusHandlerTest, AnOlderVersionThatCannotBeTakenOffKeepsItsPlace) {
    const tag_t first = dataset("v0");
    const tag_t older = dataset("v1", first);
    EPMTaskTemplate* proc = writeTemplate("proc");
    addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
    const tag_t process = createProcess(proc, "process");
    ASSERT_NE(process, tag_t{0});
    tasks = tasksOf(process);
    setAttachments(tasks["proc"], {{older, EPM_target_attachment}});
    statuses({"Released"});
    addRule(proc, EPM_remove_attachment_action, "test-wait");
    for (int (*handler)(EPM_action_message_s) : {EPM_add_status, EPM_set_status}) {
        control::reset_errors();
        EXPECT_NE(run(handler, tasks["work"]), 0);
        EXPECT_EQ(attached(EPM_target_attachment), Tags{older});
        EXPECT_EQ(statusNames(first), Names{});
        EXPECT_EQ(statusNames(older), Names{});
        EXPECT_FALSE(lockedByAnyone(tasks["proc"]));
    }
}

// The date effectivity that SET_EFFECTIVITY gives a status is left unlocked with the
// status, so that another session may change it or destroy the status.
TEST_F(StatusHandlerTest, TheNewDateEffectivityIsNotLeftLocked) {
    const struct {
        const char* label;
        int (*handler)(EPM_action_message_s);
    } handlers[] = {{"add-status", EPM_add_status}, {"set-status", EPM_set_status}};
    for (const auto& h : handlers) {
        SCOPED_TRACE(h.label);
        start({item("i1"), item("i2")});
        const Tags made = statuses({"Released"});
        ASSERT_EQ(made.size(), 1u);
        ASSERT_EQ(run(h.handler, tasks["work"], {"SET_EFFECTIVITY"}), 0);
        const std::vector<tag_t> effectivities = epm_test::effectivities_of(epm_test::status_of(made[0]));
        ASSERT_EQ(effectivities.size(), 1u);
        EXPECT_FALSE(lockedByAnyone(made[0]));
        EXPECT_FALSE(lockedByAnyone(effectivities[0]));
    }
}

TEST_F(StatusHandlerTest, SetStatusChangesTheTargetsByMode) {
    const struct {
        const char* label;
        std::vector<const char*> arguments;
        bool withStatuses;
        Names first;   // carried A and C
        Names second;  // carried A
        Names third;   // carried nothing
    } cases[] = {
        {"no argument: DEFAULT", {}, true, {"A", "C", "Released", "Frozen"}, {"A", "Released", "Frozen"},
         {"Released", "Frozen"}},
        {"REPLACE: the last status only", {"REPLACE", "SET_EFFECTIVITY"}, true, {"Frozen"}, {"Frozen"}, {"Frozen"}},
        {"REPLACE without a status", {"replace"}, false, {"A", "C"}, {"A"}, {}},
        {"RENAME without -t", {"RENAME", "-f=A"}, true, {"A", "C"}, {"A"}, {}},
        {"RENAME A to B", {"RENAME", "-f=A", "-t=B"}, false, {"B", "C"}, {"B"}, {"B"}},
        {"DELETE all", {"DELETE"}, true, {}, {}, {}},
        {"DELETE A", {"DELETE", "-f=A"}, true, {"C"}, {}, {}},
        {"-f without '='", {"DELETE", "-fA"}, false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case has a process and targets of its own.
        const Tags targets = {targetWith("t1", {"A", "C"}), targetWith("t2", {"A"}), item("t3")};
        start(targets);
        Tags made;
        if (c.withStatuses) made = statuses({"Released", "Frozen"});
        control::reset_errors();
        ASSERT_EQ(run(EPM_set_status, tasks["work"], c.arguments), 0);
        EXPECT_EQ(statusNames(targets[0]), c.first);
        EXPECT_EQ(statusNames(targets[1]), c.second);
        EXPECT_EQ(statusNames(targets[2]), c.third);
        // The option after REPLACE is not read: no effectivity.
        for (const tag_t s : made) EXPECT_EQ(epm_test::effectivities_of(epm_test::status_of(s)).size(), 0u);
    }
}

#if WF_RELEASE9
TEST_F(StatusHandlerTest, TheEarlierReleaseSetsStatusesAttachmentByAttachment) {
    const Tags targets = {targetWith("t1", {"A"}), item("t2")};
    start(targets);
    statuses({"Released", "Frozen"});
    ASSERT_EQ(run(EPM_set_status, tasks["work"], {"REPLACE"}), 0);
    // Each status in turn replaced what the targets had: the last one stays.
    EXPECT_EQ(statusNames(targets[0]), Names{"Frozen"});
    EXPECT_EQ(statusNames(targets[1]), Names{"Frozen"});
    ASSERT_EQ(run(EPM_set_status, tasks["work"]), 0);
    EXPECT_EQ(statusNames(targets[0]), (Names{"Frozen", "Released"}));
}
#endif

TEST_F(StatusHandlerTest, TheProcessOfAnObject) {
    const tag_t target = item("i1");
    const tag_t loose = item("i2");
    start({target});
    tag_t job = 99;
    EXPECT_EQ(CR_get_job(loose, &job), 0);
    EXPECT_EQ(job, 0u);
    EXPECT_EQ(CR_get_job(target, &job), 0);
    EXPECT_EQ(job, tasks["process"]);
}

// A failed load answers by the failure rule: the load's own code, else 33001; never 0 and
// never the code an earlier call left on the stack.
TEST_F(StatusHandlerTest, TheProcessOfAnObjectThatCannotBeLoaded) {
    const tag_t target = item("i1");
    start({target});
    const struct {
        const char* label;
        int loadCode;  // what the failing load stores
        int answer;
    } cases[] = {
        {"the load stores its code", 990777, 990777},
        {"the load stores no code of its own", 0, EPM_internal_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Read afresh from the store, where the load fails.
        ASSERT_TRUE(Tag(target).unload().ok());
        control::reset_errors();
        (void)ERROR_store(ERROR_SEVERITY_ERROR, 1700);
        control::fail_next_calls("load", 1, c.loadCode);
        tag_t job = 99;
        EXPECT_EQ(CR_get_job(target, &job), c.answer);
        EXPECT_EQ(job, tag_t{0});
        control::clear_faults();
    }
}

// What the starter of follow-up processes was asked for.
std::vector<std::string>& started_templates() {
    static std::vector<std::string> names;
    return names;
}

int record_start(const char* templateName, const char* state, tag_t* process) {
    started_templates().push_back(std::string(templateName) + "/" + state);
    *process = 1;
    return 0;
}

TEST_F(StatusHandlerTest, AFollowUpProcessStartsFromTheNamedTemplate) {
    start({item("i1")});
    EIMProcess::setStarter(&record_start);
    started_templates().clear();
    EXPECT_EQ(run(EPM_execute_follow_up_action, tasks["work"], {"  next review  "}), 0);
    EXPECT_EQ(run(EPM_execute_follow_up_action, tasks["work"], {"   "}), 0);
    EXPECT_EQ(run(EPM_execute_follow_up_action, tasks["work"]), 0);
    EXPECT_EQ(started_templates(), std::vector<std::string>{"next review/Approved"});

    // After start-up the engine starts the process itself.
    defineReleaseLevel();
    ASSERT_EQ(EPM_init_module(), 0);
    EPM_action_handler_t found = nullptr;
    const struct {
        const char* name;
        EPM_action_handler_t function;
    } rows[] = {{"demote", EPM_demote_handler},
                {"execute-follow-up", EPM_execute_follow_up_action},
                {"create-status", EPM_create_status},
                {"add-status", EPM_add_status},
                {"set-status", EPM_set_status}};
    for (const auto& row : rows) {
        ASSERT_TRUE(EPM__find_action_handler(String(row.name), found).ok()) << row.name;
        EXPECT_EQ(found, row.function) << row.name;
    }
    // A template under construction to follow with.
    const tag_t follow = writeTemplate("follow")->tag();
    epm_test::change_stored(follow, [&](POMObject&) {
        ASSERT_EQ(POM_set_attr_int(1, &follow, epm_test::template_attr("stage"), UNDER_CONSTRUCTION), 0);
        ASSERT_EQ(POM_set_attr_int(1, &follow, epm_test::template_attr("template_classification"), PROCESS_TEMPLATES),
                  0);
    });
    const int before = instancesOf(EPMJob::kClassName);
    ASSERT_EQ(run(EPM_execute_follow_up_action, tasks["work"], {"follow"}), 0);
    EXPECT_EQ(instancesOf(EPMJob::kClassName), before + 1);
    EXPECT_EQ(run(EPM_execute_follow_up_action, tasks["work"], {"no such template"}), EPM_unexplained_failure);
}

// Lets a completion go once, then holds it again.
EPM_decision_e go_once(EPM_rule_message_s m) {
    epm_test::record("test-go-once", m);
    static tag_t passed = 0;
    if (passed == m.task) return EPM_nogo;
    passed = m.task;
    return EPM_go;
}

TEST_F(StatusHandlerTest, DemoteEndsTheActionAsDone) {
    const int registered = EPM_register_rule_handler("test-go-once", "test", reinterpret_cast<const void*>(&go_once));
    ASSERT_TRUE(registered == 0 || registered == EPM_handler_already_registered);
    // proc: first, then second, whose start demotes back to first.
    EPMTaskTemplate* proc = writeTemplate("proc");
    EPMTaskTemplate* first = writeTemplate("first", proc->tag());
    EPMTaskTemplate* second = writeTemplate("second", proc->tag());
    precede(second, {first});
    addRule(first, EPM_complete_action, "test-go-once");
    addHandler(second, EPM_start_action, "demote", {"-task=first"});
    addHandler(second, EPM_start_action, "test-record");
    epm_test::handler_calls().clear();
    const tag_t process = createProcess(proc);
    ASSERT_NE(process, tag_t{0});
    tasks = tasksOf(process);

    // Nothing happens at any other action.
    control::reset_errors();
    EXPECT_EQ(run(EPM_demote_handler, tasks["second"], {"-task=first"}, EPM_assign_action), 0);
    EXPECT_TRUE(control::error_codes().empty());

    // first completed when the process was made; second started and sent it back.
    EXPECT_EQ(loadTask(tasks["first"])->getState(), EPM_started);
    const Names called = calledHandlers();
    const auto recorded = std::count(called.begin(), called.end(), "test-record");
#if WF_RELEASE9
    // The earlier release goes on with the later handlers.
    EXPECT_EQ(recorded, 1);
#else
    EXPECT_EQ(recorded, 0);
#endif

    // Called on its own it answers the note.
    control::reset_errors();
    const int code = run(EPM_demote_handler, tasks["second"], {"-task=first"}, EPM_start_action);
    ASSERT_FALSE(stack().empty());
    EXPECT_EQ(stack().back(), (std::pair<int, int>{EPM_task_demoted, 1}));
#if WF_RELEASE9
    EXPECT_EQ(code, 0);
#else
    EXPECT_EQ(code, EPM_task_demoted);
#endif
    // A name that no task has.
    control::reset_errors();
    EXPECT_EQ(run(EPM_demote_handler, tasks["second"], {"-task=nobody"}, EPM_start_action), EPM_task_not_found);
}

// The restart of a task after an undo, which the undo transition asks for.
struct Restart : EPMTask {
    static int of(EPMTask* task) {
        int (EPMTask::*restart)() = &Restart::reInitialize;
        return (task->*restart)();
    }
};

TEST_F(StatusHandlerTest, ASignoffThatCannotBeResetFailsTheRestart) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    const epm_test::ReviewTemplates level = reviewLevel(proc);
    setAdhocSignoffs(true);
    addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"ann", "bob", "$AUTO_COMPLETE"});
    const tag_t process = createProcess(proc);
    ASSERT_NE(process, tag_t{0});
    tasks = tasksOf(process);
    const Tags held = signoffsOf(tasks["perform-signoffs"]);
    ASSERT_EQ(held.size(), 2u);
    for (const tag_t s : held) ASSERT_TRUE(signoff(s)->decision(SIGNOFF_approved).ok());
    bool heldBefore = true;
    ASSERT_EQ(loginUser::isByPassPrivilege(&heldBefore), 0);
    bool actingBefore = true;
    ASSERT_EQ(RIL_applic_private_ok("RLM", &actingBefore), 0);

    control::reset_errors();
    control::fail_next_calls("lock", 1, 990777);
    EXPECT_NE(Restart::of(loadTask(tasks["perform-signoffs"])), 0);
    EXPECT_EQ(signoff(held[1])->decision(), SIGNOFF_approved);
    bool heldAfter = true;
    bool actingAfter = true;
    ASSERT_EQ(loginUser::isByPassPrivilege(&heldAfter), 0);
    ASSERT_EQ(RIL_applic_private_ok("RLM", &actingAfter), 0);
    EXPECT_EQ(heldAfter, heldBefore);
    EXPECT_EQ(actingAfter, actingBefore);
}

// ---- "EPM-sunset" (earlier release) ----

#if WF_RELEASE9

constexpr const char* kObsoletion = "KMX_product_obsoletion_status";

// The objects of the assign-status events, each checked for the status's name.
Tags obsoleted() {
    Tags out;
    for (const auto& event : control::posted_events()) {
        if (event.event != "__Attained_Release_Status") continue;
        EXPECT_EQ(event.detail, "Obsolete");
        out.push_back(event.object);
    }
    return out;
}

int status_count() {
    TagList all;
    EXPECT_TRUE(POMObject::extent(ReleaseStatus::kClassName, all).ok());
    return all.size();
}

TEST_F(StatusHandlerTest, SunsetGivesTheTargetsOneNewStatusAndTheReferencesNone) {
    control::define_preference(control::kSiteLayer, kObsoletion, {"Obsolete"});
    const tag_t first = item("i1");
    const tag_t second = item("i2");
    const tag_t reference = item("r1");
    start({first, second});
    setAttachments(tasks["proc"], {{reference, EPM_reference_attachment}});
    control::reset_recorders();
    ASSERT_EQ(PREF_set_search_scope(0), 0);
    // Arguments are not read.
    EXPECT_EQ(run(EPM_sunset, tasks["work"], {"ignored"}), 0);
    const Tags made = attached(EPM_release_status_attachment);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_STREQ(epm_test::status_of(made[0])->name(), "Obsolete");
    EXPECT_EQ(statusNames(first), Names{"Obsolete"});
    EXPECT_EQ(statusNames(second), Names{"Obsolete"});
    EXPECT_EQ(statusNames(reference), Names{});
    EXPECT_EQ(obsoleted(), (Tags{first, second}));
    // The site scope the handler read at stays set.
    int scope = 0;
    ASSERT_EQ(PREF_ask_search_scope(&scope), 0);
    EXPECT_EQ(scope, 4);
    // Each run makes a status of its own.
    EXPECT_EQ(run(EPM_sunset, tasks["work"]), 0);
    EXPECT_EQ(attached(EPM_release_status_attachment).size(), 2u);
}

TEST_F(StatusHandlerTest, SunsetWithoutTargetsStillAttachesTheStatus) {
    control::define_preference(control::kSiteLayer, kObsoletion, {"Obsolete"});
    start({});
    control::reset_recorders();
    EXPECT_EQ(run(EPM_sunset, tasks["work"]), 0);
    EXPECT_EQ(attached(EPM_release_status_attachment).size(), 1u);
    EXPECT_TRUE(obsoleted().empty());

    // A task outside any process changes nothing.
    const int before = status_count();
    const tag_t loose = epm_test::stored_instance(EPMTask::kClassName, {{"object_name", "loose"}});
    EXPECT_EQ(run(EPM_sunset, loose), 0);
    EXPECT_EQ(status_count(), before);
}

TEST_F(StatusHandlerTest, SunsetReplacesAnOlderDatasetVersionByItsVersionZero) {
    control::define_preference(control::kSiteLayer, kObsoletion, {"Obsolete"});
    const tag_t current = dataset("a0");
    const tag_t anchor = dataset("b0");
    const tag_t older = dataset("b1", anchor);
    start({});
    setAttachments(tasks["proc"], {{current, EPM_target_attachment}, {older, EPM_target_attachment}});
    control::reset_recorders();
    EXPECT_EQ(run(EPM_sunset, tasks["work"]), 0);
    EXPECT_EQ(attached(EPM_target_attachment), (Tags{current, anchor}));
    EXPECT_EQ(statusNames(current), Names{"Obsolete"});
    EXPECT_EQ(statusNames(anchor), Names{"Obsolete"});
    EXPECT_EQ(statusNames(older), Names{});
    // The event names the target as it was attached.
    EXPECT_EQ(obsoleted(), (Tags{current, older}));
}

TEST_F(StatusHandlerTest, SunsetEndsAtTheFirstFailureAndAnswersIt) {
    // A preference the site never set gives no name: no status, no target visited, and
    // the read's code is the answer.
    control::undefine_preference(control::kSiteLayer, kObsoletion);
    const tag_t target = item("i1");
    start({target});
    EXPECT_EQ(run(EPM_sunset, tasks["work"]), 1700);
    EXPECT_EQ(attached(EPM_release_status_attachment).size(), 0u);
    EXPECT_EQ(statusNames(target), Names{});
    // A preference without a value names no status: its creation fails the handler.
    control::define_preference(control::kSiteLayer, kObsoletion, {});
    control::reset_errors();
    const int code = run(EPM_sunset, tasks["work"]);
    EXPECT_NE(code, 0);
    EXPECT_EQ(code, ERROR_store_ask_last_ifail());
    EXPECT_EQ(statusNames(target), Names{});

    // Version 0 that cannot become a target (another process works on it) after the
    // older version went: the status still goes to it and is posted, the walk ends, and
    // the adding's code is the answer, not the event's success.
    control::define_preference(control::kSiteLayer, kObsoletion, {"Obsolete"});
    const tag_t anchor = dataset("w0");
    const tag_t later = dataset("w1", anchor);
    const tag_t last = item("i9");
    const std::map<std::string, tag_t> mine = tasks;
    start({anchor});
    tasks = mine;
    setAttachments(tasks["proc"], {{later, EPM_target_attachment}, {last, EPM_target_attachment}});
    control::reset_recorders();
    control::reset_errors();
    EXPECT_EQ(run(EPM_sunset, tasks["work"]), EPM_target_in_process);
    EXPECT_EQ(statusNames(anchor), Names{"Obsolete"});
    EXPECT_EQ(obsoleted(), (Tags{target, later}));
    EXPECT_EQ(statusNames(last), Names{});
}

// The site scope only says where the name is looked for: a scope that cannot be set leaves
// the caller's, the name is read there and the handler does its whole work.
TEST_F(StatusHandlerTest, SunsetGoesOnWhenTheSiteScopeCannotBeSet) {
    control::define_preference(control::kSiteLayer, kObsoletion, {"Obsolete"});
    const tag_t target = item("i1");
    start({target});
    control::reset_recorders();
    ASSERT_EQ(PREF_set_search_scope(0), 0);
    control::fail_next_calls("PREF_set_search_scope", 1, 990778);
    EXPECT_EQ(run(EPM_sunset, tasks["work"]), 0);
    EXPECT_EQ(control::error_codes(), std::vector<int>{});
    EXPECT_EQ(attached(EPM_release_status_attachment).size(), 1u);
    EXPECT_EQ(statusNames(target), Names{"Obsolete"});
    EXPECT_EQ(obsoleted(), Tags{target});
    int scope = -1;
    ASSERT_EQ(PREF_ask_search_scope(&scope), 0);
    EXPECT_EQ(scope, 0);
}

#endif

}  // namespace
