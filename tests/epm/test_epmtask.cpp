// The task class: creation from a template (type, name, stored defaults, a template that
// does not load), the task kind, the state, the plain queries, the where-referenced
// entry, the client notices of a save and a deletion, the legacy name and definition.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "error_stack_reads.h"
#include "platform/libzelkcore/workspace_where_ref.h"
#include "process_fixture.h"
#include "reader_session.h"
#include "store_reads_that_fail.h"

namespace {

namespace control = platform::control;
using epm_test::attr_of;

// Makes single tasks from a template and a process and checks what each task reports about itself.
// rootTaskOfType is the usual start: it writes the template, stores a process on it and makes the
// task. The tests then ask the loaded object through its own methods, or read the stored
// attributes by tag through the POM calls. The two setStored helpers write an attribute past the
// task's methods, so a test can begin from a chosen stored value. Errors, journal and client
// notices pile up in the control namespace, so tests clear them just before the step they judge.
class EPMTaskTest : public epm_test::ProcessTest {
protected:
    // A process whose root template has the business type `type` (null: none), with its
    // one task.
    tag_t rootTaskOfType(const char* type, tag_t* job = nullptr) {
        // The where-referenced test relies on this name: the entry it gets for the process must be
        // labelled "review".
        EPMTaskTemplate* root = writeTemplate("review", 0, type);
        // The answer is then 0 and job keeps the value the caller gave it, so callers check the
        // task tag before using either.
        if (root == nullptr) return 0;
        const tag_t process = storeProcess(root);
        // Handed out before the task is made, so the caller has the process even when makeTask
        // gives no task.
        if (job != nullptr) *job = process;
        return makeTask(process, root);
    }

    // A failing ASSERT ends only this helper, not the test that called it. A caller that must stop
    // as well wraps the call in ASSERT_NO_FATAL_FAILURE.
    static void setStoredTag(tag_t task, const char* attr, tag_t value) {
        EPMTask* loaded = loadTask(task);
        // The lock comes first because a POM instance has to be locked for modification before an
        // attribute is set and saved.
        ASSERT_TRUE(loaded->lock(0).ok());
        ASSERT_EQ(POM_set_attr_tag(1, &task, attr_of(EPMTask::kClassName, attr), value), 0);
        ASSERT_EQ(POM_save_instances(1, &task, 0), 0);
    }

    // Takes a plain int and not an enum value, which lets the state test store sums such as 4 +
    // 128.
    static void setStoredInt(tag_t task, const char* attr, int value) {
        EPMTask* loaded = loadTask(task);
        ASSERT_TRUE(loaded->lock(0).ok());
        ASSERT_EQ(POM_set_attr_int(1, &task, attr_of(EPMTask::kClassName, attr), value), 0);
        ASSERT_EQ(POM_save_instances(1, &task, 0), 0);
    }
};

TEST_F(EPMTaskTest, TypeComesFromTheTemplateTypeWithoutTemplate) {
    addTemplateType("EPMSyncTaskTemplate");
    addTemplateType("EPMUnknownKindTemplate");
    // The expected task type is the template type without its "Template" ending:
    // "EPMOrTaskTemplate" gives "EPMOrTask". The last two rows are the exceptions.
    const struct {
        const char* templateType;
        const char* taskType;
        EPMTaskType kind;
    } cases[] = {
        {"EPMOrTaskTemplate", "EPMOrTask", EPM_or_task},
        {"EPMSyncTaskTemplate", "EPMSyncTask", EPM_sync_task},
        {"EPMReviewTaskTemplate", "EPMReviewTask", EPM_review_task},
        {"EPMSelectSignoffTaskTemplate", "EPMSelectSignoffTask", EPM_select_signoff_task},
        // The plain template type gives the task class's own type, which is no kind.
        {nullptr, "EPMTask", EPM_other_task},
        // No task type bears the name: the task keeps the type text it was made with.
        {"EPMUnknownKindTemplate", "Task", EPM_other_task},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.templateType != nullptr ? c.templateType : "(none)");
        const tag_t task = rootTaskOfType(c.templateType);
        ASSERT_NE(task, tag_t{0});
        EPMTask* loaded = loadTask(task);
        String typeName;
        ASSERT_TRUE(loaded->askTypeName(typeName).ok());
        EXPECT_STREQ(typeName.c_str(), c.taskType);
        EXPECT_EQ(loaded->askTaskType(), c.kind);
        // Only the select-signoff kind counts as a signoff task here; the review kind must answer
        // false.
        EXPECT_EQ(loaded->isSignoffTask(), c.kind == EPM_select_signoff_task);
    }
}

TEST_F(EPMTaskTest, NameAndDescriptionComeFromTheTemplate) {
    EPMTaskTemplate* root = writeTemplate("approve design");
    ASSERT_TRUE(root->setDescription("look at every drawing").ok());
    const tag_t task = makeTask(storeProcess(root), root);
    EPMTask* loaded = loadTask(task);
    String name;
    // The stored task_name of a new task is just "__OBSOLETE__", as the stored defaults test
    // shows, so the real name has to be fetched from the template.
    ASSERT_TRUE(loaded->getTaskName(name).ok());
    EXPECT_STREQ(name.c_str(), "approve design");
    String description;
    ASSERT_TRUE(loaded->description(description).ok());
    EXPECT_STREQ(description.c_str(), "look at every drawing");
    // This overload hands over allocated text that the caller must release with SM_free, while the
    // one above fills a String and answers a status.
    char* fromTemplate = loaded->description();
    ASSERT_NE(fromTemplate, nullptr);
    EXPECT_STREQ(fromTemplate, "look at every drawing");
    SM_free(fromTemplate);
}

TEST_F(EPMTaskTest, StoredDefaultsTellUnsetFromZeroAndFalse) {
    tag_t job = 0;
    const tag_t task = rootTaskOfType(nullptr, &job);
    ASSERT_NE(task, tag_t{0});
    enum Kind { kInt, kLogical, kTag };
    // One row for each attribute. value is a long so that it can carry an int, a logical or a tag,
    // and it counts only when isNull is false; in the null rows the 0 is filler.
    struct Expected {
        const char* attr;
        Kind kind;
        bool isNull;
        long value;
    };
    // priority and late_flag hold a real 0 and false, while signoff_quorum and condition_met hold
    // nothing at all. The null flag is what keeps the two apart, so it is part of every row.
    const std::vector<Expected> expected = {
        {"state_value", kInt, false, EPM_unassigned},
        {"priority", kInt, false, 0},
        {"sub_process_id", kInt, false, 0},
        {"result", kInt, false, 2},
        {"signoff_quorum", kInt, true, 0},
        {"task_duration", kInt, true, 0},
        {"condition_met", kLogical, true, 0},
        {"done", kLogical, true, 0},
        {"late_flag", kLogical, false, 0},
        {"parent_process", kTag, false, long(job)},
        {"responsible_party", kTag, true, 0},
        {"parent_task", kTag, true, 0},
#if !WF_RELEASE9
        {"active_surrogate", kTag, true, 0},
        {"named_acl", kTag, true, 0},
#endif
    };
    epm_test::as_reader([&] {
        for (const Expected& e : expected) {
            SCOPED_TRACE(e.attr);
            const int attr = attr_of(EPMTask::kClassName, e.attr);
            bool isNull = false;
            // The start values here and below (-1, true, tag 1) differ from every expected value,
            // so a read that succeeds without writing its output cannot pass a row that is not
            // null.
            long value = -1;
            if (e.kind == kInt) {
                int number = -1;
                EXPECT_EQ(POM_ask_attr_int(task, attr, &number, &isNull), 0);
                value = number;
            } else if (e.kind == kLogical) {
                bool flag = true;
                EXPECT_EQ(POM_ask_attr_logical(task, attr, &flag, &isNull), 0);
                value = flag ? 1 : 0;
            } else {
                tag_t tag = 1;
                EXPECT_EQ(POM_ask_attr_tag(task, attr, &tag, &isNull), 0);
                value = long(tag);
            }
            EXPECT_EQ(isNull, e.isNull);
            // For an unset attribute only the null flag is judged; whatever the read left in value
            // is ignored.
            if (!e.isNull) {
                EXPECT_EQ(value, e.value);
            }
        }
        char* legacyName = nullptr;
        bool isNull = true;
        EXPECT_EQ(POM_ask_attr_string(task, attr_of(EPMTask::kClassName, "task_name"), &legacyName, &isNull), 0);
        EXPECT_STREQ(legacyName, "__OBSOLETE__");
        SM_free(legacyName);
        date_s due{};
        EXPECT_EQ(POM_ask_attr_date(task, attr_of(EPMTask::kClassName, "due_date"), &due, &isNull), 0);
        EXPECT_TRUE(isNull);
        // The list attributes are checked by length: a new task has them empty, and -1 shows a
        // length that was never written.
        for (const char* list : {"recipients", "viewed_by", "attachments"}) {
            int length = -1;
            EXPECT_EQ(POM_length_of_attr(task, attr_of(EPMTask::kClassName, list), &length), 0);
            EXPECT_EQ(length, 0) << list;
        }
        return 0;
    });
    // The earlier release has neither the surrogate nor the named ACL.
    int attr = 0;
#if WF_RELEASE9
    // It is the lookup by name that must fail: the class lacks the attribute altogether, which
    // differs from having it with a null value.
    EXPECT_NE(POM_attr_id_of_attr("active_surrogate", EPMTask::kClassName, &attr), 0);
    EXPECT_NE(POM_attr_id_of_attr("named_acl", EPMTask::kClassName, &attr), 0);
#else
    EXPECT_EQ(POM_attr_id_of_attr("named_acl", EPMTask::kClassName, &attr), 0);
#endif
}

TEST_F(EPMTaskTest, TemplateThatDoesNotLoadLeavesNoTask) {
    EPMTaskTemplate* deleted = writeTemplate("gone");
    // The tag is copied before the template is destroyed, because the object must not be touched
    // afterwards. The second case then has a tag that is not 0 but leads to nothing.
    const tag_t deletedTag = deleted->tag();
    ASSERT_TRUE(Tag(deletedTag).destroy().ok());
    const tag_t job = storeProcess(writeTemplate("root"));
    const tag_t notATemplate = epm_test::stored_instance("Folder");
    const struct {
        const char* label;
        tag_t taskTemplate;
    } cases[] = {{"no tag", 0}, {"deleted template", deletedTag}, {"not a template", notATemplate}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::reset_errors();
        control::reset_journal();
        // Journalling is on for the one call only, so the entries read below belong to
        // createInstance.
        control::set_journalling(true);
        // A pointer that is neither null nor usable: finding null afterwards proves that
        // createInstance wrote its output on failure too. It is never dereferenced.
        EPMTask* task = reinterpret_cast<EPMTask*>(0x1);
        EXPECT_FALSE(epm_test::TaskMaker::createInstance(loadJob(job), c.taskTemplate, &task).ok());
        control::set_journalling(false);
        EXPECT_EQ(task, nullptr);
        EXPECT_EQ(epm_test::last_code(), EPM_task_definition_missing);
        EXPECT_EQ(journalled("EPMTask::createInstance"), "33007");
        EXPECT_EQ(journalled("EPMTask::createInstance", "newTask"), "0");
        // The extent covers the whole class, so a task that was half made and then left in the
        // store would be counted here. Nothing else in this test makes a task.
        TagList tasks;
        ASSERT_TRUE(POMObject::extent(EPMTask::kClassName, tasks).ok());
        EXPECT_EQ(tasks.size(), 0);
    }
}

TEST_F(EPMTaskTest, StateReportsEverySuspendedStateAs128) {
    const tag_t task = rootTaskOfType(nullptr);
    // state() folds both suspended values into one answer, while getState() returns the number as
    // stored. For 4 + 128 the first gives EPM_suspended and the second 132, so the part below 128
    // can still be read.
    const struct {
        int stored;
        EPM_state_e state;
    } cases[] = {{4, EPM_started}, {8, EPM_completed}, {4 + 128, EPM_suspended}, {2 + 128, EPM_suspended}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        setStoredInt(task, "state_value", c.stored);
        EPMTask* loaded = loadTask(task);
        // No row expects EPM_aborted, so a call that leaves its output alone is noticed.
        EPM_state_e state = EPM_aborted;
        ASSERT_TRUE(loaded->state(&state).ok());
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(static_cast<int>(loaded->getState()), c.stored);
    }
}

TEST_F(EPMTaskTest, PlainQueries) {
    ASSERT_NE(control::create_group("design"), tag_t{0});
    ASSERT_NE(control::create_role("engineer"), tag_t{0});
    const tag_t ann = control::create_user({.id = "ann", .personName = "Ann Lee"});
    ASSERT_NE(ann, tag_t{0});
    ASSERT_NE(control::add_member("ann", "design", "engineer"), tag_t{0});
    // The login has to come before the task is made, since the session's user becomes the owner
    // that ownerAsString reports below. The group, role and membership are there so that ann can
    // log in.
    ASSERT_EQ(control::log_in_as("ann"), 0);
    tag_t job = 0;
    const tag_t taskTag = rootTaskOfType(nullptr, &job);
    EPMTask* task = loadTask(taskTag);
    control::reset_errors();

    EXPECT_STREQ(task->ownerAsString(), "ann");
    // The process answers with its own name "process" and not with the template's name "review".
    EXPECT_STREQ(task->jobId(), "process");
    // Nobody is responsible and no signoff is held: an empty text, not null.
    const char* party = task->responsiblePartyAsString(0);
    ASSERT_NE(party, nullptr);
    EXPECT_STREQ(party, "");
    EXPECT_EQ(task->responsiblePartyTag(), tag_t{0});
    EXPECT_EQ(task->isReleaseLevel(), 0);
    // Finding no responsible party, signoff or release level is a normal answer, so none of the
    // queries above may leave an error code.
    EXPECT_TRUE(control::error_codes().empty());
    // A second registration of the class changes nothing.
    EXPECT_EQ(EPMTask::initializeClass(), 0);

    // A user as responsible party reads as the user's display name.
    ASSERT_NO_FATAL_FAILURE(setStoredTag(taskTag, "responsible_party", ann));
    // The two texts come from different parts of the user: the owner reads as the id "ann", the
    // responsible party as the person name "Ann Lee".
    EXPECT_STREQ(loadTask(taskTag)->responsiblePartyAsString(0), "Ann Lee");
}

TEST_F(EPMTaskTest, TaskWithoutProcessReportsItsMissingProcess) {
    EPMTaskTemplate* root = writeTemplate("root");
    EPMTask* task = nullptr;
    // Creation accepts a null process and succeeds, so the gap first shows when a query needs the
    // process.
    ASSERT_TRUE(epm_test::TaskMaker::createInstance(nullptr, root->tag(), &task).ok());
    control::reset_errors();
    EXPECT_EQ(task->jobId(), nullptr);
    // After what the process lookup stored.
    ASSERT_FALSE(control::error_codes().empty());
    EXPECT_EQ(epm_test::last_code(), EPM_process_not_found);

    control::reset_errors();
    WSOWhereRefEntry report(task->tag(), "task");
    EXPECT_FALSE(task->whereReferenced(0, -1, &report, false).ok());
    // Here the whole list is compared, because this path must store that one code and no other;
    // for jobId only the last code is fixed.
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_process_not_found});
    EXPECT_EQ(report.childCount(), 0);
}

TEST_F(EPMTaskTest, WhereReferencedNamesTheProcessUpToTheMaximumLevel) {
    tag_t job = 0;
    EPMTask* task = loadTask(rootTaskOfType(nullptr, &job));
    // Level 3 of 2 is beyond the limit, 2 of 2 is still within it, and a maximum of -1 means no
    // limit, so even level 50 is entered.
    const struct {
        int level;
        int maxLevel;
        bool entered;
    } cases[] = {{3, 2, false}, {2, 2, true}, {0, 5, true}, {50, -1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " of " + std::to_string(c.maxLevel));
        WSOWhereRefEntry report(task->tag(), "task");
        // Being past the maximum is no error: the call succeeds and just adds no child entry.
        ASSERT_TRUE(task->whereReferenced(c.level, c.maxLevel, &report, false).ok());
        ASSERT_EQ(report.childCount(), c.entered ? 1 : 0);
        if (!c.entered) continue;
        EXPECT_EQ(report.child(0)->tag(), job);
        EXPECT_STREQ(report.child(0)->label(), "review");
    }
}

TEST_F(EPMTaskTest, SaveTellsClientsOfTaskParentAndTasksToPerform) {
    EPMTaskTemplate* root = writeTemplate("root");
    writeTemplate("child", root->tag());
    const auto tags = makeProcess(root);
    EPMTask* child = loadTask(tags.at("child"));
    // Making the process has effects of its own, so the recorders are cleared to leave only what
    // the save below sends.
    control::reset_recorders();
    control::reset_types();

    ASSERT_TRUE(child->lock(0).ok());
    ASSERT_TRUE(child->save().ok());
    const std::vector<tag_t> changed = control::client_changed_tags();
    // The changed tags are searched, not compared as a list, so their order and any further tags
    // are left open. The refreshed tasks below must be the child alone.
    EXPECT_NE(std::find(changed.begin(), changed.end(), tags.at("child")), changed.end());
    EXPECT_NE(std::find(changed.begin(), changed.end(), tags.at("root")), changed.end());
    EXPECT_EQ(control::ec_refreshed_tasks(), std::vector<tag_t>{tags.at("child")});
    ASSERT_TRUE(child->unlock().ok());

    // Dropping a task from memory deletes nothing; destroying it does.
    epm_test::drop_from_memory({tags.at("child")});
    EXPECT_TRUE(control::client_deleted_tags().empty());
    ASSERT_TRUE(Tag(tags.at("child")).destroy().ok());
    EXPECT_EQ(control::client_deleted_tags(), std::vector<tag_t>{tags.at("child")});
}

TEST_F(EPMTaskTest, LegacyNameReportsAnEmptyNameInTheSystemLog) {
    tag_t job = 0;
    const tag_t task = rootTaskOfType(nullptr, &job);
    control::reset_errors();
    // Reading the stored placeholder is an ordinary case and must write nothing to the system log.
    EXPECT_STREQ(loadTask(task)->OLD_name(), "__OBSOLETE__");
    EXPECT_EQ(control::system_log(), "");

    EPMTask* loaded = loadTask(task);
    ASSERT_TRUE(loaded->lock(0).ok());
    // Called with a text, OLD_name sets the name and returns it; the lock above allows the change.
    EXPECT_STREQ(loaded->OLD_name(""), "");
    control::reset_errors();
    // With an empty name the read turns to the legacy definition, finds none and still returns the
    // empty text. The three log lines follow those steps in order, and the last one ends in
    // nothing because the name is still empty.
    EXPECT_STREQ(loaded->OLD_name(), "");
    EXPECT_EQ(control::system_log(),
              "WFERROR EPMTask::name() zero length name.\n"
              "WFERROR EPMTask::name() - task definition is null.\n"
              "WFERROR EPMTask::name() - after upgradeTask(), name is \n");
    // A process made here has no legacy definition file.
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_legacy_definition_missing});
    // Unlocked with no save before it, so this test never asks for the empty name to be stored.
    ASSERT_TRUE(loaded->unlock().ok());
}

TEST_F(EPMTaskTest, TaskMadeFromATemplateHasNoLegacyDefinition) {
    EPMTask* task = loadTask(rootTaskOfType(nullptr));
    EXPECT_EQ(task->OLD_taskDefinition(), nullptr);
    // No reset comes before this, so the exact list also shows that making and loading the task
    // left no code behind.
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_legacy_definition_missing});
    int id = -1;
    ASSERT_TRUE(task->OLD_subProcessId(id).ok());
    EXPECT_EQ(id, 0);
    // The tag is that of a task and not of a legacy file, and loading it as one gives null.
    EXPECT_EQ(OLD_EPMFile::load(task->tag()), nullptr);
}

// The process's file and definition name are read before the definition is reported
// missing: a read that fails is the answer, never "missing", and the next use asks again.
TEST_F(EPMTaskTest, ALegacyDefinitionThatCannotBeReadIsNotReportedMissing) {
    EPMTask* task = loadTask(rootTaskOfType(nullptr));
    int met = 0;
    // OLD_taskDefinition returns a pointer and no status, so the lambda turns a null into the last
    // stored error code, which is what the helper can compare.
    const int answer = epm_test::answer_after_each_read_failing(
        [] {}, [&] { return task->OLD_taskDefinition() == nullptr ? ERROR_store_ask_last_ifail() : 0; },
        epm_test::nothing_committed, 0, &met, epm_test::kValueRead);
    EXPECT_EQ(answer, EPM_legacy_definition_missing);
    // At least one read must have been made to fail; with none, the test would pass without having
    // tried anything.
    EXPECT_GE(met, 1);
}

TEST_F(EPMTaskTest, LegacyDefinitionsAreSearchedDepthFirst) {
    // process 1: a (2: a1 (4), a2 (5)), b (3); process 10 beside it.
    auto* process = new EPMTaskDefinition(0, "process", "", 1);
    auto* a = new EPMTaskDefinition(0, "a", "", 2);
    auto* b = new EPMTaskDefinition(0, "b", "", 3);
    auto* a1 = new EPMTaskDefinition(0, "a1", "", 4);
    process->adoptSubtask(a);
    process->adoptSubtask(b);
    a->adoptSubtask(a1);
    a->adoptSubtask(new EPMTaskDefinition(0, "a2", "", 5));
    // Never adopted, so find(10) from process must answer null although a definition with that id
    // exists. It lives on the stack for the same reason.
    EPMTaskDefinition other(0, "other", "", 10);
    const struct {
        int id;
        const char* found;
    } cases[] = {{1, "process"}, {3, "b"}, {4, "a1"}, {5, "a2"}, {10, nullptr}, {6, nullptr}};
    for (const auto& c : cases) {
        const EPMTaskDefinition* found = process->find(c.id);
        // EXPECT_STREQ takes two nulls as equal, which lets the rows for 10 and 6 expect "not
        // found" in the same way as a name.
        EXPECT_STREQ(found != nullptr ? found->name() : nullptr, c.found) << c.id;
    }
    // From a1 the climb passes a and ends at process; a definition without a parent is its own
    // root.
    EXPECT_EQ(a1->rootTask(), process);
    EXPECT_EQ(b->rootTask(), process);
    EXPECT_EQ(process->rootTask(), process);
    delete process;
}

}  // namespace
