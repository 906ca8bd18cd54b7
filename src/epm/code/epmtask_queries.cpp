// The read-only questions about who takes part in a task: the display state for the
// current user, whether a task waits for a user, the worklists of users and resource
// pools, the valid signoffs of a review level, the reviewers and the signoff profiles.

#include "epm/include/epmtask.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_site_scope.h"
#include "epm/code/epmtask_internal.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmsignoffprofile.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/resourcepool.h"
#include "platform/codes.h"
#include "platform/libadmin/group_member.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"

namespace {

constexpr const char* kSelectSignoffType = "EPMSelectSignoffTask";
constexpr const char* kPerformSignoffType = "EPMPerformSignoffTask";

}  // namespace

// Both outputs are reset before the null check, so a caller that reuses its variables, as
// hasSignoffFor does for the sibling step, never sees the old array again. On success the array
// belongs to the caller, who releases it with SM_free. The list holds tags only; each has still to
// be loaded through signoff_of.
status_t signoffAttachmentsOf(EPMTask* task, int* n, tag_t** signoffs) {
    *n = 0;
    *signoffs = nullptr;
    if (task == nullptr) return status_t::NOT_OK;
    return task->attachedObjects(EPM_signoff_attachment, n, signoffs);
}

// Stands in for a user of 0 in hasOtherRespParty, hasSignoffFor, isToBePerformedBy and
// findSuitableTask. completedSignoff, isValidPerformer and getUsersSignoff ask loginUser anew
// instead, so after a second login in one process the two groups can answer for different users.
tag_t cachedCurrentUserTag() {
    // Asked once for the life of the process: a later login in the same process is not
    // seen here.
    static const tag_t user = loginUser::currentUserTag();
    return user;
}

namespace {

// Whether an inbox shows a task in `state` (as EPMTask::state gives it): started tasks
// always, suspended ones unless the site hides them ("1" or "3"). Read at every call.
bool isStateShownInInbox(EPM_state_e state) {
    // This exact comparison also rejects a value that combines states, so the preference is read
    // for a plainly suspended task and for nothing else.
    if (state != EPM_started && state != EPM_suspended) return false;
    if (state == EPM_started) return true;
    std::string value;
    // An unset preference is no error of the question.
    const EPMDroppedErrors dropped;
    {
        const EPMSiteScope scope;
        int count = 0;
        char* text = nullptr;
        // Each condition guards the next: the value at index 0 is asked for only when the
        // preference has at least one value. If any step fails, value stays empty.
        if (scope.code() == 0 && PREF_ask_value_count("INBOX_hide_suspended_tasks", &count) == 0 && count > 0 &&
            PREF_ask_char_value("INBOX_hide_suspended_tasks", 0, &text) == 0 && text != nullptr)
            value = text;
        // The text is released on the failing paths too, which is why this stands outside the
        // condition. value already holds its own copy.
        SM_free(text);
    }
    // Suspended tasks are shown by default: a preference that is unset, unreadable or set to
    // another text, such as "2", gives true. Only the exact texts "1" and "3" hide them.
    return value != "1" && value != "3";
}

// The signoff of a tag, or null (the load's code stored).
Signoff* signoff_of(tag_t tag) {
    // Two checks are made: the load must succeed and the object must really be a Signoff. Callers
    // differ in how they take a null: the list searches skip the entry, while askResourceSignoffs
    // and getUsersSignoff report a failure.
    POMObject* object = nullptr;
    return Tag(tag).object(Signoff::kClassName, &object).ok() ? dynamic_cast<Signoff*>(object) : nullptr;
}

// The user of a member signoff; 0 for any other.
tag_t member_user(Signoff& signoff) {
    // The 0 for a pool signoff, or for a member that cannot be reached, matches no real user. A
    // caller must therefore compare with a user tag that is not 0, which is why the public methods
    // replace 0 before they search.
    if (signoff.signoffType() != SIGNOFF_group_member) return 0;
    GroupMember* member = signoff.member();
    return member != nullptr ? member->userTag() : 0;
}

// Whether the signoff is held by `assignee`: a member signoff of that user, or a pool
// signoff of that pool.
bool held_by(Signoff& signoff, tag_t assignee) {
    // The assignee may be the tag of a user or of a pool, and the kind of signoff decides which
    // one it is compared with. A user therefore does not hold a pool signoff here, even when he
    // belongs to that pool; askResourceSignoffs is the method that follows pool subscriptions.
    switch (signoff.signoffType()) {
        case SIGNOFF_group_member:
            return member_user(signoff) == assignee;
        case SIGNOFF_resource_pool: {
            ResourcePool* pool = signoff.resourcePool();
            return pool != nullptr && pool->tag() == assignee;
        }
        default:
            return false;
    }
}

bool signoffListHasAssignee(int n, const tag_t* signoffs, tag_t assignee) {
    for (int i = 0; i < n; ++i) {
        Signoff* signoff = signoff_of(signoffs[i]);
        if (signoff != nullptr && held_by(*signoff, assignee)) return true;
    }
    return false;
}

// A tag that cannot be loaded as a task, or whose type name cannot be read, gives false. hand_out
// drops the tasks for which this is true, so an unreadable task stays in the worklist.
bool isSelectSignoffTaskTag(tag_t tag) {
    POMObject* object = nullptr;
    auto* task = Tag(tag).object(EPMTask::kClassName, &object).ok() ? dynamic_cast<EPMTask*>(object) : nullptr;
    String typeName;
    return task != nullptr && task->askTypeName(typeName).ok() && typeName == kSelectSignoffType;
}

// ---- the worklist enquiries ----
//
// Two families (users, resource pools), each with a responsible-party enquiry and a
// signoff enquiry for each of the three state filters, built once per process on first
// use and rebound to the assignee of each call. Whether each is built goes through the
// undo buffer: a rollback past its build makes the next call build it again.

constexpr int kFilters = 3;
// The value name shared by building and running: the build functions put it into the
// where-expression, and run_worklist binds a new tag to it. Both sides must use the same name, or
// the enquiry would keep the assignee it was built with.
constexpr const char* kAssignee = "assignee";

enum class Family { kUser, kPool };

// Holds the names of two enquiries, not the enquiries themselves. The persistence layer knows each
// enquiry by its name, so every name in the two tables must be unique in the process.
struct Worklist {
    const char* responsible;
    const char* signoff;
};

// The position in this table is the index handed to set_filter: 0 is open, 1 is running, 2 is
// started. A row that is moved or added here needs the same change in the pool table, in kFilters
// and in set_filter.
constexpr Worklist kUserWorklists[kFilters] = {
    {"EPMTask worklist of a user by responsible party, open", "EPMTask worklist of a user by signoff, open"},
    {"EPMTask worklist of a user by responsible party, running", "EPMTask worklist of a user by signoff, running"},
    {"EPMTask worklist of a user by responsible party, started", "EPMTask worklist of a user by signoff, started"},
};
constexpr Worklist kPoolWorklists[kFilters] = {
    {"EPMTask worklist of a pool by responsible party, open", "EPMTask worklist of a pool by signoff, open"},
    {"EPMTask worklist of a pool by responsible party, running", "EPMTask worklist of a pool by signoff, running"},
    {"EPMTask worklist of a pool by responsible party, started", "EPMTask worklist of a pool by signoff, started"},
};

// Each family has its own flag, since the pool enquiries are built only when a pool is first asked
// about. A flag is set after its whole family was built, so a build that failed half way is not
// taken for a finished one.
bool user_worklists_built = false;
bool pool_worklists_built = false;
// The current user when the user family was built; the user of a call that names none.
tag_t worklist_user = 0;

// The state filter of an index as a where-expression named "filter" of the enquiry.
int set_filter(const char* q, int index) {
    // All three variants must end in an expression called "filter", because build_responsible and
    // build_signoff join that name into their where-clause without knowing which variant they got.
    // The code is checked before each step, so the first failure is the one returned.
    const char* task = EPMTask::kClassName;
    // The narrowest filter compares with one state and needs none of the exclusions below, so it
    // returns early.
    if (index == 2) {
        const int started = EPM_started;
        int code = POM_enquiry_set_int_value(q, "started", 1, &started, 0);
        if (code == 0) code = POM_enquiry_set_attr_expr(q, "filter", task, "state_value", POM_enquiry_equal, "started");
        return code;
    }
    const int completed = EPM_completed;
    const int pending = EPM_pending;
    const int skipped = EPM_skipped;
    const int suspended = EPM_suspended;
    int code = POM_enquiry_set_int_value(q, "completed", 1, &completed, 0);
    if (code == 0) code = POM_enquiry_set_int_value(q, "pending", 1, &pending, 0);
    if (code == 0) code = POM_enquiry_set_int_value(q, "skipped", 1, &skipped, 0);
    // Open is expressed by exclusion: not completed, not pending and not skipped. A state that is
    // not one of these three, such as suspended or aborted, passes filter 0. A state added to the
    // enumeration later would pass it as well.
    if (code == 0)
        code = POM_enquiry_set_attr_expr(q, "not_completed", task, "state_value", POM_enquiry_not_equal, "completed");
    if (code == 0)
        code = POM_enquiry_set_attr_expr(q, "not_pending", task, "state_value", POM_enquiry_not_equal, "pending");
    if (code == 0)
        code = POM_enquiry_set_attr_expr(q, "not_skipped", task, "state_value", POM_enquiry_not_equal, "skipped");
    if (code == 0) code = POM_enquiry_set_expr(q, "open_1", "not_completed", POM_enquiry_and, "not_pending");
    const char* open = "open";
    if (code == 0) code = POM_enquiry_set_expr(q, open, "open_1", POM_enquiry_and, "not_skipped");
    if (code != 0 || index == 0) {
        // Joining open with itself changes nothing in the result. It only gives the expression the
        // name "filter" that the callers expect.
        if (code == 0) code = POM_enquiry_set_expr(q, "filter", open, POM_enquiry_and, open);
        return code;
    }
    if (code == 0) code = POM_enquiry_set_int_value(q, "suspended", 1, &suspended, 0);
    // The running variant keeps the exclusions and adds that the stored value is below
    // EPM_suspended. It therefore depends on the numeric order of the states: renumbering them
    // would change which tasks are found.
    if (code == 0)
        code = POM_enquiry_set_attr_expr(q, "running", task, "state_value", POM_enquiry_less_than, "suspended");
    if (code == 0) code = POM_enquiry_set_expr(q, "filter", open, POM_enquiry_and, "running");
    return code;
}

// Tasks whose responsible party is the bound assignee.
int build_responsible(const char* q, int index, tag_t assignee) {
    const char* puid = "puid";
    const char* task = EPMTask::kClassName;
    int code = POM_enquiry_create(q);
    if (code == 0) code = POM_enquiry_add_select_attrs(q, task, 1, &puid);
    // The assignee given at build time is only a first value, needed to make the enquiry complete.
    // run_worklist replaces it before each execution.
    if (code == 0) code = POM_enquiry_set_tag_value(q, kAssignee, 1, &assignee, 1);
    if (code == 0)
        code = POM_enquiry_set_attr_expr(q, "party", task, "responsible_party", POM_enquiry_equal, kAssignee);
    if (code == 0) code = set_filter(q, index);
    if (code == 0) code = POM_enquiry_set_expr(q, "all", "party", POM_enquiry_and, "filter");
    if (code == 0) code = POM_enquiry_set_where_expr(q, "all");
    return code;
}

// Tasks holding a signoff of the bound assignee: a member signoff of that user, or a
// signoff of that pool.
int build_signoff(const char* q, int index, tag_t assignee, Family family) {
    const char* puid = "puid";
    const char* task = EPMTask::kClassName;
    const char* signoff = Signoff::kClassName;
    int code = POM_enquiry_create(q);
    // The join yields one row for each matching signoff. Without distinct, a task on which the
    // user holds two signoffs would appear twice in this list.
    if (code == 0) code = POM_enquiry_set_distinct(q, true);
    if (code == 0) code = POM_enquiry_add_select_attrs(q, task, 1, &puid);
    if (code == 0) code = POM_enquiry_set_tag_value(q, kAssignee, 1, &assignee, 1);
    // The attachments of a task can be objects of other classes too. Joining them to the signoff
    // class by puid leaves only the signoffs, whatever attachment type they have.
    if (code == 0) code = POM_enquiry_set_join_expr(q, "held", task, "attachments", POM_enquiry_equal, signoff, "puid");
    // A signoff names a group member and not a user, so the user family needs a second join
    // through GroupMember. A pool is named by the signoff directly. Both branches end in an
    // expression called "whose", which the common part below uses.
    if (family == Family::kUser) {
        if (code == 0)
            code = POM_enquiry_set_join_expr(q, "member", signoff, "group_member", POM_enquiry_equal, "GroupMember",
                                             "puid");
        if (code == 0) code = POM_enquiry_set_attr_expr(q, "user", "GroupMember", "user", POM_enquiry_equal, kAssignee);
        if (code == 0) code = POM_enquiry_set_expr(q, "whose", "member", POM_enquiry_and, "user");
    } else if (code == 0) {
        code = POM_enquiry_set_attr_expr(q, "whose", signoff, "resource_pool", POM_enquiry_equal, kAssignee);
    }
    if (code == 0) code = POM_enquiry_set_expr(q, "holder", "held", POM_enquiry_and, "whose");
    if (code == 0) code = set_filter(q, index);
    if (code == 0) code = POM_enquiry_set_expr(q, "all", "holder", POM_enquiry_and, "filter");
    if (code == 0) code = POM_enquiry_set_where_expr(q, "all");
    return code;
}

// Builds the family's six enquiries (the signoff ones under the bypass privilege); 0 or
// the persistence layer's code.
int build_family(Family family, tag_t assignee) {
    const Worklist* lists = family == Family::kUser ? kUserWorklists : kPoolWorklists;
    for (int index = 0; index < kFilters; ++index) {
        // The first failure ends the build and the caller leaves its flag unset, so the next call
        // starts again from index 0.
        if (const int code = build_responsible(lists[index].responsible, index, assignee)) return code;
        bool held = false;
        if (const int code = grantBypassPrivilegeIfNeeded(&held)) return code;
        // The result is kept instead of returned at once, so that the privilege is given back
        // before the code is looked at. An early return here would leave the bypass switched on
        // for the rest of the session.
        const int code = build_signoff(lists[index].signoff, index, assignee, family);
        (void)revokeBypassPrivilegeIfGranted(&held);
        if (code != 0) return code;
    }
    return 0;
}

// The task tags an enquiry finds for the assignee.
int run_worklist(const char* q, tag_t assignee, std::vector<tag_t>& tasks) {
    tasks.clear();
    // Binding has to come before the execution: the enquiry is shared by all calls and still
    // carries the assignee of the previous one.
    if (const int code = POM_enquiry_bind_value(q, kAssignee, 1, &assignee)) return code;
    int rows = 0;
    int cols = 0;
    void*** report = nullptr;
    if (const int code = POM_enquiry_execute(q, &rows, &cols, &report)) return code;
    // Column 0 is the puid, the single attribute selected at build time. The tags are copied into
    // the vector because the report that holds them is released right after.
    for (int r = 0; cols > 0 && r < rows; ++r) tasks.push_back(*static_cast<const tag_t*>(report[r][0]));
    SM_free(report);
    return 0;
}

// The responsible-party tasks, then the signoff tasks without select-signoff steps, as
// one new SM array.
status_t hand_out(const std::vector<tag_t>& first, const std::vector<tag_t>& second, int* n, tag_t** tasks) {
    // Nothing is merged between the two lists. With A and B from the responsible party and B and C
    // from the signoffs, where C is a select-signoff step, the result is A, B, B. The
    // responsible-party tasks keep the front places.
    std::vector<tag_t> all = first;
    for (const tag_t task : second) {
        if (!isSelectSignoffTaskTag(task)) all.push_back(task);
    }
    *n = 0;
    *tasks = nullptr;
    if (all.empty()) return status_t::OK;
    // The block goes to the caller and outlives this call, hence the persistent allocation. It is
    // made only for a list with entries, so an empty worklist is a null pointer with a count of 0
    // and status OK.
    auto* block = static_cast<tag_t*>(SM_alloc_persistent(all.size() * sizeof(tag_t)));
    if (block == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        return status_t::NOT_OK;
    }
    std::memcpy(block, all.data(), all.size() * sizeof(tag_t));
    *n = static_cast<int>(all.size());
    *tasks = block;
    return status_t::OK;
}

// An index outside 0 to 2 falls back to the open filter instead of reading past the tables: both
// -1 and 3 become 0.
int clamp_index(int index) { return index < 0 || index >= kFilters ? 0 : index; }

}  // namespace

// The text lives in one static buffer that every task shares, so the next call overwrites it. A
// caller that keeps the text must copy it, as stateOrDecisionAsString does.
const char* EPMTask::stateAsString() {
    static char text[EPM_DISPLAY_TEXT_SIZE];
    text[0] = '\0';
    (void)EPM_ask_state_string(getState(), text);
    return text;
}

// A task without a responsible party gives false: nobody is not somebody else.
bool EPMTask::hasOtherRespParty(tag_t user) {
    if (user == 0) user = cachedCurrentUserTag();
    const tag_t party = responsiblePartyTag();
    return party != 0 && party != user;
}

bool EPMTask::hasSignoffFor(tag_t user) {
    if (user == 0) user = cachedCurrentUserTag();
    int n = 0;
    tag_t* signoffs = nullptr;
    if (!signoffAttachmentsOf(this, &n, &signoffs).ok()) return false;
    bool found = signoffListHasAssignee(n, signoffs, user);
    SM_free(signoffs);
    // The sibling is consulted only for a perform step that has no signoff of the user itself. For
    // other task types the answer from their own attachments is final.
    if (found || askTaskType() != EPM_perform_signoff_task) return found;
    // A perform step waits for the team its select-signoff sibling holds.
    EPMTask* review = parentTask();
    EPMTask* select = nullptr;
    // getSubTask can succeed and still leave the pointer null when there is no such step, so both
    // the status and the pointer are tested.
    if (review == nullptr || !review->getSubTask(kSelectSignoffType, &select).ok() || select == nullptr) return false;
    if (!signoffAttachmentsOf(select, &n, &signoffs).ok()) return false;
    found = signoffListHasAssignee(n, signoffs, user);
    SM_free(signoffs);
    return found;
}

bool EPMTask::isToBePerformedBy(tag_t user) {
    if (user == 0) user = cachedCurrentUserTag();
    int n = 0;
    tag_t* signoffs = nullptr;
    if (!signoffAttachmentsOf(this, &n, &signoffs).ok()) return false;
    bool decided = false;
    bool waiting = false;
    // One undecided signoff settles the question and ends the loop. A user with an approved and an
    // undecided signoff is still waited for; a user with only the approved one sets decided, which
    // below outweighs being the responsible party.
    for (int i = 0; !waiting && i < n; ++i) {
        Signoff* signoff = signoff_of(signoffs[i]);
        if (signoff == nullptr || !held_by(*signoff, user)) continue;
        if (signoff->decision() == SIGNOFF_no_decision)
            waiting = true;
        else
            decided = true;
    }
    SM_free(signoffs);
    if (waiting) return true;
    // The responsible party of a perform step, or one who has decided, does not perform.
    return responsiblePartyTag() == user && !decided && askTaskType() != EPM_perform_signoff_task;
}

// The search is depth first and asks the subtasks before the task itself, so the deepest suitable
// task wins over its parent. The state of this task is checked only after the descent: a subtask
// can be returned although its parent is not shown in the inbox.
EPMTask* EPMTask::findSuitableTask(tag_t user) {
    if (user == 0) user = cachedCurrentUserTag();
    Collection* children = subTasks();
    if (children == nullptr) {
        ERROR_internal(__FILE__, __LINE__, "failed to find sub tasks");
        return nullptr;
    }
    for (int i = 0; i < children->size(); ++i) {
        if (EPMTask* found = static_cast<EPMTask*>(children->at(i))->findSuitableTask(user)) return found;
    }
    EPM_state_e current = EPM_unassigned;
    if (!state(&current).ok() || !isStateShownInInbox(current)) return nullptr;
    // A signoff comes before responsibility: a reviewer gets the task even if somebody else is the
    // responsible party. Without a signoff, another party rules the task out for this user, and
    // the handler test below is reached only when there is no party at all.
    if (hasSignoffFor(user)) return this;
    const tag_t party = responsiblePartyTag();
    if (party != 0) return party == user ? this : nullptr;
    // A task nobody is responsible for suits anybody when performing it does something.
    EPMTaskTemplate* source = nullptr;
    EPMAction* perform = nullptr;
    EPMHandler* handler = nullptr;
    if (!getTaskTemplate(source).ok() || source == nullptr || !source->getAction(EPM_perform_action, &perform).ok() ||
        perform == nullptr || !source->getFirstActionHandler(perform, &handler).ok())
        return nullptr;
    return handler != nullptr ? this : nullptr;
}

// The result is the last decided signoff of the user, and null as soon as one of his signoffs has
// no decision date. With two decided signoffs the second is returned; with a decided and an open
// one the result is null, in either order. Pool signoffs are passed over, since member_user gives
// 0 for them.
Signoff* EPMTask::completedSignoff() {
    const tag_t user = loginUser::currentUserTag();
    int n = 0;
    tag_t* signoffs = nullptr;
    if (!signoffAttachmentsOf(this, &n, &signoffs).ok()) return nullptr;
    Signoff* completed = nullptr;
    for (int i = 0; i < n; ++i) {
        Signoff* signoff = signoff_of(signoffs[i]);
        if (signoff == nullptr || member_user(*signoff) != user) continue;
        // A signoff of the user still to decide: the task is not done for the user.
        if (signoff->decisionDate().isNull()) {
            completed = nullptr;
            break;
        }
        completed = signoff;
    }
    SM_free(signoffs);
    return completed;
}

// The two ranges keep the answers apart: values from 1001 up are decisions of the current user, 0
// to 7 are states of the task. The decision has precedence, so a started task that the user has
// approved gives 1003 and not 0.
int EPMTask::stateOrDecision() {
    if (Signoff* signoff = completedSignoff()) {
        switch (signoff->decision()) {
            case SIGNOFF_no_decision: return 1001;
            case SIGNOFF_rejected: return 1002;
            case SIGNOFF_approved: return 1003;
            default: return 1004;
        }
    }
    const int stored = getState();
    // Suspension is tested as a bit of the stored value, ahead of the switch, because it can be
    // combined with another state. A value of started together with suspended gives 2, whereas the
    // switch would send it to 7.
    if ((stored & EPM_suspended) != 0) return 2;
    switch (stored) {
        case EPM_started: return 0;
        case EPM_pending: return 1;
        case EPM_unassigned: return 3;
        case EPM_skipped: return 4;
        case EPM_aborted: return 5;
        case EPM_completed: return 6;
        default: return 7;
    }
}

// Both paths return a new SM text that the caller releases. The choice between decision and state
// is the same as in stateOrDecision, so the number and the text describe the same thing.
char* EPMTask::stateOrDecisionAsString() {
    if (Signoff* signoff = completedSignoff()) {
        String text;
        signoff->decisionAsString(text);
        return SM_string_copy_persistent(text.c_str());
    }
    return SM_string_copy_persistent(stateAsString());
}

int EPMTask::getAssignments(tag_t assignee, int* n, tag_t** tasks, int index) {
    *n = 0;
    *tasks = nullptr;
    const EPMFailureScope scope;
    // The kind of assignee decides the family. A pool is handed on with its index as given,
    // because getResourcePoolAssignments clamps it itself; its status is turned into a code here.
    // An assignee of 0 is no pool and goes on to the user worklists.
    if (isResourcePoolResponsibleParty(assignee))
        return getResourcePoolAssignments(assignee, n, tasks, index).ok() ? 0 : scope.failureCode();
    index = clamp_index(index);
    if (!user_worklists_built) {
        const tag_t current = loginUser::currentUserTag();
        if (const int code = build_family(Family::kUser, current)) return code;
        // The old bytes must be saved before the two assignments below. A rollback then restores
        // the flag and the user together, in step with enquiries that are gone after it.
        UNDO_save_bytes(&user_worklists_built, sizeof user_worklists_built);
        UNDO_save_bytes(&worklist_user, sizeof worklist_user);
        user_worklists_built = true;
        worklist_user = current;
    }
    // An assignee of 0 means the user who was logged in when the family was built, not necessarily
    // the one logged in now.
    const tag_t bound = assignee != 0 ? assignee : worklist_user;
    std::vector<tag_t> responsible;
    if (const int code = run_worklist(kUserWorklists[index].responsible, bound, responsible)) return code;
    std::vector<tag_t> held;
    const int code = run_worklist(kUserWorklists[index].signoff, bound, held);
    // A failed signoff enquiry leaves the responsible-party list with the caller.
    if (!hand_out(responsible, code == 0 ? held : std::vector<tag_t>{}, n, tasks).ok()) return scope.failureCode();
    // A code other than 0 does not mean empty outputs: after a failed signoff enquiry the caller
    // gets the code and also an array of the responsible-party tasks, which it still has to
    // release.
    return code;
}

// Uses the running filter, index 1, for the user the worklists were built for.
int EPMTask::getAssignments(int* n, tag_t** tasks) { return getAssignments(0, n, tasks, 1); }

bool EPMTask::isResourcePoolResponsibleParty(tag_t party) {
    if (party == 0) return false;
    // A question: what a failed lookup stored is no error of the caller's.
    const EPMDroppedErrors dropped;
    int poolClass = 0;
    int own = 0;
    bool isPool = false;
    // The descendant test lets a subclass of the pool class count as a pool too. A failed lookup
    // at any of the three steps means no pool, which sends getAssignments to the user worklists
    // and makes isValidPerformer refuse.
    if (POM_class_id_of_class(ResourcePool::kClassName, &poolClass) != 0 || POM_class_of_instance(party, &own) != 0 ||
        POM_is_descendant(poolClass, own, &isPool) != 0)
        isPool = false;
    return isPool;
}

// Here the task itself is asked before its subtasks, the reverse of findSuitableTask, so the
// topmost match is returned. checkSelf matters only for the task the search starts from, as the
// recursion passes true for each subtask. Without descend nothing below is looked at.
EPMTask* EPMTask::findTaskWithRespPartyOrSignerOff(bool checkSelf, bool descend) {
    if (checkSelf && hasRespPartyOrSignerOff()) return this;
    if (!descend) return nullptr;
    Collection* children = subTasks();
    for (int i = 0; children != nullptr && i < children->size(); ++i) {
        if (EPMTask* found = static_cast<EPMTask*>(children->at(i))->findTaskWithRespPartyOrSignerOff(true, descend))
            return found;
    }
    return nullptr;
}

// Asks whether anybody at all is involved, not a particular user: any responsible party or any
// signoff attachment will do, provided the inbox would show the task. The signoffs are counted but
// not loaded.
bool EPMTask::hasRespPartyOrSignerOff() {
    EPM_state_e current = EPM_unassigned;
    if (!state(&current).ok() || !isStateShownInInbox(current)) return false;
    if (responsiblePartyTag() != 0) return true;
    int n = 0;
    tag_t* signoffs = nullptr;
    if (!signoffAttachmentsOf(this, &n, &signoffs).ok()) return false;
    SM_free(signoffs);
    return n > 0;
}

namespace {

// The group-and-role text of a profile, normalised ("*" for a missing part); empty when
// the profile cannot be read.
std::string profile_text(tag_t profile) {
    POMObject* object = nullptr;
    auto* loaded = Tag(profile).object(EPMSignoffProfile::kClassName, &object).ok()
                       ? dynamic_cast<EPMSignoffProfile*>(object)
                       : nullptr;
    String groupRole;
    if (loaded == nullptr || !loaded->askGroupRoleName(groupRole).ok()) return "";
    char* group = nullptr;
    char* role = nullptr;
    char* normalised = nullptr;
    bool subGroups = false;
    std::string text;
    // text is filled only when the parse succeeds; otherwise it stays empty, which callers read as
    // a profile without a text. The three parts are released in both cases.
    if (EPM_get_profile(groupRole.c_str(), &group, &subGroups, &role, &normalised) == 0) text = normalised;
    SM_free(group);
    SM_free(role);
    SM_free(normalised);
    return text;
}

// Texts as a new SM array of new SM texts (null for none).
status_t hand_out_texts(const std::vector<std::string>& texts, int* n, char*** out) {
    *n = 0;
    *out = nullptr;
    if (texts.empty()) return status_t::OK;
    // The result is all or nothing. If the copy at position 2 fails, the texts at 0 and 1 are
    // released along with the block, and the outputs stay null and 0.
    auto* block = static_cast<char**>(SM_alloc_persistent(texts.size() * sizeof(char*)));
    bool made = block != nullptr;
    for (std::size_t i = 0; made && i < texts.size(); ++i) {
        block[i] = SM_string_copy_persistent(texts[i].c_str());
        if (block[i] == nullptr) {
            for (std::size_t k = 0; k < i; ++k) SM_free(block[k]);
            made = false;
        }
    }
    if (!made) {
        SM_free(block);
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        return status_t::NOT_OK;
    }
    *n = static_cast<int>(texts.size());
    *out = block;
    return status_t::OK;
}

// The profile slots of the task's template that the valid signoffs of its level fill,
// as "group::role##userid" texts with the signoffs beside them.
int collectAssignedProfiles(EPMTask* task, tag_t job, int* textCount, char*** texts, int* signoffCount,
                            tag_t** signoffs) {
    const EPMFailureScope scope;
    EPMTaskTemplate* source = nullptr;
    int n = 0;
    tag_t* profiles = nullptr;
    if (!task->getTaskTemplate(source).ok() || source == nullptr || !source->getAllSignoffProfiles(&n, &profiles).ok())
        return scope.failureCode();
    int m = 0;
    tag_t* found = nullptr;
    const int asked = EPM_ask_roles_from_profiles(n, profiles, &m, &found);
    SM_free(profiles);
    if (asked != 0) return asked;
    // The roles are copied into a vector of their own because slots are struck out as the signoffs
    // are matched to them.
    std::vector<tag_t> slots(found, found + m);
    SM_free(found);
    if (slots.empty()) return 0;

    EPMTask* level = task->parentTask();
    int count = 0;
    tag_t* valid = nullptr;
    if (const int code = CR__ask_valid_signoffs(job, level != nullptr ? level->tag() : tag_t{0}, &count, &valid))
        return code;
    struct Entry {
        tag_t profile;
        tag_t signoff;
        std::string reviewer;
    };
    // Matching and text building are separate passes: the signoffs first claim their slots, then
    // the texts are made from the claimed ones. valid can therefore be released before any text
    // exists.
    std::vector<Entry> entries;
    int code = 0;
    for (int i = 0; code == 0 && i < count; ++i) {
        Signoff* signoff = signoff_of(valid[i]);
        int origin = SIGNOFF_origin_unknown;
        if (signoff == nullptr || !signoff->getOriginType(&origin).ok()) {
            code = scope.failureCode();
            break;
        }
        // A signoff that was added outside the profiles fills no slot, so it is left out and the
        // slot stays free for another reviewer.
        if (origin != SIGNOFF_from_profile) continue;
        tag_t member = 0;
        int index = -1;
        if ((code = CR_ask_signoff_member(valid[i], &member)) != 0) break;
        if ((code = EPM_compare_reviewer(member, static_cast<int>(slots.size()), slots.data(), &index)) != 0) break;
        if (index < 0 || index >= static_cast<int>(slots.size())) continue;
        // A slot is filled once.
        Entry entry{slots[static_cast<std::size_t>(index)], valid[i], ""};
        // The slot is zeroed and not erased, so the other positions do not move. With slots P and
        // Q, a reviewer matched at index 1 takes Q and leaves P and 0 for the next comparison.
        slots[static_cast<std::size_t>(index)] = 0;
        tag_t user = 0;
        char id[SA_name_size_c + 1] = "";
        // The depth is noted before the user lookup so that only errors stored by that lookup are
        // dropped afterwards. Earlier errors in the store remain for the caller.
        const int depth = EPM__error_depth();
        if (SA_ask_groupmember_user(member, &user) == 0 && user != 0 && SA_ask_user_identifier(user, id) == 0 &&
            id[0] != '\0')
            entry.reviewer = std::string("##") + id;
        // A pool has no user: its slot has no reviewer text.
        EPM__drop_errors_since(depth);
        entries.push_back(entry);
    }
    SM_free(valid);
    if (code != 0) return code;
    std::vector<std::string> out;
    std::vector<tag_t> filled;
    for (const Entry& entry : entries) {
        // An entry without a user yields no text, but it has used up its slot in the pass above
        // all the same.
        if (entry.reviewer.empty()) continue;
        const std::string profile = profile_text(entry.profile);
        // The profile "Engineering::Designer" and the id "u17" make "Engineering::Designer##u17".
        // An unreadable profile adds an empty text and no signoff, so textCount can be larger than
        // signoffCount and equal positions need not belong together.
        out.push_back(profile.empty() ? profile : profile + entry.reviewer);
        if (!profile.empty()) filled.push_back(entry.signoff);
    }
    if (!hand_out_texts(out, textCount, texts).ok()) return scope.failureCode();
    if (filled.empty()) return 0;
    *signoffs = static_cast<tag_t*>(SM_alloc_persistent(filled.size() * sizeof(tag_t)));
    if (*signoffs == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    std::memcpy(*signoffs, filled.data(), filled.size() * sizeof(tag_t));
    *signoffCount = static_cast<int>(filled.size());
    return 0;
}

}  // namespace

status_t EPMTask::getAssignedProfiles(int* textCount, char*** texts, int* signoffCount, tag_t** signoffs) {
    *textCount = 0;
    *texts = nullptr;
    *signoffCount = 0;
    *signoffs = nullptr;
    tag_t job = 0;
    if (EPM_ask_job(tag(), &job) != 0) return status_t::NOT_OK;
    // The collector may fail after it has handed out the texts, for example when the signoff array
    // cannot be allocated. The cleanup below releases whatever was set by then, and relies on the
    // outputs having been zeroed above.
    if (collectAssignedProfiles(this, job, textCount, texts, signoffCount, signoffs) == 0) return status_t::OK;
    for (int i = 0; i < *textCount; ++i) SM_free((*texts)[i]);
    SM_free(*texts);
    SM_free(*signoffs);
    *textCount = 0;
    *texts = nullptr;
    *signoffCount = 0;
    *signoffs = nullptr;
    return status_t::NOT_OK;
}

status_t EPMTask::getUnassignedProfiles(int* n, char*** texts) {
    *n = 0;
    *texts = nullptr;
    tag_t job = 0;
    if (EPM_ask_job(tag(), &job) != 0) return status_t::NOT_OK;
    EPMTask* parent = parentTask();
    // A task without a parent belongs to no review level, so it has no open profiles. That is a
    // success with an empty result.
    if (parent == nullptr) return status_t::OK;
    int count = 0;
    tag_t* open = nullptr;
    if (EPM_ask_unassigned_profiles(job, parent->tag(), &count, &open) != 0) return status_t::NOT_OK;
    std::vector<std::string> out;
    // Each open profile gets a text, an empty one if it cannot be read, so the count matches the
    // number of unassigned profiles.
    for (int i = 0; i < count; ++i) out.push_back(profile_text(open[i]));
    SM_free(open);
    return hand_out_texts(out, n, texts);
}

int EPMTask::get_signoff_profiles(int* n, tag_t** profiles) {
    *n = 0;
    *profiles = nullptr;
    const EPMFailureScope scope;
    String typeName;
    if (!askTypeName(typeName).ok()) return scope.failureCode();
    ERROR_lprintf("Task type is [%s]\n", typeName.c_str());
    // A perform-signoff step reviews against the profiles of its select-signoff sibling.
    EPMTask* reviewed = this;
    if (typeName == "EPMPerformSignoffTask") {
        if (EPMTask* review = parentTask()) {
            EPMTask* select = nullptr;
            if (!review->getSubTask("EPMSelectSignoffTask", &select).ok()) return scope.failureCode();
            // Without a select-signoff sibling, or without a parent, the template of the perform
            // step itself is used.
            if (select != nullptr) reviewed = select;
        }
    }
    EPMTaskTemplate* taskTemplate = nullptr;
    if (!reviewed->getTaskTemplate(taskTemplate).ok() || taskTemplate == nullptr) return scope.failureCode();
    int count = 0;
    tag_t* found = nullptr;
    if (!taskTemplate->getAllSignoffProfiles(&count, &found).ok()) return scope.failureCode();
    // Loads each profile up to the first 0 tag, so that a tag that is no readable profile fails
    // the call here and not later in the caller's hands. The loaded objects are not kept; the
    // caller receives the tags, and the full count.
    for (int i = 0; i < count && found[i] != 0; ++i) {
        POMObject* profile = nullptr;
        if (!Tag(found[i]).object(EPMSignoffProfile::kClassName, &profile).ok()) {
            SM_free(found);
            return scope.failureCode();
        }
    }
    *n = count;
    *profiles = found;
    return 0;
}

status_t EPMTask::getResourcePoolAssignments(tag_t pool, int* n, tag_t** tasks, int index) {
    *n = 0;
    *tasks = nullptr;
    if (pool == 0) return status_t::NOT_OK;
    index = clamp_index(index);
    if (!pool_worklists_built) {
        // The pool of the first call serves as the initial binding only; run_worklist binds the
        // pool of each call. Unlike the user family no default assignee is remembered, because a
        // pool of 0 has been refused above.
        if (build_family(Family::kPool, pool) != 0) return status_t::NOT_OK;
        UNDO_save_bytes(&pool_worklists_built, sizeof pool_worklists_built);
        pool_worklists_built = true;
    }
    std::vector<tag_t> responsible;
    // This list is essential: its failure ends the call, while the signoff enquiry below may fail
    // and the tasks found here are still handed out.
    if (run_worklist(kPoolWorklists[index].responsible, pool, responsible) != 0) return status_t::NOT_OK;
    std::vector<tag_t> held;
    // A failed signoff enquiry counts as no signoff.
    const int depth = EPM__error_depth();
    if (run_worklist(kPoolWorklists[index].signoff, pool, held) != 0) {
        held.clear();
        EPM__drop_errors_since(depth);
    }
    return hand_out(responsible, held, n, tasks);
}

status_t EPMTask::askValidSignoffs(int* n, tag_t** signoffs) {
    *n = 0;
    *signoffs = nullptr;
    String typeName;
    if (!askTypeName(typeName).ok()) return status_t::NOT_OK;
    // The signoffs of a review level hang on its select-signoff step.
    EPMTask* holder = nullptr;
    // Three kinds of task lead to the same holder: a review level looks down for its
    // select-signoff step, that step is the holder itself, and a perform step goes up to the level
    // and down again. All three therefore return the same team.
    if (isReleaseLevel() != 0) {
        if (!getSubTask(kSelectSignoffType, &holder).ok()) return status_t::NOT_OK;
    } else if (typeName == kSelectSignoffType) {
        holder = this;
    } else if (typeName == kPerformSignoffType) {
        EPMTask* review = parentTask();
        if (review == nullptr || !review->getSubTask(kSelectSignoffType, &holder).ok()) return status_t::NOT_OK;
    } else {
        // A task of any other type answers with its own attachments, and these are not read again
        // from the database.
        return signoffAttachmentsOf(this, n, signoffs);
    }
    // A level without a select-signoff step has no team, so no signoffs.
    if (holder == nullptr) return status_t::OK;
    if (!signoffAttachmentsOf(holder, n, signoffs).ok()) return status_t::NOT_OK;
    // What another session decided meanwhile is read again, unless this session holds
    // the signoff and would lose its own change.
    for (int i = 0; i < *n; ++i) {
        POMObject* object = nullptr;
        auto* signoff = Tag((*signoffs)[i]).object(Signoff::kClassName, &object).ok() ? dynamic_cast<Signoff*>(object)
                                                                                       : nullptr;
        if (signoff != nullptr && !signoff->isLocked()) (void)signoff->refresh(0, 0);
    }
    return status_t::OK;
}

namespace {

// The reviewers of the task that are (or are not) resource pools, in signoff order.
int reviewers_of_kind(EPMTask* task, bool pools, int* n, tag_t** out) {
    *n = 0;
    *out = nullptr;
    int count = 0;
    tag_t* members = nullptr;
    // The array comes back with the tags of members and pools mixed. The class of each tag decides
    // which of the two public questions it answers.
    if (const int code = EPM__ask_reviewers(task->tag(), &count, &members)) return code;
    std::vector<tag_t> kept;
    int code = 0;
    for (int i = 0; i < count; ++i) {
        int cls = 0;
        char* name = nullptr;
        if ((code = POM_class_of_instance(members[i], &cls)) != 0 || (code = POM_name_of_class(cls, &name)) != 0) break;
        // The class name must match exactly, so an object of a subclass would be listed among the
        // group members. isResourcePoolResponsibleParty is wider here, since it accepts
        // descendants.
        const bool isPool = std::strcmp(name, ResourcePool::kClassName) == 0;
        SM_free(name);
        if (isPool == pools) kept.push_back(members[i]);
    }
    SM_free(members);
    // After a failed class lookup the tags gathered so far are not handed out: the caller gets the
    // code and empty outputs.
    if (code != 0 || kept.empty()) return code;
    *out = static_cast<tag_t*>(SM_alloc_persistent(kept.size() * sizeof(tag_t)));
    if (*out == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    std::memcpy(*out, kept.data(), kept.size() * sizeof(tag_t));
    *n = static_cast<int>(kept.size());
    return 0;
}

}  // namespace

int EPMTask::getReviewersGroupMembers(int* n, tag_t** members) { return reviewers_of_kind(this, false, n, members); }

int EPMTask::getReviewersResourcePools(int* n, tag_t** pools) { return reviewers_of_kind(this, true, n, pools); }

int EPMTask::getReviewersUsers(int* n, tag_t** users) {
    *n = 0;
    *users = nullptr;
    int count = 0;
    tag_t* members = nullptr;
    if (const int code = getReviewersGroupMembers(&count, &members)) return code;
    if (count == 0) return 0;
    auto* out = static_cast<tag_t*>(SM_alloc_persistent(static_cast<std::size_t>(count) * sizeof(tag_t)));
    if (out == nullptr) {
        SM_free(members);
        return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kAllocationFailed);
    }
    // Entry i of the result is the user of member i. A user who reviews through two group
    // memberships is therefore listed twice. One failed lookup discards the whole list.
    for (int i = 0; i < count; ++i) {
        if (const int code = SA_ask_groupmember_user(members[i], &out[i])) {
            SM_free(members);
            SM_free(out);
            return code;
        }
    }
    SM_free(members);
    *n = count;
    *users = out;
    return 0;
}

int EPMTask::getUndecidedReviewersUsers(int* n, tag_t** users) {
    *n = 0;
    *users = nullptr;
    int count = 0;
    tag_t* reviewers = nullptr;
    // Builds on the list of group members, so resource pools do not appear among the undecided
    // reviewers.
    if (const int code = getReviewersUsers(&count, &reviewers)) return code;
    if (count == 0) return 0;
    tag_t job = 0;
    char level[EPM_NAME_BUFFER_SIZE] = "";
    int code = EPM_ask_job(tag(), &job);
    if (code == 0) code = EPM_ask_review_task_name(tag(), level);
    std::vector<tag_t> undecided;
    for (int i = 0; code == 0 && i < count; ++i) {
        int decision = 0;
        char comments[CR_COMMENTS_BUFFER_SIZE] = "";
        date_s decided{};
        if ((code = CR_ask_decision(job, level, reviewers[i], &decision, comments, &decided)) != 0) break;
        // The decision date and not the decision value tells whether a reviewer has decided, the
        // same test that completedSignoff uses. The decision and the comments are fetched only
        // because the call demands them.
        if (decided == POM_null_date()) undecided.push_back(reviewers[i]);
    }
    SM_free(reviewers);
    if (code != 0 || undecided.empty()) return code;
    *users = static_cast<tag_t*>(SM_alloc_persistent(undecided.size() * sizeof(tag_t)));
    if (*users == nullptr) return -1;
    std::memcpy(*users, undecided.data(), undecided.size() * sizeof(tag_t));
    *n = static_cast<int>(undecided.size());
    return 0;
}

status_t EPMTask::askResourceSignoffs(tag_t user, int* n, tag_t** signoffs) {
    *n = 0;
    *signoffs = nullptr;
    int count = 0;
    tag_t* valid = nullptr;
    // Works on the team of the review level, so a perform step finds the signoffs held by its
    // select-signoff sibling. user is taken as given: 0 is not replaced by the current user here.
    if (!askValidSignoffs(&count, &valid).ok()) return status_t::NOT_OK;
    std::vector<tag_t> taken;
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < count; ++i) {
        Signoff* signoff = signoff_of(valid[i]);
        if (signoff == nullptr) {
            result = status_t::NOT_OK;
            break;
        }
        if (signoff->signoffType() == SIGNOFF_group_member) {
            if (member_user(*signoff) == user) taken.push_back(valid[i]);
            continue;
        }
        ResourcePool* pool = signoff->resourcePool();
        // The type is tested again because whatever is not a member signoff reaches this line.
        // Only a pool signoff with a readable pool goes on to the subscription question; others
        // are left out without an error.
        if (signoff->signoffType() != SIGNOFF_resource_pool || pool == nullptr) continue;
        // A pool's signoff belongs to those who subscribe to the pool.
        int m = 0;
        tag_t* subscribed = nullptr;
        if (EPM_ask_subscribed_resource_pools(user, &m, &subscribed) != 0) {
            result = status_t::NOT_OK;
            break;
        }
        // With pools P and Q subscribed, a signoff of Q is taken and one of R is not. The original
        // signoff tag is stored, not the pool, and the order of askValidSignoffs is kept.
        if (std::find(subscribed, subscribed + m, pool->tag()) != subscribed + m) taken.push_back(valid[i]);
        SM_free(subscribed);
    }
    SM_free(valid);
    // On failure the signoffs taken so far are not returned. A user without any signoff gets OK
    // and a null array.
    if (!result.ok() || taken.empty()) return result;
    *signoffs = static_cast<tag_t*>(SM_alloc_persistent(taken.size() * sizeof(tag_t)));
    if (*signoffs == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        return status_t::NOT_OK;
    }
    std::memcpy(*signoffs, taken.data(), taken.size() * sizeof(tag_t));
    *n = static_cast<int>(taken.size());
    return status_t::OK;
}

bool EPMTask::isValidPerformer() {
    const EPMTaskType kind = askTaskType();
    // Only these three task types restrict who may perform them; any other type is open to
    // everybody.
    if (kind != EPM_do_task && kind != EPM_select_signoff_task && kind != EPM_perform_signoff_task) return true;
    if (loginUser::isSystemAdministrator()) return true;
    tag_t party = 0;
    // A party that cannot be read lets nobody through.
    if (!responsibleParty(&party).ok()) return false;
    // A task without a responsible party may be performed by anyone. This must come before the
    // pool test, which treats 0 as no pool and would refuse.
    if (party == 0 || party == loginUser::currentUserTag()) return true;
    if (!isResourcePoolResponsibleParty(party)) return false;
    POMObject* object = nullptr;
    auto* pool = Tag(party).object(ResourcePool::kClassName, &object).ok() ? dynamic_cast<ResourcePool*>(object)
                                                                          : nullptr;
    if (pool == nullptr) return false;
    const tag_t group = pool->groupTag();
    const tag_t role = pool->roleTag();
    // A missing part of the pool does not restrict. A pool of group G without a role admits every
    // role in G, and a pool with neither admits every user. What counts is the group and role of
    // the current session, not all memberships of the user.
    return (group == 0 || group == loginUser::currentGroupTag()) && (role == 0 || role == loginUser::currentRoleTag());
}

#if !WF_RELEASE9
// The outputs are written only when a signoff is found, so the caller must initialise both. An OK
// status alone does not mean that the user has one.
status_t EPMTask::getUsersSignoff(tag_t user, tag_t* signoff, bool* asSurrogate) {
    if (user == 0) user = loginUser::currentUserTag();
    int n = 0;
    tag_t* signoffs = nullptr;
    if (!signoffAttachmentsOf(this, &n, &signoffs).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (int i = 0; i < n; ++i) {
        Signoff* held = signoff_of(signoffs[i]);
        // An unreadable signoff marks the call as failed but does not end the search. If the first
        // is unreadable and the second belongs to the user, signoff is set and the status is still
        // NOT_OK.
        if (held == nullptr) {
            result = status_t::NOT_OK;
            continue;
        }
        if (held->signoffType() != SIGNOFF_group_member) continue;
        GroupMember* surrogate = held->activeSurrogate();
        // The user's own membership is tested before the surrogate's, but within one signoff only:
        // the first signoff in list order that matches either way ends the search. For the user's
        // own signoff the flag is set when somebody is standing in for him.
        if (member_user(*held) == user) {
            *signoff = signoffs[i];
            if (surrogate != nullptr) *asSurrogate = true;
            break;
        }
        if (surrogate != nullptr && surrogate->userTag() == user) {
            *signoff = signoffs[i];
            *asSurrogate = true;
            break;
        }
    }
    SM_free(signoffs);
    return result;
}
#endif
