/*
 * Declares the stored classes of the workflow engine as data: each function builds one ClassDecl
 * with its parent, attributes and indexes, and the define functions at the end give it to the
 * schema runner. Two declarations carry a beforeStart step, one that checks for the task class and
 * one that removes classes built on it. The order of calls matters, since a parent or the target
 * of a typed reference has to be defined before the class that names it. Some attributes and one
 * index depend on WF_RELEASE9, so the stored shape differs between builds.
 */
#include "epm/include/epm_schema.h"

#include <cstdio>

#include "epm/code/epm_schema_runner.hxx"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/syslog.h"

// The stored attributes of the process and task core. The classes that implement them
// bind to these names, so a name changes here and there together.

namespace {

using namespace epm::schema;

// The job's root task is a typed reference, so the job cannot be declared before the
// task class: the installer is told, and a later run declares it.
bool epm_task_is_defined() {
    int id = 0;
    // Only the return code matters here, 0 meaning that the class is known; the id itself is not
    // used.
    if (POM_class_id_of_class("EPMTask", &id) == 0) return true;
    static const char kWarning[] = "Warning: Unable to create EPMJob class EPMTask not yet defined.\n";
    // The warning goes to the log and to standard output, which is flushed so that the text shows
    // even if the installer stops soon after.
    ERROR_lprintf("%s", kWarning);
    std::fputs(kWarning, stdout);
    std::fflush(stdout);
    return false;
}

// A new task class invalidates the classes that hang on tasks: they are removed here
// and declared again after it. The store refuses to remove a class that still has
// instances, which keeps their data.
bool drop_classes_built_on_tasks() {
    (void)undefinePOMClass("ReleaseLevel");
    (void)undefinePOMClass("EPMJob");
    // The answer is true whatever the two removals returned: a class that is absent or still has
    // instances does not hold up the task class.
    return true;
}

// The declaration is a function-local static, built on the first call and kept for the life of the
// process, so the returned reference stays valid. The same holds for the other declarations
// returned by reference. Designated initialisers must follow the member order of ClassDecl, and a
// member left out, such as beforeStart elsewhere, keeps its default.
const ClassDecl& epm_job() {
    static const ClassDecl decl{
        .name = "EPMJob",
        .parent = "WorkspaceObject",
        .flags = kClassFlag,
        .application = kApplication,
        .attributes = {untypedRef("current_acl", 0x40), string("definition_file", 32, 0),
                       string("definition_name", 32, 0), typedRef("root_task", "EPMTask", 0x1040),
                       untypedRef("def_file_tag", 0x1040), untypedRef("audit_file_tag", 0x1040),
                       untypedRef("process_template", 0x1040)},
        .indexes = {{"process_template", {"process_template"}, false,
                     internal("create process_template_index for EPMJob failed")}},
        .beforeStart = epm_task_is_defined,
    };
    return decl;
}

// The parent_task reference names the class being declared, so tasks can form a tree. With
// WF_RELEASE9 set, named_acl and active_surrogate drop out, leaving 19 attributes instead of 21;
// code shared by both builds must not count on these two. Each index names attributes from the
// list above it, so renaming an attribute means changing its index as well.
const ClassDecl& epm_task() {
    static const ClassDecl decl{
        .name = "EPMTask",
        .parent = "WorkspaceObject",
        .flags = kClassFlag,
        .application = kApplication,
        .attributes =
            {
                integer("state_value", 0),
                integer("priority", 0),
                integer("sub_process_id", 0),
                untypedRef("task_template", 0x1040),
                untypedRef("parent_process", 0x1040),
                untypedRef("responsible_party", 0x40),
                string("task_name", 32, 0x40),
                typedRef("parent_task", "EPMTask", 0x1040),
                flattened(integerListDirect("attachment_types", 0x80)),
                flattened(untypedRefList("attachments", 0x1080)),
                flattened(untypedRefList("viewed_by", 0x1040)),
                logical("done", 0x40),
                logical("condition_met", 0x40),
                logical("late_flag", 0x40),
#if !WF_RELEASE9
                untypedRef("named_acl", 0x1040),
#endif
                untypedRefList("recipients", 0x40),
                date("due_date", 0x40),
                integer("task_duration", 0x40),
                integer("signoff_quorum", 0x40),
                integer("result", 0x40),
#if !WF_RELEASE9
                untypedRef("active_surrogate", 0x40),
#endif
            },
        .indexes =
            {
                {"attachment_index", {"attachments"}, false, internal("create attachment_index for EPMTask failed")},
                {"parent_process_index", {"parent_process"}, false,
                 internal("create parent_process_index for EPMTask failed")},
                {"due_date_index", {"due_date"}, false, internal("create due_date_index for EPMTask failed")},
                {"parent_task", {"parent_task"}, false, internal("create parent_task_index for EPMTask failed")},
                {"responsible_party_index", {"responsible_party"}, false,
                 internal("create responsible_party_index for EPMTask failed")},
                {"task_template", {"task_template"}, false, internal("create task_template_index for EPMTask failed")},
            },
        .beforeStart = drop_classes_built_on_tasks,
    };
    return decl;
}

const ClassDecl& epm_task_status() {
    static const ClassDecl decl{
        .name = "EPMTaskStatus",
        .parent = "POM_application_object",
        .flags = 0,
        .application = kApplication,
        .attributes = {integer("status", 0), string("note", 64, 0x80)},
    };
    return decl;
}

// The accessor is stored here once for the approver kinds below, which have this class as their
// parent; it therefore has to be defined before them.
const ClassDecl& cr_approver() {
    static const ClassDecl decl{
        .name = "CR_approver",
        .parent = "POM_object",
        .flags = 0,
        .application = kApplication,
        .attributes = {typedRef("accessor", "POM_object", 0)},
    };
    return decl;
}

// The three kinds of approver differ only by class.
ClassDecl approver_kind(const char* name) {
    // The empty attribute list is deliberate in effect: a kind stores nothing beyond the inherited
    // accessor, and an attribute added here would appear in all three kinds.
    return {.name = name, .parent = "CR_approver", .flags = 0, .application = kApplication, .attributes = {}};
}
const ClassDecl& cr_approver_role() {
    static const ClassDecl decl = approver_kind("CR_approver_role");
    return decl;
}
const ClassDecl& cr_approver_group() {
    static const ClassDecl decl = approver_kind("CR_approver_group");
    return decl;
}
const ClassDecl& cr_approver_rig() {
    static const ClassDecl decl = approver_kind("CR_approver_rig");
    return decl;
}

// The ACL reference is tied to AM_ACL, a class not declared among these, which must exist first;
// the other reference names no class.
const ClassDecl& epm_inheritance() {
    static const ClassDecl decl{
        .name = "EPMInheritance",
        .parent = "POM_object",
        .flags = 0,
        .application = kApplication,
        .attributes = {typedRef("ACL", "AM_ACL", 0), untypedRef("reference", 0)},
    };
    return decl;
}

// The task_tag reference is untyped, unlike the root_task of EPMJob, so this declaration carries
// no check for EPMTask. It must still be run after a new task class is installed, because
// drop_classes_built_on_tasks tries to remove it. Its index is the only one here declared with
// true; the others pass false.
const ClassDecl& release_level() {
    static const ClassDecl decl{
        .name = "ReleaseLevel",
        .parent = "POM_object",
        .flags = kClassFlag,
        .application = kApplication,
        .attributes = {untypedRef("target_object", 0xC0), untypedRef("task_tag", 0xC0),
                       string("process_name", 32, 0), integer("level_id", 0)},
        .indexes = {{"target_object_index", {"target_object"}, true,
                     on_stdout("WARNING: unable to create target_object_index. Index is used to allow fast lookup.\n")}},
    };
    return decl;
}

// Both typed references need the Group and Role classes to be defined beforehand.
const ClassDecl& resource_pool() {
    static const ClassDecl decl{
        .name = "ResourcePool",
        .parent = "POM_system_class",
        .flags = 0,
        .application = kApplication,
        .attributes = {typedRef("group", "Group", 0x1140), logical("allow_sub_groups", 0x100),
                       typedRef("role", "Role", 0x1140), string("resourcepool_name", 68, 0)},
    };
    return decl;
}

// With WF_RELEASE9 set the inbox has the first four attributes only; the three surrogate lists
// belong to the other build.
const ClassDecl& user_inbox() {
    static const ClassDecl decl{
        .name = "User_Inbox",
        .parent = "Folder",
        .flags = 0,
        .application = kApplication,
        .attributes =
            {
                untypedRef("inbox_delegate", 0x1140),
                date("start_date", 0x40),
                date("end_date", 0x40),
                integer("new_tasks", 0x40),
#if !WF_RELEASE9
                untypedRefList("surrogate_list", 0x1040),
                dateList("surrogate_st_dates", 0x40),
                dateList("surrogate_end_dates", 0x40),
#endif
            },
    };
    return decl;
}

// Two references point back to this class, giving a template its parent and the templates it
// depends on. The actions reference needs EPMAction, which in turn needs the handler and rule
// classes, so this class comes last in that chain. Both indexes report failure in the same words,
// so the message does not tell which one was refused.
const ClassDecl& epm_task_template() {
    static const ClassDecl decl{
        .name = "EPMTaskTemplate",
        .parent = "POM_application_object",
        .flags = kClassFlag,
        .application = kApplication,
        .attributes =
            {
                string("template_name", 32, 0x40),
                stringList("description", 240, 0x40),
                typedRefList("actions", "EPMAction", 0x1040),
                string("icon_key", 32, 0x40),
                typedRef("parent_task_template", "EPMTaskTemplate", 0x1040),
                typedRefList("dependency_task_templates", "EPMTaskTemplate", 0x1040),
                integerList("dependency_task_actions", 0),
                integer("signoff_quorum", 0x40),
                integer("stage", 0x40),
                integer("template_classification", 0x40),
                string("location", 32, 0x40),
                typedRef("object_type", "ZelkType", 0x1040),
                logical("show_in_process_stage", 0x40),
            },
        .indexes =
            {
                {"process_template_index", {"template_classification", "template_name", "stage"}, false,
                 on_stderr("WARNING: unable to create process template indices\n")},
                {"parent_task_template_index", {"parent_task_template"}, false,
                 on_stderr("WARNING: unable to create process template indices\n")},
            },
    };
    return decl;
}

// Actions link the handlers and the business rules, so EPMHandler and EPMBusinessRule are defined
// first. The chain from the bottom is EPMHandler, EPMBRHandler, EPMBusinessRule, EPMAction,
// EPMTaskTemplate.
const ClassDecl& epm_action() {
    static const ClassDecl decl{
        .name = "EPMAction",
        .parent = "POM_object",
        .flags = kClassFlag,
        .application = kApplication,
        .attributes = {integer("action_type", 0x40), typedRefList("action_handlers", "EPMHandler", 0x1040),
                       typedRefList("rules", "EPMBusinessRule", 0x1040)},
    };
    return decl;
}

// The index covers the name and the number of arguments but not the arguments, so handlers equal
// in both can be told apart only by reading their argument lists.
const ClassDecl& epm_handler() {
    static const ClassDecl decl{
        .name = "EPMHandler",
        .parent = "POM_object",
        .flags = kClassFlag,
        .application = kApplication,
        .attributes = {string("handler_name", 64, 0x40), integer("number_of_arguments", 0x40),
                       stringList("arguments", 240, 0x40)},
        .indexes = {{"handler_index", {"handler_name", "number_of_arguments"}, false,
                     on_stderr("WARNING: unable to create handler index\n")}},
    };
    return decl;
}

// A rule's handler is a handler with two more flags; name and arguments come from EPMHandler,
// which must be defined first. EPMQuorumCount takes two such flags with each answer: a negated one
// is turned round before an override is considered.
const ClassDecl& epm_br_handler() {
    static const ClassDecl decl{
        .name = "EPMBRHandler",
        .parent = "EPMHandler",
        .flags = kClassFlag,
        .application = kApplication,
        .attributes = {logical("override", 0), logical("negated", 0)},
    };
    return decl;
}

// EPMQuorumCount shows how a quorum is applied. With a quorum of 2, the answers go, undecided and
// no-go give undecided, because 1 + 1 still reaches 2; go, no-go and no-go give no-go. The handler
// references are typed to EPMBRHandler, so plain handlers do not belong in this list.
const ClassDecl& epm_business_rule() {
    static const ClassDecl decl{
        .name = "EPMBusinessRule",
        .parent = "POM_object",
        .flags = kClassFlag,
        .application = kApplication,
        .attributes = {integer("rule_quorum", 0x40), typedRefList("rule_handlers", "EPMBRHandler", 0x1040)},
    };
    return decl;
}

// Only the WF_RELEASE9 build has the index, and it spans all five attributes. An attribute added
// to the profile is not covered until it is named there too.
const ClassDecl& epm_signoff_profile() {
    static const ClassDecl decl{
        .name = "EPMSignoffProfile",
        .parent = "POM_object",
        .flags = kClassFlag,
        .application = kApplication,
        .attributes = {typedRef("role", "Role", 0x1040), typedRef("group", "Group", 0x1040),
                       logical("allow_subgroups", 0), integer("number_of_signoffs", 0x40),
                       integer("signoff_quorum", 0x40)},
#if WF_RELEASE9
        .indexes = {{"signoff_profile_index",
                     {"role", "group", "allow_subgroups", "number_of_signoffs", "signoff_quorum"},
                     false,
                     on_stderr("WARNING: unable to create signoff profile index\n")}},
#endif
    };
    return decl;
}

// The owner is typed to POM_system_class, the class that ResourcePool has as its parent. The count
// of new tasks is stored only without WF_RELEASE9.
const ClassDecl& task_inbox() {
    static const ClassDecl decl{
        .name = "TaskInbox",
        .parent = "Folder",
        .flags = kClassFlag,
        .application = kApplication,
        .attributes =
            {
                typedRef("owner", "POM_system_class", 0x1040),
#if !WF_RELEASE9
                integer("new_tasks_count", 0x40),
#endif
            },
    };
    return decl;
}

}  // namespace

// These calls return nothing, so a caller cannot tell from them whether a class was declared. For
// example, defineEPMJob before defineEPMTask prints the warning and leaves the job to a later run.
// Call defineEPMJob and defineReleaseLevel after defineEPMTask, whose beforeStart step tries to
// remove both classes.
void defineEPMJob() { run(epm_job()); }
void defineEPMTask() { run(epm_task()); }
void defineEPMTaskStatus() { run(epm_task_status()); }
void defineCR_approver() { run(cr_approver()); }
void defineCR_approver_role() { run(cr_approver_role()); }
void defineCR_approver_group() { run(cr_approver_group()); }
void defineCR_approver_rig() { run(cr_approver_rig()); }
void defineEPMInheritance() { run(epm_inheritance()); }
void defineReleaseLevel() { run(release_level()); }
void defineResourcePool() { run(resource_pool()); }
void defineUserInBox() { run(user_inbox()); }
void defineEPMTaskTemplate() { run(epm_task_template()); }
void defineEPMAction() { run(epm_action()); }
void defineEPMHandler() { run(epm_handler()); }
void defineEPMBRHandler() { run(epm_br_handler()); }
void defineEPMBusinessRule() { run(epm_business_rule()); }
void defineEPMSignoffProfile() { run(epm_signoff_profile()); }
void defineTaskInbox() { run(task_inbox()); }
