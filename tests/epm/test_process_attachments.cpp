// Attaching objects to the tasks of a running process and detaching them: the test that
// decides whether an object may become a target, the duplicate, completed-task and
// right-to-change refusals, batches, the back-references that targets keep to the tasks
// working on them with their events, the audit text of an attachment, and the named
// access-control list of a task.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/code/epmtask_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "error_stack_reads.h"
#include "platform/codes.h"
#include "platform/libattrdesc/proputils.h"
#include "platform/libobjstore/am.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/type.h"
#include "reader_session.h"
#include "state_machine_fixture.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;
using epm_test::attr_of;

constexpr int kInjected = 990501;

std::vector<tag_t> task_list(tag_t object) { return epm_test::stored_tags(object, "WorkspaceObject", "process_stage_list"); }

// The workspace object of a tag, loaded.
WorkspaceObject* wso(tag_t tag) {
    POMObject* object = nullptr;
    EXPECT_TRUE(Tag(tag).object(WorkspaceObject::pomClassName(), &object).ok());
    return dynamic_cast<WorkspaceObject*>(object);
}

// Adds the tasks to the object's stored task list, as the tasks of processes do.
void list_tasks(tag_t object, const std::vector<tag_t>& tasks) {
    WorkspaceObject* target = wso(object);
    ASSERT_TRUE(target->lock(0).ok());
    for (const tag_t task : tasks) ASSERT_TRUE(target->addTask(task).ok());
    ASSERT_TRUE(target->save().ok());
    ASSERT_TRUE(target->unlock().ok());
}

class AttachmentTest : public epm_test::StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        // proc - child - grandchild; the grandchild holds the process running.
        EPMTaskTemplate* proc = writeTemplate("proc");
        EPMTaskTemplate* child = writeTemplate("child", proc->tag());
        addRule(writeTemplate("grandchild", child->tag()), EPM_complete_action, "test-hold");
        process_ = createProcess(proc);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        control::reset_errors();
    }

    EPMTask* task(const char* name) { return loadTask(tasks_.at(name)); }

    std::vector<tag_t> attachmentsOf(const char* name, int type) {
        int n = 0;
        tag_t* tags = nullptr;
        EXPECT_TRUE(task(name)->attachedObjects(type, &n, &tags).ok());
        std::vector<tag_t> out(tags, tags + n);
        SM_free(tags);
        return out;
    }

    void setState(const char* name, int state) {
        const tag_t t = tasks_.at(name);
        EPMTask* loaded = task(name);
        ASSERT_TRUE(loaded->lock(0).ok());
        ASSERT_EQ(POM_set_attr_int(1, &t, attr_of(EPMTask::kClassName, "state_value"), state), 0);
        ASSERT_TRUE(loaded->POMObject::save().ok());
        ASSERT_TRUE(loaded->unlock().ok());
    }

    status_t attach(const char* name, const std::vector<tag_t>& objects, int type) {
        const std::vector<int> types(objects.size(), type);
        return task(name)->attachObjects(static_cast<int>(objects.size()), objects.data(), types.data());
    }

    int lastCode() const { return control::error_codes().empty() ? 0 : control::error_codes().back(); }

    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
};

// ---- may an object become a target ----

TEST_F(AttachmentTest, TargetTestInItsOrder) {
    ASSERT_NE(control::create_user({"bob"}), tag_t{0});
    const tag_t plain = item("PLAIN");
    const tag_t archived = item("ARCHIVED");
    ASSERT_EQ(AOM_set_value_logical(archived, "archived", true), 0);
    const tag_t busy = item("BUSY");
    list_tasks(busy, {tasks_.at("child")});
    const tag_t reservedHere = item("RESERVED HERE");
    const tag_t reservedByMe = item("REMOTE MINE");
    const tag_t reservedByOther = item("REMOTE OTHER");
    const tag_t unreadable = item("UNREADABLE");
    for (const tag_t t : {reservedHere, reservedByMe, unreadable})
        control::set_checked_out(t, {ann_, 0, "", ""});
    control::set_checked_out(reservedByOther, {control::create_user({"carl"}), 0, "", ""});
    for (const tag_t t : {reservedByMe, reservedByOther}) control::set_object_local(t, false);

    const struct {
        const char* label;
        tag_t object;
        const char* preference;  // EPM_multiple_processes_targets; null: not set
        int localityFault;       // the code the locality question fails with; 0: it answers
        int code;
        const char* text;        // of the entry on top; null: none
        int checkoutFault = 0;   // the code the checkout question fails with; 0: it answers
    } cases[] = {
        {"null", 0, nullptr, 0, 0, nullptr},
        {"plain", plain, nullptr, 0, 0, nullptr},
        {"archived", archived, nullptr, 0, EPM_object_archived, "ARCHIVED"},
        {"in a process", busy, nullptr, 0, EPM_target_in_process, "BUSY"},
        {"in a process, OFF", busy, "OFF", 0, EPM_target_in_process, "BUSY"},
        {"in a process, off", busy, "off", 0, 0, nullptr},
        {"in a process, ON", busy, "ON", 0, 0, nullptr},
        {"reserved here", reservedHere, nullptr, 0, EPM_target_reserved, "RESERVED HERE"},
        {"reserved elsewhere by me", reservedByMe, nullptr, 0, 0, nullptr},
        {"reserved elsewhere by another", reservedByOther, nullptr, 0, EPM_target_reserved, "REMOTE OTHER"},
        // The site record gone is the question's "no"; any other failure is the answer.
        {"locality unknown", unreadable, nullptr, codes::kInstanceGone, EPM_target_reserved, "UNREADABLE"},
        {"locality unreadable", unreadable, nullptr, codes::kStoreFailure, codes::kStoreFailure, nullptr},
        {"locality refused", unreadable, nullptr, codes::kBadArgument, codes::kBadArgument, nullptr},
        // Whether an object is checked out is asked of every object that may become one;
        // a question that fails is the test's answer, never "not reserved".
        {"checkout unknown", plain, nullptr, 0, codes::kStoreFailure, nullptr, codes::kStoreFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::undefine_preference(control::kSiteLayer, "EPM_multiple_processes_targets");
        if (c.preference != nullptr)
            control::define_preference(control::kSiteLayer, "EPM_multiple_processes_targets", {c.preference});
        ASSERT_EQ(PREF_set_search_scope(2), 0);
        control::reset_errors();
        if (c.localityFault != 0) control::fail_next_calls("is_local", 1, c.localityFault);
        if (c.checkoutFault != 0) control::fail_next_calls("RES_is_checked_out", 1, c.checkoutFault);
        EXPECT_EQ(EPM_check_target(c.object != 0 ? wso(c.object) : nullptr), c.code);
        if (c.code == 0) {
            EXPECT_TRUE(control::error_codes().empty());
        } else {
            // The refusal or the failure alone: the site record's absence is no news.
            const auto stack = control::error_stack();
            ASSERT_FALSE(stack.empty());
            EXPECT_EQ(stack.back().code, c.code);
            if (c.text != nullptr) {
                EXPECT_EQ(stack.back().texts.at(0), c.text);
            }
            if (c.localityFault != 0 || c.checkoutFault != 0) {
                EXPECT_EQ(stack.size(), 1u);
            }
        }
        int scope = -1;
        ASSERT_EQ(PREF_ask_search_scope(&scope), 0);
        EXPECT_EQ(scope, 2);
    }
}

TEST_F(AttachmentTest, OnlyWorkspaceObjectsBecomeTargets) {
    const tag_t file = epm_test::stored_instance("ZelkFile");
    EXPECT_FALSE(attach("proc", {file}, EPM_target_attachment).ok());
#if WF_RELEASE9
    EXPECT_EQ(lastCode(), 33128);
#else
    EXPECT_EQ(lastCode(), 33129);
#endif
    // The same object is fine as a reference.
    control::reset_errors();
    EXPECT_TRUE(attach("proc", {file}, EPM_reference_attachment).ok());
}

// ---- attaching ----

TEST_F(AttachmentTest, ObjectThatCannotBeLoadedIsNotAttached) {
    const tag_t gone = item("GONE");
    const tag_t first = item("FIRST");
    ASSERT_EQ(AOM_delete(gone), 0);
    control::reset_errors();
    EXPECT_FALSE(attach("proc", {first, gone}, EPM_reference_attachment).ok());
    EXPECT_FALSE(control::error_codes().empty());
#if WF_RELEASE9
    // Object by object: what was attached before the failing one stays.
    EXPECT_EQ(attachmentsOf("proc", EPM_reference_attachment), std::vector<tag_t>{first});
#else
    // The failing object's batch is not appended.
    EXPECT_TRUE(attachmentsOf("proc", EPM_reference_attachment).empty());
#endif
    EXPECT_FALSE(task("proc")->isLocked());
}

TEST_F(AttachmentTest, AnyVersionOfADatasetStandsForItsVersionZero) {
    control::define_preference(control::kSiteLayer, "EPM_multiple_processes_targets", {"ON"});
    const tag_t anchor = dataset("drawing");
    const tag_t second = dataset("drawing;2", anchor);
    const tag_t third = dataset("drawing;3", anchor);
    ASSERT_TRUE(attach("proc", {second}, EPM_target_attachment).ok());
    EXPECT_EQ(attachmentsOf("proc", EPM_target_attachment), std::vector<tag_t>{anchor});

    EXPECT_FALSE(attach("proc", {third}, EPM_target_attachment).ok());
    EXPECT_EQ(lastCode(), EPM_already_attached);
    EXPECT_EQ(attachmentsOf("proc", EPM_target_attachment), std::vector<tag_t>{anchor});
    EXPECT_EQ(task_list(second), std::vector<tag_t>{});
    EXPECT_EQ(task_list(anchor), std::vector<tag_t>{tasks_.at("proc")});
}

// A target of the attaching task itself is in a process for that task too: attached again,
// the target test refuses it (22104) before the duplicate test can (33019), unless the site
// lets targets be in several processes. Only the other tasks of the same process do not
// count, so that a sub-task takes over its root task's targets, also once it has started
// and the target lists it.
TEST_F(AttachmentTest, AnObjectIsInAProcessForTheTaskThatHoldsItAsATarget) {
    const tag_t held = item("I1");
    const int target = EPM_target_attachment;
    ASSERT_EQ(EPM_add_attachments(tasks_.at("proc"), 1, &held, &target), 0);
    const struct {
        const char* preference;  // EPM_multiple_processes_targets; null: not set
        int code;
    } cases[] = {{nullptr, EPM_target_in_process}, {"OFF", EPM_target_in_process}, {"ON", EPM_already_attached}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preference != nullptr ? c.preference : "not set");
        control::undefine_preference(control::kSiteLayer, "EPM_multiple_processes_targets");
        if (c.preference != nullptr)
            control::define_preference(control::kSiteLayer, "EPM_multiple_processes_targets", {c.preference});
        control::reset_errors();
        EXPECT_EQ(EPM_add_attachments(tasks_.at("proc"), 1, &held, &target), c.code);
        EXPECT_EQ(lastCode(), c.code);
        EXPECT_EQ(attachmentsOf("proc", EPM_target_attachment), std::vector<tag_t>{held});
    }
    control::undefine_preference(control::kSiteLayer, "EPM_multiple_processes_targets");

    list_tasks(held, {tasks_.at("child")});
    control::reset_errors();
    EXPECT_EQ(EPM_add_attachments(tasks_.at("child"), 1, &held, &target), 0);
    EXPECT_EQ(attachmentsOf("child", EPM_target_attachment), std::vector<tag_t>{held});
    EXPECT_EQ(EPM_add_attachments(tasks_.at("child"), 1, &held, &target), EPM_target_in_process);
    EXPECT_EQ(attachmentsOf("child", EPM_target_attachment), std::vector<tag_t>{held});
}

TEST_F(AttachmentTest, NothingIsAttachedToACompletedTask) {
    setState("child", EPM_completed);
    const tag_t first = item("FIRST");
    EXPECT_FALSE(attach("child", {first, item("SECOND")}, EPM_reference_attachment).ok());
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_task_completed});
    EXPECT_TRUE(attachmentsOf("child", EPM_reference_attachment).empty());
    EXPECT_FALSE(task("child")->isLocked());
}

// More than one batch: both stored lists grow position by position, in the given order.
TEST_F(AttachmentTest, ManyObjectsKeepBothListsInStepAndInOrder) {
    std::vector<tag_t> objects;
    for (int i = 0; i < 1001; ++i) objects.push_back(item(("REF" + std::to_string(i)).c_str()));
    std::vector<int> types(objects.size(), EPM_reference_attachment);
    types[500] = EPM_instruction_attachment;
    ASSERT_TRUE(task("proc")->attachObjects(1001, objects.data(), types.data()).ok());
    // As stored, read by another login.
    const auto [storedObjects, storedTypes] = epm_test::as_reader([&] {
        int n = 0;
        int* typesOut = nullptr;
        tag_t* tagsOut = nullptr;
        EXPECT_TRUE(loadTask(tasks_.at("proc"))->attachedObjects(&n, &typesOut, &tagsOut).ok());
        std::pair<std::vector<tag_t>, std::vector<int>> read{{tagsOut, tagsOut + n}, {typesOut, typesOut + n}};
        SM_free(typesOut);
        SM_free(tagsOut);
        return read;
    });
    EXPECT_EQ(storedObjects, objects);
    EXPECT_EQ(storedTypes, types);
}

// A target learns of the root task and of the task it was attached to, and announces
// that a process has begun on it; a reference learns of nothing.
TEST_F(AttachmentTest, TargetsReferToTheRootAndTheAttachingTask) {
    const tag_t first = item("FIRST");
    const tag_t second = item("SECOND");
    const tag_t reference = item("REFERENCE");
    const auto eventsBefore = control::posted_events().size();
    ASSERT_TRUE(task("child")->attachObjects(3, std::vector<tag_t>{first, reference, second}.data(),
                                             std::vector<int>{EPM_target_attachment, EPM_reference_attachment,
                                                              EPM_target_attachment}
                                                 .data())
                    .ok());
    for (const tag_t target : {first, second})
        EXPECT_EQ(task_list(target), (std::vector<tag_t>{tasks_.at("proc"), tasks_.at("child")}));
    EXPECT_TRUE(task_list(reference).empty());
    std::vector<tag_t> initiated;
    for (std::size_t i = eventsBefore; i < control::posted_events().size(); ++i) {
        if (control::posted_events()[i].event == "__Process_Initiated") initiated.push_back(control::posted_events()[i].object);
    }
    EXPECT_EQ(initiated, (std::vector<tag_t>{first, second}));
    // The root itself refers only once.
    const tag_t third = item("THIRD");
    ASSERT_TRUE(attach("proc", {third}, EPM_target_attachment).ok());
    EXPECT_EQ(task_list(third), std::vector<tag_t>{tasks_.at("proc")});
}

// Writing a back-reference changes nothing the object's users see: its last-modified
// date stays, and so does the maintenance switch, whichever way it was set.
TEST_F(AttachmentTest, BackReferencesKeepTheLastModifiedDate) {
    for (const int maintained : {1, 0}) {
        SCOPED_TRACE(maintained);
        control::fix_clock(1'700'000'000);
        const tag_t target = item(("TARGET" + std::to_string(maintained)).c_str());
        date_s before{};
        ASSERT_TRUE(wso(target)->askDateLastModified(&before).ok());
        control::advance_clock(3600);
        ASSERT_EQ(POM_set_env_info(POM_env_last_mod_date, maintained), 0);
        ASSERT_TRUE(attach("proc", {target}, EPM_target_attachment).ok());
        int after = -1;
        char* text = nullptr;
        ASSERT_EQ(POM_ask_env_info(POM_env_last_mod_date, &after, &text), 0);
        SM_free(text);
        EXPECT_EQ(after, maintained);
        ASSERT_EQ(POM_set_env_info(POM_env_last_mod_date, 1), 0);
        ASSERT_TRUE(wso(target)->refresh(0, 0).ok());
        date_s stored{};
        ASSERT_TRUE(wso(target)->askDateLastModified(&stored).ok());
        EXPECT_EQ(stored, before);
        EXPECT_EQ(task_list(target), std::vector<tag_t>{tasks_.at("proc")});
    }
}

TEST_F(AttachmentTest, AuditTextNamesTheObjectCutTo32AndItsTag) {
    const std::string forty(40, 'X');
    const tag_t target = item(forty.c_str());
    char* uid = nullptr;
    ASSERT_EQ(POM_tag_to_string(target, &uid), 0);
    const std::string tagText = uid;
    SM_free(uid);
    POMObject* object = wso(target);
    for (const bool siteAudit : {false, true}) {
        control::set_site_audit(siteAudit);
        std::string text = "replaced";
        ASSERT_TRUE(describeAttachmentForAudit(object, EPM_target_attachment, text).ok());
        EXPECT_EQ(text, "Object: " + forty.substr(0, 32) + "  Relation: Target" +
                            (siteAudit ? "  ~ Tag: " : "\nTag: ") + tagText);
    }
    // A question about the site audit that fails counts as "off" and leaves nothing.
    control::reset_errors();
    control::fail_next_calls("site_audit", 1, kInjected);
    std::string text;
    ASSERT_TRUE(describeAttachmentForAudit(object, EPM_reference_attachment, text).ok());
    EXPECT_EQ(text, "Object: " + forty.substr(0, 32) + "  Relation: Reference\nTag: " + tagText);
    EXPECT_TRUE(control::error_codes().empty());
}

// ---- detaching ----

TEST_F(AttachmentTest, DetachingWhatIsNotAttachedGives7006) {
    EXPECT_FALSE(task("proc")->detachObject(item("STRANGER")).ok());
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_not_attached});
    EXPECT_FALSE(task("proc")->isLocked());
}

// A target that leaves the process leaves every task of the process, and only those.
TEST_F(AttachmentTest, DetachedTargetLosesEveryTaskOfTheProcess) {
    const tag_t target = item("TARGET");
    const tag_t reference = item("REFERENCE");
    ASSERT_TRUE(attach("proc", {target}, EPM_target_attachment).ok());
    ASSERT_TRUE(attach("proc", {reference}, EPM_reference_attachment).ok());
    const tag_t foreign = tasksOf(createProcess(writeTemplate("other"), "other")).at("other");
    list_tasks(target, {tasks_.at("child"), tasks_.at("grandchild"), foreign});

    ASSERT_TRUE(task("proc")->detachObject(target).ok());
    EXPECT_EQ(task_list(target), std::vector<tag_t>{foreign});
    EXPECT_TRUE(attachmentsOf("proc", EPM_target_attachment).empty());
    EXPECT_EQ(attachmentsOf("proc", EPM_reference_attachment), std::vector<tag_t>{reference});
    EXPECT_TRUE(control::error_codes().empty());
}

// Another login took the task off the list meanwhile: the removal is done all the same.
TEST_F(AttachmentTest, TaskAlreadyRemovedByAnotherLoginIsNoFailure) {
    const tag_t target = item("TARGET");
    ASSERT_TRUE(attach("proc", {target}, EPM_target_attachment).ok());
    WorkspaceObject* mine = wso(target);  // lists the root task
    const int me = control::current_session();
    const int other = control::start_session("other");
    WorkspaceObject* theirs = wso(target);
    ASSERT_TRUE(theirs->lock(0).ok());
    ASSERT_TRUE(theirs->removeTask(tasks_.at("proc")).ok());
    ASSERT_TRUE(theirs->save().ok());
    ASSERT_TRUE(theirs->unlock().ok());
    ASSERT_TRUE(control::switch_session(me));
    ASSERT_TRUE(control::end_session(other));
    control::reset_errors();

    EXPECT_TRUE(loadJob(process_)->removeAllTasksFromWSO(mine).ok());
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_TRUE(task_list(target).empty());
}

TEST_F(AttachmentTest, OnlyTargetOfAProcessStays) {
    const tag_t target = item("TARGET");
    const tag_t reference = item("REFERENCE");
    ASSERT_TRUE(attach("proc", {target}, EPM_target_attachment).ok());
    ASSERT_TRUE(attach("proc", {reference}, EPM_reference_attachment).ok());
    control::reset_errors();

    EXPECT_FALSE(task("proc")->detachObjectFully(target).ok());
    const auto stack = control::error_stack();
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack[0].code, EPM_last_target);
    EXPECT_TRUE(stack[0].chain_start);
    EXPECT_EQ(attachmentsOf("proc", EPM_target_attachment), std::vector<tag_t>{target});
    EXPECT_FALSE(task("proc")->isLocked());

    // A reference goes without asking anyone's rights.
    control::reset_errors();
    ASSERT_TRUE(task("proc")->detachObjectFully(reference).ok());
    EXPECT_TRUE(attachmentsOf("proc", EPM_reference_attachment).empty());
    EXPECT_FALSE(task("proc")->isLocked());
}

// Once the work has begun, the targets change only for a user with the right to change
// the first target.
TEST_F(AttachmentTest, TargetsChangeFreelyUntilWorkBeginsThenWithTheRightToChange) {
    const tag_t first = item("FIRST");
    ASSERT_TRUE(attach("proc", {first}, EPM_target_attachment).ok());
    tag_t me = 0;
    ASSERT_EQ(AM_find_accessor("User", "ann", &me), 0);

    const struct {
        int state;
        bool denied;
        bool allowed;
    } cases[] = {
        {EPM_unassigned, true, true}, {EPM_pending, true, true}, {EPM_started, false, true}, {EPM_started, true, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + (c.denied ? " denied" : " granted"));
        setState("proc", c.state);
        ASSERT_EQ(c.denied ? AM_revoke_privilege(first, me, AM_change_priv) : AM_grant_privilege(first, me, AM_change_priv),
                  0);
        ASSERT_EQ(AM_save_acl(first), 0);
        control::reset_errors();
        const tag_t next = item(("NEXT" + std::to_string(i++)).c_str());
        EXPECT_EQ(attach("proc", {next}, EPM_target_attachment).ok(), c.allowed);
        EXPECT_EQ(task("proc")->checkAccess(), c.allowed ? EPM_go : EPM_nogo);
        if (!c.allowed) {
            EXPECT_EQ(epm_test::first_code(), EPM_targets_change_refused);
            EXPECT_TRUE(task_list(next).empty());
            // Under the bypass privilege the guarded operations may change them.
            ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
            EXPECT_EQ(task("proc")->checkAccess(), EPM_go);
            ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
        }
    }
}

// ---- guarded changes ----

// The task's business type name as a property: the guarded operations find the review
// task through it. The task class has no runtime properties of its own yet, so the test
// gives its type this one.
int ask_task_type(METHOD_message_s* message, va_list arguments) {
    (void)va_arg(arguments, tag_t);
    char** value = va_arg(arguments, char**);
    POMObject* object = nullptr;
    if (!Tag(message->object_tag).object(&object).ok()) return ERROR_store_ask_last_ifail();
    String name;
    if (!object->askTypeName(name).ok()) return ERROR_store_ask_last_ifail();
    *value = SM_string_copy_persistent(name.c_str());
    return 0;
}

class GuardedChangeTest : public AttachmentTest {
protected:
    void SetUp() override {
        epm_test::StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        tag_t type = 0;
        ASSERT_TRUE(ZelkType::findType(EPMTask::kClassName, nullptr, &type).ok());
        ASSERT_NE(type, tag_t{0});
        static constexpr PROPUTILS_method_s kTypeMethods[] = {{"PROP_ask_value_string", &ask_task_type, nullptr}, {}};
        static constexpr PROPUTILS_prop_row_s kRows[] = {{"task_type", kTypeMethods, 4, 8, 32}};
        ASSERT_EQ(control::init_type(EPMTask::kClassName), 0);
        ASSERT_EQ(PROPUTILS_register_prop_methods(type, kRows, 1), 0);
        EPMTaskTemplate* proc = writeTemplate("proc");
        addRule(writeTemplate("child", proc->tag()), EPM_complete_action, "test-hold");
        process_ = createProcess(proc);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        control::reset_errors();
    }
};

// Once the work has begun, the guarded operations ask the review task (for the root, the
// root itself) whether the user may change the targets.
TEST_F(GuardedChangeTest, ReviewTaskDecidesOnceWorkHasBegun) {
    const tag_t first = item("FIRST");
    const tag_t second = item("SECOND");
    ASSERT_TRUE(attach("proc", {first, second}, EPM_target_attachment).ok());
    setState("proc", EPM_started);
    tag_t me = 0;
    ASSERT_EQ(AM_find_accessor("User", "ann", &me), 0);
    ASSERT_EQ(AM_revoke_privilege(first, me, AM_change_priv), 0);
    ASSERT_EQ(AM_save_acl(first), 0);
    control::reset_errors();

    EXPECT_FALSE(task("proc")->detachObjectFully(second).ok());
    EXPECT_EQ(control::error_codes(), (std::vector<int>{EPM_targets_change_refused, EPM_targets_change_refused,
                                                        EPM_target_removal_refused}));
    const tag_t third = item("THIRD");
    control::reset_errors();
    EXPECT_FALSE(task("proc")->attachObjectFully(wso(third), EPM_target_attachment).ok());
    EXPECT_EQ(epm_test::last_code(), EPM_targets_change_refused);
    EXPECT_EQ(attachmentsOf("proc", EPM_target_attachment), (std::vector<tag_t>{first, second}));
    EXPECT_FALSE(task("proc")->isLocked());

    ASSERT_EQ(AM_grant_privilege(first, me, AM_change_priv), 0);
    ASSERT_EQ(AM_save_acl(first), 0);
    ASSERT_TRUE(task("proc")->attachObjectFully(wso(third), EPM_target_attachment).ok());
    ASSERT_TRUE(task("proc")->detachObjectFully(second).ok());
    EXPECT_EQ(attachmentsOf("proc", EPM_target_attachment), (std::vector<tag_t>{first, third}));
    EXPECT_FALSE(task("proc")->isLocked());
}

// ---- named access-control list ----

#if !WF_RELEASE9
TEST_F(AttachmentTest, NamedListReplacesTheAncestorsAndFallsBackToTheProcess) {
    tag_t acls[3] = {};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(AM_create_acl(("list" + std::to_string(i)).c_str(), &acls[i]), 0);
        ASSERT_EQ(AM_save_acl(acls[i]), 0);
    }
    const auto setNamed = [&](const char* name, tag_t acl) {
        EPMTask* t = task(name);
        ASSERT_TRUE(t->lock(0).ok());
        ASSERT_TRUE(t->setNamedACL(acl).ok());
        ASSERT_TRUE(t->save().ok());
        ASSERT_TRUE(t->unlock().ok());
    };
    const auto named = [&](const char* name) {
        tag_t acl = 12345;
        EXPECT_TRUE(task(name)->getNamedACL(&acl).ok());
        return acl;
    };
    const auto stored = [&](const char* name) {
        return epm_test::as_reader([&] {
            tag_t acl = 0;
            EXPECT_EQ(POM_ask_attr_tag(tasks_.at(name), attr_of(EPMTask::kClassName, "named_acl"), &acl), 0);
            return acl;
        });
    };

    setNamed("proc", acls[0]);
    setNamed("child", acls[1]);
    EXPECT_EQ(stored("proc"), tag_t{0});
    EXPECT_EQ(named("proc"), acls[1]) << "a task without a list of its own has the process's";
    setNamed("grandchild", acls[2]);
    EXPECT_EQ(stored("child"), tag_t{0});
    EXPECT_EQ(stored("grandchild"), acls[2]);
    EXPECT_EQ(named("child"), acls[2]);
    EXPECT_EQ(epm_test::as_reader([&] {
                  tag_t acl = 0;
                  EXPECT_EQ(POM_ask_attr_tag(process_, attr_of(EPMJob::kClassName, "current_acl"), &acl), 0);
                  return acl;
              }),
              acls[2]);
    EXPECT_FALSE(lockedByAnyone(process_));
}
#endif

}  // namespace
