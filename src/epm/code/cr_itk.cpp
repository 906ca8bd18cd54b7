// The exported release-procedure functions: a release procedure is a process and a
// release level one of its review tasks, addressed by process and name.

#include "epm/include/cr_itk.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "epm/code/epm_task_template_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/signoff.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"

using epm_itk::Failure;

namespace {

// The signoffs (attachments of type 4) of a step of a release level; none when the level
// has no such step.
int step_signoffs(tag_t level, const char* step, int* n, tag_t** signoffs) {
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
    Signoff* held = nullptr;
    if (!epm_itk::load_as(signoff, held).ok()) return false;
    if (matching == Matching::kAssignee) return held->signoffMemberTag() == wanted;
    // A pool's signoff is nobody's in particular.
    if (held->signoffType() != SIGNOFF_group_member) return false;
    tag_t member = 0;
    tag_t user = 0;
    return CR_ask_signoff_groupmember(signoff, &member) == 0 && SA_ask_groupmember_user(member, &user) == 0 &&
           user == wanted;
}

// An action on a task, where the answers that the task is asked too early (the review
// step is not ready or still waits, its signoff team is not complete) count as done:
// the team step then completes later, once its team is whole. What such an answer stored
// goes with it.
int trigger_action_lenient(tag_t task, int action) {
    const int depth = EPM__error_depth();
    const int code = EPM_trigger_action(task, action, "");
    if (code != EPM_review_step_not_ready && code != EPM_review_step_waiting && code != EPM_signoff_team_incomplete)
        return code;
    while (EPM__error_depth() > depth) ERROR_store_forget_last_error();
    return 0;
}

}  // namespace

int CR_ask_release_level_task(tag_t process, const char* level, tag_t* task) {
    epm_itk::UnguardedJournal journal("CR_ask_release_level_task", [&] {
        JOURNAL_tag_in(process);
        JOURNAL_string_in(level);
    });
    epm_itk::clear(task);
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        tag_t root = 0;
        if (const int code = EPM_ask_root_task(process, &root)) return failed(code);
        return failed(EPM__ask_task(root, level, task));
    });
    return journal.end(result, [&] { JOURNAL_tag_out("release_level_task", task != nullptr ? *task : tag_t{0}); });
}

int CR_ask_signoffs(tag_t process, const char* level, int* n, tag_t** signoffs) {
    epm_itk::clear(n, signoffs);
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        if (n == nullptr || signoffs == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        tag_t levelTask = 0;
        if (const int code = CR_ask_release_level_task(process, level, &levelTask)) return failed(code);
        // The perform step holds the team once it runs; before that the team step does.
        if (const int code = step_signoffs(levelTask, "perform-signoffs", n, signoffs)) return failed(code);
        if (*n > 0) return 0;
        SM_free(*signoffs);
        epm_itk::clear(n, signoffs);
        return failed(step_signoffs(levelTask, "select-signoff-team", n, signoffs));
    });
}

int CR_ask_signoff(tag_t process, const char* level, tag_t member, tag_t* signoff) {
    epm_itk::clear(signoff);
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure&) -> int {
        if (signoff == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        // A group member or a pool is one of the signoffs' assignees; anything else is
        // taken as a user.
        Matching matching = Matching::kUser;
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
            for (int i = 0; i < n && *signoff == 0; ++i) {
                if (signoff_of(held[i], member, matching)) *signoff = held[i];
            }
        }
        SM_free(held);
        return *signoff != 0 ? 0 : static_cast<int>(EPM_no_signoff_for_member);
    });
}

int EPM_ask_current_release_level_task(tag_t process, tag_t* task) {
    epm_itk::clear(task);
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        if (task == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        tag_t root = 0;
        if (const int code = EPM_ask_root_task(process, &root)) return failed(code);
        int n = 0;
        tag_t* levels = nullptr;
        if (const int code = EPM_ask_sub_tasks(root, &n, &levels)) return failed(code);
        const epm_itk::SmFree release(levels);
        // The first level in order that runs now; a suspended one does not.
        for (int i = 0; i < n; ++i) {
            int state = 0;
            if (const int code = EPM_ask_state(levels[i], &state)) return failed(code);
            if (state == EPM_started) {
                *task = levels[i];
                break;
            }
        }
        return 0;
    });
}

int CR_ask_required_roles(tag_t process, const char* level, int* n, char*** types) {
    epm_itk::UnguardedJournal journal("CR_ask_required_roles", [&] {
        JOURNAL_tag_in(process);
        JOURNAL_string_in(level);
    });
    epm_itk::clear(n, types);
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        tag_t levelTask = 0;
        if (const int code = CR_ask_release_level_task(process, level, &levelTask)) return failed(code);
        return failed(EPM_ask_required_roles(process, levelTask, n, types));
    });
    return journal.end(result, [&] {
        const int count = n != nullptr ? *n : 0;
        JOURNAL_integer_out("count", count);
        JOURNAL_string_array_out("required_reviewer_types", count, types != nullptr ? *types : nullptr);
    });
}

int CR_remove_reviewers(tag_t process, const char* level, int n, const tag_t* members) {
    epm_itk::UnguardedJournal journal("CR_remove_reviewers", [&] {
        JOURNAL_tag_in(process);
        JOURNAL_string_in(level);
        JOURNAL_integer_in(n);
        JOURNAL_tag_array_in(n, members);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        tag_t levelTask = 0;
        if (const int code = CR_ask_release_level_task(process, level, &levelTask)) return failed(code);
        tag_t team = 0;
        if (const int code = EPM_ask_sub_task(levelTask, "select-signoff-team", &team)) return failed(code);
        int state = 0;
        if (const int code = EPM_ask_state(levelTask, &state)) return failed(code);
        if (state == EPM_completed || state == EPM_skipped) return int{CR_release_level_closed};
        int held = 0;
        tag_t* signoffs = nullptr;
        if (const int code = EPM_ask_attachments(team, EPM_signoff_attachment, &held, &signoffs)) return failed(code);
        const epm_itk::SmFree release(signoffs);
        std::vector<tag_t> left(signoffs, signoffs + held);
        for (int i = 0; members != nullptr && i < n; ++i) {
            const auto found = std::find_if(left.begin(), left.end(), [&](tag_t s) {
                return s != 0 && signoff_of(s, members[i], Matching::kAssignee);
            });
            if (found == left.end()) continue;
            const tag_t signoff = *found;
            *found = 0;
            if (const int code = EPM_remove_attachments(team, 1, &signoff)) return failed(code);
            if (const int code = AOM_refresh(signoff, 0)) return failed(code);
            if (const int code = AOM_delete(signoff)) return failed(code);
        }
        return failed(trigger_action_lenient(team, EPM_complete_action));
    });
    return journal.end(result);
}
