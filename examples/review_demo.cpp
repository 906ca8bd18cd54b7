// The review example: a small process runs from creation to completion on the default
// file database, as a program of the suite would drive the engine.
//
// The template "Demo Review" has three tasks in a row: "prepare" (a do task that a site
// rule holds until the process has a target, and whose completion a site action handler
// reports), "review" (the designers of "design.engineering" sign off, one of them enough)
// and "publish" (a do task whose start the site action handler reports). The demo user
// owns the process, chooses the review's team, gives the target, approves, and completes
// what the engine leaves open; then every task with its state and the process's audit
// file are printed.
//
// The database keeps what a run made: a second run finds the organisation and the
// template again and starts a process of its own, numbered after those already there.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epm_task_template_itk.h"
#include "platform/control/org.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/workspace_classes.h"

namespace {

constexpr const char* kTemplateName = "Demo Review";
constexpr const char* kBaseTemplateName = "Process";
constexpr const char* kGroup = "design.engineering";
constexpr const char* kRole = "Designer";
constexpr const char* kUser = "demo";
constexpr int kStageReleased = 2;
constexpr int kFileEnd = 14135;

// Ends the program on a failed call: its code and the error stack.
void check(int code, const char* what) {
    if (code == 0) return;
    std::printf("review_demo: %s failed with %d\n", what, code);
    ERROR_store_print(stdout);
    std::exit(1);
}

void check_found(tag_t tag, const char* what) {
    if (tag != 0) return;
    std::printf("review_demo: %s not found\n", what);
    ERROR_store_print(stdout);
    std::exit(1);
}

// ---- the site's own handlers ----

// Goes when the task's process has a target.
EPM_decision_e demo_has_target(EPM_rule_message_s message) {
    tag_t root = 0;
    int n = 0;
    tag_t* targets = nullptr;
    if (EPM_ask_root_task(message.task, &root) != 0 || EPM_ask_attachments(root, EPM_target_attachment, &n, &targets))
        return EPM_nogo;
    SM_free(targets);
    return n > 0 ? EPM_go : EPM_nogo;
}

// One line per call.
int demo_print(EPM_action_message_s message) {
    char action[EPM_DISPLAY_TEXT_SIZE] = "";
    (void)EPM_ask_action_string(message.action, action);
    char name[EPM_NAME_BUFFER_SIZE] = "?";
    (void)EPM_ask_name(message.task, name);
    std::printf("  site handler: %s of task %s\n", action, name);
    return 0;
}

// ---- the schema and the organisation ----

// What the suite's installer declares for the engine, in its order; each step does
// nothing for a class that is there already.
void declare_schema() {
    using Define = void (*)();
    const Define steps[] = {
        defineEPMTask,          defineEPMJob,            defineEPMTaskStatus,   defineCR_approver,
        defineCR_approver_role, defineCR_approver_group, defineCR_approver_rig, defineEPMInheritance,
        defineReleaseLevel,     defineResourcePool,      defineUserInBox,       defineEPMHandler,
        defineEPMBRHandler,     defineEPMBusinessRule,   defineEPMAction,       defineEPMTaskTemplate,
        defineEPMSignoffProfile, defineTaskInbox,        defineSignoff,         defineSignoffList,
        defineForm,             defineReleaseStatus,     defineEPMResourceList, defineEPMAssignmentList,
        defineDistributionList,
    };
    for (const Define step : steps) step();
}

struct Organisation {
    tag_t group = 0;
    tag_t role = 0;
    tag_t user = 0;
    tag_t member = 0;
};

// The user's membership in the group, or 0.
tag_t member_of(tag_t user, tag_t group) {
    int n = 0;
    tag_t* members = nullptr;
    check(SA_find_groupmembers(user, group, &n, &members), "SA_find_groupmembers");
    const tag_t member = n > 0 ? members[0] : 0;
    SM_free(members);
    return member;
}

Organisation set_up_organisation() {
    Organisation org;
    check(create_new_role(kRole, &org.role), "create_new_role");
    check(create_new_group(kGroup, &org.group), "create_new_group");
    check(add_role_to_group(org.group, org.role), "add_role_to_group");
    check(SA_find_user(kUser, &org.user), "SA_find_user");
    if (org.user == 0) {
        org.user = platform::control::create_user({.id = kUser, .personName = "Demo User"});
        check_found(org.user, "the new user");
    }
    org.member = member_of(org.user, org.group);
    if (org.member == 0) {
        org.member = platform::control::add_member(kUser, kGroup, kRole, true);
        check_found(org.member, "the new group member");
    }
    check(platform::control::log_in_as(kUser, kGroup, kRole), "log_in_as");
    return org;
}

// ---- the template ----

int class_id(const char* cls) {
    int id = 0;
    check(POM_class_id_of_class(cls, &id), "POM_class_id_of_class");
    return id;
}

int attr_id(const char* attr, const char* cls) {
    int id = 0;
    check(POM_attr_id_of_attr(attr, cls, &id), "POM_attr_id_of_attr");
    return id;
}

// The released base template that new templates copy, as the suite's installer puts it
// into a new database.
void seed_base_template() {
    tag_t base = 0;
    check(EPM_find_template(kBaseTemplateName, 0, &base), "EPM_find_template");
    if (base != 0) return;
    check(POM_create_instance(class_id("EPMTaskTemplate"), &base), "POM_create_instance");
    check(POM_set_attr_string(1, &base, attr_id("template_name", "EPMTaskTemplate"), kBaseTemplateName),
          "POM_set_attr_string");
    check(POM_set_attr_int(1, &base, attr_id("template_classification", "EPMTaskTemplate"), 0), "POM_set_attr_int");
    check(POM_set_attr_int(1, &base, attr_id("stage", "EPMTaskTemplate"), kStageReleased), "POM_set_attr_int");
    check(POM_save_instances(1, &base, 0), "POM_save_instances");
}

// A task template under `parent`; with a task type, for tasks of that type (else a do
// task).
tag_t task_template(const char* name, tag_t parent, const char* taskType = nullptr) {
    tag_t made = 0;
    check(EPM_create_task_template(name, "", parent, 0, 0, &made), "EPM_create_task_template");
    if (taskType != nullptr) check(AOM_set_value_string(made, "task_type", taskType), "AOM_set_value_string");
    return made;
}

void follows(tag_t task, tag_t predecessor) {
    check(EPM_add_predecessor_task_templates(task, 1, &predecessor, EPM_start_action),
          "EPM_add_predecessor_task_templates");
}

tag_t build_template(const Organisation& org) {
    tag_t root = 0;
    check(EPM_create_process_template(kTemplateName, "The review example", &root), "EPM_create_process_template");
    const tag_t prepare = task_template("prepare", root);
    const tag_t review = task_template("review", root, "EPMReviewTask");
    const tag_t team = task_template("select-signoff-team", review, "EPMSelectSignoffTask");
    const tag_t perform = task_template("perform-signoffs", review, "EPMPerformSignoffTask");
    const tag_t publish = task_template("publish", root);
    follows(review, prepare);
    follows(publish, review);
    follows(perform, team);

    tag_t handler = 0;
    tag_t ruleHandler = 0;
    tag_t rule = 0;
    check(EPM_create_rule(prepare, EPM_complete_action, "demo-has-target", 0, nullptr, &ruleHandler, &rule),
          "EPM_create_rule");
    check(EPM_create_action_handler(prepare, EPM_complete_action, "demo-print", 0, nullptr, &handler),
          "EPM_create_action_handler");
    check(EPM_create_action_handler(publish, EPM_start_action, "demo-print", 0, nullptr, &handler),
          "EPM_create_action_handler");

    const EPM_logical_t subGroups[] = {false};
    const int reviewers[] = {1};
    tag_t* profiles = nullptr;
    check(EPM_create_signoff_profiles(team, 1, 1, &org.role, &org.group, subGroups, reviewers, &profiles),
          "EPM_create_signoff_profiles");
    SM_free(profiles);

    // Released, and left for anyone to use.
    check(AOM_set_value_int(root, "template_stage", kStageReleased), "AOM_set_value_int");
    check(AOM_save(root), "AOM_save");
    check(AOM_refresh(root, 0), "AOM_refresh");
    std::printf("template \"%s\" built\n", kTemplateName);
    return root;
}

tag_t find_or_build_template(const Organisation& org) {
    tag_t found = 0;
    check(EPM_find_template(kTemplateName, 0, &found), "EPM_find_template");
    if (found != 0) {
        std::printf("template \"%s\" found\n", kTemplateName);
        return found;
    }
    seed_base_template();
    return build_template(org);
}

// ---- the run ----

// One more than the processes the database holds.
int run_number() {
    int n = 0;
    tag_t* processes = nullptr;
    check(POM_instances_of_class(class_id("EPMJob"), 1, &n, &processes), "POM_instances_of_class");
    SM_free(processes);
    return n + 1;
}

tag_t make_target(const std::string& id) {
    tag_t item = 0;
    check(POM_create_instance(class_id("Item"), &item), "POM_create_instance");
    check(POM_set_attr_string(1, &item, attr_id("object_name", "Item"), id.c_str()), "POM_set_attr_string");
    check(POM_set_attr_string(1, &item, attr_id("item_id", "Item"), id.c_str()), "POM_set_attr_string");
    check(POM_save_instances(1, &item, 0), "POM_save_instances");
    return item;
}

tag_t sub_task(tag_t parent, const char* name) {
    tag_t found = 0;
    check(EPM_ask_sub_task(parent, name, &found), "EPM_ask_sub_task");
    check_found(found, name);
    return found;
}

int state_of(tag_t task) {
    int state = 0;
    check(EPM_ask_state(task, &state), "EPM_ask_state");
    return state;
}

// Completes a task that the state machine left running.
void complete_if_open(tag_t task, const char* comment) {
    if (state_of(task) != EPM_started) return;
    check(EPM_trigger_action(task, EPM_complete_action, comment), "EPM_trigger_action");
}

// Every task of the process, the root first, level by level, with its state.
void print_tasks(tag_t process) {
    tag_t root = 0;
    check(EPM_ask_root_task(process, &root), "EPM_ask_root_task");
    std::vector<tag_t> pending = {root};
    for (std::size_t next = 0; next < pending.size(); ++next) {
        char name[EPM_NAME_BUFFER_SIZE] = "";
        check(EPM_ask_name(pending[next], name), "EPM_ask_name");
        char state[EPM_DISPLAY_TEXT_SIZE] = "";
        check(EPM_ask_state_string(state_of(pending[next]), state), "EPM_ask_state_string");
        std::printf("task %-24s %s\n", name, state);
        int n = 0;
        tag_t* children = nullptr;
        check(EPM_ask_sub_tasks(pending[next], &n, &children), "EPM_ask_sub_tasks");
        pending.insert(pending.end(), children, children + n);
        SM_free(children);
    }
}

void print_audit_file(tag_t process) {
    tag_t file = 0;
    check(EPM_ask_audit_file(process, &file), "EPM_ask_audit_file");
    check_found(file, "the audit file");
    IMF_file_t descriptor = nullptr;
    check(IMF_ask_file_descriptor(file, &descriptor), "IMF_ask_file_descriptor");
    check(IMF_open_file(descriptor, ZelkFile::kRead), "IMF_open_file");
    std::printf("audit file:\n");
    char line[IMF_LINE_SIZE];
    int code = 0;
    while ((code = IMF_read_file_line(descriptor, line)) == 0) std::printf("  %s\n", line);
    if (code != kFileEnd) check(code, "IMF_read_file_line");
    // The end of the file is no failure.
    ERROR_store_clear();
    check(IMF_close_file(descriptor), "IMF_close_file");
}

void run(const Organisation& org, tag_t processTemplate) {
    const int number = run_number();
    const std::string name = std::string(kTemplateName) + " " + std::to_string(number);
    const tag_t target = make_target("DEMO-" + std::to_string(number));
    const char* assignees[] = {kUser};
    tag_t process = 0;
    check(EPM_create_assigned_process(name.c_str(), "A run of the review example", processTemplate, kUser, 1,
                                      assignees, POM_null_date(), 0, nullptr, nullptr, "", "", &process),
          "EPM_create_assigned_process");
    std::printf("process \"%s\" started\n", name.c_str());

    tag_t root = 0;
    check(EPM_ask_root_task(process, &root), "EPM_ask_root_task");
    // "prepare" waits for a target.
    check(EPM__add_target_objects(process, 1, &target), "EPM__add_target_objects");
    check(EPM_trigger_action(sub_task(root, "prepare"), EPM_complete_action, "prepared for review"),
          "EPM_trigger_action");
    const tag_t review = sub_task(root, "review");
    complete_if_open(sub_task(review, "select-signoff-team"), "team chosen");
    check(EPM_set_decision(sub_task(review, "perform-signoffs"), org.member, 'Y', "looks right", true),
          "EPM_set_decision");
    complete_if_open(sub_task(root, "publish"), "published");

    print_tasks(process);
    print_audit_file(process);
}

}  // namespace

int main() {
    platform::workspace::initialize_classes();
    declare_schema();
    check(EPM_init_module(), "EPM_init_module");
    check(EPM__init_classes(), "EPM__init_classes");

    const Organisation org = set_up_organisation();
    check(EPM_register_rule_handler("demo-has-target", "goes when the process has a target",
                                    reinterpret_cast<const void*>(&demo_has_target)),
          "EPM_register_rule_handler");
    check(EPM_register_action_handler("demo-print", "prints a line", reinterpret_cast<const void*>(&demo_print)),
          "EPM_register_action_handler");

    run(org, find_or_build_template(org));
    return 0;
}
