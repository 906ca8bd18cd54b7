// The exported release-procedure functions: a release procedure is a process and a
// release level one of its review tasks, addressed by process and name.

#include "epm/include/cr_itk.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/signoff.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/releasestatus_itk.h"
#include "platform/libadmin/sa.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/workspace_wsom.h"

using epm_itk::Failure;

namespace {

// The signoffs (attachments of type 4) of a step of a release level; none when the level
// has no such step.
int step_signoffs(tag_t level, const char* step, int* n, tag_t** signoffs) {
    // A level without this step leaves n and signoffs as the caller set them and still returns 0,
    // so callers must clear both first. CR_ask_signoffs relies on this when it tests the count
    // after the call.
    tag_t task = 0;
    if (const int code = EPM_ask_sub_task(level, step, &task)) return code;
    if (task == 0) return 0;
    return EPM_ask_attachments(task, EPM_signoff_attachment, n, signoffs);
}

// How a signoff is matched with what the caller names: its member or pool, or the user
// of its member.
enum class Matching { kAssignee, kUser };

// Whether the signoff belongs to `wanted`; a signoff that cannot be read belongs to
// nobody.
bool signoff_of(tag_t signoff, tag_t wanted, Matching matching) {
    // Assignee matching compares the tag stored on the signoff itself. User matching goes one step
    // further, from signoff to group member to user. If user U has group members M1 and M2, asking
    // for U accepts a signoff held by either one, while asking for M2 as an assignee accepts just
    // M2's own.
    Signoff* held = nullptr;
    if (!epm_itk::load_as(signoff, held).ok()) return false;
    if (matching == Matching::kAssignee) return held->signoffMemberTag() == wanted;
    // A pool's signoff is nobody's in particular.
    if (held->signoffType() != SIGNOFF_group_member) return false;
    tag_t member = 0;
    tag_t user = 0;
    // The order of the chain matters, because the user lookup needs the member that the first call
    // fills in. A lookup that fails makes the answer false instead of raising an error, so a
    // search over several signoffs goes on to the next one.
    return CR_ask_signoff_groupmember(signoff, &member) == 0 && SA_ask_groupmember_user(member, &user) == 0 &&
           user == wanted;
}

// An action on a task, where the answers that the task is asked too early (the review
// step is not ready or still waits, its signoff team is not complete) count as done:
// the team step then completes later, once its team is whole. What such an answer stored
// goes with it.
int EPM__trigger_action_lenient(tag_t task, int action) {
    // The depth must be taken before the action runs, as it marks which stored errors were there
    // already. With two errors stored beforehand and one added by the action, dropping back to
    // depth 2 removes the new one and keeps the caller's two.
    const int depth = EPM__error_depth();
    const int code = EPM_trigger_action(task, action, "");
    // Just these three codes are forgiven. Another non-zero code goes back to the caller with its
    // stored errors untouched, and so does 0.
    if (code != EPM_review_step_not_ready && code != EPM_review_step_waiting && code != EPM_signoff_team_incomplete)
        return code;
    EPM__drop_errors_since(depth);
    return 0;
}

// The team of a release level that may still change: the level task, its
// "select-signoff-team" step; 22102 (not stored) for a completed or skipped level.
int open_team(tag_t process, const char* level, const Failure& failed, tag_t& team) {
    // Real failures are passed through `failed` in here, while the closed-level code is returned
    // bare. Callers therefore hand a non-zero result on as it is; wrapping it again would report a
    // failure twice and would store the closed-level code, which is meant to stay unstored.
    team = 0;
    tag_t levelTask = 0;
    if (const int code = CR_ask_release_level_task(process, level, &levelTask)) return failed(code);
    if (const int code = EPM_ask_sub_task(levelTask, "select-signoff-team", &team)) return failed(code);
    int state = 0;
    if (const int code = EPM_ask_state(levelTask, &state)) return failed(code);
    // The state tested is that of the level task, not of the team step. A team step that has
    // completed does not close the team as long as its level is neither completed nor skipped.
    if (state == EPM_completed || state == EPM_skipped) return CR_release_level_closed;
    return 0;
}

// Adds each member against the open profile slots of the team: a member that fits a slot
// gets a signoff of that slot's profile and uses the slot up; one that fits none is left
// out. A duplicate or any other failure ends it; signoffs made before stay. 22106 (not
// stored) when fewer members were added than given.
int CR__add_profile_reviewers(tag_t process, const char* level, int n, const tag_t* members, const Failure& failed) {
    // Takes the open slots once and then keeps its own list of what is left. With slots P and Q
    // and members a, b and c, where a fits P and b fits Q, the list shrinks from two to one to
    // none; c finds no slot, so 2 of 3 were added and the result is CR_reviewers_not_all_added.
    tag_t team = 0;
    if (const int code = open_team(process, level, failed, team)) return code;
    int open = 0;
    tag_t* slots = nullptr;
    if (const int code = EPM_ask_unassigned_profiles(process, team, &open, &slots)) return failed(code);
    // The slots are copied so that the allocated array can be freed at once, before the loop with
    // its many early returns, and so that used slots can be erased.
    std::vector<tag_t> left(slots, slots + open);
    SM_free(slots);
    int added = 0;
    // A null member array skips the loop, so with n above 0 the result is the not-all-added code,
    // and with n equal to 0 it is success.
    for (int i = 0; members != nullptr && i < n; ++i) {
        int index = -1;
        if (const int code = EPM_compare_reviewer(members[i], static_cast<int>(left.size()), left.data(), &index))
            return failed(code);
        // A negative index means that no remaining slot fits. This test comes before the duplicate
        // check, so a member that fits no slot is passed over even if it is already on the team,
        // and does not end the call.
        if (index < 0) continue;
        if (const int code = CR_check_if_duplicate_reviewer(team, members[i])) return failed(code);
        tag_t signoff = 0;
        if (const int code = EPM_create_profile_signoff(team, members[i], left[static_cast<size_t>(index)], &signoff))
            return failed(code);
        // The signoff is saved only if the creation left it locked here. The refresh with 0 that
        // follows runs in both cases, so that the new signoff is not left locked.
        int locked = 0;
        if (const int code = POM_ask_instance_lock(signoff, &locked)) return failed(code);
        if (locked == 1) {
            if (const int code = AOM_save(signoff)) return failed(code);
        }
        if (const int code = AOM_refresh(signoff, 0)) return failed(code);
        // The index counts positions in the shrunken list, not in the original slots, so the erase
        // has to use the index from this same pass. Without it a second member could be given the
        // same slot.
        left.erase(left.begin() + index);
        ++added;
    }
    // This code is returned without going through `failed`, which marks it as a partial result and
    // not as a stored error.
    return added < n ? static_cast<int>(CR_reviewers_not_all_added) : 0;
}

// The process's current release level (the first started one), then `act` on it;
// nothing when no level is started.
template <class Act>
int on_current_level(tag_t process, const Failure& failed, Act&& act) {
    // Skip to the caller with success when nothing runs, leaving `act` uncalled.
    tag_t level = 0;
    if (const int code = EPM_ask_current_release_level_task(process, &level)) return failed(code);
    if (level == 0) return 0;
    return failed(act(level));
}

// The attachments of one type of the process's root task.
int root_attachments(tag_t process, int type, const Failure& failed, int* n, tag_t** objects) {
    // `failed` wraps the result of the last call as well, so a caller returns what it gets from
    // here without wrapping it again.
    tag_t root = 0;
    if (const int code = EPM_ask_root_task(process, &root)) return failed(code);
    return failed(EPM_ask_attachments(root, type, n, objects));
}

}  // namespace

// Resolves the process to its root task and then looks the level up by name from there. Most
// functions here that take a process and a level name start with this call, so a change in how it
// answers an unknown name reaches them too.
int CR_ask_release_level_task(tag_t process, const char* level, tag_t* task) {
    epm_itk::UnguardedJournal journal("CR_ask_release_level_task", [&] {
        JOURNAL_tag_in(process);
        JOURNAL_string_in(level);
    });
    // The output is cleared outside the query, so the caller does not see an old tag when the
    // lookup fails, and the journal has a defined value to print.
    epm_itk::clear(task);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        tag_t root = 0;
        if (const int code = EPM_ask_root_task(process, &root)) return failed(code);
        return failed(EPM__ask_task(root, level, task));
    });
    return journal.end(result, [&] { JOURNAL_tag_out("release_level_task", task != nullptr ? *task : tag_t{0}); });
}

// Looks at two steps of the level in turn and returns the signoffs of the first that has some. A
// level where neither step holds a signoff gives success with a count of 0. On success the array
// belongs to the caller, who releases it with SM_free.
int CR_ask_signoffs(tag_t process, const char* level, int* n, tag_t** signoffs) {
    epm_itk::clear(n, signoffs);
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (n == nullptr || signoffs == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        tag_t levelTask = 0;
        if (const int code = CR_ask_release_level_task(process, level, &levelTask)) return failed(code);
        // The perform step holds the team once it runs; before that the team step does.
        if (const int code = step_signoffs(levelTask, "perform-signoffs", n, signoffs)) return failed(code);
        // An existing perform step without signoffs is treated like a missing one, so the search
        // falls through to the team step.
        if (*n > 0) return 0;
        // The first call may have handed over an array even with a count of 0. It has to be freed
        // and the outputs cleared before the second call, which leaves them untouched if the level
        // has no team step.
        SM_free(*signoffs);
        epm_itk::clear(n, signoffs);
        return failed(step_signoffs(levelTask, "select-signoff-team", n, signoffs));
    });
}

// Finds the first signoff on the level that matches `member`, which may be a group member, a
// resource pool or a user. The class of the tag decides how the comparison is made, so one
// parameter serves all three.
int CR_ask_signoff(tag_t process, const char* level, tag_t member, tag_t* signoff) {
    epm_itk::clear(signoff);
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure&) -> int {
        if (signoff == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        // A group member or a pool is one of the signoffs' assignees; anything else is
        // taken as a user.
        Matching matching = Matching::kUser;
        // If the class cannot be determined, the matching stays at user, so an unreadable tag
        // leads to an ordinary "no signoff" answer and not to a separate error.
        int classId = 0;
        char* className = nullptr;
        if (POM_class_of_instance(member, &classId) == 0 && POM_name_of_class(classId, &className) == 0 &&
            className != nullptr &&
            (std::strcmp(className, "GroupMember") == 0 || std::strcmp(className, "ResourcePool") == 0))
            matching = Matching::kAssignee;
        SM_free(className);
        int n = 0;
        tag_t* held = nullptr;
        // A lookup that fails on the way finds no signoff either.
        if (CR_ask_signoffs(process, level, &n, &held) == 0) {
            // The loop ends as soon as the output is set, so when a user holds several signoffs on
            // the level, the first in attachment order is returned.
            for (int i = 0; i < n && *signoff == 0; ++i) {
                if (signoff_of(held[i], member, matching)) *signoff = held[i];
            }
        }
        SM_free(held);
        // The code is returned bare, not stored, so callers can use this function as a test for
        // membership without leaving an error behind.
        return *signoff != 0 ? 0 : static_cast<int>(EPM_no_signoff_for_member);
    });
}

// Walks the root's sub-tasks in order and takes the first in state EPM_started. When none is
// started the result is still 0 and the task stays cleared, so callers must test the tag as well
// as the code.
int EPM_ask_current_release_level_task(tag_t process, tag_t* task) {
    epm_itk::clear(task);
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (task == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        tag_t root = 0;
        if (const int code = EPM_ask_root_task(process, &root)) return failed(code);
        int n = 0;
        tag_t* levels = nullptr;
        if (const int code = EPM_ask_sub_tasks(root, &n, &levels)) return failed(code);
        // The guard frees the sub-task array on each way out of the lambda, including the return
        // from inside the loop when a state cannot be read.
        const epm_itk::SmFree release(levels);
        // The first level in order that runs now; a suspended one does not.
        for (int i = 0; i < n; ++i) {
            int state = 0;
            if (const int code = EPM_ask_state(levels[i], &state)) return failed(code);
            if (state == EPM_started) {
                *task = levels[i];
                // Stopping here keeps the earliest started level when several run in parallel;
                // without the break the last one would win.
                break;
            }
        }
        return 0;
    });
}

// Resolves the level name to its task and lets EPM_ask_required_roles do the work for that task.
// CR_ask_roles builds on this list and pairs its entries with signoffs.
int CR_ask_required_roles(tag_t process, const char* level, int* n, char*** types) {
    epm_itk::UnguardedJournal journal("CR_ask_required_roles", [&] {
        JOURNAL_tag_in(process);
        JOURNAL_string_in(level);
    });
    epm_itk::clear(n, types);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        tag_t levelTask = 0;
        if (const int code = CR_ask_release_level_task(process, level, &levelTask)) return failed(code);
        return failed(EPM_ask_required_roles(process, levelTask, n, types));
    });
    return journal.end(result, [&] { epm_itk::journal_texts_out("count", "required_reviewer_types", n, types); });
}

// Removes one signoff for each listed member that has one and then tries to complete the team
// step. Members without a signoff are passed over silently, unlike in CR_add_reviewers, which
// reports that not all were added. Matching is by assignee, so the tag of a user finds nothing;
// the group member or pool has to be given.
int CR_remove_reviewers(tag_t process, const char* level, int n, const tag_t* members) {
    epm_itk::UnguardedJournal journal("CR_remove_reviewers", [&] {
        JOURNAL_tag_in(process);
        JOURNAL_string_in(level);
        JOURNAL_integer_in(n);
        JOURNAL_tag_array_in(n, members);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        tag_t team = 0;
        if (const int code = open_team(process, level, failed, team)) return code;
        int held = 0;
        tag_t* signoffs = nullptr;
        if (const int code = EPM_ask_attachments(team, EPM_signoff_attachment, &held, &signoffs)) return failed(code);
        const epm_itk::SmFree release(signoffs);
        // The working copy records which signoffs are already gone. If member A is listed twice
        // but holds one signoff, the second pass finds a zeroed entry and skips it; if A holds two
        // signoffs, each listing removes one.
        std::vector<tag_t> left(signoffs, signoffs + held);
        for (int i = 0; members != nullptr && i < n; ++i) {
            const auto found = std::find_if(left.begin(), left.end(), [&](tag_t s) {
                return s != 0 && signoff_of(s, members[i], Matching::kAssignee);
            });
            if (found == left.end()) continue;
            // The tag is copied out before its entry is set to 0, because the calls below still
            // need it. The zero keeps later passes from loading a signoff that has been deleted.
            const tag_t signoff = *found;
            *found = 0;
            // The signoff is detached from the team first, so that the step no longer refers to
            // it, then refreshed, and deleted last. A failure in one of these steps ends the call
            // before the remaining members are handled and before the step is asked to complete.
            if (const int code = EPM_remove_attachments(team, 1, &signoff)) return failed(code);
            if (const int code = AOM_refresh(signoff, 0)) return failed(code);
            if (const int code = AOM_delete(signoff)) return failed(code);
        }
        // The team step is asked to complete even if no signoff was removed. The lenient form is
        // needed because the smaller team may not be ready to complete yet, which must not turn a
        // successful removal into a failure.
        return failed(EPM__trigger_action_lenient(team, EPM_complete_action));
    });
    return journal.end(result);
}

// Only adds the journal entry and the error frame; the matching of members to slots is done in
// CR__add_profile_reviewers. The frame's `failed` is handed down so that errors are reported
// against this call.
int CR_add_reviewers(tag_t process, const char* level, int n, const tag_t* members) {
    epm_itk::UnguardedJournal journal("CR_add_reviewers", [&] {
        JOURNAL_tag_in(process);
        JOURNAL_string_in(level);
        JOURNAL_integer_in(n);
        JOURNAL_tag_array_in(members != nullptr ? n : 0, members);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        return CR__add_profile_reviewers(process, level, n, members, failed);
    });
    return journal.end(result);
}

// ---- the module ----

int CR_init_module() {
    // Nothing is set up here or torn down in CR_exit_module. Both just leave a journal entry and
    // return 0.
    epm_itk::UnguardedJournal journal("CR_init_module");
    return journal.end(0);
}

int CR_exit_module() {
    epm_itk::UnguardedJournal journal("CR_exit_module");
    return journal.end(0);
}

// ---- forwarders of the older interface ----

int CR_create_job(const char* name, const char* description, const char* template_name, tag_t* job) {
    epm_itk::UnguardedJournal journal("CR_create_job", [&] {
        JOURNAL_string_in(name);
        JOURNAL_string_in(description);
        JOURNAL_string_in(template_name);
    });
    // The notice is given after the journal entry is opened and before the work starts, an order
    // shared by the forwarders below that print it themselves.
    epm_itk::obsolete("CR_create_job", "EPM_create_process");
    const int result = EPM__create_job(name, description, template_name, job);
    return journal.end(result, [&] { JOURNAL_tag_out("new_job", job != nullptr ? *job : tag_t{0}); });
}

int CR_initialize_job(tag_t job, const char* name, const char* description, const char* template_name) {
    epm_itk::UnguardedJournal journal("CR_initialize_job", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_string_in(name);
        JOURNAL_string_in(description);
        JOURNAL_string_in(template_name);
    });
    // The newer function prints the notice itself.
    return journal.end(EPM_initialize_job(job, name, description, template_name));
}

// Starts the process by completing its root task. The plain trigger is used, not the lenient one,
// so an answer that the task is not ready comes back to the caller as a failure.
int CR_initiate(tag_t job) {
    epm_itk::UnguardedJournal journal("CR_initiate", [&] { JOURNAL_tag_in(job); });
    epm_itk::obsolete("CR_initiate", "EPM_create_process");
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        tag_t root = 0;
        if (const int code = EPM_ask_root_task(job, &root)) return failed(code);
        return failed(EPM_trigger_action(root, EPM_complete_action, ""));
    });
    return journal.end(result);
}

int CR_ask_target_objects(tag_t job, int* n, tag_t** objects) {
    epm_itk::UnguardedJournal journal("CR_ask_target_objects", [&] { JOURNAL_tag_in(job); });
    epm_itk::obsolete("CR_ask_target_objects", "EPM_ask_attachments");
    // The journal output is written in `end`, after the work, because the count and array have no
    // meaning before that.
    const int result = EPM__ask_target_objects(job, n, objects);
    return journal.end(result, [&] { epm_itk::journal_tags_out("count", "target_objects", n, objects); });
}

int CR_ask_reference_objects(tag_t job, int* n, tag_t** objects) {
    epm_itk::UnguardedJournal journal("CR_ask_reference_objects", [&] { JOURNAL_tag_in(job); });
    epm_itk::obsolete("CR_ask_reference_objects", "EPM_ask_attachments");
    const int result = EPM__ask_reference_objects(job, n, objects);
    return journal.end(result, [&] { epm_itk::journal_tags_out("count", "reference_objects", n, objects); });
}

namespace {

// The journal and notice of the obsolete functions that change the process's targets or
// references, around the newer function that does the work.
template <class Work>
int changing_attachments(const char* routine, tag_t job, int n, const tag_t* objects, const char* replacement,
                         Work&& work) {
    // The work is passed in as a callable so that it runs while the journal entry is open and its
    // result closes that entry. With a null array, n is still journaled as given, but the array is
    // logged with length 0, so that the journal does not read through a null pointer.
    epm_itk::UnguardedJournal journal(routine, [&] {
        JOURNAL_tag_in(job);
        JOURNAL_integer_in(n);
        JOURNAL_tag_array_in(objects != nullptr ? n : 0, objects);
    });
    epm_itk::obsolete(routine, replacement);
    return journal.end(work());
}

}  // namespace

int CR_add_target_objects(tag_t job, int n, const tag_t* objects) {
    return changing_attachments("CR_add_target_objects", job, n, objects, "EPM_add_attachments",
                                [&] { return EPM__add_target_objects(job, n, objects); });
}

int CR_add_reference_objects(tag_t job, int n, const tag_t* objects) {
    return changing_attachments("CR_add_reference_objects", job, n, objects, "EPM_add_attachments",
                                [&] { return EPM__add_reference_objects(job, n, objects); });
}

int CR_remove_target_objects(tag_t job, int n, const tag_t* objects) {
    return changing_attachments("CR_remove_target_objects", job, n, objects, "EPM_remove_attachments",
                                [&] { return EPM__remove_target_objects(job, n, objects); });
}

int CR_remove_reference_objects(tag_t job, int n, const tag_t* objects) {
    return changing_attachments("CR_remove_reference_objects", job, n, objects, "EPM_remove_attachments",
                                [&] { return EPM__remove_reference_objects(job, n, objects); });
}

int CR_create_status_type(const char* name, tag_t* type) {
    epm_itk::UnguardedJournal journal("CR_create_status_type", [&] { JOURNAL_string_in(name); });
    const int result = CR__create_status_type(name, type);
    return journal.end(result, [&] { JOURNAL_tag_out("status", type != nullptr ? *type : tag_t{0}); });
}

int CR_find_status_type(const char* name, tag_t* type) {
    epm_itk::UnguardedJournal journal("CR_find_status_type", [&] { JOURNAL_string_in(name); });
    const int result = CR__find_status_type(name, type);
    return journal.end(result, [&] { JOURNAL_tag_out("status", type != nullptr ? *type : tag_t{0}); });
}

// Reads the statuses from the attachments of the root task, the same place where
// CR_add_release_status puts them and CR_remove_release_status takes them away.
int CR_ask_release_statuses(tag_t job, int* n, tag_t** statuses) {
    epm_itk::UnguardedJournal journal("CR_ask_release_statuses", [&] { JOURNAL_tag_in(job); });
    epm_itk::clear(n, statuses);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        return root_attachments(job, EPM_release_status_attachment, failed, n, statuses);
    });
    return journal.end(result, [&] { epm_itk::journal_tags_out("count", "release_status_objects", n, statuses); });
}

namespace {

// The journal and notice of the obsolete functions that act on the current release
// level, around the newer function that finds the level and acts (nothing without a
// started level).
template <class Work>
int on_level_obsolete(const char* routine, const char* replacement, tag_t job, const char* comment, Work&& work) {
    // Promotion and demotion share this wrapper. The variants for a job and for its target objects
    // call the same newer function and differ just in the routine name written to the journal and
    // the notice.
    epm_itk::UnguardedJournal journal(routine, [&] {
        JOURNAL_tag_in(job);
        JOURNAL_string_in(comment);
    });
    epm_itk::obsolete(routine, replacement);
    return journal.end(work());
}

}  // namespace

int CR_promote_target_objects(tag_t job, const char* comment) {
    return on_level_obsolete("CR_promote_target_objects", "EPM_promote_task", job, comment,
                             [&] { return EPM__promote_target_objects(job, comment); });
}

int CR_promote_job(tag_t job, const char* comment) {
    return on_level_obsolete("CR_promote_job", "EPM_promote_task", job, comment,
                             [&] { return EPM__promote_target_objects(job, comment); });
}

int CR_demote_target_objects(tag_t job, const char* comment) {
    return on_level_obsolete("CR_demote_target_objects", "EPM_demote_task", job, comment,
                             [&] { return EPM__demote_target_objects(job, comment); });
}

int CR_demote_job(tag_t job, const char* comment) {
    return on_level_obsolete("CR_demote_job", "EPM_demote_task", job, comment,
                             [&] { return EPM__demote_target_objects(job, comment); });
}

int CR_set_decision(tag_t job, tag_t member, int decision, const char* comments) {
    epm_itk::UnguardedJournal journal("CR_set_decision", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_tag_in(member);
        JOURNAL_integer_in(decision);
        JOURNAL_string_in(comments);
    });
    epm_itk::obsolete("CR_set_decision", "EPM_set_decision");
    return journal.end(EPM__set_decision(job, member, decision, comments));
}

// Writes the name of the first started level into the caller's buffer, which has to offer
// EPM_NAME_BUFFER_SIZE characters, the size at which the journal reads it back.
int CR_ask_current_release_level(tag_t job, char* name) {
    epm_itk::UnguardedJournal journal("CR_ask_current_release_level", [&] { JOURNAL_tag_in(job); });
    epm_itk::obsolete("CR_ask_current_release_level", "EPM_ask_review_task_name");
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (name == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        tag_t level = 0;
        if (const int code = EPM_ask_current_release_level_task(job, &level)) return failed(code);
        // Having no started level is a code of its own here, although
        // EPM_ask_current_release_level_task answers it with success and a zero tag. The buffer is
        // made an empty string and the code is not stored.
        if (level == 0) {
            name[0] = '\0';
            return static_cast<int>(CR_no_release_level_started);
        }
        return failed(EPM_ask_review_task_name(level, name));
    });
    return journal.end(result, [&] {
        JOURNAL_string_out("release_level_name", epm_itk::buffer_text(name, EPM_NAME_BUFFER_SIZE).c_str());
    });
}

// Goes from the process to the level and from there to its team step, since the unassigned roles
// are asked of that step. CR_ask_required_roles asks with the level task itself.
int CR_ask_unassigned_roles(tag_t job, const char* level, int* n, char*** types) {
    epm_itk::UnguardedJournal journal("CR_ask_unassigned_roles", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_string_in(level);
    });
    epm_itk::clear(n, types);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        tag_t levelTask = 0;
        if (const int code = CR_ask_release_level_task(job, level, &levelTask)) return failed(code);
        tag_t team = 0;
        if (const int code = EPM_ask_sub_task(levelTask, "select-signoff-team", &team)) return failed(code);
        return failed(EPM_ask_unassigned_roles(job, team, n, types));
    });
    return journal.end(result, [&] { epm_itk::journal_texts_out("count", "unassigned_reviewer_types", n, types); });
}

int CR_add_indexed_reviewers(tag_t /*job*/, const char* /*level*/, int /*n*/, const tag_t* /*members*/,
                             const int* /*indexes*/) {
    ERROR_lprintf("The function CR_add_indexed_reviewer will be obsoleted after V9.1. \n");
    return 0;
}

// ---- release statuses and processes of objects ----

int CR_refresh_job(tag_t job) {
    epm_itk::UnguardedJournal journal("CR_refresh_job", [&] { JOURNAL_tag_in(job); });
    // A zero tag is answered here with its own code and does not reach EPM__refresh_job.
    return journal.end(job == 0 ? static_cast<int>(EPM_no_process_given) : EPM__refresh_job(job));
}

// Attaches the status to the root task and then records the process on the status. The attachment
// comes first, so a later failure leaves the status attached, as the note at the end of the
// function says.
int CR_add_release_status(tag_t job, tag_t status) {
    epm_itk::UnguardedJournal journal("CR_add_release_status", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_tag_in(status);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        tag_t root = 0;
        if (const int code = EPM_ask_root_task(job, &root)) return failed(code);
        const int type = EPM_release_status_attachment;
        if (const int code = EPM_add_attachments(root, 1, &status, &type)) return failed(code);
        // The lock is needed before the status can be changed and saved. Up to and including this
        // call a failure may return directly, as this function holds no lock yet.
        if (const int code = AOM_lock(status)) return failed(code);
        // From here on the code is carried along instead of returned at once, because each way out
        // has to pass a refresh that gives up the lock. A failed set skips the save, and a failed
        // save skips the success return.
        int code = CR_set_status_job(status, job);
        if (code == 0) code = AOM_save(status);
        if (code == 0) return failed(AOM_refresh(status, 0));
        // The status stays attached, but not locked, and without the unsaved change.
        const int result = failed(code);
        (void)AOM_refresh(status, 0);
        // The answer of the clean-up refresh is discarded on purpose. The caller gets the failure
        // that came first, which was reported before the refresh ran.
        return result;
    });
    return journal.end(result);
}

// Undoes the attachment to the root task, takes the status off the process's targets and then
// deletes it. The deletion must stay last and is reached only when both removals succeeded, since
// otherwise objects could still refer to a deleted status.
int CR_remove_release_status(tag_t job, tag_t status) {
    epm_itk::UnguardedJournal journal("CR_remove_release_status", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_tag_in(status);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        tag_t root = 0;
        if (const int code = EPM_ask_root_task(job, &root)) return failed(code);
        // Without a root task there is nothing to take the status from, so the call succeeds and
        // the status is neither detached nor deleted.
        if (root == 0) return 0;
        if (const int code = EPM_remove_attachments(root, 1, &status)) return failed(code);
        if (const int code = CR_remove_status_from_targets(status, root)) return failed(code);
        if (const int code = AOM_refresh(status, 0)) return failed(code);
        return failed(AOM_delete(status));
    });
    return journal.end(result);
}

// An object counts as released when the status text in its description is not empty. If the
// description cannot be read, the caller's value stays as it was, so the return code has to be
// checked before the flag is used.
int CR_ask_if_released(tag_t object, EPM_logical_t* released) {
    epm_itk::UnguardedJournal journal("CR_ask_if_released", [&] {
        JOURNAL_tag_in(object);
        JOURNAL_logical_in(released != nullptr && *released != 0);
    });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (released == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        WSOM_description_t description{};
        if (const int code = WSOM_describe(object, &description)) return failed(code);
        *released = description.release_status[0] != '\0';
        return 0;
    });
    return journal.end(result,
                       [&] { JOURNAL_logical_out("release_status", released != nullptr && *released != 0); });
}

// Gives the process of an object in array form, although it holds at most one entry. The caller
// frees the array with SM_free whenever it was set, even with a count of 0.
int CR_ask_job(tag_t object, int* n, tag_t** jobs) {
    epm_itk::UnguardedJournal journal("CR_ask_job", [&] { JOURNAL_tag_in(object); });
    epm_itk::clear(n, jobs);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (n == nullptr || jobs == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        auto* found = static_cast<tag_t*>(SM_alloc(sizeof(tag_t)));
        if (found == nullptr) return EPM__out_of_memory();
        *found = 0;
        // The array is the caller's whether or not a process was found.
        *jobs = found;
        // The code is kept and not returned at once, so that the count is set to match the array
        // before a failure is reported.
        const int code = CR_get_job(object, found);
        *n = *found != 0 ? 1 : 0;
        return failed(code);
    });
    return journal.end(result, [&] { epm_itk::journal_tags_out("count", "jobs", n, jobs); });
}

// ---- the reviewers of a level ----

int CR_ask_reviewers(tag_t job, const char* level, int* n, tag_t** members) {
    // Turns the valid signoffs of a level into the list of their assignees, in the same order. An
    // assignee may be a group member or a pool, and one that holds two signoffs appears twice.
    epm_itk::UnguardedJournal journal("CR_ask_reviewers", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_string_in(level);
    });
    const epm_itk::Outputs outputs(n, members);
    // The valid signoffs bring an open team in line with its profiles first.
    const int result = epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        if (n == nullptr || members == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        tag_t levelTask = 0;
        if (const int code = CR_ask_release_level_task(job, level, &levelTask)) return failed(code);
        int count = 0;
        tag_t* signoffs = nullptr;
        if (const int code = CR__ask_valid_signoffs(job, levelTask, &count, &signoffs)) return failed(code);
        const epm_itk::SmFree release(signoffs);
        // The assignees are collected in a vector first, and the outputs are set only when the
        // list is whole. A signoff that fails halfway therefore leaves no partial result and no
        // array to free.
        std::vector<tag_t> assignees;
        for (int i = 0; i < count; ++i) {
            tag_t assignee = 0;
            int kind = 0;
            if (const int code = EPM_ask_signoff_member(signoffs[i], &assignee, &kind)) return failed(code);
            assignees.push_back(assignee);
        }
        // With no signoffs nothing is allocated, and the call succeeds without touching the
        // outputs again.
        if (count == 0) return 0;
        auto* out = static_cast<tag_t*>(SM_alloc(static_cast<size_t>(count) * sizeof(tag_t)));
        if (out == nullptr) return EPM__out_of_memory();
        std::copy(assignees.begin(), assignees.end(), out);
        *members = out;
        *n = count;
        return 0;
    });
    return journal.end(result, [&] { epm_itk::journal_tags_out("count", "members", n, members); });
}

// Reads the quorum from the "signoff_quorum" property of the level's perform step. A level without
// that step gives success with the value -2, so 0 as return code does not by itself mean that a
// quorum was found.
int CR_ask_quorum(tag_t job, const char* level, int* quorum) {
    epm_itk::UnguardedJournal journal("CR_ask_quorum", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_string_in(level);
    });
    // The value is set before the query runs, so an early failure also leaves -2 and not whatever
    // the caller had in the variable.
    constexpr int kNoQuorum = -2;
    if (quorum != nullptr) *quorum = kNoQuorum;
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (quorum == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        // A missing name only prints a message. The lookup below still runs, and its result
        // decides what the caller gets.
        if (level == nullptr || *level == '\0')
            ERROR_lprintf("ERROR in CR_ask_quorum: zero length release level name.\n");
        tag_t levelTask = 0;
        if (const int code = CR_ask_release_level_task(job, level, &levelTask)) return failed(code);
        tag_t perform = 0;
        if (const int code = EPM_ask_sub_task(levelTask, "perform-signoffs", &perform)) return failed(code);
        if (perform == 0) return 0;
        tag_t property = 0;
        if (const int code = PROP_ask_property_by_name(perform, "signoff_quorum", &property)) return failed(code);
        return failed(PROP_ask_value_int(property, quorum));
    });
    return journal.end(result, [&] { JOURNAL_integer_out("quorum", quorum != nullptr ? *quorum : kNoQuorum); });
}

// Returns two parallel arrays: entry i of `signoffs` fills the required type at entry i of
// `types`, or is 0 while that type is unfilled. With types A and B and signoffs s1 and s2 that
// both fit B alone, s1 takes entry 1 and s2 is left over, so the result is 0 and s1.
int CR_ask_roles(tag_t job, const char* level, int* n, char*** types, tag_t** signoffs) {
    epm_itk::UnguardedJournal journal("CR_ask_roles", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_string_in(level);
    });
    epm_itk::clear(n, types, signoffs);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (n == nullptr || types == nullptr || signoffs == nullptr)
            return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        int count = 0;
        char** texts = nullptr;
        if (const int code = CR_ask_required_roles(job, level, &count, &texts)) return failed(code);
        int held = 0;
        tag_t* levelSignoffs = nullptr;
        if (const int code = CR_ask_signoffs(job, level, &held, &levelSignoffs)) {
            SM_free(texts);
            return failed(code);
        }
        // The signoff array is only needed in here, so a guard frees it. The type list goes to the
        // caller on success, which is why it has no guard and is freed by hand on each failure
        // path.
        const epm_itk::SmFree releaseSignoffs(levelSignoffs);
        // Each type takes the first profile signoff that fits it, and each signoff one
        // type: a filled type leaves the working copy.
        std::vector<tag_t> filled(static_cast<size_t>(count), 0);
        // This copies the pointers, not the strings. An entry can thus be set to null here while
        // the caller's list keeps its text.
        std::vector<char*> open(texts, texts + count);
        for (int i = 0; i < held; ++i) {
            int origin = -1;
            tag_t originTag = 0;
            tag_t assignee = 0;
            int kind = 0;
            int index = -1;
            int code = EPM_ask_signoff_origin_type(levelSignoffs[i], &origin, &originTag);
            // Signoffs that do not come from a profile cannot fill a required type and are passed
            // over without a look at their member.
            if (code == 0 && origin != SIGNOFF_from_profile) continue;
            if (code == 0) code = EPM_ask_signoff_member(levelSignoffs[i], &assignee, &kind);
            if (code == 0) code = CR_compare_reviewer(assignee, count, open.data(), &index);
            if (code != 0) {
                SM_free(texts);
                return failed(code);
            }
            if (index < 0) continue;
            filled[static_cast<size_t>(index)] = levelSignoffs[i];
            // The entry is set to null and not erased, because the index must keep pointing to the
            // same place in `filled` and in the type list. CR__add_profile_reviewers can erase its
            // slots since it has no second array to keep in step.
            open[static_cast<size_t>(index)] = nullptr;
        }
        // This is the last step that can fail, so the types and the count are handed out after it.
        // If it fails, the type list is freed and the other two outputs stay cleared.
        if (const int code = epm_itk::give_array(count, filled.data(), signoffs)) {
            SM_free(texts);
            return code;
        }
        *types = texts;
        *n = count;
        return 0;
    });
    return journal.end(result, [&] {
        // The count is read once, with a null check, and used for both arrays, since they have the
        // same length by design.
        const int count = n != nullptr ? *n : 0;
        JOURNAL_integer_out("count", count);
        JOURNAL_string_array_out("role_names", count, types != nullptr ? *types : nullptr);
        JOURNAL_tag_array_out("signoffs", count, signoffs != nullptr ? *signoffs : nullptr);
    });
}

// ---- the older form of delegation ----

int CR_reassign_reviewer(tag_t job, tag_t new_member, tag_t signoff) {
    // The process is only checked and journaled; the delegation itself works from the signoff and
    // the new member. The check for missing tags returns before the obsolete notice is given.
    epm_itk::CallJournal journal("CR_reassign_reviewer", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_tag_in(new_member);
    });
    // Callers of the older form learn of a missing tag by its code alone.
    if (job == 0 || new_member == 0 || signoff == 0) return journal.end(EPM_internal_error);
    epm_itk::obsolete("CR_reassign_reviewer", "CR_delegate_signoff");
    // The tags change places on the way: this function takes the new member before the signoff,
    // while CR_delegate_signoff takes the signoff first. Both are of type tag_t, so the compiler
    // would not notice a mix-up.
    return journal.end(CR_delegate_signoff(signoff, new_member, true));
}
