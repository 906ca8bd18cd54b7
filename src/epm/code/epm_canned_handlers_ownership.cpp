// "EPM-change-ownership": the targets of a process pass to a participant of its task, the
// first reviewer or the responsible party. Each target gets that person's group and user
// as its owning group and owning user, where the login user may write and change it.
//
// The rights are asked of the login itself, before the bypass privilege is taken: under
// the bypass every check grants, so asking then would let anybody hand away any object.
// The privilege is then taken only for the change itself, and only when the login does not
// hold it already (a caller that holds it keeps it). A target changed before a failure
// keeps its new owner; the failure ends the run.

#include <strings.h>

#include <cstring>

#include "epm/code/epm_canned_handlers.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "platform/libadmin/sa.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libobjstore/am.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"

namespace {

constexpr const char* kName = "EPM-change-ownership";
constexpr const char* kOwnerArg = "-owner=";

enum class OwnerKind { kNone, kReviewer, kResponsibleParty };

void usage_lines(const char*) {
    ERROR_lprintf("\t%s%s\n", kOwnerArg, "reviewer");
    ERROR_lprintf("\t[%sACTION [%sOTHER_ACTION]]\n", "-active=", "-active=");
}

// Reads the arguments; an "-owner=" of another kind is reported and leaves the kind as
// it was.
OwnerKind read_arguments(EPMHandlerRun& run, ZELK_argument_list_s* arguments) {
    OwnerKind kind = OwnerKind::kNone;
    const std::size_t ownerLength = std::strlen(kOwnerArg);
    while (const char* text = EPM__next_argument(arguments)) {
        if (run.readActive(text)) continue;
        if (std::strncmp(text, kOwnerArg, ownerLength) == 0) {
            const char* value = text + ownerLength;
            if (strcasecmp(value, "reviewer") == 0) {
                kind = OwnerKind::kReviewer;
            } else if (strcasecmp(value, "responsible_party") == 0) {
                kind = OwnerKind::kResponsibleParty;
            } else {
                ERROR_lprintf("%s: invalid argument: %s\n", run.label(), value);
            }
        } else if (!run.readDepth(text) && !run.readDebug(text)) {
            run.unknownArgument(text);
        }
    }
    return kind;
}

// The new owning user and group; both stay 0 when the task has no reviewer.
void find_new_owner(EPMHandlerRun& run, OwnerKind kind, tag_t task, tag_t* user, tag_t* group) {
    if (kind == OwnerKind::kReviewer) {
        int count = 0;
        tag_t* members = nullptr;
        run.call([&] { return CR_ask_task_reviewers_group_member(task, &count, &members); });
        if (count > 0) {
            run.call([&] { return SA_ask_groupmember_user(members[0], user); });
            run.call([&] { return SA_ask_groupmember_group(members[0], group); });
        }
        SM_free(members);
        return;
    }
    run.call([&] { return EPM_ask_responsible_party(task, user); });
    run.call([&] { return SA_ask_user_login_group(*user, group); });
}

// Whether this session holds the object's lock: the caller changes it and saves it.
bool locked_here(tag_t object) {
    POMObject* loaded = nullptr;
    return Tag(object).object(&loaded).ok() && loaded != nullptr && loaded->isLocked();
}

// One of the two owning properties of the target set to `value`, when the login may write
// and change the target (a refusal leaves it as it is, without a word). The change is
// saved unless the caller holds the target's lock, so that it lasts and leaves no lock.
void change_owning(EPMHandlerRun& run, tag_t target, tag_t property, tag_t value) {
    bool write = false;
    bool change = false;
    run.call([&] { return AM_check_privilege(target, "WRITE", &write); });
    run.call([&] { return AM_check_privilege(target, "CHANGE", &change); });
    if (run.status() != 0 || !write || !change || value == 0) return;

    // The privilege calls are no steps of the work: their failure is the result as it is.
    bool heldBefore = true;
    if (const int code = grantBypassPrivilegeIfNeeded(&heldBefore)) {
        run.keepFailure(code);
        return;
    }
    run.call([&] {
        if (locked_here(target)) return PROP_set_value_tag(property, value);
        return epm_itk::aom_change(target, [&] { return PROP_set_value_tag(property, value); });
    });
    if (const int code = revokeBypassPrivilegeIfGranted(&heldBefore)) run.keepFailure(code);
}

// The group first, then the user: each only when it differs from the new one.
void hand_over(EPMHandlerRun& run, tag_t target, tag_t user, tag_t group) {
    tag_t userProperty = 0;
    tag_t groupProperty = 0;
    tag_t current = 0;
    run.call([&] { return PROP_ask_property_by_name(target, "owning_user", &userProperty); });
    run.call([&] { return PROP_ask_property_by_name(target, "owning_group", &groupProperty); });
    run.call([&] { return PROP_ask_value_tag(groupProperty, &current); });
    if (run.status() == 0 && current != group) change_owning(run, target, groupProperty, group);
    run.call([&] { return PROP_ask_value_tag(userProperty, &current); });
    if (run.status() == 0 && current != user) change_owning(run, target, userProperty, user);
}

}  // namespace

int EPM_change_ownership(EPM_action_message_s message) {
    EPMHandlerRun run(kName, message, usage_lines);
    const OwnerKind kind = read_arguments(run, message.arguments);
    if (!run.mayWork()) return run.status();

    if (kind == OwnerKind::kNone) {
        // The kind that is missing is the argument that names it.
        ERROR_lprintf("%s: %s: not yet implemented\n", run.label(), kOwnerArg);
        run.defer(": -owner=: not yet implemented");
        return run.abandon();
    }
    tag_t user = 0;
    tag_t group = 0;
    find_new_owner(run, kind, message.task, &user, &group);
    if (run.status() != 0 || (user == 0 && group == 0)) return run.finish();

    int count = 0;
    tag_t* targets = nullptr;
    run.call([&] { return EPM__ask_target_objects(run.job(), &count, &targets); });
    for (int i = 0; run.status() == 0 && i < count; ++i) hand_over(run, targets[i], user, group);
    SM_free(targets);
    return run.finish();
}
