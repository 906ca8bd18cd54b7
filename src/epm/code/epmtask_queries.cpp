// The read-only questions about who takes part in a task: the display state for the
// current user, whether a task waits for a user, the worklists of users and resource
// pools, the valid signoffs of a review level, the reviewers and the signoff profiles.
// So far the kept current user, the resource-pool test of a party, the valid signoffs of
// a review level and the signoff profiles of a task are built; the rest are
// placeholders.

#include "epm/include/epmtask.h"

#include "epm/code/epm_handler_placeholder.h"
#include "epm/code/epmtask_internal.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmsignoffprofile.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/resourcepool.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/login_user.h"

namespace {

constexpr const char* kSelectSignoffType = "EPMSelectSignoffTask";
constexpr const char* kPerformSignoffType = "EPMPerformSignoffTask";

}  // namespace

status_t signoffAttachmentsOf(EPMTask* task, int* n, tag_t** signoffs) {
    *n = 0;
    *signoffs = nullptr;
    if (task == nullptr) return status_t::NOT_OK;
    return task->attachedObjects(EPM_signoff_attachment, n, signoffs);
}

tag_t cachedCurrentUserTag() {
    // Asked once for the life of the process: a later login in the same process is not
    // seen here.
    static const tag_t user = loginUser::currentUserTag();
    return user;
}

const char* EPMTask::stateAsString() {
    // PLACEHOLDER(epmtask_queries)
    (void)EPM__method_not_built("EPMTask::stateAsString");
    return nullptr;
}

bool EPMTask::hasOtherRespParty(tag_t /*user*/) {
    // PLACEHOLDER(epmtask_queries)
    (void)EPM__method_not_built("EPMTask::hasOtherRespParty");
    return false;
}

bool EPMTask::hasSignoffFor(tag_t /*user*/) {
    // PLACEHOLDER(epmtask_queries)
    (void)EPM__method_not_built("EPMTask::hasSignoffFor");
    return false;
}

bool EPMTask::isToBePerformedBy(tag_t /*user*/) {
    // PLACEHOLDER(epmtask_queries)
    (void)EPM__method_not_built("EPMTask::isToBePerformedBy");
    return false;
}

EPMTask* EPMTask::findSuitableTask(tag_t /*user*/) {
    // PLACEHOLDER(epmtask_queries)
    (void)EPM__method_not_built("EPMTask::findSuitableTask");
    return nullptr;
}

Signoff* EPMTask::completedSignoff() {
    // PLACEHOLDER(epmtask_queries)
    (void)EPM__method_not_built("EPMTask::completedSignoff");
    return nullptr;
}

int EPMTask::stateOrDecision() {
    // PLACEHOLDER(epmtask_queries)
    (void)EPM__method_not_built("EPMTask::stateOrDecision");
    return 0;
}

char* EPMTask::stateOrDecisionAsString() {
    // PLACEHOLDER(epmtask_queries)
    (void)EPM__method_not_built("EPMTask::stateOrDecisionAsString");
    return nullptr;
}

int EPMTask::getAssignments(tag_t /*assignee*/, int* n, tag_t** tasks, int /*index*/) {
    // PLACEHOLDER(epmtask_queries)
    *n = 0;
    *tasks = nullptr;
    return EPM__method_not_built("EPMTask::getAssignments");
}

int EPMTask::getAssignments(int* n, tag_t** tasks) {
    // PLACEHOLDER(epmtask_queries)
    *n = 0;
    *tasks = nullptr;
    return EPM__method_not_built("EPMTask::getAssignments");
}

bool EPMTask::isResourcePoolResponsibleParty(tag_t party) {
    if (party == 0) return false;
    // A question: what a failed lookup stored is no error of the caller's.
    int mark = 0;
    (void)ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__);
    int poolClass = 0;
    int own = 0;
    bool isPool = false;
    if (POM_class_id_of_class(ResourcePool::kClassName, &poolClass) != 0 || POM_class_of_instance(party, &own) != 0 ||
        POM_is_descendant(poolClass, own, &isPool) != 0)
        isPool = false;
    ERROR_store_clear();
    ERROR_store_clear_protect_mark(mark);
    return isPool;
}

EPMTask* EPMTask::findTaskWithRespPartyOrSignerOff(bool /*checkSelf*/, bool /*descend*/) {
    // PLACEHOLDER(epmtask_queries)
    (void)EPM__method_not_built("EPMTask::findTaskWithRespPartyOrSignerOff");
    return nullptr;
}

bool EPMTask::hasRespPartyOrSignerOff() {
    // PLACEHOLDER(epmtask_queries)
    (void)EPM__method_not_built("EPMTask::hasRespPartyOrSignerOff");
    return false;
}

status_t EPMTask::getAssignedProfiles(int* textCount, char*** texts, int* signoffCount, tag_t** signoffs) {
    // PLACEHOLDER(epmtask_queries)
    *textCount = 0;
    *texts = nullptr;
    *signoffCount = 0;
    *signoffs = nullptr;
    return EPM__method_not_built_status("EPMTask::getAssignedProfiles");
}

status_t EPMTask::getUnassignedProfiles(int* n, char*** texts) {
    // PLACEHOLDER(epmtask_queries)
    *n = 0;
    *texts = nullptr;
    return EPM__method_not_built_status("EPMTask::getUnassignedProfiles");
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
            if (select != nullptr) reviewed = select;
        }
    }
    EPMTaskTemplate* taskTemplate = nullptr;
    if (!reviewed->getTaskTemplate(taskTemplate).ok() || taskTemplate == nullptr) return scope.failureCode();
    int count = 0;
    tag_t* found = nullptr;
    if (!taskTemplate->getAllSignoffProfiles(&count, &found).ok()) return scope.failureCode();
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

status_t EPMTask::getResourcePoolAssignments(tag_t /*pool*/, int* n, tag_t** tasks, int /*index*/) {
    // PLACEHOLDER(epmtask_queries)
    *n = 0;
    *tasks = nullptr;
    return EPM__method_not_built_status("EPMTask::getResourcePoolAssignments");
}

status_t EPMTask::askValidSignoffs(int* n, tag_t** signoffs) {
    *n = 0;
    *signoffs = nullptr;
    String typeName;
    if (!askTypeName(typeName).ok()) return status_t::NOT_OK;
    // The signoffs of a review level hang on its select-signoff step.
    EPMTask* holder = nullptr;
    if (isReleaseLevel() != 0) {
        if (!getSubTask(kSelectSignoffType, &holder).ok()) return status_t::NOT_OK;
    } else if (typeName == kSelectSignoffType) {
        holder = this;
    } else if (typeName == kPerformSignoffType) {
        EPMTask* review = parentTask();
        if (review == nullptr || !review->getSubTask(kSelectSignoffType, &holder).ok()) return status_t::NOT_OK;
    } else {
        return signoffAttachmentsOf(this, n, signoffs);
    }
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

int EPMTask::getReviewersGroupMembers(int* n, tag_t** members) {
    // PLACEHOLDER(epmtask_queries)
    *n = 0;
    *members = nullptr;
    return EPM__method_not_built("EPMTask::getReviewersGroupMembers");
}

int EPMTask::getReviewersUsers(int* n, tag_t** users) {
    // PLACEHOLDER(epmtask_queries)
    *n = 0;
    *users = nullptr;
    return EPM__method_not_built("EPMTask::getReviewersUsers");
}

int EPMTask::getUndecidedReviewersUsers(int* n, tag_t** users) {
    // PLACEHOLDER(epmtask_queries)
    *n = 0;
    *users = nullptr;
    return EPM__method_not_built("EPMTask::getUndecidedReviewersUsers");
}

int EPMTask::getReviewersResourcePools(int* n, tag_t** pools) {
    // PLACEHOLDER(epmtask_queries)
    *n = 0;
    *pools = nullptr;
    return EPM__method_not_built("EPMTask::getReviewersResourcePools");
}

status_t EPMTask::askResourceSignoffs(tag_t /*user*/, int* n, tag_t** signoffs) {
    // PLACEHOLDER(epmtask_queries)
    *n = 0;
    *signoffs = nullptr;
    return EPM__method_not_built_status("EPMTask::askResourceSignoffs");
}

bool EPMTask::isValidPerformer() {
    // PLACEHOLDER(epmtask_queries)
    (void)EPM__method_not_built("EPMTask::isValidPerformer");
    return false;
}

#if !WF_RELEASE9
status_t EPMTask::getUsersSignoff(tag_t /*user*/, tag_t* /*signoff*/, bool* /*asSurrogate*/) {
    // PLACEHOLDER(epmtask_queries)
    return EPM__method_not_built_status("EPMTask::getUsersSignoff");
}
#endif
