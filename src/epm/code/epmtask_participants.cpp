// The participants of a task: ad-hoc signoffs and the site switches of ad-hoc work, the
// responsible party with out-of-office delegation, the users named at process creation,
// the active surrogate and the questions a route task is asked before its signoff team
// closes. Built so far: the site switches of ad-hoc work, the out-of-office resolution,
// the storing of the responsible party and the task's active surrogate; the rest are
// placeholders.

#include "epm/include/epmtask.h"

#include <set>
#include <string>
#include <vector>

#include "epm/code/epm_handler_placeholder.h"
#include "epm/code/epm_site_scope.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/userinbox.h"
#include "platform/libadmin/sa.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"

namespace {

// The class ids the out-of-office resolution tells parties apart by, found at the first
// use. The flag goes through the undo buffer before it is set, so that rolling back past
// that moment finds them again.
struct PartyClasses {
    int groupMember = 0;
    int resourcePool = 0;
    int user = 0;
};
PartyClasses delegateeClasses;
bool delegateeClassesKnown = false;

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
    int mark = 0;
    (void)ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__);
    auto value = [&] {
        const EPMSiteScope scope;
        return read();
    }();
    ERROR_store_clear();
    ERROR_store_clear_protect_mark(mark);
    return value;
}

}  // namespace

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

status_t EPMTask::initAdhoc(bool /*copySettings*/) {
    // PLACEHOLDER(epmtask_participants): passes, copying nothing, until ad-hoc signoffs
    // are built; task creation must get through.
    return status_t::OK;
}

status_t EPMTask::createAdhocSignoffs() {
    // PLACEHOLDER(epmtask_participants): passes, creating nothing, until ad-hoc signoffs
    // are built; the start of a root task must get through.
    return status_t::OK;
}

status_t EPMTask::createAdhocSignoffs(tag_t /*assignee*/, int& count, tag_t*& signoffs) {
    // PLACEHOLDER(epmtask_participants)
    count = 0;
    signoffs = nullptr;
    return EPM__method_not_built_status("EPMTask::createAdhocSignoffs");
}

status_t EPMTask::createSignoffsFromAddressList(tag_t /*list*/) {
    // PLACEHOLDER(epmtask_participants)
    return EPM__method_not_built_status("EPMTask::createSignoffsFromAddressList");
}

status_t EPMTask::createSignoffsFromAddressList(tag_t /*list*/, int& count, tag_t*& signoffs) {
    // PLACEHOLDER(epmtask_participants)
    count = 0;
    signoffs = nullptr;
    return EPM__method_not_built_status("EPMTask::createSignoffsFromAddressList");
}

bool EPMTask::isSignoffMember(tag_t /*assignee*/) {
    // PLACEHOLDER(epmtask_participants)
    (void)EPM__method_not_built("EPMTask::isSignoffMember");
    return false;
}

bool EPMTask::isSignoffMember(tag_t /*assignee*/, Signoff*& signoff, signoff_type_e& /*type*/, int& originType) {
    // PLACEHOLDER(epmtask_participants)
    signoff = nullptr;
    originType = SIGNOFF_origin_unknown;
    (void)EPM__method_not_built("EPMTask::isSignoffMember");
    return false;
}

status_t EPMTask::assignResponsibility(tag_t party) {
    // PLACEHOLDER(epmtask_participants): the party is stored as given; the route
    // sub-tasks, the out-of-office delegate of a started task, the inbox placement and
    // the viewed-by list come with the participants' operations.
    status_t result = party != 0 ? responsible_party_.assign(party) : responsible_party_.setNull();
#if !WF_RELEASE9
    // A surrogate worked for the party that is no longer responsible.
    tag_t surrogate = 0;
    if (result.ok() && activeSurrogate(&surrogate).ok() && surrogate != 0) result = assignActiveSurrogate(0);
#endif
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
    std::set<tag_t> met{user};
    tag_t away = user;
    while (result.ok()) {
        tag_t next = 0;
        result = current_delegate(away, next);
        if (!result.ok() || next == 0) break;
        tag_t nextUser = 0;
        result = user_of_party(next, nextUser);
        if (!result.ok()) break;
        if (nextUser != 0 && met.count(nextUser) != 0) {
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
        met.insert(nextUser);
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
    // PLACEHOLDER(epmtask_participants): passes, delegating nothing, until the
    // out-of-office resolution is built; a task entering the started state must get
    // through.
    return status_t::OK;
}

#if !WF_RELEASE9
status_t EPMTask::assignUsers(int /*n*/, tag_t* /*users*/) {
    // PLACEHOLDER(epmtask_participants)
    return EPM__method_not_built_status("EPMTask::assignUsers");
}

status_t EPMTask::activeSurrogate(tag_t* surrogate) {
    *surrogate = 0;
    return active_surrogate_.getValue(surrogate);
}

const char* EPMTask::surrogateAsString() {
    // PLACEHOLDER(epmtask_participants)
    (void)EPM__method_not_built("EPMTask::surrogateAsString");
    return nullptr;
}

status_t EPMTask::assignActiveSurrogate(tag_t surrogate) {
    status_t result = status_t::OK;
    if (askTaskType() == EPM_route_task) {
        // A route task's surrogate acts on its reviews and their steps too.
        std::vector<EPMTask*> below;
        if (Collection* children = subTasks()) {
            for (int i = 0; i < children->size(); ++i) {
                auto* child = static_cast<EPMTask*>(children->at(i));
                below.push_back(child);
                if (Collection* grandChildren = child->subTasks()) {
                    for (int j = 0; j < grandChildren->size(); ++j)
                        below.push_back(static_cast<EPMTask*>(grandChildren->at(j)));
                }
            }
        }
        for (EPMTask* task : below) {
            const bool tookLock = !task->isLocked();
            if (tookLock) (void)task->lock(0);
            result = task->assignActiveSurrogate(surrogate);
            if (tookLock) {
                if (result.ok()) result = task->save();
                if (result.ok())
                    (void)task->unlock();
                else
                    EPM__release_after_failed_change(*task);
            }
        }
    }
    if (result.ok()) result = surrogate != 0 ? active_surrogate_.assign(surrogate) : active_surrogate_.setNull();
    if (result.ok()) result = removeViewedBy(surrogate);
    return result;
}
#endif

status_t EPMTask::isRouteTaskSelectProfilesDone(bool* done) {
    // PLACEHOLDER(epmtask_participants)
    if (done != nullptr) *done = false;
    return EPM__method_not_built_status("EPMTask::isRouteTaskSelectProfilesDone");
}

#if !WF_RELEASE9
status_t EPMTask::isRouteTaskSelectQuorumDone(bool* /*done*/) {
    // PLACEHOLDER(epmtask_participants)
    return EPM__method_not_built_status("EPMTask::isRouteTaskSelectQuorumDone");
}
#endif
