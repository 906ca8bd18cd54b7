// The participants of a task: ad-hoc signoffs and the site switches of ad-hoc work, the
// responsible party with out-of-office delegation, the hand-over of absent reviewers'
// signoffs when a task starts, the users named at process creation, the active surrogate
// and the questions a route task is asked before its signoff team closes.

#include "epm/include/epmtask.h"

#include <algorithm>
#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_site_scope.h"
#include "epm/code/epm_tags.h"
#include "epm/code/epmtask_internal.h"
#include "epm/code/epm_method_journal.h"
#include "epm/include/aliaslist.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_mail.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/resourcepool.h"
#include "epm/include/userinbox.h"
#include "platform/libadmin/sa.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"

namespace {

constexpr const char* kSelectSignoffType = "EPMSelectSignoffTask";
constexpr const char* kPerformSignoffType = "EPMPerformSignoffTask";
constexpr const char* kAdhocHandler = "adhoc-signoffs";

status_t store_error(int code) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

// The class ids the participants tell parties apart by, found at the first use. The
// out-of-office resolution and the start-time delegation each keep their own set; its
// flag goes through the undo buffer before it is set, so that rolling back past that
// moment finds them again.
struct PartyClasses {
    int groupMember = 0;
    int resourcePool = 0;
    int user = 0;
};
PartyClasses delegateeClasses;
bool delegateeClassesKnown = false;
PartyClasses startClasses;
bool startClassesKnown = false;

status_t know_party_classes(PartyClasses& classes, bool& known) {
    if (known) return status_t::OK;
    PartyClasses found;
    if (POM_class_id_of_class("GroupMember", &found.groupMember) != 0 ||
        POM_class_id_of_class("ResourcePool", &found.resourcePool) != 0 ||
        POM_class_id_of_class("User", &found.user) != 0)
        return status_t::NOT_OK;
    classes = found;
    UNDO_save_bytes(&known, sizeof known);
    known = true;
    return status_t::OK;
}

// The class of the assignees that one-at-a-time creation tells apart, found at its first
// use; a lookup that fails is tried again at the next call.
struct AssigneeClasses {
    int resourcePool = 0;
    int aliasList = 0;
    int user = 0;
    int groupMember = 0;
};
AssigneeClasses assigneeClasses;
bool assigneeClassesKnown = false;

status_t know_assignee_classes() {
    if (assigneeClassesKnown) return status_t::OK;
    AssigneeClasses found;
    if (POM_class_id_of_class(ResourcePool::kClassName, &found.resourcePool) != 0 ||
        POM_class_id_of_class(AliasList::kClassName, &found.aliasList) != 0 ||
        POM_class_id_of_class("User", &found.user) != 0 ||
        POM_class_id_of_class("GroupMember", &found.groupMember) != 0)
        return status_t::NOT_OK;
    assigneeClasses = found;
    assigneeClassesKnown = true;
    return status_t::OK;
}

// Whether the instance's class is `cls` or below it. NOT_OK when the store cannot tell.
status_t is_of_class(tag_t instance, int cls, bool& answer) {
    answer = false;
    int own = 0;
    if (POM_class_of_instance(instance, &own) != 0) return status_t::NOT_OK;
    return POM_is_descendant(cls, own, &answer) == 0 ? status_t::OK : status_t::NOT_OK;
}

// The user a party stands for: the party itself, a group member's user, or 0 for a
// resource pool and any other class (nobody there is out of office).
status_t user_of_party(tag_t party, tag_t& user) {
    user = 0;
    bool is = false;
    if (!is_of_class(party, delegateeClasses.resourcePool, is).ok()) return status_t::NOT_OK;
    if (is) return status_t::OK;
    if (!is_of_class(party, delegateeClasses.groupMember, is).ok()) return status_t::NOT_OK;
    if (is) return SA_ask_groupmember_user(party, &user) == 0 ? status_t::OK : status_t::NOT_OK;
    if (!is_of_class(party, delegateeClasses.user, is).ok()) return status_t::NOT_OK;
    if (is) user = party;
    return status_t::OK;
}

// The user's out-of-office delegate now; 0 when the user is in, has no inbox or no
// delegate.
status_t current_delegate(tag_t userTag, tag_t& delegate) {
    delegate = 0;
    POMObject* object = nullptr;
    if (!Tag(userTag).object("User", &object).ok()) return status_t::NOT_OK;
    auto* user = dynamic_cast<User*>(object);
    if (user == nullptr) return status_t::NOT_OK;
    UserInbox* inbox = nullptr;
    if (!user->userInbox(inbox, false).ok()) return status_t::NOT_OK;
    bool away = false;
    if (inbox != nullptr && inbox->outOfOffice(away).ok() && away) delegate = inbox->delegate();
    return status_t::OK;
}

// Reads a site switch of ad-hoc work at site scope. What the read stored (the 1700 of a
// preference that is not set, say) is no error of the caller's and is dropped.
template <class Read>
auto read_site_switch(Read&& read) {
    return EPM__quietly([&] {
        const EPMSiteScope scope;
        return read();
    });
}

Signoff* signoff_object(tag_t tag) {
    POMObject* object = nullptr;
    return Tag(tag).object(Signoff::kClassName, &object).ok() ? dynamic_cast<Signoff*>(object) : nullptr;
}

// The sub-tasks a route task passes its participants on to: each direct sub-task, and
// after it that sub-task's own direct sub-tasks, in tree order.
std::vector<EPMTask*> route_subtree(EPMTask& route) {
    std::vector<EPMTask*> below;
    Collection* children = route.subTasks();
    for (int i = 0; children != nullptr && i < children->size(); ++i) {
        auto* child = static_cast<EPMTask*>(children->at(i));
        below.push_back(child);
        if (Collection* grandChildren = child->subTasks()) {
            for (int j = 0; j < grandChildren->size(); ++j)
                below.push_back(static_cast<EPMTask*>(grandChildren->at(j)));
        }
    }
    return below;
}

// Runs `change` on each task of a route's sub-tree: a task the caller does not hold is
// locked for it, saved when the change succeeded and released. The result of the last
// task.
template <class Change>
status_t change_route_subtree(EPMTask& route, Change&& change) {
    status_t result = status_t::OK;
    for (EPMTask* task : route_subtree(route)) {
        const bool tookLock = !task->isLocked();
        if (tookLock) (void)task->lock(0);
        result = change(*task);
        if (!tookLock) continue;
        if (result.ok()) result = task->save();
        if (result.ok())
            (void)task->unlock();
        else if (task->isLocked())
            EPM__release_after_failed_change(*task);
    }
    return result;
}

// A new signoff of the given origin for a group member or a resource pool, saved and
// attached to `task` as a signoff; `made` is its tag. A signoff that never reached the
// store is discarded again.
status_t attach_new_signoff(EPMTask& task, tag_t assignee, int originType, tag_t origin, tag_t& made) {
    made = 0;
    tag_t created = 0;
    if (CR_create_signoff(assignee, &created) != 0) return status_t::NOT_OK;
    Signoff* signoff = signoff_object(created);
    if (signoff == nullptr) return status_t::NOT_OK;
    status_t result = signoff->setOriginType(originType);
    if (result.ok() && origin != 0) result = signoff->setOrigin(origin);
    if (result.ok()) result = signoff->save();
    if (!result.ok()) {
        EPM__discard_new_object(signoff);
        return result;
    }
    if (!signoff->unlock().ok()) return status_t::NOT_OK;
    if (!task.attachObject(created, EPM_signoff_attachment).ok()) return status_t::NOT_OK;
    made = created;
    return status_t::OK;
}

// A new persistent array of the tags (the caller's); null for none.
status_t hand_out(const std::vector<tag_t>& tags, int& count, tag_t*& array) {
    count = 0;
    array = nullptr;
    if (tags.empty()) return status_t::OK;
    auto* block = static_cast<tag_t*>(SM_alloc_persistent(tags.size() * sizeof(tag_t)));
    if (block == nullptr) return store_error(EPM_internal_error);
    std::copy(tags.begin(), tags.end(), block);
    count = static_cast<int>(tags.size());
    array = block;
    return status_t::OK;
}

// The user's group members in the user's login group; none when the user has no login
// group.
status_t login_group_members(tag_t user, std::vector<tag_t>& members) {
    members.clear();
    tag_t group = 0;
    if (SA_ask_user_login_group(user, &group) != 0) return status_t::NOT_OK;
    int n = 0;
    tag_t* found = nullptr;
    if (SA_find_groupmembers(user, group, &n, &found) != 0) return status_t::NOT_OK;
    members.assign(found, found + n);
    SM_free(found);
    return status_t::OK;
}

// The address lists under expansion: a list met again while it is being expanded
// (it contains itself, directly or through nesting) is passed over, so that every
// expansion ends. The engine expands one list at a time in a process.
std::vector<tag_t> listsUnderExpansion;

class ExpansionScope {
public:
    explicit ExpansionScope(tag_t list) { listsUnderExpansion.push_back(list); }
    ~ExpansionScope() { listsUnderExpansion.pop_back(); }
    ExpansionScope(const ExpansionScope&) = delete;
    ExpansionScope& operator=(const ExpansionScope&) = delete;
};

bool under_expansion(tag_t list) {
    return std::find(listsUnderExpansion.begin(), listsUnderExpansion.end(), list) != listsUnderExpansion.end();
}

// Whether one of the signoffs has `list` as its origin object: the list is expanded on
// the task already.
bool expanded_on(const std::vector<tag_t>& signoffs, tag_t list) {
    for (const tag_t held : signoffs) {
        Signoff* signoff = signoff_object(held);
        if (signoff == nullptr) continue;
        POMObject* origin = signoff->getOrigin();
        if (origin != nullptr && origin->tag() == list) return true;
    }
    return false;
}

// The ad-hoc settings of a template as read for one task.
struct AdhocSettings {
    int listCount = 0;
    tag_t* lists = nullptr;
    int memberCount = 0;
    tag_t* members = nullptr;
    int poolCount = 0;
    tag_t* pools = nullptr;
    EPM_logical_t autoComplete = false;
    int quorum = -1;
    bool quorumGiven = false;

    AdhocSettings() = default;
    AdhocSettings(const AdhocSettings&) = delete;
    AdhocSettings& operator=(const AdhocSettings&) = delete;
    ~AdhocSettings() {
        SM_free(lists);
        SM_free(members);
        SM_free(pools);
    }

    status_t read(const EPMTaskTemplate& source, tag_t rootTask) {
#if WF_RELEASE9
        return source.getAdhocSignoffLists(rootTask, &listCount, &lists, &memberCount, &members, &poolCount, &pools,
                                           &autoComplete);
#else
        return source.getAdhocSignoffLists(rootTask, &listCount, &lists, &memberCount, &members, &poolCount, &pools,
                                           &autoComplete, &quorum, &quorumGiven);
#endif
    }
    bool empty() const { return listCount == 0 && memberCount == 0 && poolCount == 0; }
};

#if !WF_RELEASE9
EPMTask* task_object(tag_t tag) {
    POMObject* object = nullptr;
    return Tag(tag).object(EPMTask::kClassName, &object).ok() ? dynamic_cast<EPMTask*>(object) : nullptr;
}

// A profile signoff for a member named at process creation, unless the member holds a
// signoff on the task already or the task is done with its team.
status_t createProfileSignoffUnlessDuplicate(tag_t task, tag_t member, tag_t profile) {
    EPMTask* holder = task_object(task);
    EPM_state_e state = EPM_unassigned;
    status_t result = holder != nullptr ? holder->state(&state) : status_t::NOT_OK;
    if (result.ok() && (state == EPM_completed || state == EPM_skipped)) return status_t::OK;
    if (result.ok()) {
        const int depth = EPM__error_depth();
        const int code = CR_check_if_duplicate_reviewer(task, member);
        if (code == EPM_duplicate_reviewer) {
            // A reviewer twice over is no failure of the creation: the one signoff stays.
            if (EPM__error_depth() > depth) ERROR_store_forget_last_error(EPM_duplicate_reviewer);
            return status_t::OK;
        }
        if (code != 0) result = status_t::NOT_OK;
    }
    if (!result.ok()) return result;
    const bool tookLock = !holder->isLocked();
    if (tookLock && !holder->lock(0).ok()) return status_t::NOT_OK;
    tag_t signoff = 0;
    if (EPM_create_profile_signoff(task, member, profile, &signoff) != 0 || CR_set_signoff_accessor(signoff, 0) != 0)
        result = status_t::NOT_OK;
    if (tookLock && result.ok()) result = holder->save();
    result = EPM__end_own_change(*holder, tookLock, result);
    return result;
}
#endif

}  // namespace

// ---- site switches ----

bool EPMTask::adhocSignoffEnabled() {
    return read_site_switch([] { return Preferences::logicalValueOf("EPM_adhoc_signoffs", false); });
}

bool EPMTask::adhocProcessEnabled() {
    if (loginUser::isSystemAdministrator()) return true;
    const bool groupAdministrator = loginUser::isGroupAdministrator(loginUser::currentGroupTag());
    const std::string value = read_site_switch([] {
        const char* text = Preferences::valueOf("WORKFLOW_adhoc_process", 0);
        return std::string(text != nullptr ? text : "");
    });
    // "0": every user; "1": system administrators only; anything else, or no value:
    // system and group administrators.
    if (value == "0") return true;
    if (value == "1") return false;
    return groupAdministrator;
}

// ---- ad-hoc signoffs ----

status_t EPMTask::initAdhoc(bool copySettings) {
    EPMMethodJournal journal(kClassName, "initAdhoc");
    journal->in(tag());
    journal->in(copySettings);
    journal->call();
    const status_t result = [&] {
        EPMTaskTemplate* source = nullptr;
        if (!getTaskTemplate(source).ok()) return status_t::NOT_OK;
        if (source == nullptr) return store_error(EPM_internal_error);
        if (copySettings) {
            int n = 0;
            char** texts = nullptr;
            if (!source->getDuration(&n, &texts).ok()) return status_t::NOT_OK;
            // No duration clears the task's own.
            status_t copied = duration(n, texts);
            for (int i = 0; i < n; ++i) SM_free(texts[i]);
            SM_free(texts);
            if (!copied.ok()) return copied;
            TagList late;
            if (!source->getRecipients(late).ok()) return status_t::NOT_OK;
            std::vector<tag_t> tags(late.tags().begin(), late.tags().end());
            copied = recipients(static_cast<int>(tags.size()), tags.data());
            if (!copied.ok()) return copied;
        }
        String typeName;
        if (!askTypeName(typeName).ok()) return status_t::NOT_OK;
        if (!adhocSignoffEnabled() || !source->isPerformSignoffTask()) return status_t::OK;
        int quorum = -1;
        if (!source->getSignoffQuorum(&quorum).ok()) return status_t::NOT_OK;
        return signoffQuorum(quorum);
    }();
    return journal.finish(result);
}

status_t EPMTask::createAdhocSignoffs() {
    if (!adhocSignoffEnabled()) return status_t::OK;
    EPMTaskTemplate* source = nullptr;
    if (!getTaskTemplate(source).ok() || source == nullptr) return status_t::NOT_OK;
    EPMAction* start = nullptr;
    if (!source->getAction(EPM_start_action, &start).ok()) return status_t::NOT_OK;
    EPMHandler* handler = nullptr;
    if (start != nullptr && !source->findFirstActionHandler(start, String(kAdhocHandler), &handler).ok())
        return status_t::NOT_OK;
    if (handler == nullptr) {
        // Without settings a select-signoff step has nothing more to choose.
        String typeName;
        if (!askTypeName(typeName).ok()) return status_t::NOT_OK;
        if (typeName == kSelectSignoffType) return setDone(true);
        return status_t::OK;
    }

    EPMTask* root = rootTask();
    AdhocSettings settings;
    if (root == nullptr || !settings.read(*source, root->tag()).ok()) return status_t::NOT_OK;
    if (!setDone(settings.autoComplete != 0).ok()) return status_t::NOT_OK;

    // The quorum counts on the step that performs the signoffs.
    if (settings.quorumGiven) {
        if (EPMTask* review = parentTask()) {
            EPMTask* perform = nullptr;
            if (!review->getSubTask(kPerformSignoffType, &perform).ok()) return status_t::NOT_OK;
            if (perform != nullptr) {
                const bool tookLock = !perform->isLocked();
                if (tookLock) (void)perform->lock(0);
                status_t stored = perform->signoffQuorum(settings.quorum);
                if (stored.ok()) stored = perform->save();
                if (!stored.ok()) {
                    if (tookLock && perform->isLocked()) EPM__release_after_failed_change(*perform);
                    return status_t::NOT_OK;
                }
                if (tookLock) (void)perform->unlock();
            }
        }
    }
    if (settings.empty()) return status_t::OK;

    const bool tookLock = !isLocked();
    status_t result = tookLock ? lock(0) : status_t::OK;
    for (int i = 0; result.ok() && i < settings.listCount; ++i)
        result = createSignoffsFromAddressList(settings.lists[i]);
    // A member who holds a signoff already (through an address list, say) is passed
    // over; the members named after him still get theirs.
    for (int i = 0; result.ok() && i < settings.memberCount && settings.members[i] != 0; ++i) {
        if (isSignoffMember(settings.members[i])) continue;
        tag_t made = 0;
        result = attach_new_signoff(*this, settings.members[i], SIGNOFF_from_adhoc, 0, made);
    }
    // A pool may review any number of times: one signoff each time it is named.
    for (int i = 0; result.ok() && i < settings.poolCount && settings.pools[i] != 0; ++i) {
        tag_t made = 0;
        result = attach_new_signoff(*this, settings.pools[i], SIGNOFF_from_resource_pool, 0, made);
    }
    if (tookLock && result.ok()) result = save();
    result = EPM__end_own_change(*this, tookLock, result);
    if (result.ok()) noteTaskChangedForClients(this);
    return result;
}

status_t EPMTask::createAdhocSignoffs(tag_t assignee, int& count, tag_t*& signoffs) {
    count = 0;
    signoffs = nullptr;
    if (!adhocSignoffEnabled() || assignee == 0) return status_t::OK;
    if (!know_assignee_classes().ok()) return status_t::NOT_OK;
    int own = 0;
    if (POM_class_of_instance(assignee, &own) != 0) return status_t::NOT_OK;
    // A class test that fails is this call's failure, with the store's code.
    const auto isA = [&](int cls, bool& answer) {
        const int code = POM_is_descendant(cls, own, &answer);
        if (code == 0) return true;
        (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
        return false;
    };
    bool is = false;

    if (!isA(assigneeClasses.resourcePool, is)) return status_t::NOT_OK;
    if (is) {
        tag_t made = 0;
        if (!attach_new_signoff(*this, assignee, SIGNOFF_from_resource_pool, 0, made).ok()) return status_t::NOT_OK;
        return hand_out({made}, count, signoffs);
    }
    if (!isA(assigneeClasses.aliasList, is)) return status_t::NOT_OK;
    if (is) return createSignoffsFromAddressList(assignee, count, signoffs);

    tag_t member = assignee;
    if (!isA(assigneeClasses.user, is)) return status_t::NOT_OK;
    if (is) {
        // A user reviews through the first membership in the login group.
        std::vector<tag_t> members;
        if (!login_group_members(assignee, members).ok() || members.empty()) return status_t::NOT_OK;
        member = members.front();
    } else {
        if (!isA(assigneeClasses.groupMember, is)) return status_t::NOT_OK;
        if (!is) return status_t::OK;
    }
    if (isSignoffMember(member)) return store_error(EPM_duplicate_reviewer);
    tag_t made = 0;
    if (!attach_new_signoff(*this, member, SIGNOFF_from_adhoc, 0, made).ok()) return status_t::NOT_OK;
    return hand_out({made}, count, signoffs);
}

status_t EPMTask::createSignoffsFromAddressList(tag_t list) {
    int count = 0;
    tag_t* made = nullptr;
    const status_t result = createSignoffsFromAddressList(list, count, made);
    SM_free(made);
    return result;
}

status_t EPMTask::createSignoffsFromAddressList(tag_t list, int& count, tag_t*& signoffs) {
    count = 0;
    signoffs = nullptr;
    if (list == 0 || under_expansion(list)) return status_t::OK;
    int n = 0;
    tag_t* held = nullptr;
    if (!signoffAttachmentsOf(this, &n, &held).ok()) return status_t::NOT_OK;
    const std::vector<tag_t> heldSignoffs(held, held + n);
    SM_free(held);
    // A list is expanded on a task once.
    if (expanded_on(heldSignoffs, list)) return status_t::OK;

    int textCount = 0;
    char** texts = nullptr;
    if (MAIL_ask_alias_list_members(list, &textCount, &texts) != 0) return status_t::NOT_OK;
    const ExpansionScope expanding(list);
    std::vector<tag_t> made;
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < textCount; ++i) {
        const char* text = texts[i];
        tag_t user = 0;
        if (SA_find_user(text, &user) != 0) {
            result = status_t::NOT_OK;
            break;
        }
        if (user != 0) {
            std::vector<tag_t> members;
            result = login_group_members(user, members);
            if (!result.ok() || members.empty()) continue;
            // A user who reviews already, through any membership of the login group, is
            // not asked twice.
            const bool reviews = std::any_of(members.begin(), members.end(),
                                             [&](tag_t member) { return isSignoffMember(member); });
            if (reviews) continue;
            tag_t signoff = 0;
            result = attach_new_signoff(*this, members.front(), SIGNOFF_from_address_list, list, signoff);
            if (result.ok()) made.push_back(signoff);
            continue;
        }
        tag_t group = 0;
        if (SA_find_group(text, &group) != 0) {
            result = status_t::NOT_OK;
            break;
        }
        if (group != 0) {
            // A group reviews as its pool without role.
            ResourcePool* pool = nullptr;
            result = ResourcePool::get(group, 0, false, pool);
            if (!result.ok() || pool == nullptr || isSignoffMember(pool->tag())) continue;
            tag_t signoff = 0;
            result = attach_new_signoff(*this, pool->tag(), SIGNOFF_from_address_list, list, signoff);
            if (result.ok()) made.push_back(signoff);
            continue;
        }
        tag_t nested = 0;
        if (MAIL_find_alias_list(text, &nested) != 0) {
            result = status_t::NOT_OK;
            break;
        }
        // A text that names nothing is no reviewer.
        if (nested == 0) continue;
        int nestedCount = 0;
        tag_t* nestedMade = nullptr;
        result = createSignoffsFromAddressList(nested, nestedCount, nestedMade);
        made.insert(made.end(), nestedMade, nestedMade + nestedCount);
        SM_free(nestedMade);
    }
    for (int i = 0; i < textCount; ++i) SM_free(texts[i]);
    SM_free(texts);
    if (!result.ok()) return result;
    return hand_out(made, count, signoffs);
}

bool EPMTask::isSignoffMember(tag_t assignee) {
    Signoff* signoff = nullptr;
    signoff_type_e type = SIGNOFF_type_unknown;
    int originType = SIGNOFF_origin_unknown;
    return isSignoffMember(assignee, signoff, type, originType);
}

bool EPMTask::isSignoffMember(tag_t assignee, Signoff*& signoff, signoff_type_e& type, int& originType) {
    signoff = nullptr;
    originType = SIGNOFF_origin_unknown;
    if (assignee == 0) return false;
    int n = 0;
    tag_t* held = nullptr;
    if (!signoffAttachmentsOf(this, &n, &held).ok()) return false;
    bool found = false;
    for (int i = 0; !found && i < n; ++i) {
        Signoff* candidate = signoff_object(held[i]);
        if (candidate == nullptr) continue;
        type = candidate->signoffType();
        if (!candidate->getOriginType(&originType).ok()) originType = SIGNOFF_origin_unknown;
        found = (type == SIGNOFF_group_member || type == SIGNOFF_resource_pool) &&
                candidate->signoffMemberTag() == assignee;
        if (found) signoff = candidate;
    }
    SM_free(held);
    return found;
}

// ---- the responsible party ----

status_t EPMTask::assignResponsibility(tag_t party) {
    // A route task's party is the party of its reviews and their steps too; how they
    // fare does not decide the route task's own assignment.
    if (askTaskType() == EPM_route_task)
        (void)change_route_subtree(*this, [&](EPMTask& task) { return task.assignResponsibility(party); });

    EPM_state_e current = EPM_unassigned;
    if (!state(&current).ok()) return status_t::NOT_OK;
    tag_t stored = party;
    // While the task runs, the party's work goes to whoever takes it while the party is
    // away; a pool is never away.
    if (current == EPM_started && party != 0 && !isResourcePoolResponsibleParty(party)) {
        bool away = false;
        tag_t delegate = 0;
        if (delegatee(party, away, delegate).ok() && away && delegate != 0) {
            bool isMember = false;
            if (!EPM__is_group_member(delegate, &isMember).ok()) return status_t::NOT_OK;
            if (isMember && SA_ask_groupmember_user(delegate, &delegate) != 0) return status_t::NOT_OK;
            stored = delegate;
        }
    }

    status_t result = stored != 0 ? responsible_party_.assign(stored) : responsible_party_.setNull();
#if !WF_RELEASE9
    // A surrogate worked for the party that is no longer responsible.
    tag_t surrogate = 0;
    if (result.ok() && activeSurrogate(&surrogate).ok() && surrogate != 0) result = assignActiveSurrogate(0);
#endif
#if WF_RELEASE9
    if (result.ok()) result = updateInboxPlacement();
#else
    if (result.ok()) result = updateInboxPlacement(true);
#endif
    if (result.ok()) result = removeViewedBy(party);
    return result;
}

status_t EPMTask::delegatee(tag_t party, bool& outOfOffice, tag_t& delegate) {
    outOfOffice = false;
    delegate = 0;
    if (!know_party_classes(delegateeClasses, delegateeClassesKnown).ok()) return status_t::NOT_OK;
    if (party == 0) return status_t::OK;
    tag_t user = 0;
    if (!user_of_party(party, user).ok()) return status_t::NOT_OK;
    if (user == 0) return status_t::OK;

    bool heldBefore = false;
    if (grantBypassPrivilegeIfNeeded(&heldBefore) != 0) return status_t::NOT_OK;
    // The chain of delegates is followed to its end. A user met a second time ends it:
    // the answer is the last delegate met before, and a chain back to the party itself
    // is no delegation at all.
    status_t result = status_t::OK;
    // Nearly every user is in office: the users met are kept only once a chain begins.
    std::vector<tag_t> met;
    tag_t away = user;
    while (result.ok()) {
        tag_t next = 0;
        result = current_delegate(away, next);
        if (!result.ok() || next == 0) break;
        tag_t nextUser = 0;
        result = user_of_party(next, nextUser);
        if (!result.ok()) break;
        if (nextUser != 0 && (nextUser == user || std::find(met.begin(), met.end(), nextUser) != met.end())) {
            if (nextUser == user) {
                outOfOffice = false;
                delegate = 0;
            }
            break;
        }
        outOfOffice = true;
        delegate = next;
        // A pool is never out of office.
        if (nextUser == 0) break;
        met.push_back(nextUser);
        away = nextUser;
    }
    (void)revokeBypassPrivilegeIfGranted(&heldBefore);

    // A delegation to the party itself is none; a failed resolution answers nothing.
    if (!result.ok() || (outOfOffice && delegate == party)) {
        outOfOffice = false;
        delegate = 0;
    }
    return result;
}

status_t EPMTask::delegateTask() {
    if (!know_party_classes(startClasses, startClassesKnown).ok()) return status_t::NOT_OK;
    EPM_state_e current = EPM_unassigned;
    if (!state(&current).ok()) return status_t::NOT_OK;
    if (current == EPM_completed || current == EPM_skipped) return status_t::OK;

    // An absent party's task is assigned again, which gives it to the delegate. How that
    // fares is not this step's answer.
    const tag_t party = responsiblePartyTag();
    if (party != 0) {
        bool away = false;
        tag_t delegate = 0;
        if (delegatee(party, away, delegate).ok() && away && delegate != 0)
            (void)EPM_assign_responsible_party(tag(), party);
    }
    noteTaskChangedForClients(this);

    // The undecided signoffs of absent reviewers go to their delegates: the task's own,
    // or for a perform-signoff step those of its review's team.
    String typeName;
    if (!askTypeName(typeName).ok()) return status_t::NOT_OK;
    EPMTask* holder = this;
    if (typeName == kPerformSignoffType) {
        EPMTask* review = parentTask();
        holder = nullptr;
        if (review != nullptr && !review->getSubTask(kSelectSignoffType, &holder).ok()) return status_t::NOT_OK;
        if (holder == nullptr) return status_t::OK;
    }
    int n = 0;
    tag_t* signoffs = nullptr;
    if (!signoffAttachmentsOf(holder, &n, &signoffs).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < n; ++i) {
        Signoff* signoff = signoff_object(signoffs[i]);
        if (signoff == nullptr) {
            result = status_t::NOT_OK;
            break;
        }
        if (signoff->decision() != SIGNOFF_no_decision || signoff->signoffType() == SIGNOFF_resource_pool) continue;
        User* reviewer = signoff->signoffUser();
        if (reviewer == nullptr) continue;
        bool away = false;
        tag_t delegate = 0;
        result = delegatee(reviewer->tag(), away, delegate);
        if (!result.ok() || !away || delegate == 0) continue;
        // The signoff class puts the member's delegate in the member's place.
        if (CR_delegate_signoff(signoffs[i], signoff->signoffMemberTag(), true) != 0) result = status_t::NOT_OK;
    }
    SM_free(signoffs);
    return result;
}

#if !WF_RELEASE9
status_t EPMTask::assignUsers(int n, tag_t* users) {
    if (askTaskType() != EPM_select_signoff_task) return status_t::OK;
    tag_t job = 0;
    if (EPM_ask_job(tag(), &job) != 0) return status_t::NOT_OK;
    int open = 0;
    tag_t* profiles = nullptr;
    if (EPM_ask_unassigned_profiles(job, tag(), &open, &profiles) != 0) return status_t::NOT_OK;
    std::vector<tag_t> slots(profiles, profiles + open);
    SM_free(profiles);

    std::vector<tag_t> adhoc;
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < n; ++i) {
        POMObject* object = nullptr;
        if (!Tag(users[i]).object("User", &object).ok()) {
            result = status_t::NOT_OK;
            break;
        }
        int memberCount = 0;
        tag_t* members = nullptr;
        if (SA_find_groupmember_by_user(users[i], &memberCount, &members) != 0) {
            result = status_t::NOT_OK;
            break;
        }
        bool placed = false;
        for (int m = 0; !placed && open > 0 && m < memberCount; ++m) {
            // A membership whose comparison is refused fits no slot; one the store failed
            // to compare fails the assignment.
            int index = -1;
            const int compared = EPM__quietly_on_failure([&] {
                return EPM_compare_reviewer(members[m], static_cast<int>(slots.size()), slots.data(), &index);
            });
            if (compared != 0 && EPM__stays_stored(compared)) {
                result = status_t::NOT_OK;
                break;
            }
            if (compared != 0 || index < 0) continue;
            (void)createProfileSignoffUnlessDuplicate(tag(), members[m], slots[static_cast<size_t>(index)]);
            slots[static_cast<size_t>(index)] = 0;
            --open;
            placed = true;
        }
        if (!placed && adhocSignoffEnabled() && memberCount > 0) {
            // An unplaced user reviews ad hoc, preferably as the default role of the
            // login group.
            tag_t group = 0;
            tag_t role = 0;
            if (SA_ask_user_login_group(users[i], &group) != 0 ||
                SA_ask_user_default_role_in_group(users[i], group, &role) != 0) {
                result = status_t::NOT_OK;
            } else {
                tag_t chosen = members[0];
                for (int m = 0; result.ok() && m < memberCount; ++m) {
                    tag_t memberGroup = 0;
                    tag_t memberRole = 0;
                    if (SA_ask_groupmember_group(members[m], &memberGroup) != 0 ||
                        SA_ask_groupmember_role(members[m], &memberRole) != 0) {
                        result = status_t::NOT_OK;
                    } else if (memberGroup == group && memberRole == role) {
                        chosen = members[m];
                        break;
                    }
                }
                if (result.ok()) adhoc.push_back(chosen);
            }
        }
        SM_free(members);
    }

    for (size_t i = 0; result.ok() && i < adhoc.size(); ++i) {
        // A user named twice, or one who reviews already, is no new reviewer; the creation
        // goes on without him.
        if (isSignoffMember(adhoc[i])) continue;
        const bool tookLock = !isLocked();
        if (tookLock && !(result = lock(0)).ok()) break;
        tag_t made = 0;
        result = attach_new_signoff(*this, adhoc[i], SIGNOFF_from_adhoc, 0, made);
        if (tookLock && result.ok()) result = save();
        result = EPM__end_own_change(*this, tookLock, result);
    }
    if (result.ok()) noteTaskChangedForClients(this);
    return result;
}

// ---- the active surrogate ----

status_t EPMTask::activeSurrogate(tag_t* surrogate) {
    *surrogate = 0;
    return active_surrogate_.getValue(surrogate);
}

const char* EPMTask::surrogateAsString() {
    tag_t surrogate = 0;
    if (!activeSurrogate(&surrogate).ok() || surrogate == 0) return "";
    // A surrogate that cannot be named is shown as none; that is no error of the reader.
    POMObject* object = nullptr;
    const bool loaded = EPM__quietly([&] { return Tag(surrogate).object(&object).ok() && object != nullptr; });
    const char* name = loaded ? object->name() : nullptr;
    return name != nullptr ? name : "";
}

status_t EPMTask::assignActiveSurrogate(tag_t surrogate) {
    status_t result = status_t::OK;
    // A route task's surrogate acts on its reviews and their steps too.
    if (askTaskType() == EPM_route_task)
        result = change_route_subtree(*this, [&](EPMTask& task) { return task.assignActiveSurrogate(surrogate); });
    if (result.ok()) result = surrogate != 0 ? active_surrogate_.assign(surrogate) : active_surrogate_.setNull();
    if (result.ok()) result = removeViewedBy(surrogate);
    return result;
}
#endif

// ---- the route task's questions ----

status_t EPMTask::isRouteTaskSelectProfilesDone(bool* done) {
    if (done == nullptr) return status_t::NOT_OK;
    *done = false;
    if (askTaskType() != EPM_route_task) return status_t::OK;
    // The first select-signoff step of the route's reviews decides for the route.
    Collection* children = subTasks();
    for (int i = 0; children != nullptr && i < children->size(); ++i) {
        auto* review = static_cast<EPMTask*>(children->at(i));
        if (review->askTaskType() != EPM_review_task) continue;
        Collection* steps = review->subTasks();
        for (int j = 0; steps != nullptr && j < steps->size(); ++j) {
            auto* select = static_cast<EPMTask*>(steps->at(j));
            if (select->askTaskType() != EPM_select_signoff_task) continue;
            if (!select->isDone()) return status_t::OK;
            tag_t job = 0;
            int open = 0;
            tag_t* profiles = nullptr;
            if (EPM_ask_job(select->tag(), &job) != 0 ||
                EPM_ask_unassigned_profiles(job, select->tag(), &open, &profiles) != 0)
                return status_t::NOT_OK;
            SM_free(profiles);
            *done = open == 0;
            return status_t::OK;
        }
    }
    return status_t::OK;
}

#if !WF_RELEASE9
status_t EPMTask::isRouteTaskSelectQuorumDone(bool* done) {
    if (done == nullptr) return status_t::NOT_OK;
    if (askTaskType() != EPM_route_task) return status_t::OK;
    *done = false;
    // Both the review and the acknowledgement must have a team that meets its quorum.
    bool reviewMet = false;
    bool acknowledgeMet = false;
    Collection* children = subTasks();
    for (int i = 0; children != nullptr && i < children->size(); ++i) {
        auto* level = static_cast<EPMTask*>(children->at(i));
        const EPMTaskType kind = level->askTaskType();
        bool* met = kind == EPM_review_task ? &reviewMet : kind == EPM_acknowledge_task ? &acknowledgeMet : nullptr;
        if (met == nullptr) continue;
        Collection* steps = level->subTasks();
        for (int j = 0; !*met && steps != nullptr && j < steps->size(); ++j) {
            auto* select = static_cast<EPMTask*>(steps->at(j));
            if (select->askTaskType() != EPM_select_signoff_task) continue;
            if (!select->isSignoffQuorumMet(met).ok()) return status_t::NOT_OK;
        }
    }
    *done = reviewMet && acknowledgeMet;
    return status_t::OK;
}
#endif
