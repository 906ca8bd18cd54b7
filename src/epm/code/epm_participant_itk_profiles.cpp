// The signoff profiles of a review level as its callers see them: the profiles its team
// step asks for, their slots and open slots as reviewer type texts, the reviewers that
// came from profiles, and the pruning of those that no longer fit any profile.

#include "epm/include/epm_participant_itk.h"

#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmsignoffprofile.h"
#include "epm/include/epmtask.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/signoff.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/journal.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/pack.h"

using epm_itk::Failure;

namespace {

// The reviewer type text of each entry that loads as a signoff profile, in order, packed
// into one block; entries that cannot be loaded or named are left out.
int pack_type_texts(int n, const tag_t* profiles, const Failure& failed, int* count, char*** texts) {
    (void)EPMSignoffProfile::initializeClass();
    std::vector<std::string> found;
    // The depth is taken before the first load, so that the drop after the loop takes only entries
    // stored by this walk. What the caller had on the error store before stays there.
    const int depth = EPM__error_depth();
    // Duplicates are kept and gaps close up: for the entries P, 0, P the result is two equal texts
    // and a count of 2. A text's index therefore need not be the index of its entry in profiles.
    for (int i = 0; i < n; ++i) {
        EPMSignoffProfile* profile = nullptr;
        String text;
        if (profiles[i] != 0 && epm_itk::load_as(profiles[i], profile).ok() && profile->askGroupRoleName(text).ok())
            found.emplace_back(text.c_str());
    }
    // What the left-out entries stored is no failure of the call.
    EPM__drop_errors_since(depth);
    // Nothing to pack is a success; the outputs stay as the caller cleared them.
    if (found.empty()) return 0;
    // The pointers are collected only once found has stopped growing. Growth moves the strings,
    // and a short string keeps its characters inside itself, so a pointer taken earlier could
    // dangle.
    std::vector<const char*> pointers;
    for (const std::string& text : found) pointers.push_back(text.c_str());
    // The count is written only after the packing succeeded, so it does not announce texts that
    // were not made.
    if (const int code = ZELK_pack_strings(static_cast<int>(pointers.size()), pointers.data(), texts))
        return failed(code);
    *count = static_cast<int>(pointers.size());
    return 0;
}

// The assignees of the level's valid signoffs that came from profiles (origin type 0). The
// valid signoffs bring an open team in line with its profiles first, which may write.
int profile_reviewers(tag_t job, tag_t level, const Failure& failed, int* count, tag_t** members) {
    int n = 0;
    tag_t* valid = nullptr;
    if (const int code = CR__ask_valid_signoffs(job, level, &n, &valid)) return failed(code);
    // The guard frees the signoff list on each way out, including the failures inside the loop.
    const epm_itk::SmFree release(valid);
    std::vector<tag_t> found;
    for (int i = 0; i < n; ++i) {
        Signoff* signoff = nullptr;
        // Unlike an unreadable profile in pack_type_texts, a signoff that does not load fails the
        // whole call: a shortened list would pass for the complete set of profile reviewers.
        if (!epm_itk::load_as(valid[i], signoff).ok()) return failed();
        int origin = SIGNOFF_origin_unknown;
        if (!signoff->getOriginType(&origin).ok()) return failed();
        if (origin == SIGNOFF_from_profile) found.push_back(signoff->signoffMemberTag());
    }
    // The members go out as a new array, apart from the signoff list freed here, and the count
    // follows only when that array was made.
    if (const int code = epm_itk::give_array(static_cast<int>(found.size()), found.data(), members)) return code;
    *count = static_cast<int>(found.size());
    return 0;
}

// The slots of the profiles the task's team step asks for (EPM_ask_roles_from_profiles),
// in a new SM array.
int required_slots(tag_t job, tag_t task, const Failure& failed, int* count, tag_t** slots) {
    int n = 0;
    tag_t* profiles = nullptr;
    if (const int code = EPM_ask_required_profiles(job, task, &n, &profiles)) return failed(code);
    const int asked = EPM_ask_roles_from_profiles(n, profiles, count, slots);
    // Freed before the result is looked at, so the profile list goes on success and failure alike;
    // only the slots pass to the caller.
    SM_free(profiles);
    return failed(asked);
}

// Takes off the level's profile reviewers that `fits` finds no place for, one at a time
// through CR_remove_reviewers; slots are not used up, so however many fit a profile
// stay. The first failure ends the walk.
template <class Fits>
int remove_unfitting(tag_t job, const char* levelName, int n, const tag_t* reviewers, Fits&& fits) {
    for (int i = 0; i < n; ++i) {
        // Set afresh for each reviewer, because -1 is what marks "no place found" and an earlier
        // match must not carry over. With indexes 0, -1, 2 for three reviewers, only the second is
        // removed.
        int index = -1;
        if (const int code = fits(reviewers[i], &index)) return code;
        if (index != -1) continue;
        // The walk runs over the caller's own array of members, so a removal does not shift the
        // entries still to come.
        if (const int code = CR_remove_reviewers(job, levelName, 1, &reviewers[i])) return code;
    }
    return 0;
}

}  // namespace

// Goes from the task to its "select-signoff-team" sub-task, and from there to that step's
// template, which holds the profiles. The job is only journalled and has no influence on the
// answer. The caller owns the array and frees it with SM_free, as required_slots does.
int EPM_ask_required_profiles(tag_t job, tag_t task, int* count, tag_t** profiles) {
    epm_itk::UnguardedJournal journal("EPM_ask_required_profiles", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_tag_in(task);
    });
    // Cleared up front because the early successes below, for no task or no team step, return
    // without writing the outputs.
    epm_itk::clear(count, profiles);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || profiles == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        if (task == 0) return 0;
        tag_t team = 0;
        if (const int code = EPM_ask_sub_task(task, "select-signoff-team", &team)) return failed(code);
        if (team == 0) return 0;
        EPMTask* select = nullptr;
        EPMTaskTemplate* source = nullptr;
        if (!epm_itk::load_as(team, select).ok() || !select->getTaskTemplate(source).ok() || source == nullptr)
            return failed();
        // The template writes straight into the caller's outputs, so after a failure the count is
        // cleared again and nobody walks an array from a failed call.
        if (!source->getAllSignoffProfiles(count, profiles).ok()) {
            epm_itk::clear(count);
            return failed();
        }
        return 0;
    });
    return journal.end(result, [&] { epm_itk::journal_tags_out("count", "required_reviewer_types", count, profiles); });
}

// Gives one text per slot rather than per profile, so a type asked for several times is repeated.
// The count can be lower than the number of slots, since pack_type_texts leaves out entries it
// cannot name.
int EPM_ask_required_roles(tag_t job, tag_t task, int* count, char*** texts) {
    epm_itk::CallJournal journal("EPM_ask_required_roles", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_tag_in(task);
    });
    epm_itk::clear(count, texts);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || texts == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        int m = 0;
        tag_t* slots = nullptr;
        if (const int code = required_slots(job, task, failed, &m, &slots)) return code;
        const epm_itk::SmFree release(slots);
        return pack_type_texts(m, slots, failed, count, texts);
    });
    // Reached after a failed argument check too, hence the second test of count before it is read.
    return journal.end(result, [&] { JOURNAL_integer_out("count", count != nullptr ? *count : 0); });
}

// Works like EPM_ask_required_roles, but starts from the slots that EPM_ask_unassigned_profiles
// reports as open.
int EPM_ask_unassigned_roles(tag_t job, tag_t task, int* count, char*** texts) {
    epm_itk::CallJournal journal("EPM_ask_unassigned_roles", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_tag_in(task);
    });
    epm_itk::clear(count, texts);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || texts == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        int n = 0;
        tag_t* open = nullptr;
        if (const int code = EPM_ask_unassigned_profiles(job, task, &n, &open)) return failed(code);
        const epm_itk::SmFree release(open);
        return pack_type_texts(n, open, failed, count, texts);
    });
    return journal.end(result, [&] { JOURNAL_integer_out("count", count != nullptr ? *count : 0); });
}

int EPM_ask_profile_reviewers(tag_t job, tag_t task, int* count, tag_t** members) {
    epm_itk::UnguardedJournal journal("EPM_ask_profile_reviewers", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_tag_in(task);
    });
    const epm_itk::Outputs outputs(count, members);
    // Run as a call that may write, unlike the queries above, because asking for the valid
    // signoffs can change the team.
    const int result = epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        if (count == nullptr || members == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        return profile_reviewers(job, task, failed, count, members);
    });
    return journal.end(result, [&] { epm_itk::journal_tags_out("count", "members", count, members); });
}

int CR_ask_profile_reviewers(tag_t job, const char* level, int* count, tag_t** members) {
    epm_itk::UnguardedJournal journal("CR_ask_profile_reviewers", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_string_in(level);
    });
    const epm_itk::Outputs outputs(count, members);
    const int result = epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        if (count == nullptr || members == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        tag_t task = 0;
        // Only the way to the task differs from EPM_ask_profile_reviewers: the level's name is
        // resolved first, and a failure there ends the call before any signoff is asked for.
        if (const int code = CR_ask_release_level_task(job, level, &task)) return failed(code);
        return profile_reviewers(job, task, failed, count, members);
    });
    return journal.end(result, [&] { epm_itk::journal_tags_out("count", "members", count, members); });
}

// Collects the profile reviewers and the required slots, then removes each reviewer for whom
// EPM_compare_reviewer leaves the index at -1. Reviewers of another origin are not in the list and
// so are never removed here.
int EPM_update_signoffs(tag_t job, tag_t task) {
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        int n = 0;
        tag_t* reviewers = nullptr;
        if (const int code = EPM_ask_profile_reviewers(job, task, &n, &reviewers)) return failed(code);
        // Each guard stands directly behind the call that filled its array, so a later failure
        // still frees what was fetched before it.
        const epm_itk::SmFree releaseReviewers(reviewers);
        int m = 0;
        tag_t* slots = nullptr;
        if (const int code = required_slots(job, task, failed, &m, &slots)) return code;
        const epm_itk::SmFree releaseSlots(slots);
        // The removal addresses the level by name, not by tag, so the task's name is fetched
        // before the walk.
        char name[EPM_NAME_BUFFER_SIZE] = "";
        if (const int code = EPM_ask_name(task, name)) return failed(code);
        return failed(remove_unfitting(job, name, n, reviewers, [&](tag_t reviewer, int* index) {
            return EPM_compare_reviewer(reviewer, m, slots, index);
        }));
    });
}

// The counterpart of EPM_update_signoffs for a level given by name. It matches reviewers against
// reviewer type texts instead of slot tags, and needs no name lookup because the level's name is
// already the argument.
int CR__update_signoffs(tag_t job, const char* level) {
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        int n = 0;
        tag_t* reviewers = nullptr;
        if (const int code = CR_ask_profile_reviewers(job, level, &n, &reviewers)) return failed(code);
        const epm_itk::SmFree releaseReviewers(reviewers);
        int m = 0;
        char** types = nullptr;
        if (const int code = CR_ask_required_roles(job, level, &m, &types)) return failed(code);
        // A single free for the whole list: this relies on the texts lying in the same block as
        // their pointers.
        const epm_itk::SmFree releaseTypes(types);
        return failed(remove_unfitting(job, level, n, reviewers, [&](tag_t reviewer, int* index) {
            return CR_compare_reviewer(reviewer, m, types, index);
        }));
    });
}
