// Exported functions of the public interface that belong to no family: the engine's
// class initialisation and the error function.

#include "epm/include/epm_itk.h"

#include "epm/include/distributionlist.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmaction.h"
#include "epm/include/epmassignmentlist.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmbusinessrule.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmsignoffprofile.h"
#include "epm/include/epmtask.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "epm/include/old_reviewteamdefinition.h"
#include "epm/include/old_userinbox.h"
#include "epm/include/releasestatus.h"
#include "epm/include/resourcepool.h"
#include "epm/include/signoff.h"
#include "epm/include/taskinbox.h"
#include "epm/include/tasktype.h"
#include "epm/include/userinbox.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/error_store.h"

namespace {

// The suite's user class answers a status; its failure gives the code it stored.
int user_class() {
    // The scope has to exist before User::initializeClass runs, since it is the scope that turns
    // the status into a code afterwards.
    const EPMFailureScope scope;
    // This wrapper exists because the table holds functions that answer int, while the user class
    // answers a status.
    return scope.resultCode(User::initializeClass());
}

using Initializer = int (*)();

// The order is fixed: a class may only be initialised after those it names.
constexpr Initializer kClasses[] = {
    &DistributionList::initializeClass,
    &EPMJob::initializeClass,
    &EPMTask::initializeClass,
    &EPMTaskDefinition::initializeClass,
    &OLD_EPMBusinessRule::initializeClass,
    &OLD_EPMHandler::initializeClass,
    &OLD_EPMBRHandler::initializeClass,
    &ReleaseStatus::initializeClass,
    &Signoff::initializeClass,
    &TaskInbox::initializeClass,
    &ReviewTeamDefinition::initializeClass,
    &ResourcePool::initializeClass,
    &OLD_UserInBox::initializeClass,
    &UserInbox::initializeClass,
    &user_class,
    &EPMTaskTemplate::initializeClass,
    &EPMAction::initializeClass,
    &EPMBusinessRule::initializeClass,
    &EPMHandler::initializeClass,
    &EPMBRHandler::initializeClass,
    &EPMSignoffProfile::initializeClass,
#if !WF_RELEASE9
    &EPMAssignmentList::initializeClass,
    &EPMResourceList::initializeClass,
#endif
    &TaskType::initializeClass,
};

}  // namespace

// Walks kClasses from top to bottom and answers 0 or the first non-zero code. The walk does not
// undo the classes initialised before a failure.
int EPM__init_classes() {
    // The loop runs as a lambda inside EPM__exported, so its return statements end the lambda and
    // give EPM__exported its result, not the function directly.
    return EPM__exported(__FILE__, __LINE__, [] {
        for (const Initializer initialize : kClasses) {
            // Any non-zero code, negative ones included, stops the walk, because later entries may
            // depend on the class that failed. If the third entry, EPMTask, answers 33001, then
            // EPMTaskDefinition and everything after it is never called.
            if (const int code = initialize()) return code;
        }
        // Reached only when every entry answered 0.
        return 0;
    });
}

// Answers whatever ERROR_store returns, not `code` directly. The severity is fixed at error, so
// callers cannot store a warning or a note through here.
int EPM__store_error(int code, const char* text) { return ERROR_store(ERROR_SEVERITY_ERROR, code, text); }
