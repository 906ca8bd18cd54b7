#pragma once
// OLD_EPMBRHandler: a rule handler of a business rule of a task defined in the legacy
// definition file, held in memory while the file is loaded. It names a rule function
// (a check answering go, undecided or no-go) with its arguments; a negated handler turns
// go and no-go round, and an overriding one decides its rule go at once when it answers
// go. Its parent task is its parent rule's.

#include "epm/include/old_epmhandler.h"
#include "platform/libbaseclasses/status.h"

#ifdef __cplusplus
extern "C" {
#endif

// Adds the rule function (an EPM_rule_handler_t) under the name to the legacy rule
// registry "EPM Rule Handlers": 0; 33012 when the name is taken (the first function
// stays); 33001 when the name or the function is null or the registry refuses the entry
// ("Put at failed" noted). Nothing is stored on the error stack.
int OLD_EPM__register_rule_handler(const char* name, const void* function);

#ifdef __cplusplus
}
#endif

class OLD_EPMBusinessRule;

class OLD_EPMBRHandler : public OLD_EPMHandler {
public:
    static constexpr const char* kClassName = "OLD_EPMBRHandler";
#if !WF_RELEASE9
    static EPM_logical_t is_type_message_initialized;
    static EPM_logical_t is_prop_message_initialized;
#endif

    // Not negated, not overriding, no parent rule.
    OLD_EPMBRHandler();
    OLD_EPMBRHandler(int action, const char* name, int argc, char** argv, int negate, int override);

    // ---- what the base's virtual table holds ----

    const char* className() const override { return kClassName; }
    bool areYouA(const int* id) const override { return OLD_EPMHandler::areYouA(id); }
    // True only for exactly "OLD_EPMBRHandler".
    bool areYouA(const char* cls) const override;
    // Writes this handler and the rest of its list as rule handlers of the definition
    // text.
    void printOn(FILE* file, const char* indent) override;
    // As the action handler's; a detached rule handler also leaves its parent rule.
    void remove(OLD_EPMHandler* h, EPM_logical_t destroy) override;
    void parentTask(EPMTaskDefinition* task) override { OLD_EPMHandler::parentTask(task); }
    // The parent rule's parent task; null without a parent rule.
    EPMTaskDefinition* parentTask() const override;
    // A new detached rule handler of the same action, name, arguments and flags.
    OLD_EPMHandler* copy() const override;

    // ---- flags and parent ----

    int negate() const { return negate_; }
    int isOverrider() const { return override_; }
    OLD_EPMBusinessRule* parentRule() const { return parent_rule_; }
    void parentRule(OLD_EPMBusinessRule* rule) { parent_rule_ = rule; }

    // ---- running ----

    // The function registered under the handler's name in the legacy rule registry,
    // asked with the arguments; EPM_nogo and 33061 (stored) when there is none.
    EPM_decision_e decide(tag_t task, int action, tag_t data);
    // Rule handlers are not performed: 26003.
    int perform(tag_t task);

    // The names in the legacy rule registry, as one block (one SM_free; null for none).
    [[nodiscard]] static status_t handlerNames(int* count, char*** names);

    // ---- runtime type ----

    [[nodiscard]] static int initializeClass();
    static int initBRHandlerProps(METHOD_message_s* message, va_list args);
#if !WF_RELEASE9
    static const BMF_MSG_MAP* GetMethodMap();
    static const BMF_PROP_MSG_MAP* GetPropMethodMap();
    static EPM_logical_t* IsTypePropMessageMapInitialized();
#endif

protected:
    void initialize(int negate, int override);

private:
    int override_ = 0;
    int negate_ = 0;
    OLD_EPMBusinessRule* parent_rule_ = nullptr;
};
