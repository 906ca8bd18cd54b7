// Built-in action handlers of the task-handler unit.

#include "epm/include/epm_handlers.h"

#include "epm/code/epm_handler_placeholder.h"
#include "epm/code/epm_task_template_itk_frame.hxx"
#include "epm/include/epmtask.h"

// Templates carry these two only for their presence, which other parts of the engine
// read; when the action runs they have nothing to do.
int EPM_adhoc_signoffs(EPM_action_message_s /*message*/) { return 0; }

int EPM_require_authentication(EPM_action_message_s /*message*/) { return 0; }

int EPM_demote_task(tag_t task, const char* comment) {
    return epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMTask* demoted = nullptr;
        if (!epm_itk::load_as(task, demoted).ok()) return failed();
        EPM_state_e state = EPM_unassigned;
        if (!demoted->state(&state).ok()) return failed();
        return demoted->demote(state, comment).ok() ? 0 : failed();
    });
}

int EPM_notify(EPM_action_message_s message) {
    // PLACEHOLDER(epm_canned_task_handlers): the mail of the notification handlers comes
    // with the handler units; until then a notice fails visibly.
    return EPM__handler_not_built(message);
}
