// The exported process functions: creating processes (at once, or made and started in
// two steps), walking their tasks, their procedures and audit file, the release
// procedure a site configured for a type, and the set-up of groups and roles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/rlm.h"
#include "error_stack_reads.h"
#include "platform/libadmin/sa.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libzelk/fl_folder.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/aom.h"
#include "reader_session.h"
#include "state_machine_fixture.h"

namespace {

namespace control = platform::control;
using States = std::map<std::string, int>;

class ItkProcessTest : public epm_test::StateMachineTest {
protected:
    // proc - first (held at its completion) - deep; proc - second.
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        // A released process template, found by its name.
        proc_ = writeTemplate("proc", 0, nullptr, true);
        const tag_t root = proc_->tag();
        ASSERT_EQ(POM_set_attr_int(1, &root, epm_test::template_attr("stage"), READY), 0);
        ASSERT_EQ(POM_set_attr_int(1, &root, epm_test::template_attr("template_classification"), PROCESS_TEMPLATES),
                  0);
        ASSERT_TRUE(proc_->POMObject::save().ok());
        ASSERT_TRUE(proc_->unlock().ok());
        EPMTaskTemplate* first = writeTemplate("first", proc_->tag());
        writeTemplate("deep", first->tag());
        writeTemplate("second", proc_->tag());
        addRule(first, EPM_complete_action, "test-wait");
        control::reset_errors();
    }

    EPMTaskTemplate* proc_ = nullptr;
};

// A creation that fails leaves nothing: no process, no task, and no tag handed out.
TEST_F(ItkProcessTest, FailedCreationLeavesNoProcess) {
    const tag_t notATemplate = item("ITEM");
    const struct {
        const char* label;
        std::function<int(tag_t*)> create;
        int code;  // 0: the code the creation stored
    } cases[] = {
        {"no template", [&](tag_t* out) { return EPM_create_process("p", "", notATemplate, 0, nullptr, nullptr, out); },
         0},
#if !WF_RELEASE9
        {"assigned, template 0",
         [](tag_t* out) {
             return EPM_create_assigned_process("p", "", 0, "ann", 0, nullptr, POM_null_date(), 0, nullptr, nullptr, "",
                                                "", out);
         },
         EPM_template_not_given},
        {"assigned, unknown owner",
         [&](tag_t* out) {
             return EPM_create_assigned_process("p", "", proc_->tag(), "nobody", 0, nullptr, POM_null_date(), 0,
                                                nullptr, nullptr, "", "", out);
         },
         platform::codes::kUserNotFound},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::reset_errors();
        tag_t made = 4711;
        const int code = c.create(&made);
        EXPECT_NE(code, 0);
        EXPECT_EQ(code, epm_test::last_code());
        if (c.code != 0) {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_EQ(made, tag_t{0});
        EXPECT_EQ(instancesOf(EPMJob::kClassName), 0);
        EXPECT_EQ(instancesOf(EPMTask::kClassName), 0);
    }
}

#if !WF_RELEASE9
// The container of an assigned process is named by its uid: a folder's uid puts the
// process into that folder, none puts it into the owner's Newstuff folder, and a uid
// that names nothing fails the call with nothing made.
TEST_F(ItkProcessTest, TheContainerOfAnAssignedProcessIsNamedByItsUid) {
    tag_t folder = 0;
    ASSERT_EQ(FL_create("container", "", &folder), 0);
    ASSERT_EQ(AOM_save(folder), 0);
    ASSERT_EQ(AOM_unlock(folder), 0);
    char uid[POM_UID_SIZE] = "";
    ASSERT_EQ(EIM_uid_of_tag(folder, uid), 0);
    tag_t newstuff = 0;
    ASSERT_EQ(SA_ask_user_newstuff_folder(ann_, &newstuff), 0);
    const auto contents = [](tag_t of) { return epm_test::stored_tags(of, "Folder", "contents"); };
    const auto create = [&](const char* container, tag_t* made) {
        return EPM_create_assigned_process("p", "", proc_->tag(), "ann", 0, nullptr, POM_null_date(), 0, nullptr,
                                           nullptr, container, "", made);
    };

    tag_t inFolder = 0;
    ASSERT_EQ(create(uid, &inFolder), 0);
    tag_t inNewstuff = 0;
    ASSERT_EQ(create("", &inNewstuff), 0);
    EXPECT_EQ(contents(folder), std::vector<tag_t>{inFolder});
    EXPECT_EQ(contents(newstuff), std::vector<tag_t>{inNewstuff});

    tag_t none = 4711;
    const int code = create("no such uid", &none);
    EXPECT_NE(code, 0);
    EXPECT_EQ(code, epm_test::last_code());
    EXPECT_EQ(none, tag_t{0});
    EXPECT_EQ(instancesOf(EPMJob::kClassName), 2);
}
#endif

#if !WF_RELEASE9
// A process created for another owner is that owner's, as the object functions tell and
// as another session reads it, and so are its tasks.
TEST_F(ItkProcessTest, AnAssignedProcessBelongsToItsOwner) {
    const tag_t bob = control::create_user({.id = "bob"});
    ASSERT_NE(bob, tag_t{0});
    ASSERT_NE(control::add_member("bob", "eng", "designer", true), tag_t{0});
    tag_t made = 0;
    ASSERT_EQ(EPM_create_assigned_process("p", "", proc_->tag(), "bob", 0, nullptr, POM_null_date(), 0, nullptr,
                                          nullptr, "", "", &made),
              0);
    const auto ownerOf = [](tag_t object) {
        tag_t owner = 0;
        EXPECT_EQ(AOM_ask_owner(object, &owner), 0);
        return owner;
    };
    EXPECT_EQ(ownerOf(made), bob);
    EXPECT_EQ(epm_test::as_reader([&] { return ownerOf(made); }), bob);
    for (const auto& [name, task] : tasksOf(made)) EXPECT_EQ(ownerOf(task), bob) << name;
}
#endif

// Made and then started, a process is where one creation puts it; made alone, nothing
// of it runs.
TEST_F(ItkProcessTest, MadeThenStartedEqualsCreated) {
    tag_t whole = 0;
    ASSERT_EQ(EPM_create_process("whole", "", proc_->tag(), 0, nullptr, nullptr, &whole), 0);
    tag_t stepwise = 0;
    ASSERT_EQ(EPM__create_job("stepwise", "", "proc", &stepwise), 0);
    ASSERT_NE(stepwise, tag_t{0});
    const States unstarted{{"proc", EPM_unassigned}, {"first", EPM_unassigned}, {"deep", EPM_unassigned},
                           {"second", EPM_unassigned}};
    EXPECT_EQ(statesOf(tasksOf(stepwise)), unstarted);
    ASSERT_EQ(EPM__initiate(stepwise), 0);
    const States running{{"proc", EPM_started}, {"first", EPM_started}, {"deep", EPM_completed},
                         {"second", EPM_completed}};
    EXPECT_EQ(statesOf(tasksOf(stepwise)), running);
    EXPECT_EQ(statesOf(tasksOf(whole)), running);
}

// The complete action on an unassigned root assigns, starts and completes what it can,
// and the caller's comment goes on record.
TEST_F(ItkProcessTest, CompletingAnUnassignedRootStartsTheProcessWithTheComment) {
    tag_t job = 0;
    ASSERT_EQ(EPM__create_job("p", "", "proc", &job), 0);
    tag_t root = 0;
    ASSERT_EQ(EPM_ask_root_task(job, &root), 0);
    ASSERT_EQ(EPM_trigger_action(root, EPM_complete_action, "off we go"), 0);
    EXPECT_EQ(loadTask(root)->getState(), EPM_started);
    const std::vector<std::string> records = auditRecords(job);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(records.begin(), records.begin() + 2),
              (std::vector<std::string>{"Assign", "Start"}));
    const std::vector<std::string> lines = auditLines(job);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("off we go") != std::string::npos; }));
}

TEST_F(ItkProcessTest, TheTaskTree) {
    const tag_t process = createProcess(proc_);
    const auto tasks = tasksOf(process);
    tag_t found = 4711;
    // Children by name; none is no failure.
    EXPECT_EQ(EPM_ask_sub_task(tasks.at("proc"), "second", &found), 0);
    EXPECT_EQ(found, tasks.at("second"));
    EXPECT_EQ(EPM_ask_sub_task(tasks.at("proc"), "deep", &found), 0);
    EXPECT_EQ(found, tag_t{0});
    // A root has no parent: the output stays as it was.
    found = 4711;
    EXPECT_EQ(EPM_ask_parent_task(tasks.at("proc"), &found), 0);
    EXPECT_EQ(found, tag_t{4711});
    EXPECT_EQ(EPM_ask_parent_task(tasks.at("deep"), &found), 0);
    EXPECT_EQ(found, tasks.at("first"));
    // Anywhere in the process, parents of the task asked from included.
    for (const char* name : {"proc", "first", "second", "deep"}) {
        EXPECT_EQ(EPM_search_task_in_job(tasks.at("deep"), name, &found), 0) << name;
        EXPECT_EQ(found, tasks.at(name)) << name;
    }
    EXPECT_EQ(EPM_search_task_in_job(tasks.at("deep"), "Deep", &found), 0);
    EXPECT_EQ(found, tag_t{0});
    EXPECT_TRUE(control::error_codes().empty());

    int n = -1;
    tag_t* listed = nullptr;
    ASSERT_EQ(EPM_ask_tasks(process, EPM_completed, &n, &listed), 0);
    std::vector<tag_t> completed(listed, listed + n);
    std::sort(completed.begin(), completed.end());
    std::vector<tag_t> expected{tasks.at("deep"), tasks.at("second")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(completed, expected);
    SM_free(listed);
    ASSERT_EQ(EPM_get_type_tasks(process, EPM_other_task, &n, &listed), 0);
    EXPECT_EQ(n, 4);
    SM_free(listed);

    // A leaf has no sub-tasks: the count is 0 and the array is left as it was.
    listed = reinterpret_cast<tag_t*>(&n);
    ASSERT_EQ(EPM_ask_sub_tasks(tasks.at("deep"), &n, &listed), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(listed, reinterpret_cast<tag_t*>(&n));

    tag_t file = 0;
    ASSERT_EQ(EPM_ask_audit_file(process, &file), 0);
    EXPECT_EQ(file, loadJob(process)->auditFile()->tag());
}

// Texts go into the caller's buffers whole up to their size, cut and terminated beyond.
TEST_F(ItkProcessTest, NamesAndDescriptionsFillTheirBuffers) {
    const std::string name32(32, 'n');
    const std::string description(300, 'd');
    EPMTaskTemplate* root = writeTemplate(name32.c_str());
    ASSERT_TRUE(root->lock(0).ok());
    ASSERT_TRUE(root->setDescription(String(description.c_str())).ok());
    ASSERT_TRUE(root->save().ok());
    ASSERT_TRUE(root->unlock().ok());
    const tag_t process = createProcess(root);
    ASSERT_NE(process, tag_t{0});
    tag_t rootTask = 0;
    ASSERT_EQ(EPM_ask_root_task(process, &rootTask), 0);

    char name[EPM_NAME_BUFFER_SIZE + 8];
    std::memset(name, '#', sizeof name);
    ASSERT_EQ(EPM_ask_procedure_name(process, name), 0);
    EXPECT_EQ(std::string(name), name32);
    EXPECT_EQ(name[EPM_NAME_BUFFER_SIZE], '#');
    std::memset(name, '#', sizeof name);
    ASSERT_EQ(EPM_ask_name(rootTask, name), 0);
    EXPECT_EQ(std::string(name), name32);
    EXPECT_EQ(name[EPM_NAME_BUFFER_SIZE], '#');
    char text[EPM_DESCRIPTION_BUFFER_SIZE + 8];
    std::memset(text, '#', sizeof text);
    ASSERT_EQ(EPM_ask_description(rootTask, text), 0);
    EXPECT_EQ(std::string(text), description.substr(0, EPM_DESCRIPTION_BUFFER_SIZE - 1));
    EXPECT_EQ(text[EPM_DESCRIPTION_BUFFER_SIZE], '#');
}

// What the site configured per object type: read at group scope, the caller's scope
// put back, cut to a name's buffer; a type without a setting has none.
TEST_F(ItkProcessTest, ReleaseProcedureOfAType) {
    control::define_preference(control::kGroupLayer, "RLM_procedures_for_Item", {std::string(40, 'p')});
    control::define_preference(control::kSiteLayer, "RLM_procedures_for_Dataset", {"site only"});
    const tag_t object = item("ITEM");
    const struct {
        const char* label;
        std::function<int(char*)> ask;
        std::string procedure;
    } cases[] = {
        {"type", [](char* buffer) { return EPM_ask_default_process("Item", buffer); }, std::string(32, 'p')},
        {"object", [&](char* buffer) { return EPM_ask_default_process_for(object, buffer); }, std::string(32, 'p')},
        {"nothing configured", [](char* buffer) { return EPM_ask_default_process("Form", buffer); }, ""},
        {"another scope", [](char* buffer) { return RLM_ask_release_procedure("Dataset", buffer); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(PREF_set_search_scope(1), 0);
        control::reset_errors();
        char buffer[EPM_NAME_BUFFER_SIZE + 8];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(c.ask(buffer), 0);
        EXPECT_EQ(std::string(buffer), c.procedure);
        EXPECT_TRUE(control::error_codes().empty());
        int scope = -1;
        ASSERT_EQ(PREF_ask_search_scope(&scope), 0);
        EXPECT_EQ(scope, 1);
    }
    // A tag that is no workspace object: the description service's code, and the
    // caller's buffer as it was.
    char buffer[EPM_NAME_BUFFER_SIZE] = "as given";
    const int code = RLM_ask_release_procedure_for(proc_->tag(), buffer);
    EXPECT_NE(code, 0);
    EXPECT_EQ(code, epm_test::last_code());
    EXPECT_STREQ(buffer, "as given");
}

// The group's procedures for an object's type in fixed-width entries; the journal has
// always shown 0 as the result.
TEST_F(ItkProcessTest, AssignedProceduresOfAnObject) {
    control::set_group_type_release_procs("eng", "Item", {"Fast", std::string(40, 'l')});
    int n = -1;
    char* names = nullptr;
    ASSERT_EQ(EPM_ask_assigned_processes(item("ITEM"), "eng", &n, &names), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(names, "Fast");
    EXPECT_EQ(std::string(names + EPM_NAME_BUFFER_SIZE), std::string(32, 'l'));
    SM_free(names);

    control::set_journalling(true);
    const int code = EPM_ask_assigned_processes(proc_->tag(), "eng", &n, &names);
    EXPECT_NE(code, 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(journalled("EPM_ask_assigned_processes"), "0");
}

TEST_F(ItkProcessTest, GroupsAndRolesAreMadeOnceParentsFirst) {
    control::clear_system_log();
    tag_t group = 0;
    ASSERT_EQ(create_new_group("a.b", &group), 0);
    tag_t a = 0;
    tag_t b = 0;
    ASSERT_EQ(SA_find_group("a.b", &a), 0);
    ASSERT_EQ(SA_find_group("b", &b), 0);
    EXPECT_EQ(group, a);
    EXPECT_NE(b, tag_t{0});
    EXPECT_LT(b, a) << "the parent is made first";
    tag_t role = 0;
    ASSERT_EQ(create_new_role("Checker", &role), 0);
    ASSERT_EQ(add_role_to_group(a, role), 0);
    EXPECT_EQ(control::system_log(), "Created Group  \"b\"\nCreated Group  \"a.b\"\nCreated Role \"Checker\"\n");

    // Found the second time, and nothing more on record.
    tag_t again = 0;
    ASSERT_EQ(create_new_group("a.b", &again), 0);
    EXPECT_EQ(again, a);
    ASSERT_EQ(create_new_role("Checker", &again), 0);
    EXPECT_EQ(again, role);
    ASSERT_EQ(add_role_to_group(a, role), 0);
    EXPECT_EQ(control::system_log(), "Created Group  \"b\"\nCreated Group  \"a.b\"\nCreated Role \"Checker\"\n");
    EXPECT_FALSE(lockedByAnyone(a));
    EXPECT_FALSE(lockedByAnyone(role));

    // A change that fails is noted with its step, and the group is not left locked.
    control::clear_system_log();
    const int code = add_role_to_group(a, a);
    EXPECT_NE(code, 0);
    EXPECT_NE(control::system_log().find("ERROR " + std::to_string(code) + " adding role to group."),
              std::string::npos);
    EXPECT_FALSE(lockedByAnyone(a));
}

#if !WF_RELEASE9
// Processes are linked below a process all or none: one that cannot be linked leaves the
// links as they were; links go by name, or all at once.
TEST_F(ItkProcessTest, SubProcessesAreLinkedInOrderUntilOneFails) {
    const tag_t parent = createProcess(proc_, "parent");
    std::vector<tag_t> subs;
    for (const char* name : {"a", "b", "c", "d"}) subs.push_back(createProcess(proc_, name));
    const auto linked = [&] {
        int n = -1;
        tag_t* found = nullptr;
        EXPECT_EQ(EPM_ask_sub_processes(parent, &n, &found), 0);
        std::vector<tag_t> out(found, found + n);
        SM_free(found);
        return out;
    };
    const tag_t a = subs[0], b = subs[1], c = subs[2], d = subs[3];
    const tag_t first[] = {a, b};
    ASSERT_EQ(EPM_attach_sub_processes(parent, 2, first), 0);
    EXPECT_EQ(linked(), (std::vector<tag_t>{a, b}));

    const tag_t withNone[] = {c, 0, d};
    EXPECT_EQ(EPM_attach_sub_processes(parent, 3, withNone), EPM_internal_error);
    EXPECT_EQ(linked(), (std::vector<tag_t>{a, b}));
    control::reset_errors();
    const tag_t again[] = {c, d, a};
    EXPECT_EQ(EPM_attach_sub_processes(parent, 3, again), EPM_already_subprocess);
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_already_subprocess});
    EXPECT_EQ(linked(), (std::vector<tag_t>{a, b}));
    const tag_t rest[] = {c, d};
    ASSERT_EQ(EPM_attach_sub_processes(parent, 2, rest), 0);
    EXPECT_EQ(linked(), (std::vector<tag_t>{a, b, c, d}));

    tag_t gone = b;
    ASSERT_EQ(EPM_remove_sub_processes(parent, 1, &gone), 0);
    EXPECT_EQ(linked(), (std::vector<tag_t>{a, c, d}));
    ASSERT_EQ(EPM_remove_sub_processes(parent, 0, nullptr), 0);
    EXPECT_EQ(linked(), std::vector<tag_t>{});
}
#endif

TEST_F(ItkProcessTest, RefreshingAProcess) {
    const tag_t process = createProcess(proc_);
    EXPECT_EQ(EPM_refresh_entire_job(process), 0);
    EXPECT_EQ(EPM__refresh_job(process), 0);
    EXPECT_EQ(EPM__refresh_job(0), EPM_no_process_given);
    EXPECT_TRUE(control::error_codes().empty());
}

}  // namespace
