// Runtime properties of tasks, read and written as a client of the property framework
// would: the rows of each build with their subtype mark, "the_task_duration" and the
// pseudo-folders, and a sample of each family of rows (the task tree, attachments,
// locations, quorum, work context, surrogates).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "platform/control/preferences.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libmodeler/method_registry.h"
#include "platform/libzelkcore/relation.h"
#include "process_fixture.h"
#include "reader_session.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;

// The rows in registration order, each with the builds that have it; "secure_task" is
// left out wherever it stands, so that what follows holds with or without it.
struct Row {
    const char* name;
    bool earlierRelease;
};
const Row kRows[] = {
    {"responsible_party", true},
    {"recipients", true},
    {"task_duration", true},
    {"due_date", true},
    {"due_date_project", false},
    {"signoff_quorum", true},
    {"condition_result", true},
    {"done", true},
    {"late_flag", true},
    {"parent_process", true},
    {"viewed_by_me", true},
    {"child_tasks", true},
    {"root_task", true},
    {"previous_task", true},
    {"next_task", true},
    {"state", true},
    {"job_name", true},
    {"task_state", true},
    {"real_state", true},
    {"resp_party", true},
    {"parent_name", true},
    {"task_type", true},
    {"location", true},
    {"start_node_location", true},
    {"complete_node_location", true},
    {"target_attachments", true},
    {"root_target_attachments", true},
    {"reference_attachments", true},
    {"root_reference_attachments", true},
    {"project_task_attachments", false},
    {"signoff_attachments", true},
    {"release_status_attachments", true},
    {"comment_attachments", true},
    {"instruction_attachments", true},
    {"task_definition", true},
    {"my_signoff_completed", true},
    {"valid_signoffs", true},
    {"predecessors", true},
    {"successors", true},
    {"conflict_tasks", true},
    {"signoff_profiles", true},
    {"user_all_signoffs", true},
    {"work_context", false},
    {"epm_subprocesses", false},
    {"interprocess_task_dependencies", false},
    {"is_valid_surrogate", false},
    {"has_surrogate", false},
    {"active_surrogate", false},
    {"iconKey", false},
};

int stored_quorum(tag_t task) {
    return epm_test::as_reader([&] {
        int value = 0;
        EXPECT_EQ(POM_ask_attr_int(task, epm_test::attr_of(EPMTask::kClassName, "signoff_quorum"), &value, nullptr), 0);
        return value;
    });
}

bool in_this_build(const Row& row) {
#if WF_RELEASE9
    return row.earlierRelease;
#else
    (void)row;
    return true;
#endif
}

// The descriptors of a type, by name.
std::vector<PropertyDescriptor*> descriptors_of(const char* typeName) {
    EXPECT_EQ(control::init_type(typeName), 0) << typeName;
    std::vector<PropertyDescriptor*> all;
    EXPECT_TRUE(ZelkType::describe(epm_test::type_named(typeName), all).ok()) << typeName;
    return all;
}

PropertyDescriptor* descriptor_named(const char* typeName, const char* name) {
    for (PropertyDescriptor* d : descriptors_of(typeName))
        if (std::string(d->name()) == name) return d;
    return nullptr;
}

class TaskPropertiesTest : public epm_test::RunningProcessTest {
protected:
    void SetUp() override {
        RunningProcessTest::SetUp();
        if (HasFatalFailure()) return;
        // proc - review (select, perform) - lone review (select) - do; the review waits
        // for a reviewer.
        EPMTaskTemplate* proc = writeTemplate("proc");
        EPMTaskTemplate* review = writeTemplate("review", proc->tag(), "EPMReviewTaskTemplate");
        waitForAReviewer(writeTemplate("select", review->tag(), "EPMSelectSignoffTaskTemplate"));
        if (HasFatalFailure()) return;
        performTemplate_ = writeTemplate("perform", review->tag(), "EPMPerformSignoffTaskTemplate");
        EPMTaskTemplate* lone = writeTemplate("lone", proc->tag(), "EPMReviewTaskTemplate");
        writeTemplate("lone select", lone->tag(), "EPMSelectSignoffTaskTemplate");
        doTemplate_ = writeTemplate("do", proc->tag());
        first_ = item("FIRST");
        second_ = item("SECOND");
        process_ = createProcess(proc, "process", {{first_, EPM_target_attachment}, {second_, EPM_target_attachment}});
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        control::reset_errors();
    }

    tag_t task(const char* name) const { return tasks_.at(name); }

    static Tags askTags(tag_t object, const char* property, int* code = nullptr) {
        int n = -1;
        tag_t* values = nullptr;
        const int result = control::invoke_property_message(object, property, "PROP_ask_value_tags", &n, &values);
        if (code != nullptr) *code = result;
        Tags tags(values, values + (n > 0 ? n : 0));
        SM_free(values);
        return tags;
    }
    static std::string askString(tag_t object, const char* property) {
        char* value = nullptr;
        EXPECT_EQ(control::invoke_property_message(object, property, "PROP_ask_value_string", &value), 0) << property;
        const std::string text = value != nullptr ? value : "<null>";
        SM_free(value);
        return text;
    }
    static int askInt(tag_t object, const char* property, int* value) {
        return control::invoke_property_message(object, property, "PROP_ask_value_int", value);
    }
    static tag_t askTag(tag_t object, const char* property, int* code = nullptr) {
        tag_t value = 0;
        const int result = control::invoke_property_message(object, property, "PROP_ask_value_tag", &value);
        if (code != nullptr) *code = result;
        return value;
    }
    static bool askLogical(tag_t object, const char* property, int* code = nullptr) {
        bool value = false;
        const int result = control::invoke_property_message(object, property, "PROP_ask_value_logical", &value);
        if (code != nullptr) *code = result;
        return value;
    }

    // A property write as clients make it: on the locked task, which is then saved.
    template <class... Value>
    static int setLocked(tag_t object, const char* property, const char* message, Value... value) {
        EPMTask* loaded = loadTask(object);
        EXPECT_TRUE(loaded->lock(0).ok());
        const int code = control::invoke_property_message(object, property, message, value...);
        EXPECT_TRUE(loaded->save().ok());
        EXPECT_TRUE(loaded->unlock().ok());
        return code;
    }

    EPMTaskTemplate* performTemplate_ = nullptr;
    EPMTaskTemplate* doTemplate_ = nullptr;
    tag_t first_ = 0;
    tag_t second_ = 0;
    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
};

// ---- the rows of each build ----

TEST_F(TaskPropertiesTest, RowsOfEachBuild) {
    int expectedRuntime = 0;
    for (const Row& row : kRows) {
        tag_t property = 0;
        const int code = PROP_ask_property_by_name(task("do"), row.name, &property);
        EXPECT_EQ(code == 0, in_this_build(row)) << row.name;
        PropertyDescriptor* descriptor = nullptr;
        if (code == 0 && PropertyDescriptor::askPropertyDescriptor(property, &descriptor).ok() &&
            descriptor->kind() != PROP_attribute)
            ++expectedRuntime;
    }
    control::reset_errors();
    // Nine rows (the earlier release eight) stand for stored attributes.
#if WF_RELEASE9
    EXPECT_EQ(expectedRuntime, 32);
#else
    EXPECT_EQ(expectedRuntime, 40);
#endif
    // The type's runtime properties are the rows and "the_task_duration", nothing else.
    int runtime = 0;
    for (const PropertyDescriptor* d : descriptors_of("EPMTask"))
        if (d->kind() != PROP_attribute && std::string(d->name()) != "secure_task") ++runtime;
    EXPECT_EQ(runtime, expectedRuntime + 1);

    const PropertyDescriptor* duration = descriptor_named("EPMTask", "the_task_duration");
    ASSERT_NE(duration, nullptr);
    EXPECT_EQ(duration->valueType(), PROP_string);
    EXPECT_EQ(duration->maxNumElements(), -1);
    EXPECT_TRUE(duration->isReadWrite());
}

// A subtype registers the rows again with the subtype mark (the earlier release passes
// none) and reaches the duration methods of "EPMTask" (the earlier release registers
// them for each type).
TEST_F(TaskPropertiesTest, SubtypesAndTheDurationMethods) {
    const PropertyDescriptor* own = descriptor_named("EPMTask", "child_tasks");
    const PropertyDescriptor* sub = descriptor_named("EPMDoTask", "child_tasks");
    ASSERT_NE(own, nullptr);
    ASSERT_NE(sub, nullptr);
    EXPECT_FALSE(own->isInherited());
    ASSERT_NE(descriptor_named("EPMDoTask", "the_task_duration"), nullptr);
    const bool subtypeHasOwnMethods =
        platform::methods::find("EPMDoTask", "the_task_duration", "PROP_ask_value_strings") != nullptr;
#if WF_RELEASE9
    EXPECT_FALSE(sub->isInherited());
    EXPECT_TRUE(subtypeHasOwnMethods);
#else
    EXPECT_TRUE(sub->isInherited());
    EXPECT_FALSE(subtypeHasOwnMethods);
#endif
    EXPECT_NE(platform::methods::find("EPMTask", "the_task_duration", "PROP_set_value_strings"), nullptr);

    // Written and read back through a subtype's task, as texts of years to minutes.
    const char* parts[] = {"0", "1", "2", "3", "4"};
    EXPECT_EQ(setLocked(task("do"), "the_task_duration", "PROP_set_value_strings", 5, parts), 0);
    int n = 0;
    char** texts = nullptr;
    ASSERT_EQ(control::invoke_property_message(task("do"), "the_task_duration", "PROP_ask_value_strings", &n, &texts),
              0);
    std::vector<std::string> read(texts, texts + n);
    for (int i = 0; i < n; ++i) SM_free(texts[i]);
    SM_free(texts);
    EXPECT_EQ(read, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    int minutes = 0;
    EXPECT_EQ(askInt(task("do"), "task_duration", &minutes), 0);
    EXPECT_EQ(minutes, (9 * 24 + 3) * 60 + 4);
}

TEST_F(TaskPropertiesTest, PseudoFolders) {
    std::vector<std::string> marked;
    for (const PropertyDescriptor* d : descriptors_of("EPMReviewTask"))
        if (d->isPseudoFolder()) marked.emplace_back(d->name());
    std::sort(marked.begin(), marked.end());
#if WF_RELEASE9
    EXPECT_EQ(marked, (std::vector<std::string>{"root_reference_attachments", "root_target_attachments"}));
#else
    EXPECT_EQ(marked, (std::vector<std::string>{"epm_subprocesses", "interprocess_task_dependencies",
                                                "root_reference_attachments", "root_target_attachments"}));
#endif
}

#if !WF_RELEASE9
// With methods kept in the database, the methods of the stored-attribute rows go to the
// method framework, in table order.
TEST_F(TaskPropertiesTest, PropertyMethodMap) {
    control::reset_types();
    control::set_methods_in_db(true);
    ASSERT_EQ(control::init_type("EPMTask"), 0);
    std::vector<std::string> entries;
    for (const control::MethodMapEntry& entry : control::method_map_entries())
        if (entry.className == "EPMTask" && !entry.property.empty())
            entries.push_back(entry.property + " " + entry.message);
    EXPECT_EQ(
        entries,
        (std::vector<std::string>{
            "responsible_party PROP_ask_value_tag", "responsible_party PROP_set_value_tag",
            "recipients PROP_ask_value_tags", "recipients PROP_set_value_tags", "task_duration PROP_ask_value_int",
            "task_duration PROP_set_value_int", "due_date PROP_ask_value_date", "due_date PROP_set_value_date",
            "signoff_quorum PROP_ask_value_int", "signoff_quorum PROP_set_value_int", "done PROP_ask_value_logical",
            "done PROP_set_value_logical", "late_flag PROP_ask_value_logical", "late_flag PROP_set_value_logical",
            "parent_process PROP_ask_value_tag", "active_surrogate PROP_ask_value_tag",
            "active_surrogate PROP_set_value_tag"}));
}
#endif

// ---- the task tree ----

TEST_F(TaskPropertiesTest, TreeRowsOfAStep) {
    EPMTask* select = loadTask(task("select"));
    Tag made;
    ASSERT_TRUE(select->getTaskTemplate(made).ok());
    EXPECT_EQ(askString(task("select"), "job_name"), "process");
    EXPECT_EQ(askString(task("select"), "parent_name"), "review");
    EXPECT_EQ(askString(task("proc"), "parent_name"), "");
    EXPECT_EQ(askString(task("select"), "task_type"), "EPMSelectSignoffTask");
    EXPECT_EQ(askTag(task("select"), "root_task"), task("proc"));
    EXPECT_EQ(askTag(task("select"), "parent_process"), process_);
    EXPECT_EQ(askTag(task("select"), "task_definition"), static_cast<tag_t>(made));
    EXPECT_EQ(askTags(task("review"), "child_tasks"), (Tags{task("select"), task("perform")}));
    int state = -1;
    EXPECT_EQ(askInt(task("select"), "state", &state), 0);
    EPM_state_e stored = EPM_unassigned;
    ASSERT_TRUE(select->state(&stored).ok());
    EXPECT_EQ(state, stored);

    // A leaf has no sub-tasks: no count, no array.
    int n = -1;
    tag_t* children = reinterpret_cast<tag_t*>(&n);
    EXPECT_EQ(control::invoke_property_message(task("do"), "child_tasks", "PROP_ask_value_tags", &n, &children), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(children, nullptr);
}

TEST_F(TaskPropertiesTest, ResponsiblePartyAndDueDate) {
    ASSERT_TRUE(loadTask(task("do"))->lock(0).ok());
    ASSERT_EQ(POM_set_attr_tag(1, &tasks_.at("do"), epm_test::attr_of(EPMTask::kClassName, "responsible_party"), ann_),
              0);
    ASSERT_TRUE(loadTask(task("do"))->POMObject::save().ok());
    ASSERT_TRUE(loadTask(task("do"))->unlock().ok());
    EXPECT_EQ(askTag(task("do"), "responsible_party"), ann_);
    EXPECT_EQ(askString(task("do"), "resp_party"), loadTask(task("do"))->responsiblePartyAsString(0));

    // No due date: the caller's value stays.
    date_s due{2031, 4, 5, 6, 7, 8};
    EXPECT_EQ(control::invoke_property_message(task("do"), "due_date", "PROP_ask_value_date", &due), 0);
    EXPECT_EQ(due, (date_s{2031, 4, 5, 6, 7, 8}));
    const date_s set{2030, 1, 2, 3, 4, 5};
    EXPECT_EQ(setLocked(task("do"), "due_date", "PROP_set_value_date", set), 0);
    EXPECT_EQ(control::invoke_property_message(task("do"), "due_date", "PROP_ask_value_date", &due), 0);
    EXPECT_EQ(due, set);
}

// ---- attachments ----

TEST_F(TaskPropertiesTest, TargetsReplaced) {
    const tag_t root = task("proc");
    // The current list again: nothing detached, nothing attached.
    EXPECT_EQ(setLocked(root, "target_attachments", "PROP_set_value_tags", 2, Tags{first_, second_}.data()), 0);
    EXPECT_EQ(askTags(root, "target_attachments"), (Tags{first_, second_}));

    // One dropped, one added: the rest stays where it was, the new one comes last.
    const tag_t third = item("THIRD");
    EXPECT_EQ(setLocked(root, "target_attachments", "PROP_set_value_tags", 2, Tags{third, second_}.data()), 0);
    EXPECT_EQ(askTags(root, "target_attachments"), (Tags{second_, third}));
    EXPECT_EQ(askTags(root, "reference_attachments"), Tags{});
    // A step sees its process's targets through the root.
    EXPECT_EQ(askTags(task("do"), "root_target_attachments"), (Tags{second_, third}));
    EXPECT_EQ(epm_test::stored_tags(first_, "WorkspaceObject", "process_stage_list"), Tags{});
    EXPECT_FALSE(epm_test::stored_tags(third, "WorkspaceObject", "process_stage_list").empty());
}

// The signoffs of a review hang on its select-signoff step; the perform-signoff step
// shows that step's.
TEST_F(TaskPropertiesTest, SignoffsOfAReviewLiveOnItsSelectStep) {
    const tag_t signoff = item("STANDS FOR A SIGNOFF");
    setAttachments(task("select"), {{signoff, EPM_signoff_attachment}});
    EXPECT_EQ(askTags(task("select"), "signoff_attachments"), Tags{signoff});
    EXPECT_EQ(askTags(task("perform"), "signoff_attachments"), Tags{signoff});
    EXPECT_EQ(askTags(task("review"), "signoff_attachments"), Tags{});
}

// ---- the template's locations ----

TEST_F(TaskPropertiesTest, LocationsRoundTrip) {
    const int start[6] = {10, 20, 30, 40, 50, 60};
    ASSERT_TRUE(doTemplate_->setLocation(start).ok());
    EXPECT_EQ(setLocked(task("do"), "start_node_location", "PROP_set_value_string", "120, 45"), 0);
    EXPECT_EQ(askString(task("do"), "start_node_location"), "120, 45");
    EXPECT_EQ(askString(task("do"), "location"), "10, 20");
    EXPECT_EQ(askString(task("do"), "complete_node_location"), "50, 60");
}

// ---- quorum ----

TEST_F(TaskPropertiesTest, QuorumOfTheReviewStep) {
    EXPECT_EQ(setLocked(task("perform"), "signoff_quorum", "PROP_set_value_int", 2), 0);
    int quorum = 0;
    // A select-signoff step shows its sibling's quorum, and so does the review.
    EXPECT_EQ(askInt(task("select"), "signoff_quorum", &quorum), 0);
    EXPECT_EQ(quorum, 2);
    EXPECT_EQ(askInt(task("review"), "signoff_quorum", &quorum), 0);
    EXPECT_EQ(quorum, 2);
    // A review without a perform-signoff step has none.
    EXPECT_EQ(askInt(task("lone"), "signoff_quorum", &quorum), 0);
    EXPECT_EQ(quorum, -1);

    // Set through the select-signoff step, the sibling is locked, changed and saved.
    ASSERT_EQ(setLocked(task("select"), "signoff_quorum", "PROP_set_value_int", 1), 0);
    EXPECT_FALSE(loadTask(task("perform"))->isLocked());
    EXPECT_EQ(stored_quorum(task("perform")), 1);
}

TEST_F(TaskPropertiesTest, QuorumNotBelowTheTemplatesWhereTheSiteSaysSo) {
    ASSERT_TRUE(performTemplate_->setSignoffQuorum(3).ok());
    control::define_preference(control::kSiteLayer, "SIGNOFF_adhoc_quorum", {"2"});
    // The step follows its template's quorum until it has one of its own.
    const struct {
        int quorum;
        int code;
        int after;
    } cases[] = {{2, EPM_signoffs_not_decided, 3}, {4, 0, 4}, {3, 0, 3}, {-1, 0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quorum);
        control::reset_errors();
        EXPECT_EQ(setLocked(task("perform"), "signoff_quorum", "PROP_set_value_int", c.quorum), c.code);
        int quorum = 0;
        EXPECT_EQ(askInt(task("perform"), "signoff_quorum", &quorum), 0);
        EXPECT_EQ(quorum, c.after);
    }
    // Any other setting lets the quorum go lower.
    control::define_preference(control::kSiteLayer, "SIGNOFF_adhoc_quorum", {"1"});
    EXPECT_EQ(setLocked(task("perform"), "signoff_quorum", "PROP_set_value_int", 2), 0);
}

TEST_F(TaskPropertiesTest, SignoffProfilesAreTheTemplates) {
    const Tags before = askTags(task("select"), "signoff_profiles");
    EXPECT_EQ(setLocked(task("select"), "signoff_profiles", "PROP_set_value_tags", 1, &first_), 0);
    EXPECT_EQ(askTags(task("select"), "signoff_profiles"), before);
}

#if !WF_RELEASE9
// ---- work context ----

TEST_F(TaskPropertiesTest, WorkContext) {
    const tag_t context = item("CONTEXT");
    // None yet: removing fails, asking finds nothing anywhere up to the process.
    EXPECT_EQ(control::invoke_property_message(task("review"), "work_context", "PROP_set_value_tag", tag_t{0}),
              EPM_no_work_context);
    control::reset_errors();
    EXPECT_EQ(askTag(task("select"), "work_context"), tag_t{0});

    // The review's context is its steps' too; once removed, nobody's.
    EXPECT_EQ(control::invoke_property_message(task("review"), "work_context", "PROP_set_value_tag", context), 0);
    EXPECT_EQ(askTag(task("select"), "work_context"), context);
    EXPECT_EQ(askTag(task("do"), "work_context"), tag_t{0});
    EXPECT_EQ(control::invoke_property_message(task("review"), "work_context", "PROP_set_value_tag", tag_t{0}), 0);
    EXPECT_EQ(askTag(task("select"), "work_context"), tag_t{0});

    // A target's context counts for the task that holds it, the process's for everyone.
    tag_t type = 0;
    ASSERT_EQ(GRM_find_relation_type("VZ_WorkContext_Relation", &type), 0);
    const tag_t onTarget = item("ON TARGET");
    tag_t relation = 0;
    ASSERT_EQ(GRM_create_relation(second_, onTarget, type, 0, &relation), 0);
    ASSERT_EQ(GRM_save_relation(relation), 0);
    EXPECT_EQ(askTag(task("select"), "work_context"), onTarget);

    // Without the relation type the method answers 35004 and leaves it off the error
    // stack (the property service stores what its methods answer, so the method is
    // called as the service calls it).
    tag_t property = 0;
    ASSERT_EQ(PROP_ask_property_by_name(task("select"), "work_context", &property), 0);
    METHOD_function_t ask = platform::methods::find("EPMTask", "work_context", "PROP_ask_value_tag");
    ASSERT_NE(ask, nullptr);
    control::reset_errors();
    control::fail_next_calls("find_relation_type", 1, 0);
    METHOD_message_s message{task("select"), property, "PROP_ask_value_tag"};
    tag_t found = onTarget;
    EXPECT_EQ(platform::methods::invoke(ask, &message, property, &found), EPM_relation_type_missing);
    EXPECT_EQ(found, tag_t{0});
    EXPECT_TRUE(control::error_codes().empty());
}

// ---- surrogates ----

TEST_F(TaskPropertiesTest, Surrogates) {
    const tag_t bob = control::create_user({"bob"});
    ASSERT_NE(bob, tag_t{0});
    ASSERT_TRUE(loadTask(task("do"))->lock(0).ok());
    ASSERT_EQ(POM_set_attr_tag(1, &tasks_.at("do"), epm_test::attr_of(EPMTask::kClassName, "responsible_party"), bob),
              0);
    ASSERT_TRUE(loadTask(task("do"))->POMObject::save().ok());
    ASSERT_TRUE(loadTask(task("do"))->unlock().ok());

    // Whether the login may act for the responsible party is the party's own answer.
    int code = -1;
    EXPECT_FALSE(askLogical(task("do"), "is_valid_surrogate", &code));
    EXPECT_EQ(code, 0);
    control::set_valid_surrogate(bob, true);
    EXPECT_TRUE(askLogical(task("do"), "is_valid_surrogate", &code));
    EXPECT_EQ(code, 0);
    // A perform-signoff step's work is its signoffs'.
    EXPECT_FALSE(askLogical(task("perform"), "is_valid_surrogate", &code));
    EXPECT_EQ(code, 0);

    EXPECT_FALSE(askLogical(task("do"), "has_surrogate", &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(setLocked(task("do"), "active_surrogate", "PROP_set_value_tag", ann_), 0);
    EXPECT_EQ(askTag(task("do"), "active_surrogate"), ann_);
    EXPECT_TRUE(askLogical(task("do"), "has_surrogate", &code));
    EXPECT_EQ(code, 0);
}
#endif

}  // namespace
