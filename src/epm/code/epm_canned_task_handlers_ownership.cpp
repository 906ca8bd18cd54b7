// The action handlers that change who owns the targets of a process, how the process
// object is protected, and whether the targets list the process among their process
// stages. The ownership and protection handlers work under the bypass privilege (taken
// only when the login does not hold it already), so that they succeed whatever the
// login's own rights; they place no markpoint of their own: a target changed before a
// failure keeps its change, which the caller's step can take back.

#include "epm/include/epm_handlers.h"

#include <cctype>
#include <cstring>
#include <string>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_itk.h"
#include "epm/include/epmtask.h"
#include "epm/include/old_epmhandler.h"
#include "platform/libadmin/sa.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

// One argument split into its name and value, both freed with the holder.
struct NamedValue {
    NamedValue() = default;
    NamedValue(const NamedValue&) = delete;
    NamedValue& operator=(const NamedValue&) = delete;
    ~NamedValue() {
        SM_free(name);
        SM_free(value);
    }
    // 0, or the split's code.
    int split(const char* argument) { return ITK_ask_argument_named_value(argument, &name, &value); }
    bool named(const char* wanted) const { return name != nullptr && std::strcmp(name, wanted) == 0; }
    const char* text() const { return value != nullptr ? value : ""; }

    char* name = nullptr;
    char* value = nullptr;
};

// The targets of the task's process, freed with the holder.
struct Targets {
    Targets() = default;
    Targets(const Targets&) = delete;
    Targets& operator=(const Targets&) = delete;
    ~Targets() { SM_free(tags); }
    // 0, or the code of the failing lookup.
    int read(tag_t task, const Failure& failed) {
        tag_t process = 0;
        if (const int code = EPM_ask_job(task, &process)) return failed(code);
        if (const int code = EPM__ask_target_objects(process, &count, &tags)) return failed(code);
        return 0;
    }

    int count = 0;
    tag_t* tags = nullptr;
};

// Whether the object is of the class "ItemRevision" itself (subclasses are not).
int is_item_revision(tag_t object, bool* answer, const Failure& failed) {
    *answer = false;
    int classId = 0;
    if (const int code = POM_class_of_instance(object, &classId)) return failed(code);
    char* name = nullptr;
    if (const int code = POM_name_of_class(classId, &name)) return failed(code);
    *answer = name != nullptr && std::strcmp(name, "ItemRevision") == 0;
    SM_free(name);
    return 0;
}

// Whether this session holds the object's lock: a change of the caller's that a re-read
// would throw away.
bool locked_here(tag_t object) {
    POMObject* loaded = nullptr;
    return Tag(object).object(&loaded).ok() && loaded != nullptr && loaded->isLocked();
}

// Sets owner and group of the object, locking it for the change unless this session
// holds its lock already, and saving it. A failed change leaves no lock behind.
int set_ownership(tag_t object, tag_t owner, tag_t group, const Failure& failed) {
    const bool held = locked_here(object);
    if (held) {
        if (const int code = AOM_set_ownership(object, owner, group)) return failed(code);
        if (const int code = AOM_save(object)) return failed(code);
        return 0;
    }
    const int code = epm_itk::aom_change(object, [&] { return AOM_set_ownership(object, owner, group); });
    return failed(code);
}

// The access arguments of CR-change-group-owner: "<u|g|s|w>...:<access words>". They are
// read as the legacy access words they are, and change nothing.
int check_access_argument(const char* argument) {
    const char* colon = std::strchr(argument, ':');
    if (colon == nullptr) return EPM_ownership_argument_invalid;
    switch (std::tolower(static_cast<unsigned char>(argument[0]))) {
    case 'u':
    case 'g':
    case 's':
    case 'w':
        break;
    default:
        return EPM_ownership_argument_invalid;
    }
    int bits = 0;
    (void)OLD_EPMHandler::parseAccessControlString(colon + 1, &bits);
    return 0;
}

int change_group_owner(EPM_action_message_s message, const Failure& failed) {
    ZELK_argument_list_s* arguments = message.arguments;
    NamedValue first;
    if (const int code = first.split(EPM__next_argument(arguments))) return failed(code);
    tag_t group = 0;
    if (first.named("group")) {
        if (const int code = SA_find_group(first.text(), &group)) return failed(code);
    } else {
        NamedValue second;
        if (const int code = second.split(EPM__next_argument(arguments))) return failed(code);
        if (!second.named("group")) return EPM_ownership_argument_invalid;
        if (const int code = SA_find_group(second.text(), &group)) return failed(code);
    }
    // A name no group has would leave the items without an owning group.
    if (group == 0) return EPM_ownership_argument_invalid;
    // Every access argument is checked before any target changes.
    for (const char* argument = EPM__next_argument(arguments); argument != nullptr;
         argument = EPM__next_argument(arguments)) {
        if (const int code = check_access_argument(argument)) return code;
    }
    Targets targets;
    if (const int code = targets.read(message.task, failed)) return code;
    for (int i = 0; i < targets.count; ++i) {
        bool revision = false;
        if (const int code = is_item_revision(targets.tags[i], &revision, failed)) return code;
        if (!revision) continue;
        tag_t item = 0;
        if (const int code = ITEM_ask_item_of_rev(targets.tags[i], &item)) return failed(code);
        tag_t owner = 0;
        if (const int code = AOM_ask_owner(item, &owner)) return failed(code);
        if (const int code = set_ownership(item, owner, group, failed)) return code;
    }
    return 0;
}

int change_target_group_owner(EPM_action_message_s message, const Failure& failed) {
    ZELK_argument_list_s* arguments = message.arguments;
    tag_t namedOwner = 0;
    tag_t namedGroup = 0;
    for (const char* argument = EPM__next_argument(arguments); argument != nullptr;
         argument = EPM__next_argument(arguments)) {
        NamedValue each;
        if (const int code = each.split(argument)) return failed(code);
        if (each.named("owner")) {
            if (const int code = SA_find_user(each.text(), &namedOwner)) return failed(code);
        } else if (each.named("group")) {
            if (const int code = SA_find_group(each.text(), &namedGroup)) return failed(code);
        } else {
            return EPM_ownership_argument_invalid;
        }
        // A name nobody has would give the targets no owner or no group, and the
        // membership check would pass for any group or any user.
        if ((each.named("owner") && namedOwner == 0) || (each.named("group") && namedGroup == 0))
            return EPM_ownership_argument_invalid;
    }
    Targets targets;
    if (const int code = targets.read(message.task, failed)) return code;
    for (int i = 0; i < targets.count; ++i) {
        const tag_t target = targets.tags[i];
        tag_t owner = 0;
        tag_t group = 0;
        if (const int code = AOM_ask_owner(target, &owner)) return failed(code);
        if (const int code = AOM_ask_group(target, &group)) return failed(code);
        if (namedOwner != 0) owner = namedOwner;
        if (namedGroup != 0) group = namedGroup;
        int members = 0;
        tag_t* found = nullptr;
        const int listed = SA_find_groupmembers(owner, group, &members, &found);
        SM_free(found);
        if (listed != 0) return failed(listed);
        if (members == 0) return EPM_ownership_argument_invalid;
        if (const int code = set_ownership(target, owner, group, failed)) return code;
    }
    return 0;
}

int protect_job(tag_t task, const Failure& failed) {
    tag_t process = 0;
    if (const int code = EPM_ask_job(task, &process)) return failed(code);
    if (process == 0) return 0;
    // A process the caller holds keeps its lock and its unsaved changes: only a lock
    // taken here is taken again by a re-read and given back.
    const bool held = locked_here(process);
    if (!held) {
        if (const int code = AOM_refresh(process, 1)) return failed(code);
    }
    tag_t world = 0;
    tag_t read = 0;
    tag_t copy = 0;
    tag_t write = 0;
    tag_t remove = 0;
    int code = AM_find_named_tag("World", &world);
    if (code == 0) code = AM_find_privilege("READ", &read);
    if (code == 0) code = AM_find_privilege("COPY", &copy);
    if (code == 0) code = AM_find_privilege("WRITE", &write);
    if (code == 0) code = AM_find_privilege("DELETE", &remove);
    if (code == 0) code = AM_grant_privilege(process, world, read);
    if (code == 0) code = AM_revoke_privilege(process, world, write);
    if (code == 0) code = AM_grant_privilege(process, world, copy);
    if (code == 0) code = AM_revoke_privilege(process, world, remove);
    if (code == 0) code = AM_save_acl(process);
    if (code != 0) {
        const int failure = failed(code);
        // Nothing of the unsaved protection stays in memory, nor the lock.
        if (!held) (void)AOM_refresh(process, 0);
        return failure;
    }
    // The process was locked for the change alone: the lock goes with it.
    if (!held) {
        if (const int released = AOM_refresh(process, 0)) return failed(released);
    }
    return 0;
}

int change_target_group(tag_t task, tag_t group, const Failure& failed) {
    Targets targets;
    if (const int code = targets.read(task, failed)) return code;
    for (int i = 0; i < targets.count; ++i) {
        const tag_t target = targets.tags[i];
        bool revision = false;
        if (const int code = is_item_revision(target, &revision, failed)) return code;
        if (revision) {
            int count = 0;
            tag_t* attached = nullptr;
            const int listed = ITEM_list_attachs_of_type(target, 0, &count, &attached);
            const SmFree freeAttached(attached);
            if (listed != 0) return failed(listed);
            if (count > 0) {
                tag_t owner = 0;
                if (const int code = AOM_ask_owner(attached[0], &owner)) return failed(code);
                if (const int code = set_ownership(attached[0], owner, group, failed)) return code;
            }
        }
        tag_t owner = 0;
        if (const int code = AOM_ask_owner(target, &owner)) return failed(code);
        if (const int code = set_ownership(target, owner, group, failed)) return code;
    }
    return 0;
}

}  // namespace

int CR_change_group_owner(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const Failure& failed) {
        if (message.arguments == nullptr || message.arguments->count <= 0) return int{EPM_ownership_arguments_missing};
        EPMBypassPrivilege privilege;
        if (const int code = privilege.grantCode()) return code;
        return privilege.releaseInto(change_group_owner(message, failed));
    });
}

int CR_change_target_group_owner(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMBypassPrivilege privilege;
        if (const int code = privilege.grantCode()) return code;
        if (message.arguments == nullptr || message.arguments->count <= 0)
            return privilege.releaseInto(EPM_ownership_arguments_missing);
        return privilege.releaseInto(change_target_group_owner(message, failed));
    });
}

int EPM_set_job_protection(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMBypassPrivilege privilege;
        if (const int code = privilege.grantCode()) return code;
        return privilege.releaseInto(protect_job(message.task, failed));
    });
}

int CR_change_target_group(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const Failure& failed) {
        char* groupName = nullptr;
        tag_t group = 0;
        const int asked = POM_ask_group(&groupName, &group);
        SM_free(groupName);
        if (asked != 0) return failed(asked);
        EPMBypassPrivilege privilege;
        if (const int code = privilege.grantCode()) return code;
        return privilege.releaseInto(change_target_group(message.task, group, failed));
    });
}

int EPM_remove_task_from_targets(EPM_action_message_s message) { return EPM_clear_process_stage(message.task); }

int EPM_add_task_to_targets(tag_t task) {
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* loaded = EPMTask::loadTask(task);
        if (loaded == nullptr) return failed();
        // The walk itself takes the privilege for each target; taking it here as well
        // keeps it held across the whole walk.
        EPMBypassPrivilege privilege;
        if (const int code = privilege.grantCode()) return code;
        const int added = loaded->addTaskToTargets().ok() ? 0 : failed();
        return privilege.releaseInto(added);
    });
}
