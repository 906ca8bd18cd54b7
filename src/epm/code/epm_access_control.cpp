// Rule-based protection: the access manager's named ACLs on tasks and processes, the
// check of a privilege on a process's first target, and the named ACLs made from legacy
// protection lists with the legacy privilege test.

#include "epm/include/epm_access_control.h"

#include <string>
#include <vector>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/epm_texts.h"
#include "epm/code/epmjob_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_handlers.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmtask.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/rlmaccessdefinition.h"
#include "platform/codes.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libmessages/textserver.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"

namespace codes = platform::codes;

namespace {

// ---- the access check ----

int denied() {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_privilege_denied);
    ERROR_lprintf("+++ Error from CR_check_access %d\n", int{EPM_privilege_denied});
    return EPM_privilege_denied;
}

// ---- the protection handler ----

// Names the ACL on a locked task. The task keeps it and makes it its process's current
// ACL; the earlier release's tasks keep no ACL, so there it goes straight to the process
// (locked unless the caller holds it, set, saved, and a lock taken here released).
status_t name_acl(EPMTask& task, tag_t acl) {
#if WF_RELEASE9
    EPMJob* job = task.parentProcess();
    return job != nullptr ? EPM__store_current_acl(*job, acl) : status_t::OK;
#else
    return task.setNamedACL(acl);
#endif
}

// Puts the ACL on the task and saves it: a task the caller holds stays locked; another
// is locked by a fresh read and released again (a failed change is dropped with the
// lock).
int protect_task(tag_t taskTag, tag_t acl, const epm_itk::Failure& failed) {
    EPMTask* task = EPMTask::loadTask(taskTag);
    if (task == nullptr) return failed();
    const bool held = task->isLocked();
    if (!held && !task->refresh(1, 0).ok()) return failed();
    status_t result = name_acl(*task, acl);
    if (result.ok()) result = task->save();
    if (held) return result.ok() ? 0 : failed();
    if (!result.ok()) {
        const int code = failed();
        EPM__release_after_failed_change(*task);
        return code;
    }
    return task->unlock().ok() ? 0 : failed();
}

// ---- legacy protection lists ----

// The access bits and the privileges they stand for, in the order they are applied.
struct BitPrivilege {
    int bit;
    tag_t privilege;
};
constexpr BitPrivilege kBitPrivileges[] = {
    {ZELK_read_access, AM_read_priv},     {ZELK_write_access, AM_write_priv},
    {ZELK_delete_access, AM_delete_priv}, {ZELK_change_access, AM_change_priv},
    {ZELK_promote_access, AM_promote_priv}, {ZELK_demote_access, AM_demote_priv},
    {ZELK_copy_access, AM_copy_priv},
};

// Grants the privileges whose bits are set and revokes the others; the first refusal of
// the access manager is stored once more and ends it.
status_t EPM__set_acl_privileges(tag_t acl, tag_t accessor, int bits) {
    for (const BitPrivilege& row : kBitPrivileges) {
        const int code = (bits & row.bit) != 0 ? AM_grant_privilege(acl, accessor, row.privilege)
                                                : AM_revoke_privilege(acl, accessor, row.privilege);
        if (code != 0) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
            return status_t::NOT_OK;
        }
    }
    return status_t::OK;
}

// The class "EPMInheritance" and its two attributes, found once per process. The
// definitions outlive a change of the open store; their ids follow it.
struct InheritanceSchema {
    POMClass* cls = nullptr;
    POMAttributeDefinition* acl = nullptr;
    POMAttributeDefinition* reference = nullptr;
};
InheritanceSchema g_inheritance;

int inheritance_schema(const InheritanceSchema*& out) {
    out = nullptr;
    if (g_inheritance.cls == nullptr || !g_inheritance.cls->isDefined()) {
        int classId = 0;
        int aclId = 0;
        int referenceId = 0;
        if (const int code = POM_class_id_of_class("EPMInheritance", &classId)) return code;
        if (const int code = POM_attr_id_of_attr("ACL", "EPMInheritance", &aclId)) return code;
        if (const int code = POM_attr_id_of_attr("reference", "EPMInheritance", &referenceId)) return code;
        g_inheritance = {POM_find_class(classId), POM_find_attribute(aclId), POM_find_attribute(referenceId)};
    }
    out = &g_inheritance;
    return 0;
}

// A new EPMInheritance that extends the accessor's rights in the ACL to sub-groups, not
// yet saved; 0 when it cannot be made (the store's code stored as the start of a chain,
// and nothing left behind).
tag_t EPM__create_inheritance(tag_t acl, tag_t accessor) {
    const InheritanceSchema* schema = nullptr;
    tag_t made = 0;
    int code = inheritance_schema(schema);
    if (code == 0) code = POM_create_instance(schema->cls->pomId(), &made);
    if (code == 0) code = POM_set_attr_tag(1, &made, schema->acl->pomId(), acl);
    if (code == 0) code = POM_set_attr_tag(1, &made, schema->reference->pomId(), accessor);
    if (code == 0) return made;
    (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
    if (made != 0) (void)POM_unload_instances(1, &made);
    return 0;
}

// The accessor of a legacy entry: its kind, its name, and the note that skips it when
// the access manager does not know it.
struct EntryAccessor {
    const char* kind;
    std::string name;
    const char* unknownNote;  // null: an unknown accessor fails the conversion
};

EntryAccessor accessor_of(const ZELK_access_control_s& entry, const std::string& separator) {
    const std::string role = EPM__text_or_empty(entry.role);
    const std::string group = EPM__text_or_empty(entry.group);
    if (!group.empty() && !role.empty())
        return {"Role in Group", role + separator + group,
                "Role in Group %s appears in the proc def file, but does not exist in the DB"};
    if (!group.empty()) return {"Group", group, "Group %s appears in the proc def file, but does not exist in the DB"};
    if (role != "world") return {"Role", role, "Role %s appears in the proc def file, but does not exist in the DB"};
    return {"World", "", nullptr};
}

// What the conversion made so far, taken back when it cannot finish: the new ACL and the
// unsaved EPMInheritance instances.
struct NewAcl {
    tag_t acl = 0;
    std::vector<tag_t> inheritances;

    void discard() {
        if (!inheritances.empty())
            (void)POM_unload_instances(static_cast<int>(inheritances.size()), inheritances.data());
        inheritances.clear();
        if (acl != 0) (void)AM_delete_acl(acl);
        acl = 0;
    }
};

// The name of the new ACL: the base name, else the base name with "_0", "_1", ... while
// the access manager has an ACL of that name. 0, or the lookup's code stored once more.
int free_acl_name(const std::string& base, std::string& name) {
    name = base;
    for (int n = 0;; ++n) {
        tag_t taken = 0;
        int mark = 0;
        const int depth = EPM__error_depth();
        (void)ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__);
        const int code = AM_find_acl(name.c_str(), &taken);
        if (code == codes::kAclNotFound) {
            // The answer looked for: the name is free, and the lookup's note is no news.
#if WF_RELEASE9
            ERROR_acknowledge_handled();
#endif
            EPM__drop_errors_since(depth);
            ERROR_store_clear_protect_mark(mark);
            return 0;
        }
        ERROR_store_clear_protect_mark(mark);
        if (code != 0) return ERROR_store(ERROR_SEVERITY_ERROR, code);
        name = base + "_" + std::to_string(n);
    }
}

// One entry into the ACL; an accessor the access manager does not know is skipped.
int add_entry(NewAcl& made, const ZELK_access_control_s& entry, const std::string& separator) {
    const EntryAccessor wanted = accessor_of(entry, separator);
    tag_t accessor = 0;
    const int code = AM_find_accessor(wanted.kind, wanted.name.c_str(), &accessor);
    if (code == codes::kAclNotFound && wanted.unknownNote != nullptr) {
        ERROR_store_forget_last_error(code);
        ERROR_note(__FILE__, __LINE__, wanted.unknownNote, wanted.name.c_str());
        return 0;
    }
    if (code != 0) return ERROR_store(ERROR_SEVERITY_ERROR, code);
    const int depth = EPM__error_depth();
    if (!EPM__set_acl_privileges(made.acl, accessor, entry.access_codes).ok()) return EPM__failure_code(depth);
    if (!entry.allow_sub_groups) return 0;
    const tag_t inheritance = EPM__create_inheritance(made.acl, accessor);
    if (inheritance == 0) return EPM__failure_code(depth);
    made.inheritances.push_back(inheritance);
    return 0;
}

// Whether the user holds a membership in the role (any group), or in the group (any
// role) when the role is empty.
bool holds_membership(const char* userId, const std::string& role, const std::string& group) {
    int n = 0;
    tag_t* members = nullptr;
    const int code = role.empty() ? SA_find_groupmember_by_rolename(nullptr, group.c_str(), userId, &n, &members)
                                  : SA_find_groupmember_by_rolename(role.c_str(), nullptr, userId, &n, &members);
    SM_free(members);
    return code == 0 && n > 0;
}

}  // namespace

// ---- exported ----

int CR_check_access(tag_t task, const char* privilege) {
    // The access manager makes the login's accessors on first use: one unit of the store
    // when it does.
    return epm_itk::run_may_write(__FILE__, __LINE__, [&](const epm_itk::Failure&) -> int {
        bool bypass = false;
        if (loginUser::isByPassPrivilege(&bypass) == 0 && bypass) return 0;
        POMObject* object = nullptr;
        auto* loaded = Tag(task).object(EPMTask::kClassName, &object).ok() ? dynamic_cast<EPMTask*>(object) : nullptr;
        EPMTask* root = loaded != nullptr ? loaded->rootTask() : nullptr;
        if (root == nullptr) return denied();
        int n = 0;
        tag_t* targets = nullptr;
        if (!root->attachedObjects(EPM_target_attachment, &n, &targets).ok()) return denied();
        const tag_t first = n > 0 ? targets[0] : 0;
        SM_free(targets);
        // A process without targets protects nothing.
        if (first == 0) return 0;
        bool granted = false;
        if (const int code = AM_check_privilege(first, privilege, &granted)) {
            (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
            return int{EPM_privilege_denied};
        }
        return granted ? 0 : denied();
    });
}

int EPM_set_rule_based_protection(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) -> int {
        const char* name = EPM__next_argument(message.arguments);
        if (name == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_handler_argument_missing, "one");
        tag_t acl = 0;
        int result = AM_find_acl(name, &acl);
        if (result == codes::kAclNotFound || (result == 0 && acl == 0)) {
            // A template may name an ACL that the site has not made (yet): nothing to do.
            if (result != 0) ERROR_store_forget_last_error(result);
            ERROR_lprintf("Did not find the named ACL: %s\n", name);
            return 0;
        }
        if (result == 0) {
            EPMBypassPrivilege privilege;
            result = privilege.grantCode();
            if (result == 0) result = privilege.releaseInto(protect_task(message.task, acl, failed));
        }
        if (result != 0) (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_protection_not_set);
        return result;
    });
}

int EPM__createACLFromOldACL(const ZELK_access_control_list_s* list, const char* a, const char* b, const char* c,
                             const char* d, char** name, tag_t* acl) {
    const epm_itk::Outputs outputs(name, acl);
    return epm_itk::run(__FILE__, __LINE__, outputs, [&](const epm_itk::Failure& failed) -> int {
        if (name == nullptr || acl == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        const std::string base = std::string(EPM__text_or_empty(a)) + "_" + EPM__text_or_empty(b) + "_" +
                                 EPM__text_or_empty(c) + EPM__text_or_empty(d);
        std::string aclName;
        if (const int code = free_acl_name(base, aclName)) return code;
        NewAcl made;
        if (const int code = AM_create_acl(aclName.c_str(), &made.acl)) return ERROR_store(ERROR_SEVERITY_ERROR, code);
        String separator;
        (void)TextServer::zelkText("k_rig_separator", separator, false);
        for (int i = 0; list != nullptr && i < list->count; ++i) {
            if (const int code = add_entry(made, list->entries[i], separator.c_str())) {
                made.discard();
                return code;
            }
        }
        int code = AM_set_acl_flag(made.acl, "WORKFLOW");
        if (code == 0) code = AM_save_acl(made.acl);
        if (code == 0 && !made.inheritances.empty())
            code = POM_save_instances(static_cast<int>(made.inheritances.size()), made.inheritances.data(), 0);
        if (code != 0) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
            made.discard();
            return code;
        }
        if (const int copied = epm_itk::give_text(aclName.c_str(), name)) {
            made.discard();
            return failed(copied);
        }
        *acl = made.acl;
        return 0;
    });
}

int EPM__inheritance_ids(int* classId, int* aclAttr, int* referenceAttr) {
    const InheritanceSchema* schema = nullptr;
    if (const int code = inheritance_schema(schema)) return code;
    *classId = schema->cls->pomId();
    *aclAttr = schema->acl->pomId();
    *referenceAttr = schema->reference->pomId();
    return 0;
}

int EPM__check_old_acl_privilege(const ZELK_access_control_list_s* list, int bits, tag_t object, tag_t user,
                                 tag_t group) {
    constexpr int kHeld = 2;
    return EPM__exported(__FILE__, __LINE__, [&]() -> int {
        bool loaded = true;
        (void)POM_is_loaded(object, &loaded);
        const bool loadedHere = !loaded && AOM_load(object) == 0;
        tag_t owningUser = 0;
        tag_t owningGroup = 0;
        const int asked = POM_ask_owner(object, &owningUser, &owningGroup);
        if (loadedHere) (void)POM_unload_instances(1, &object);
        if (asked != 0) return 0;
        // Memberships are those of the user asked about, whoever is logged in.
        char userId[SA_name_size_c + 1] = "";
        bool userRead = false;
        for (int i = 0; list != nullptr && i < list->count; ++i) {
            const ZELK_access_control_s& entry = list->entries[i];
            const std::string role = EPM__text_or_empty(entry.role);
            const bool allBits = (entry.access_codes & bits) == bits;
            if (role == "owner" || role == "group") {
                const bool counts = role == "owner" ? user == owningUser : group == owningGroup;
                if (counts && allBits) return kHeld;
                continue;
            }
            if (!allBits) continue;
            if (role == "world") return kHeld;
            if (!userRead) {
                if (user == 0 || SA_ask_user_identifier(user, userId) != 0) return 0;
                userRead = true;
            }
            if (holds_membership(userId, role, EPM__text_or_empty(entry.group))) return kHeld;
        }
        return 0;
    });
}
