// Exported functions over the participants of a task: reviewers, the signoffs of a
// release level and their decisions, the members and subscribers of resource pools.

#include "epm/include/epm_participant_itk.h"

#include <algorithm>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_tags.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/epm_texts.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmjob.h"
#include "epm/include/epmsignoffprofile.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/epmtask.h"
#include "epm/include/resourcepool.h"
#include "epm/include/signoff.h"
#include "epm/include/taskinbox.h"
#include "epm/include/userinbox.h"
#include "platform/codes.h"
#include "platform/libadmin/sa.h"
#include "platform/libadmin/user.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"

using epm_itk::Failure;

// Lists one member per valid signoff of the task, in the order askValidSignoffs gives them.
// Nothing is merged: a member who holds two signoffs is listed twice, so count is the number of
// signoffs and not of different people. One signoff that cannot be loaded fails the whole call.
int EPM__ask_reviewers(tag_t task, int* count, tag_t** members) {
    epm_itk::CallJournal journal("EPM__ask_reviewers", [&] { JOURNAL_tag_in(task); });
    epm_itk::clear(count, members);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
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
        // The array goes out before the count is set, so a failed hand-over leaves the count at
        // its cleared value. The journal step below reads both outputs, and a count without an
        // array would make it read entries that are not there.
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

namespace {

// The signoff of a tag, or null (the store's code on the stack).
Signoff* signoff_of(tag_t tag) {
    // Callers tell failure by the null alone. remove_signoff drops the stored code again, while
    // CR__revalidate_signoffs passes it on through failed().
    Signoff* loaded = nullptr;
    return epm_itk::load_as(tag, loaded).ok() ? loaded : nullptr;
}

// Whether `task` holds `object` as an attachment.
bool holds(EPMTask& task, tag_t object) {
    int n = 0;
    tag_t* held = nullptr;
    if (!task.attachedObjects(EPM_signoff_attachment, &n, &held).ok()) return false;
    const bool found = std::find(held, held + n, object) != held + n;
    SM_free(held);
    return found;
}

// Takes a signoff off one signoff step: locked unless the caller holds it, detached,
// saved, released when locked here.
status_t detach_from(EPMTask& task, tag_t signoff) {
    // Whether the lock was taken here decides who gives it back: a task the caller had locked
    // stays locked on return, with the change already saved.
    const bool took = !task.isLocked();
    if (took && !task.lock(0).ok()) return status_t::NOT_OK;
    status_t result = task.detachObject(signoff);
    if (result.ok()) result = task.saveState();
    if (took) {
        // The unlock runs even after a failed detach or save, so a lock taken here does not
        // outlive the call. The first failure is the one reported; the unlock's own result counts
        // only when the steps before it went well.
        const status_t released = task.unlock();
        if (result.ok()) result = released;
    }
    return result;
}

// Takes a signoff off the level and deletes it; true when it is gone. A signoff that
// cannot be taken off stays as it is: what the steps stored goes.
bool remove_signoff(EPMTask& select, EPMTask& perform, tag_t signoff) {
    // The depth of the error stack on entry marks what belongs to this attempt. Everything stored
    // after it is dropped at the end, on success as well, so callers must go by the returned bool
    // and will find no code on the stack.
    const int depth = EPM__error_depth();
    // A signoff step keeps its sibling in step, so the perform step may have let go of
    // the signoff already.
    bool removed = detach_from(select, signoff).ok();
    // The order matters: the select step lets go first, then the perform step is asked afresh
    // whether it still holds the signoff. Detaching blindly from both would turn the case where
    // the perform step has already let go into a failure and keep the signoff from being deleted.
    if (removed && holds(perform, signoff)) removed = detach_from(perform, signoff).ok();
    if (removed) {
        // The deletion comes last, once the detaching has gone through, and needs the signoff
        // loaded and locked. A lock that is already there is used as it is; otherwise one is taken
        // here.
        Signoff* held = signoff_of(signoff);
        removed = held != nullptr && (held->isLocked() || held->lock(0).ok()) && AOM_delete(signoff) == 0;
    }
    EPM__drop_errors_since(depth);
    return removed;
}

// Ties a signoff to the profile of the slot its reviewer fills: origin type 0 and that
// profile, saved (locked unless the caller holds it).
int tie_to_profile(Signoff& signoff, tag_t profile, const epm_itk::Failure& failed) {
    // A signoff that the caller has locked is changed and saved but stays locked. One locked here
    // is unlocked on success, and on failure it goes through release_after_failed_change, so the
    // half-made change of origin type and origin does not stay behind under a lock nobody knows
    // of.
    const bool took = !signoff.isLocked();
    if (took && !signoff.lock(0).ok()) return failed();
    status_t result = signoff.setOriginType(SIGNOFF_from_profile);
    if (result.ok()) result = signoff.setOrigin(profile);
    if (result.ok()) result = signoff.save();
    if (took) {
        if (!result.ok()) {
            // The code is fetched before the release, because the release may store errors of its
            // own and the caller should get the code of the change that failed.
            const int code = failed();
            epm_itk::release_after_failed_change(signoff);
            return code;
        }
        result = signoff.unlock();
    }
    return result.ok() ? 0 : failed();
}

}  // namespace

// Matches the profile signoffs of a level against the open slots of the select task's template, in
// the order given. Each match uses up one slot, so that order decides who stays when there are
// more signoffs than slots. Surplus signoffs are taken off both steps and deleted. The caller
// needs the rights to change and delete signoffs; CR__ask_valid_signoffs obtains the bypass
// privilege before it calls. The array of signoffs is only read, so after a removal it still lists
// deleted tags and has to be asked for again.
int CR__revalidate_signoffs(tag_t task, int n, const tag_t* signoffs, tag_t selectTask, tag_t performTask,
                            tag_t job, EPM_logical_t* changed) {
    (void)task;
    (void)job;
    const epm_itk::Outputs outputs(changed);
    return epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        EPMTask* select = nullptr;
        EPMTask* perform = nullptr;
        if (!epm_itk::load_as(selectTask, select).ok() || !epm_itk::load_as(performTask, perform).ok())
            return failed();
        EPMTaskTemplate* source = nullptr;
        if (!select->getTaskTemplate(source).ok() || source == nullptr) return failed();
        int p = 0;
        tag_t* profiles = nullptr;
        if (!source->getAllSignoffProfiles(&p, &profiles).ok()) return failed();
        int m = 0;
        tag_t* found = nullptr;
        const int asked = EPM_ask_roles_from_profiles(p, profiles, &m, &found);
        SM_free(profiles);
        if (asked != 0) return failed(asked);
        // One entry per open slot, holding the tag of its profile; a filled slot is set to 0 and
        // not erased. With slots {A, A, B} and three signoffs from A, the first two leave {0, 0,
        // B} and the third finds no A and is removed, although the slot of B is still open.
        std::vector<tag_t> slots(found, found + m);
        SM_free(found);

        // Each profile keeps at most the signoffs it asks for; a profile signoff that
        // fits no open slot goes. Ad-hoc, pool and address-list signoffs always stay.
        for (int i = 0; i < n; ++i) {
            Signoff* signoff = signoff_of(signoffs[i]);
            if (signoff == nullptr) return failed();
            int origin = SIGNOFF_origin_unknown;
            if (!signoff->getOriginType(&origin).ok()) return failed();
            if (origin != SIGNOFF_from_profile) continue;
            const tag_t own = signoff->getOriginTag();
            bool ownProfile = false;
            if (const int code = EPM__is_instance_of(own, EPMSignoffProfile::kClassName, &ownProfile))
                return failed(code);
            // A signoff whose origin is a signoff profile is matched by that tag alone; its member
            // is not compared with the other slots. A removal that fails is passed over: the
            // signoff stays, changed is not set and the loop goes on.
            if (ownProfile) {
                const auto slot = std::find(slots.begin(), slots.end(), own);
                if (slot != slots.end()) {
                    *slot = 0;
                } else if (remove_signoff(*select, *perform, signoffs[i]) && changed != nullptr) {
                    *changed = true;
                }
                continue;
            }
            // The origin is no signoff profile here, so the reviewer is matched by who he is. The
            // index starts at -1, so that a comparison which finds nothing and leaves it alone
            // counts as no slot. It is a position in slots, which is why filled slots keep their
            // place as 0.
            int index = -1;
            if (const int code = EPM_compare_reviewer(signoff->signoffMemberTag(), static_cast<int>(slots.size()),
                                                      slots.data(), &index))
                return failed(code);
            if (index < 0 || index >= static_cast<int>(slots.size())) {
                if (remove_signoff(*select, *perform, signoffs[i]) && changed != nullptr) *changed = true;
                continue;
            }
            // With slots {0, B} and index 1 the signoff is tied to B and the slots become {0, 0}.
            // A slot that is 0 has no profile to tie to, and a signoff that already names the
            // profile needs no write. Tying does not set changed, since the level still holds the
            // same signoffs.
            const tag_t profile = slots[static_cast<std::size_t>(index)];
            if (profile != 0 && profile != own) {
                if (const int code = tie_to_profile(*signoff, profile, failed)) return code;
            }
            slots[static_cast<std::size_t>(index)] = 0;
        }
        return 0;
    });
}

// Answers the signoffs attached to the select step of the level, after bringing them in line with
// the profiles if the team is still open. The array goes to the caller, who frees it. From the
// first attachedObjects call on, this function owns it, so every return before the hand-over has
// to free it.
int CR__ask_valid_signoffs(tag_t job, tag_t task, int* count, tag_t** signoffs) {
    // While the team can still change, the revalidation may write: a call that fails at its
    // commit hands out no signoffs.
    const epm_itk::Outputs outputs(count, signoffs);
    return epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        if (job == 0 || task == 0) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        EPMTask* level = nullptr;
        EPMJob* process = nullptr;
        if (!epm_itk::load_as(task, level).ok() || !epm_itk::load_as(job, process).ok()) return failed();
        EPMTask* select = nullptr;
        // A level without a select step or without a perform step is a failure and not an empty
        // answer, even when the lookup itself succeeds with a null task.
        if (!level->getSubTask("EPMSelectSignoffTask", &select).ok() || select == nullptr) return failed();
        int n = 0;
        tag_t* held = nullptr;
        if (!select->attachedObjects(EPM_signoff_attachment, &n, &held).ok()) return failed();
        EPMTask* perform = nullptr;
        EPM_state_e teamState = EPM_unassigned;
        if (!level->getSubTask("EPMPerformSignoffTask", &perform).ok() || perform == nullptr ||
            !select->state(&teamState).ok()) {
            SM_free(held);
            return failed();
        }
        // While the team can still change, it is brought in line with the profiles as they
        // stand; a chosen team is what it is.
        if (teamState != EPM_completed && teamState != EPM_skipped && n > 0) {
            // Tells whether the session had the bypass privilege before this call. Only a
            // privilege granted here is revoked below; taking away one that was there before would
            // leave the caller's later steps without it. It starts as true, so nothing is revoked
            // unless the grant says otherwise.
            bool heldBefore = true;
            if (const int code = grantBypassPrivilegeIfNeeded(&heldBefore)) {
                SM_free(held);
                return failed(code);
            }
            EPM_logical_t changed = false;
            const int revalidated =
                CR__revalidate_signoffs(task, n, held, select->tag(), perform->tag(), job, &changed);
            // The privilege is given back before either result is looked at, so a failed
            // revalidation does not leave the session with it. If both fail, the code of the
            // revalidation is returned.
            const int revoked = heldBefore ? 0 : loginUser::revokeByPassPrivilege();
            if (revalidated != 0 || revoked != 0) {
                SM_free(held);
                return revalidated != 0 ? revalidated : failed(revoked);
            }
            // The array from before the revalidation still names the removed signoffs, so it is
            // freed and asked for again. It is set to null with a zero count first, so that the
            // new call starts from empty outputs.
            if (changed) {
                SM_free(held);
                held = nullptr;
                n = 0;
                if (!select->attachedObjects(EPM_signoff_attachment, &n, &held).ok()) return failed();
            }
        }
        // Either output may be null. A caller who asks only for the count gets it, and the array
        // is freed here because nobody else would own it.
        if (count != nullptr) *count = n;
        if (signoffs != nullptr)
            *signoffs = held;
        else
            SM_free(held);
        return 0;
    });
}

// The signoff is loaded even when member is null, so the result still tells whether the tag is a
// signoff that can be read.
int CR_ask_signoff_member(tag_t signoff, tag_t* member) {
    epm_itk::clear(member);
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        Signoff* loaded = nullptr;
        if (!epm_itk::load_as(signoff, loaded).ok()) return failed();
        if (member != nullptr) *member = loaded->signoffMemberTag();
        return 0;
    });
}

int CR_ask_task_reviewers_resource_pool(tag_t task, int* count, tag_t** pools) {
    epm_itk::clear(count, pools);
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        int n = 0;
        tag_t* found = nullptr;
        // The code is returned as it came, without passing through failed(), unlike that of the
        // load above.
        if (const int code = loaded->getReviewersResourcePools(&n, &found)) return code;
        if (count != nullptr) *count = n;
        if (pools != nullptr)
            *pools = found;
        else
            SM_free(found);
        return 0;
    });
}

// Resolves the pool to its group and role and answers the group members found for them. The array
// found goes straight to the caller, or is freed here when members is null. On failure the journal
// records no output array.
int EPM__ask_groupmembers_for_resource_pool(tag_t pool, int* count, tag_t** members) {
    epm_itk::CallJournal journal("EPM__ask_groupmembers_for_resource_pool", [&] { JOURNAL_tag_in(pool); });
    epm_itk::clear(count, members);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        tag_t group = 0;
        tag_t role = 0;
        EPM_logical_t allowSubGroups = false;
        if (const int code = EPM_ask_resource_pool_group_role(pool, &group, &role, &allowSubGroups)) return code;
        int n = 0;
        tag_t* found = nullptr;
#if WF_RELEASE9
        // Under WF_RELEASE9 the search by role is used even when the pool has no role and role is
        // 0; the other branch asks for the whole group in that case.
        const int code = SA_find_groupmember_by_role(role, group, &n, &found);
#else
        // A pool without a role takes everybody of its group.
        const int code = role != 0 ? SA_find_groupmember_by_role(role, group, &n, &found)
                                   : SA_find_groupmembers_by_group(group, &n, &found);
#endif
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

// Forms the pool's name in newly allocated text that the caller frees. An empty name is a success
// that leaves the output null, so callers must check the pointer as well as the result. A null
// from the copy of a name that is not empty is a failure.
int EPM_get_resource_pool_name(tag_t pool, char** name) {
    epm_itk::CallJournal journal("EPM_get_resource_pool_name", [&] { JOURNAL_tag_in(pool); });
    epm_itk::clear(name);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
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

// Answers the users subscribed to the pool. The tags are copied out of the local list, which ends
// with the call, and the count is set only after the array has been handed over.
int EPM_ask_resource_pool_subscribers(tag_t pool, int* count, tag_t** users) {
    epm_itk::CallJournal journal("EPM_ask_resource_pool_subscribers", [&] { JOURNAL_tag_in(pool); });
    epm_itk::clear(count, users);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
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

// Goes through the inboxes the user has subscribed to and keeps the owners that are resource
// pools. As the user's inbox may be created on the way, this runs in a frame that may write,
// unlike the plain queries around it.
int EPM_ask_subscribed_resource_pools(tag_t user, int* count, tag_t** pools) {
    epm_itk::CallJournal journal("EPM_ask_subscribed_resource_pools", [&] { JOURNAL_tag_in(user); });
    // A user without an inbox gets one on first use.
    const epm_itk::Outputs outputs(count, pools);
    const int result = epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        POMObject* object = nullptr;
        if (!epm_itk::load_object(user, User::pomClassName(), object).ok()) return failed();
        auto* owner = dynamic_cast<User*>(object);
        if (owner == nullptr || UserInbox::initializeClass() != 0) return failed();
        UserInbox* inbox = nullptr;
        if (!owner->userInbox(inbox, true).ok() || inbox == nullptr) return failed();
        int n = 0;
        TaskInbox** inboxes = nullptr;
        if (!inbox->subscribedInboxes(n, inboxes).ok()) return failed();
        // Frees the array of pointers alone; the inboxes it points to are not deleted here.
        const epm_itk::SmFree release(inboxes);
        std::vector<tag_t> found;
        for (int i = 0; i < n; ++i) {
            tag_t party = 0;
            POMObject* ownerObject = nullptr;
            // A subscribed inbox can belong to something other than a pool, so the owner is
            // resolved to its object and tested by type. Other owners are skipped, but an owner
            // that cannot be read ends the call with a failure.
            if (!inboxes[i]->getOwner(party).ok() || !Tag(party).object(&ownerObject).ok()) return failed();
            if (dynamic_cast<ResourcePool*>(ownerObject) != nullptr) found.push_back(party);
        }
        // The array is handed out also when no subscribed inbox is a pool's.
        if (n > 0) {
            // With three subscribed inboxes and no pool among them the caller gets count 0 and
            // still an array to free; with no subscribed inbox at all the array stays null. The
            // count is what tells whether there are pools.
            if (const int code = epm_itk::give_array(static_cast<int>(found.size()), found.data(), pools, true))
                return code;
        }
        if (count != nullptr) *count = static_cast<int>(found.size());
        return 0;
    });
    // The frame can fail after its body has filled the outputs, so the array is taken back here
    // and both outputs are emptied before the journal reads them.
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
    epm_itk::UnguardedJournal journal("CR_ask_decision", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_string_in(level);
        JOURNAL_tag_in(reviewer);
    });
    // The outputs are emptied before the lookup, so a reviewer without a signoff on the level
    // leaves a cleared decision, a null date and an empty comment. The comments buffer must hold
    // CR_COMMENTS_BUFFER_SIZE characters, since that is the size used both for filling it and for
    // reading it into the journal.
    epm_itk::clear(decision);
    if (decision_date != nullptr) *decision_date = POM_null_date();
    EPM__copy_cut(comments, CR_COMMENTS_BUFFER_SIZE, "");
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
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

// ---- reviewers of a task ----

namespace {

// Runs a reviewer query of the task; its int answer is the function's.
template <class Query>
int task_reviewers(tag_t task, int* count, tag_t** found, Query&& query) {
    // Shared frame of the three reviewer queries below. Both outputs are required here, because
    // the query writes straight through the caller's pointers and nothing in between would free an
    // array nobody takes. What the task's method returns is the result, without a further code
    // being stored.
    epm_itk::clear(count, found);
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || found == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        return query(*loaded);
    });
}

}  // namespace

int CR_ask_task_reviewers_group_member(tag_t task, int* count, tag_t** members) {
    return task_reviewers(task, count, members, [&](EPMTask& t) { return t.getReviewersGroupMembers(count, members); });
}

int CR_ask_task_reviewers_users(tag_t task, int* count, tag_t** users) {
    return task_reviewers(task, count, users, [&](EPMTask& t) { return t.getReviewersUsers(count, users); });
}

int CR_ask_task_undecided_reviewers_users(tag_t task, int* count, tag_t** users) {
    return task_reviewers(task, count, users, [&](EPMTask& t) { return t.getUndecidedReviewersUsers(count, users); });
}

// Reports success whatever happens, so the answer lies in valid alone. It starts as true and
// changes only when the tag loads as a task; a failed load drops what it stored, so the caller
// finds no stray error after a call that returned 0.
int EPM_is_valid_performer(tag_t task, EPM_logical_t* valid) {
    epm_itk::CallJournal journal("EPM_is_valid_performer", [&] { JOURNAL_tag_in(task); });
    if (valid != nullptr) *valid = true;
    (void)epm_itk::run_query(__FILE__, __LINE__, [&](const Failure&) {
        // Anything that is no task stands in nobody's way.
        const int depth = EPM__error_depth();
        EPMTask* loaded = nullptr;
        if (epm_itk::load_as(task, loaded).ok()) {
            if (valid != nullptr) *valid = loaded->isValidPerformer();
        } else {
            EPM__drop_errors_since(depth);
        }
        return 0;
    });
    return journal.end(0, [&] { JOURNAL_logical_out("valid", valid != nullptr && *valid); });
}

// ---- mail recipients ----

int EPM_add_to_list(counted_list_s* list, const char* text) {
    // A null text is accepted and adds nothing, and it is tested first, so it succeeds even with a
    // null list.
    if (text == nullptr) return 0;
    if (list == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    // The owner sized the array; it grows whenever it cannot take one more entry, so no
    // entry is written past it.
    const std::size_t needed = (static_cast<std::size_t>(list->count) + 1) * sizeof(char*);
    // With count 3 and pointers of 8 bytes, 32 bytes are needed: a block of 24 is enlarged, one of
    // 40 is used as it is. The list must therefore hold either null or a block that SM_block_size
    // can measure, not an array on the stack.
    char** texts = list->texts;
    if (texts == nullptr || SM_block_size(texts) < needed) {
        auto* grown = static_cast<char**>(SM_realloc_persistent(texts, needed));
        if (grown == nullptr) return platform::codes::kNoMemory;
        texts = grown;
        // The new address is stored at once, because the old block may be gone after the
        // reallocation. If the copy of the text then fails, the list still points to a valid array
        // and its count is unchanged.
        list->texts = texts;
    }
    char* copy = SM_string_copy_persistent(text);
    if (copy == nullptr) return platform::codes::kNoMemory;
    texts[list->count++] = copy;
    return 0;
}

#if WF_RELEASE9
// The caller's buffer must hold EPM_EMAIL_ADDRESS_BUFFER_SIZE characters, and a longer address is
// cut to fit. It is emptied before the lookups, so a failure leaves an empty text. A person
// without an address yields the user's operating system name, so the result need not look like a
// mail address.
int EPM_get_user_email_addr(tag_t user, char* address) {
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (address == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        address[0] = '\0';
        tag_t person = 0;
        if (const int code = SA_ask_user_person(user, &person)) return failed(code);
        char* mail = nullptr;
        if (const int code = SA_ask_person_attribute(person, "PA9", &mail)) return failed(code);
        const std::string found = mail != nullptr ? mail : "";
        SM_free(mail);
        if (!found.empty()) {
            EPM__copy_cut(address, EPM_EMAIL_ADDRESS_BUFFER_SIZE, found.c_str());
            return 0;
        }
        char osName[SA_os_user_name_size_c + 1] = "";
        if (const int code = SA_ask_os_user_name(user, osName)) return failed(code);
        EPM__copy_cut(address, EPM_EMAIL_ADDRESS_BUFFER_SIZE, osName);
        return 0;
    });
}
#else
// The text handed out belongs to the caller, who frees it with SM_free. A mail address found is
// passed on without a copy; the account name stands in a local buffer and so has to be copied. On
// failure the output stays null.
int EPM_get_user_email_addr(tag_t user, char** address) {
    epm_itk::clear(address);
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (address == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        tag_t person = 0;
        if (const int code = SA_ask_user_person(user, &person)) return failed(code);
        char* mail = nullptr;
        if (const int code = SA_ask_person_email_address(person, &mail)) return failed(code);
        if (mail != nullptr && mail[0] != '\0') {
            *address = mail;
            return 0;
        }
        SM_free(mail);
        // Without an address the mail goes to the user's account on the system.
        char osName[SA_os_user_name_size_c + 1] = "";
        if (const int code = SA_ask_os_user_name(user, osName)) return failed(code);
        return epm_itk::give_text(osName, address);
    });
}
#endif

// Adds one entry for each user the undecided reviewers query returns, without checking whether the
// address is in the list already. The loop stops at the first failure, and the entries added
// before it stay in the list, so a caller who gets an error may hold a partly extended list.
int EPM_add_undecided_reviewers_as_recipients(tag_t task, counted_list_s* list) {
    int n = 0;
    tag_t* users = nullptr;
    if (const int code = CR_ask_task_undecided_reviewers_users(task, &n, &users)) return code;
    int result = 0;
    for (int i = 0; result == 0 && i < n; ++i) {
#if WF_RELEASE9
        char address[EPM_EMAIL_ADDRESS_BUFFER_SIZE] = "";
        result = EPM_get_user_email_addr(users[i], address);
        if (result == 0) result = EPM_add_to_list(list, address);
#else
        char* address = nullptr;
        result = EPM_get_user_email_addr(users[i], &address);
        // The list keeps its own persistent copy, so the address is freed in each round whether or
        // not it was added.
        if (result == 0) result = EPM_add_to_list(list, address);
        SM_free(address);
#endif
    }
    SM_free(users);
    return result;
}
