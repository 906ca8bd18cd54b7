// The action as a whole: asking its rules whether a proposed action may proceed, copying
// it with its members for another template, and destroying it with everything it owns.

#include "epm/include/epmaction.h"

#include "epm/code/epmaction_internal.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmbusinessrule.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmtasktemplate.h"
#include "platform/libsysbase/sm.h"

namespace {

// Every code above the perform action is served by it.
constexpr int kPerformSlot = EPM_perform_action;

}  // namespace

// ---- evaluation ----

EPM_decision_e EPMAction::checkAction(int action, tag_t task, tag_t data, int* failedCount, tag_t** failedHandlers) {
    const EPMFailureScope scope;
    // A precondition that cannot be read has not been checked, and holds the action back;
    // the reason stays on the error stack for the caller to report.
    const auto unreadable = [&scope] {
        (void)scope.failureCode();
        return EPM_nogo;
    };
    int n = 0;
    EPMBusinessRule** rules = nullptr;
    if (!getRules(&n, &rules).ok()) return unreadable();

    const int slot = action <= kPerformSlot ? action : kPerformSlot;
    EPM_decision_e decision = EPM_go;
    // The no-go list a rule of this call handed out; it is freed before the next rule
    // writes the outputs, so only the last one evaluated is left to the caller.
    tag_t* handedOut = nullptr;
    for (int i = 0; decision == EPM_go && i < n; ++i) {
        EPMAction* parent = nullptr;
        if (!rules[i]->getParentAction(&parent).ok() || parent == nullptr) {
            decision = unreadable();
            break;
        }
        int stored = 0;
        if (!parent->getActionType(&stored).ok()) {
            decision = unreadable();
            break;
        }
        if (stored != slot) continue;
        SM_free(handedOut);
        // The proposed code itself goes to the handlers: an approval is told it is one.
        decision = rules[i]->checkIfRuleHandlersMetQuorum(task, action, data, failedCount, failedHandlers);
        handedOut = *failedHandlers;
    }
    SM_free(rules);
    return decision;
}

// ---- copy ----

status_t EPMAction::copyAction(EPMTaskTemplate* target, EPMAction** copy) {
    EPMAction* made = nullptr;
    const tag_t copied = POMObject::copy();
    status_t result = copied != 0 ? loadAction(copied, made) : status_t::NOT_OK;
    if (!result.ok()) return result;
    made->parent_template_.set(target != nullptr ? target->tag() : 0);

    int n = 0;
    EPMBusinessRule** rules = nullptr;
    result = getRules(&n, &rules);
    // The copy came with this action's member tags; it gets members of its own instead.
    if (result.ok()) result = made->setBusinessRules(0, static_cast<const tag_t*>(nullptr));
    for (int i = 0; result.ok() && i < n; ++i) {
        EPMBusinessRule* ruleCopy = nullptr;
        result = rules[i]->copyRule(made, &ruleCopy);
        if (result.ok() && ruleCopy != nullptr) result = made->appendRule(ruleCopy);
    }
    SM_free(rules);

    EPMHandler** handlers = nullptr;
    if (result.ok()) result = getActionHandlers(&n, &handlers);
    if (result.ok()) result = made->setActionHandlers(0, static_cast<const tag_t*>(nullptr));
    for (int i = 0; result.ok() && i < n; ++i) {
        EPMHandler* handlerCopy = nullptr;
        result = handlers[i]->copyHandler(&handlerCopy);
        if (result.ok() && handlerCopy != nullptr) result = made->appendActionHandler(handlerCopy);
    }
    SM_free(handlers);

    if (result.ok()) *copy = made;
    return result;
}

// ---- removal ----

status_t EPMAction::destroy() {
    const bool wasLocked = isLocked();
    const status_t result = Pattern::destroy();
    // destroyMembers locks the action; a failed destroy leaves it as its caller had it.
    if (!result.ok() && !wasLocked && isLocked()) EPM__release_after_failed_change(*this);
    return result;
}

status_t EPMAction::destroyMembers() {
    if (!isLocked() && !lock(0).ok()) return status_t::NOT_OK;
    int nRules = 0;
    EPMBusinessRule** rules = nullptr;
    int nHandlers = 0;
    EPMHandler** handlers = nullptr;
    status_t result = getRules(&nRules, &rules);
    if (result.ok()) result = getActionHandlers(&nHandlers, &handlers);
    // The action is stored without its members before any of them goes, so that no stored
    // action ever lists a destroyed member.
    if (result.ok()) result = setBusinessRules(0, static_cast<const tag_t*>(nullptr));
    if (result.ok()) result = setActionHandlers(0, static_cast<const tag_t*>(nullptr));
    if (result.ok()) result = POMObject::save();
    for (int i = 0; result.ok() && i < nRules; ++i) result = rules[i]->destroy();
    for (int i = 0; result.ok() && i < nHandlers; ++i) result = EPM__destroy_locked(*handlers[i]);
    SM_free(rules);
    SM_free(handlers);
    return result;
}
