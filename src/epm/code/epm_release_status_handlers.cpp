// The task side of the release-status handlers: the promotion of a task, the first
// generation of a task's sub-templates and the re-initialisation of a task restarted by
// an undo.

#include "epm/include/epmtask.h"

#include "epm/code/epm_task_template_itk_frame.hxx"
#include "epm/code/epmtask_internal.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/signoff.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"

int EPM_promote_task(tag_t task, const char* comment) {
    return epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMTask* promoted = nullptr;
        if (!epm_itk::load_as(task, promoted).ok()) return failed();
        EPM_state_e state = EPM_unassigned;
        if (!promoted->state(&state).ok()) return failed();
        return promoted->promote(state, comment).ok() ? 0 : failed();
    });
}

status_t EPMTask::getFirstGenerationChildren(int* n, EPMTaskTemplate*** templates) {
    *n = 0;
    *templates = nullptr;
    EPMTaskTemplate* taskTemplate = nullptr;
    if (!getTaskTemplate(taskTemplate).ok() || taskTemplate == nullptr) return status_t::NOT_OK;
    return taskTemplate->getStartSuccessorTaskTemplates(n, templates);
}

int EPMTask::reInitialize() {
    const EPMFailureScope scope;
    String typeName;
    if (!askTypeName(typeName).ok()) return scope.failureCode();
    if (typeName == "EPMPerformSignoffTask") {
        if (const int code = reInitializeSignoffObjects(this)) return code;
        // The step gives its team's signoffs back; it takes them on again when it starts.
        int n = 0;
        tag_t* signoffs = nullptr;
        if (signoffAttachmentsOf(this, &n, &signoffs).ok()) {
            for (int i = 0; i < n; ++i) (void)dropSignoff(signoffs[i]);
        }
        SM_free(signoffs);
    }
    // A new run starts from the result a task has when it is made.
    if (askTaskType() != EPM_select_signoff_task && !setResult(2).ok()) return scope.failureCode();
    return 0;
}

int EPMTask::reInitializeSignoffObjects(EPMTask* task) {
    if (task == nullptr) return 0;
    const EPMFailureScope scope;
    int n = 0;
    tag_t* signoffs = nullptr;
    if (!signoffAttachmentsOf(task, &n, &signoffs).ok()) return scope.failureCode();
    int result = 0;
    for (int i = 0; result == 0 && i < n; ++i) {
        POMObject* object = nullptr;
        auto* signoff = Tag(signoffs[i]).object(Signoff::kClassName, &object).ok() ? dynamic_cast<Signoff*>(object)
                                                                                   : nullptr;
        if (signoff == nullptr || !signoff->reset().ok()) result = scope.failureCode();
    }
    SM_free(signoffs);
    return result;
}
