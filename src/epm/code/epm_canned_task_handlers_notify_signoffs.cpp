// The "notify-signoffs" handler: tells the signoff team of a task. The people behind the
// task's signoffs (group members, and the members of the pools) are the recipients, with
// whatever the "notify" arguments add; the envelope, the e-mail and the audit record are
// the "notify" handler's own routines.
//
// A task whose attachments cannot be read has not told its team: the failure is answered,
// never 0, so that the action does not go on as if the team knew.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_canned_task_handlers_notify.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmtask.h"
#include "epm/include/resourcepool.h"
#include "epm/include/signoff.h"
#include "platform/libadmin/group_member.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

constexpr int kTaskNotLoaded = 33031;
constexpr int kNoRecipient = 33032;

// What one run owns: the notification's record and lists, and the envelope's objects.
struct SignoffNotice : NotifyRun {
    // The envelope's objects, each once, in the order met.
    std::vector<tag_t> objects;

    void put(tag_t object) {
        for (const tag_t held : objects) {
            if (held == object) return;
        }
        objects.push_back(object);
    }
};

// The first failure holds: a later success does not clear it.
void keep_first(int& outcome, int code) {
    if (outcome == 0) outcome = code;
}

// The users behind one resource pool: by group and role, by group only as a "Group"
// recipient, by role only as a "Role" recipient. Only a failure to read a name counts
// for the two expansions.
int add_pool_users(ResourcePool& pool, notify_tag_list_s* recipients, const Failure& failed) {
    const tag_t group = pool.groupTag();
    const tag_t role = pool.roleTag();
    if (group != 0 && role != 0) {
        int n = 0;
        tag_t* members = nullptr;
        if (const int code = SA_find_groupmember_by_role(role, group, &n, &members)) return failed(code);
        const SmFree release(members);
        int outcome = 0;
        for (int i = 0; i < n; ++i) keep_first(outcome, add_group_member_user(members[i], recipients));
        return outcome;
    }
    char name[SA_name_size_c + 1] = "";
    if (group != 0) {
        if (const int code = SA_ask_group_name(group, name)) return failed(code);
        (void)add_group_name_recipients(name, recipients);
    } else if (role != 0) {
        if (const int code = SA_ask_role_name(role, name)) return failed(code);
        (void)add_role_name_recipients(name, recipients);
    }
    return 0;
}

// The users behind one signoff; a signoff that cannot be loaded adds nobody.
int add_signoff_users(tag_t held, notify_tag_list_s* recipients, const Failure& failed) {
    POMObject* object = nullptr;
    if (!Tag(held).object(Signoff::kClassName, &object).ok()) return 0;
    auto* signoff = dynamic_cast<Signoff*>(object);
    if (signoff == nullptr) return 0;
    switch (signoff->signoffType()) {
        case SIGNOFF_group_member: {
            GroupMember* member = signoff->member();
            if (member == nullptr) return failed();
            return add_group_member_user(member->objectTag(), recipients);
        }
        case SIGNOFF_resource_pool: {
            ResourcePool* pool = signoff->resourcePool();
            if (pool == nullptr) return failed();
            return add_pool_users(*pool, recipients, failed);
        }
        default:
            // Other kinds of signoff name nobody to tell.
            return 0;
    }
}

// A target for the envelope; one that cannot be loaded answers the last stored code.
int put_target(SignoffNotice& notice, tag_t target, const Failure& failed) {
    POMObject* object = nullptr;
    if (!Tag(target).object(&object).ok()) {
        const int last = ERROR_store_ask_last_ifail();
        return last != 0 ? last : failed();
    }
    notice.put(target);
    return 0;
}

int notify_signoffs(const EPM_action_message_s& message, const Failure& failed) {
    EPMTask* task = nullptr;
    if (!epm_itk::load_as(message.task, task).ok()) return ERROR_store(ERROR_SEVERITY_ERROR, kTaskNotLoaded);
    char nameBuffer[EPM_NAME_BUFFER_SIZE] = "";
    (void)EPM_ask_name(message.task, nameBuffer);
    const std::string name = nameBuffer;
    char* rawDescription = task->description();
    const std::string description = rawDescription != nullptr ? rawDescription : "";
    SM_free(rawDescription);

    {
        int n = 0;
        tag_t* signoffs = nullptr;
        const bool read = task->attachedObjects(EPM_signoff_attachment, &n, &signoffs).ok();
        SM_free(signoffs);
        // Nobody to tell: no envelope, no mail.
        if (read && n == 0) return 0;
    }
    int count = 0;
    int* types = nullptr;
    tag_t* attached = nullptr;
    if (!task->attachedObjects(&count, &types, &attached).ok()) {
        SM_free(types);
        SM_free(attached);
        return failed();
    }
    const SmFree freeTypes(types);
    const SmFree freeAttached(attached);

    SignoffNotice notice;
    int outcome = parse_notify_arguments(message, &notice.recipients, &notice.addresses, &notice.record);
    // With arguments that name nobody, the signoff team alone is told.
    const int argumentCount = message.arguments != nullptr ? message.arguments->count : 0;
    if (outcome == kNoRecipient && argumentCount > 0) outcome = 0;
    mail_attributes_s& record = notice.record;

    bool signoffFound = false;
    for (int i = 0; i < count; ++i) {
        if (types[i] == EPM_signoff_attachment) {
            signoffFound = true;
            keep_first(outcome, add_signoff_users(attached[i], &notice.recipients, failed));
        } else if (types[i] == EPM_target_attachment && record.attach_targets) {
            keep_first(outcome, put_target(notice, attached[i], failed));
        }
    }
    if (record.attach_targets && notice.objects.empty()) {
        // A task without targets of its own sends the process's.
        EPMTask* root = task->rootTask();
        int n = 0;
        tag_t* targets = nullptr;
        if (root == nullptr || !root->attachedObjects(EPM_target_attachment, &n, &targets).ok()) {
            keep_first(outcome, failed());
        } else {
            for (int i = 0; i < n; ++i) keep_first(outcome, put_target(notice, targets[i], failed));
        }
        SM_free(targets);
    }
    if (record.attach_process) {
        EPMJob* job = task->parentProcess();
        if (job != nullptr) notice.put(job->tag());
    }

    const bool anybody = notice.recipients.count > 0 || notice.addresses.count > 0;
    if (outcome == 0 && signoffFound && anybody) {
        if (const int code = send_notifications(name.c_str(), description.c_str(), static_cast<int>(notice.objects.size()),
                                                notice.objects.data(), &notice.recipients, record)) {
            std::fputs("send_notifications failed\n", stderr);
            return code;
        }
    }
    if (outcome == 0 && record.setting_count != 0 && anybody) {
        record.task = task;
        outcome = send_notification_mail(name.c_str(), &notice.recipients, &notice.addresses, &record);
        if (outcome == 0 && record.log_notification)
            outcome = record_notification(message, *task, record, &notice.recipients, &notice.addresses);
    }
    return outcome;
}

}  // namespace

int EPM_notify_signoffs(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const Failure& failed) { return notify_signoffs(message, failed); });
}
