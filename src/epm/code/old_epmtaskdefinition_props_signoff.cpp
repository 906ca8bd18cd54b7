// The signoff profiles of a legacy review level, shown to clients as a chain of review
// teams on each signoff task definition. Who must sign off is kept as handler arguments
// of the level's sub-tasks: "check-signoff-team" of the select-signoff task lists the
// reviewer entries, "check-signoff" of the perform-signoffs task holds the quorum and one
// entry per signoff wanted. The first read builds the chain from them; a write relinks
// the chain and rewrites those arguments on every sub-task of the level. Also the review
// quorum, which the level keeps on its perform-signoffs task.

#include "epm/code/old_epmtaskdefinition_props.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_runtime_properties.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmtask.h"
#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "epm/include/old_reviewteamdefinition.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

namespace {

constexpr const char* kSourceUnit = "old_epmtaskdefinition_props_signoff";
constexpr const char* kTeamHandler = "check-signoff-team";
constexpr const char* kSignoffHandler = "check-signoff";
constexpr const char* kTeamSelector = "signoff-team-selector";

std::string accessor_of(const ReviewTeamDefinition& team) {
    String text;
    team.accessor(text);
    return text.c_str();
}

// Frees a reviewer team block with the texts of its entries.
void free_reviewers(ZELK_reviewer_team_s* reviewers) {
    if (reviewers == nullptr) return;
    for (int i = 0; i < reviewers->count; ++i) {
        SM_free(reviewers->reviewers[i].role);
        SM_free(reviewers->reviewers[i].group);
    }
    SM_free(reviewers);
}

// Texts kept as a handler's arguments, handed to it as the array it copies.
class Arguments {
public:
    void add(const std::string& text) { texts_.push_back(text); }
    void apply(OLD_EPMHandler& handler) {
        std::vector<char*> argv;
        for (std::string& text : texts_) argv.push_back(text.data());
        handler.setArguments(static_cast<int>(argv.size()), argv.empty() ? nullptr : argv.data());
    }

private:
    std::vector<std::string> texts_;
};

}  // namespace

// ---- reading ----

status_t EPMTaskDefinition::getSignoffProfiles(int* count, tag_t** profiles) {
    *count = 0;
    *profiles = nullptr;
    std::vector<tag_t> tags;
    if (first_profile_ == nullptr && parent_ != nullptr) {
        // The level's signoff tasks: a later one of a kind counts only while the other
        // kind is still missing.
        EPMTaskDefinition* perform = nullptr;
        EPMTaskDefinition* select = nullptr;
        for (EPMTaskDefinition* child = parent_->firstSubtask(); child != nullptr && (perform == nullptr || select == nullptr);
             child = child->next()) {
            if (child->isPerformSignoffTask()) perform = child;
            if (child->isSelectSignoffTask()) select = child;
        }
        OLD_EPMBRHandler* team = select != nullptr ? select->findRuleHandler(EPM_complete_action, kTeamHandler) : nullptr;
        if (team == nullptr) return status_t::OK;
        const OLD_EPMBRHandler* signoffs =
            perform != nullptr ? perform->findRuleHandler(EPM_complete_action, kSignoffHandler) : nullptr;
        const int wanted = signoffs != nullptr ? signoffs->numberOfArguments() : 0;

        ZELK_reviewer_team_s* reviewers = team->ReviewersName();
        const EPMClientUpdateGuard updates(kSourceUnit, __LINE__);
        ReviewTeamDefinition* last = nullptr;
        for (int i = 0; reviewers != nullptr && i < reviewers->count; ++i) {
            ReviewTeamDefinition* profile = ReviewTeamDefinition::createInstance(&reviewers->reviewers[i]);
            if (profile == nullptr) {
                free_reviewers(reviewers);
                (void)EPM__out_of_memory();
                return status_t::NOT_OK;
            }
            profile->taskDefinition(this);
            const std::string accessor = accessor_of(*profile);
            const int number = static_cast<int>(
                std::count_if(signoffs != nullptr ? signoffs->arguments() : nullptr,
                              signoffs != nullptr ? signoffs->arguments() + wanted : nullptr,
                              [&](const char* argument) { return argument != nullptr && accessor == argument; }));
            profile->numberToSignoff(number);
            if (number <= 0) {
                delete profile;
                continue;
            }
            if (first_profile_ == nullptr) first_profile_ = profile;
            profile->first(first_profile_);
            if (last != nullptr) last->next(profile);
            last = profile;
        }
        if (last != nullptr) last->next(nullptr);
        free_reviewers(reviewers);
    }
    for (const ReviewTeamDefinition* p = first_profile_; p != nullptr; p = p->next()) tags.push_back(p->objectTag());
    if (tags.empty()) return status_t::OK;
    auto* array = static_cast<tag_t*>(SM_alloc_persistent(sizeof(tag_t) * tags.size()));
    if (array == nullptr) {
        (void)EPM__out_of_memory();
        return status_t::NOT_OK;
    }
    std::copy(tags.begin(), tags.end(), array);
    *count = static_cast<int>(tags.size());
    *profiles = array;
    return status_t::OK;
}

int OLD_EPM__ask_signoff_profiles(METHOD_message_s* message, va_list args) {
    const auto [count, values] = EPM__prop_list_output<tag_t>(args);
    EPMTaskDefinition* definition = nullptr;
    if (const int code = EPM__prop_object(message->object_tag, &definition)) return code;
    if (definition == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_tag);
    const EPMFailureScope scope;
    return scope.resultCode(definition->getSignoffProfiles(count, values));
}

// ---- writing ----

namespace {

// Takes a profile the write drops out of the running task's chain, then lets the task
// forget its chain; the profile itself is destroyed by the caller.
void unlink_from_task(ReviewTeamDefinition& dropped) {
    EPMTask* task = dropped.task();
    if (task == nullptr || task->firstProfile() == nullptr) return;
    if (task->firstProfile() == &dropped) {
        for (ReviewTeamDefinition* later = dropped.next(); later != nullptr; later = later->next())
            later->first(dropped.next());
    } else {
        for (ReviewTeamDefinition* p = task->firstProfile(); p != nullptr; p = p->next()) {
            if (p->next() != &dropped) continue;
            p->next(dropped.next());
            break;
        }
    }
    task->firstProfile(nullptr);
}

// Whether the profile is free or held by a task of the level (compared, never followed:
// the definition it names may be gone).
bool of_level(const ReviewTeamDefinition& profile, const EPMTaskDefinition& level) {
    if (profile.taskDefinition() == nullptr) return true;
    for (const EPMTaskDefinition* child = level.firstSubtask(); child != nullptr; child = child->next())
        if (child == profile.taskDefinition()) return true;
    return false;
}

// The accessor list of a chain: each profile's accessor text as often as it is to sign
// off, in chain order.
std::vector<std::string> accessor_list(const ReviewTeamDefinition* first) {
    std::vector<std::string> list;
    for (const ReviewTeamDefinition* p = first; p != nullptr; p = p->next())
        for (int i = 0; i < p->numberToSignoff(); ++i) list.push_back(accessor_of(*p));
    return list;
}

// Every sub-task of the level gets the new arguments: the team selector of its perform
// action and the team and signoff checks of its complete action.
void rewrite_level(EPMTaskDefinition& level, const std::vector<std::string>& accessors, int quorum) {
    Arguments team;
    Arguments signoffs;
    signoffs.add("QUORUM=" + std::to_string(quorum));
    for (const std::string& accessor : accessors) {
        team.add(accessor);
        signoffs.add(accessor);
    }
    for (EPMTaskDefinition* child = level.firstSubtask(); child != nullptr; child = child->next()) {
        if (OLD_EPMHandler* selector = child->findActionHandler(EPM_perform_action, kTeamSelector))
            team.apply(*selector);
        int count = 0;
        OLD_EPMBusinessRule** rules = nullptr;
        child->rulesFor(EPM_complete_action, &count, &rules);
        for (int i = 0; i < count; ++i) {
            for (OLD_EPMHandler* h = rules[i]->firstHandler(); h != nullptr; h = h->next()) {
                if (std::strcmp(h->name(), kTeamHandler) == 0) team.apply(*h);
                if (std::strcmp(h->name(), kSignoffHandler) == 0) signoffs.apply(*h);
            }
        }
        SM_free(rules);
    }
}

}  // namespace

int OLD_EPM__set_signoff_profiles(METHOD_message_s* message, va_list args) {
    const auto [n, tags] = EPM__prop_list_input<tag_t>(args);
    const tag_t self = message->object_tag;
    tag_t parentTag = 0;
    if (const int code = EPM_ask_parent_task_def(self, &parentTag)) return code;
    EPMTaskDefinition* definition = nullptr;
    if (const int code = EPM__prop_object(self, &definition)) return code;
    EPMTaskDefinition* parent = nullptr;
    if (const int code = EPM__prop_object(parentTag, &parent)) return code;
    // Profiles belong to the signoff tasks of a level: a process has no siblings to
    // rewrite.
    if (definition == nullptr || parent == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);

    // Everything that may fail is asked before the chain changes, so that a refused write
    // leaves the profiles and the handlers as they were. A profile named twice is linked
    // once: a chain must never run into itself. A profile of a task outside this level
    // stays in that task's chain, which its task destroys: taken over here, it would be
    // destroyed twice.
    std::vector<ReviewTeamDefinition*> wanted;
    for (int i = 0; i < n; ++i) {
        ReviewTeamDefinition* profile = nullptr;
        if (const int code = EPM__prop_object(tags[i], &profile)) return code;
        if (profile == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_tag);
        if (!of_level(*profile, *parent)) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        if (std::find(wanted.begin(), wanted.end(), profile) == wanted.end()) wanted.push_back(profile);
    }
    int quorum = -1;
    if (const int code = CR_ask_rl_def_quorum(parentTag, &quorum)) return code;

    // The current chain: kept profiles are cut loose, the others destroyed, and the
    // running task's chain kept free of them.
    EPMTask* task = definition->firstProfile() != nullptr ? definition->firstProfile()->task() : nullptr;
    for (ReviewTeamDefinition* p = definition->firstProfile(); p != nullptr;) {
        ReviewTeamDefinition* later = p->next();
        if (std::find(wanted.begin(), wanted.end(), p) != wanted.end()) {
            p->next(nullptr);
        } else {
            unlink_from_task(*p);
            delete p;
        }
        p = later;
    }
    definition->firstProfile(nullptr);
    if (task != nullptr) task->firstProfile(nullptr);
    // The other signoff tasks build their chains again from the rewritten handlers. A
    // chain no running task holds would be lost with its link: its profiles that the new
    // chain does not take over go now.
    for (EPMTaskDefinition* child = parent->firstSubtask(); child != nullptr; child = child->next()) {
        ReviewTeamDefinition* head = child->firstProfile();
        child->firstProfile(nullptr);
        if (child == definition || head == nullptr || head->task() != nullptr) continue;
        for (ReviewTeamDefinition* p = head; p != nullptr;) {
            ReviewTeamDefinition* later = p->next();
            if (std::find(wanted.begin(), wanted.end(), p) == wanted.end()) delete p;
            p = later;
        }
    }

    ReviewTeamDefinition* first = wanted.empty() ? nullptr : wanted.front();
    definition->firstProfile(first);
    if (task != nullptr) task->firstProfile(first);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        wanted[i]->first(first);
        wanted[i]->task(task);
        wanted[i]->taskDefinition(definition);
        wanted[i]->next(i + 1 < wanted.size() ? wanted[i + 1] : nullptr);
    }
    rewrite_level(*parent, accessor_list(first), quorum);
    return 0;
}

// ---- the review quorum of the level ----

int OLD_EPM__ask_review_task_quorum(METHOD_message_s* message, va_list args) {
    int* value = EPM__prop_output<int>(args);
    tag_t parent = 0;
    if (const int code = EPM_ask_parent_task_def(message->object_tag, &parent)) return code;
    return CR_ask_rl_def_quorum(parent, value);
}

int OLD_EPM__set_review_task_quorum(METHOD_message_s* message, va_list args) {
    const int value = EPM__prop_input<int>(args);
    tag_t parent = 0;
    if (const int code = EPM_ask_parent_task_def(message->object_tag, &parent)) return code;
    return CR_set_rl_def_quorum(parent, value);
}
