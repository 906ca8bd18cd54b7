// Exported functions over the participants of a task: reviewers, the signoffs of a
// release level and their decisions, the members and subscribers of resource pools.

#include "epm/include/epm_participant_itk.h"

#include <vector>

#include "epm/code/epm_task_template_itk_frame.hxx"
#include "epm/code/epm_texts.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmtask.h"
#include "epm/include/resourcepool.h"
#include "epm/include/signoff.h"
#include "epm/include/taskinbox.h"
#include "epm/include/userinbox.h"
#include "platform/libadmin/sa.h"
#include "platform/libadmin/user.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"

using epm_itk::Failure;

int EPM__ask_reviewers(tag_t task, int* count, tag_t** members) {
    epm_itk::CallJournal journal("EPM__ask_reviewers", [&] { JOURNAL_tag_in(task); });
    epm_itk::clear(count, members);
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        int n = 0;
        tag_t* signoffs = nullptr;
        if (!loaded->askValidSignoffs(&n, &signoffs).ok()) return failed();
        const epm_itk::SmFree release(signoffs);
        std::vector<tag_t> assignees;
        for (int i = 0; i < n; ++i) {
            Signoff* signoff = nullptr;
            if (!epm_itk::load_as(signoffs[i], signoff).ok()) return failed();
            assignees.push_back(signoff->signoffMemberTag());
        }
        if (const int code = epm_itk::give_array(static_cast<int>(assignees.size()), assignees.data(), members))
            return code;
        if (count != nullptr) *count = static_cast<int>(assignees.size());
        return 0;
    });
    if (result != 0) epm_itk::clear(count);
    return journal.end(result, [&] {
        JOURNAL_integer_out("count", count != nullptr ? *count : 0);
        JOURNAL_tag_array_out("members", count != nullptr ? *count : 0, members != nullptr ? *members : nullptr);
    });
}

int CR__ask_valid_signoffs(tag_t job, tag_t task, int* count, tag_t** signoffs) {
    epm_itk::clear(count, signoffs);
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        if (job == 0 || task == 0) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        EPMTask* level = nullptr;
        EPMJob* process = nullptr;
        if (!epm_itk::load_as(task, level).ok() || !epm_itk::load_as(job, process).ok()) return failed();
        EPMTask* select = nullptr;
        if (!level->getSubTask("EPMSelectSignoffTask", &select).ok() || select == nullptr) return failed();
        // The team as its step holds it; keeping the team within the profiles as they stand
        // now comes with the release-procedure functions.
        int n = 0;
        tag_t* held = nullptr;
        if (!select->attachedObjects(EPM_signoff_attachment, &n, &held).ok()) return failed();
        if (count != nullptr) *count = n;
        if (signoffs != nullptr)
            *signoffs = held;
        else
            SM_free(held);
        return 0;
    });
}

int CR_ask_signoff_member(tag_t signoff, tag_t* member) {
    epm_itk::clear(member);
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        Signoff* loaded = nullptr;
        if (!epm_itk::load_as(signoff, loaded).ok()) return failed();
        if (member != nullptr) *member = loaded->signoffMemberTag();
        return 0;
    });
}

int CR_ask_task_reviewers_resource_pool(tag_t task, int* count, tag_t** pools) {
    epm_itk::clear(count, pools);
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        int n = 0;
        tag_t* found = nullptr;
        if (const int code = loaded->getReviewersResourcePools(&n, &found)) return code;
        if (count != nullptr) *count = n;
        if (pools != nullptr)
            *pools = found;
        else
            SM_free(found);
        return 0;
    });
}

int EPM__ask_groupmembers_for_resource_pool(tag_t pool, int* count, tag_t** members) {
    epm_itk::CallJournal journal("EPM__ask_groupmembers_for_resource_pool", [&] { JOURNAL_tag_in(pool); });
    epm_itk::clear(count, members);
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        if (ResourcePool::initializeClass() != 0) return failed();
        ResourcePool* loaded = nullptr;
        if (!epm_itk::load_as(pool, loaded).ok()) return failed();
        int n = 0;
        tag_t* found = nullptr;
        const tag_t role = loaded->roleTag();
        // A pool without a role takes everybody of its group.
        const int code = role != 0 ? SA_find_groupmember_by_role(role, loaded->groupTag(), &n, &found)
                                   : SA_find_groupmembers_by_group(loaded->groupTag(), &n, &found);
        if (code != 0) return failed(code);
        if (count != nullptr) *count = n;
        if (members != nullptr)
            *members = found;
        else
            SM_free(found);
        return 0;
    });
    return journal.end(result, [&] {
        if (result != 0) return;
        JOURNAL_tag_array_out("groupmembers_tags", count != nullptr ? *count : 0,
                              members != nullptr ? *members : nullptr);
    });
}

int EPM_get_resource_pool_name(tag_t pool, char** name) {
    epm_itk::CallJournal journal("EPM_get_resource_pool_name", [&] { JOURNAL_tag_in(pool); });
    epm_itk::clear(name);
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        if (name == nullptr || ResourcePool::initializeClass() != 0) return failed();
        ResourcePool* loaded = nullptr;
        if (!epm_itk::load_as(pool, loaded).ok()) return failed();
        // A name that cannot be formed is a failure with its code, not an empty answer.
        String text;
        if (!loaded->getName(text).ok()) return failed();
        if (text.length() == 0) return 0;
        *name = text.smString();
        return *name != nullptr ? 0 : failed();
    });
    return journal.end(result, [&] { JOURNAL_string_out("resourcepool_name", name != nullptr ? *name : nullptr); });
}

int EPM_ask_resource_pool_subscribers(tag_t pool, int* count, tag_t** users) {
    epm_itk::CallJournal journal("EPM_ask_resource_pool_subscribers", [&] { JOURNAL_tag_in(pool); });
    epm_itk::clear(count, users);
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        if (ResourcePool::initializeClass() != 0) return failed();
        ResourcePool* loaded = nullptr;
        if (!epm_itk::load_as(pool, loaded).ok()) return failed();
        TagList found;
        if (!loaded->askSubscribers(found).ok()) return failed();
        if (const int code = epm_itk::give_array(found.size(), found.tags().data(), users)) return code;
        if (count != nullptr) *count = found.size();
        return 0;
    });
    return journal.end(result);
}

int EPM_ask_subscribed_resource_pools(tag_t user, int* count, tag_t** pools) {
    epm_itk::CallJournal journal("EPM_ask_subscribed_resource_pools", [&] { JOURNAL_tag_in(user); });
    epm_itk::clear(count, pools);
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        POMObject* object = nullptr;
        if (!epm_itk::load_object(user, User::pomClassName(), object).ok()) return failed();
        auto* owner = dynamic_cast<User*>(object);
        if (owner == nullptr || UserInbox::initializeClass() != 0) return failed();
        UserInbox* inbox = nullptr;
        if (!owner->userInbox(inbox, true).ok() || inbox == nullptr) return failed();
        int n = 0;
        TaskInbox** inboxes = nullptr;
        if (!inbox->subscribedInboxes(n, inboxes).ok()) return failed();
        const epm_itk::SmFree release(inboxes);
        std::vector<tag_t> found;
        for (int i = 0; i < n; ++i) {
            tag_t party = 0;
            POMObject* ownerObject = nullptr;
            if (!inboxes[i]->getOwner(party).ok() || !Tag(party).object(&ownerObject).ok()) return failed();
            if (dynamic_cast<ResourcePool*>(ownerObject) != nullptr) found.push_back(party);
        }
        // The array is handed out also when no subscribed inbox is a pool's.
        if (n > 0) {
            if (const int code = epm_itk::give_array(static_cast<int>(found.size()), found.data(), pools, true))
                return code;
        }
        if (count != nullptr) *count = static_cast<int>(found.size());
        return 0;
    });
    if (result != 0 && pools != nullptr) {
        SM_free(*pools);
        epm_itk::clear(count, pools);
    }
    return journal.end(result, [&] {
        JOURNAL_integer_out("count", count != nullptr ? *count : 0);
        JOURNAL_tag_array_out("resourcePools", count != nullptr ? *count : 0, pools != nullptr ? *pools : nullptr);
    });
}

int CR_ask_decision(tag_t job, const char* level, tag_t reviewer, int* decision, char* comments,
                    date_s* decision_date) {
    epm_itk::CallJournal journal("CR_ask_decision", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_string_in(level);
        JOURNAL_tag_in(reviewer);
    });
    epm_itk::clear(decision);
    if (decision_date != nullptr) *decision_date = POM_null_date();
    EPM__copy_cut(comments, CR_COMMENTS_BUFFER_SIZE, "");
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        tag_t signoff = 0;
        // No signoff of the reviewer on the level is an answer, not a failure: its code
        // is not stored.
        if (const int code = CR_ask_signoff(job, level, reviewer, &signoff)) return code;
        return failed(CR_ask_signoff_decision(signoff, decision, comments, decision_date));
    });
    return journal.end(result, [&] {
        JOURNAL_integer_out("decision", decision != nullptr ? *decision : 0);
        JOURNAL_string_out("comments", epm_itk::buffer_text(comments, CR_COMMENTS_BUFFER_SIZE).c_str());
        JOURNAL_date_out("decision_date", decision_date != nullptr ? *decision_date : POM_null_date());
    });
}
