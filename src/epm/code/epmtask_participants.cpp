// The participants of a task: ad-hoc signoffs and the site switches of ad-hoc work, the
// responsible party with out-of-office delegation, the users named at process creation,
// the active surrogate and the questions a route task is asked before its signoff team
// closes. So far the site switches of ad-hoc work are built; the rest are placeholders.

#include "epm/include/epmtask.h"

#include <string>

#include "epm/code/epm_handler_placeholder.h"
#include "epm/code/epm_site_scope.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"

namespace {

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

status_t EPMTask::assignResponsibility(tag_t /*party*/) {
    // PLACEHOLDER(epmtask_participants)
    return EPM__method_not_built_status("EPMTask::assignResponsibility");
}

status_t EPMTask::delegatee(tag_t /*party*/, bool& outOfOffice, tag_t& delegate) {
    // PLACEHOLDER(epmtask_participants): answers that nobody is out of office until the
    // out-of-office resolution is built.
    outOfOffice = false;
    delegate = 0;
    return status_t::OK;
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
    // PLACEHOLDER(epmtask_participants): answers that no surrogate acts until the
    // surrogates are built.
    *surrogate = 0;
    return status_t::OK;
}

const char* EPMTask::surrogateAsString() {
    // PLACEHOLDER(epmtask_participants)
    (void)EPM__method_not_built("EPMTask::surrogateAsString");
    return nullptr;
}

status_t EPMTask::assignActiveSurrogate(tag_t /*surrogate*/) {
    // PLACEHOLDER(epmtask_participants)
    return EPM__method_not_built_status("EPMTask::assignActiveSurrogate");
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
