#pragma once
// OLD_EPMBusinessRule: a business rule of a task defined in the legacy definition file,
// held in memory while the file is loaded: the action it belongs to, its list of rule
// handlers and its quorum, the number of go answers that decide it go. The rules of one
// task definition form one list through `next`, for all its actions; a rule owns its
// handlers.

#include <cstdarg>
#include <cstdio>

#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libmodeler/method.h"
#include "platform/libstoreclasses/eim_object.h"
#if !WF_RELEASE9
#include "platform/libmodeler/bmf.h"
#endif

class EPMTaskDefinition;
class OLD_EPMBRHandler;

class OLD_EPMBusinessRule : public EIMObject {
public:
    static constexpr const char* kClassName = "OLD_EPMBusinessRule";
#if !WF_RELEASE9
    static EPM_logical_t is_type_message_initialized;
    static EPM_logical_t is_prop_message_initialized;
#endif

    // A rule of the start action without handlers.
    OLD_EPMBusinessRule();
    // A rule over the handler list that starts at `firstHandler`; the quorum is clamped to
    // its length.
    OLD_EPMBusinessRule(int action, int quorum, OLD_EPMBRHandler* firstHandler);
    // Deletes the handlers, tells the client the rule went and its parent task changed.
    ~OLD_EPMBusinessRule() override;
    OLD_EPMBusinessRule(const OLD_EPMBusinessRule&) = delete;
    OLD_EPMBusinessRule& operator=(const OLD_EPMBusinessRule&) = delete;

    const char* className() const override { return kClassName; }

    // ---- accessors ----

    int action() const { return action_; }
    int purpose() const { return action_; }
    int quorum() const { return quorum_; }
    OLD_EPMBusinessRule* next() const { return next_; }
    OLD_EPMBRHandler* firstHandler() const { return first_handler_; }
    OLD_EPMBRHandler* firstBRHandler() const { return first_handler_; }
    EPMTaskDefinition* parentTask() const { return parent_task_; }

    // Stores q when 1 <= q <= the number of handlers, else that number (so -1, 0 and a
    // number too large mean every handler).
    void quorum(int q);
    // The rule's action and every handler's.
    void action(int action);
    void next(OLD_EPMBusinessRule* rule);
    void parentTask(EPMTaskDefinition* task);
    // 0 gives next(); else the first later rule of the list of that action.
    OLD_EPMBusinessRule* next(int action);

    // ---- the rule list ----

    // Links `r` after the last rule of this list with this rule's parent task.
    void append(OLD_EPMBusinessRule* r);
    // Unlinks `r` from the list after this rule (this one is never removed): deleted with
    // `destroy`, else detached.
    void remove(OLD_EPMBusinessRule* r, EPM_logical_t destroy);
    // What a rule taken out of its list without being deleted keeps: action 0 (its
    // handlers' too), no parent task, no successor.
    void detach();

    // ---- the handler list ----

    // Adopts `h` (the rule's action and parent task, handler type 0) and links it last.
    // The first handler of an empty rule raises the quorum to 1.
    void appendHandler(OLD_EPMBRHandler* h);
    // Position 0 makes `h` the first handler, k links it after the k-th, one past the
    // last appends it. 33025 (stored) for any other position: `h` is adopted but not
    // linked.
    [[nodiscard]] status_t insertBRHandler(int position, OLD_EPMBRHandler* h);
    // Unlinks `h`: deleted with `destroy`, else detached and without parent rule.
    void removeHandler(OLD_EPMBRHandler* h, EPM_logical_t destroy);
    // The first handler named exactly so; null for no name or no match.
    OLD_EPMBRHandler* findHandler(const char* name) const;

    // ---- decisions ----

    // The decision of this rule and the rules after it for the action (codes above 100
    // use the perform rules): the first answer that is not go, else go.
    EPM_decision_e checkAction(int action, tag_t task, tag_t data, char** handlerName);

    // A new detached rule of the same action and quorum over plain copies of the
    // handlers.
    OLD_EPMBusinessRule* copy() const;
    // Writes the rule as one BUSINESS-RULE clause of the definition text.
    void printOn(FILE* file, const char* indent);

    // ---- runtime type ----

    [[nodiscard]] static int initializeClass();
    static int initProps(METHOD_message_s* message, va_list args);
#if !WF_RELEASE9
    static const BMF_MSG_MAP* GetMethodMap();
    static const BMF_PROP_MSG_MAP* GetPropMethodMap();
    static EPM_logical_t* IsTypePropMessageMapInitialized();
#endif

protected:
    void initialize(int action, int quorum, OLD_EPMBRHandler* firstHandler);
    // The quorum decision of this rule alone.
    EPM_decision_e doCheck(tag_t task, int action, tag_t data, char** handlerName);

private:
    // The number of handlers in the list.
    int handlerCount() const;
    // Gives `h` this rule as its parent with the rule's action and parent task.
    void adopt(OLD_EPMBRHandler* h);
    // After a handler was linked: a quorum below 1 becomes 1.
    void raiseQuorumToOne();
    // Tells the client that the rule and its parent task changed.
    void markChanged() const;

    int action_ = 0;
    int quorum_ = 0;
    OLD_EPMBusinessRule* next_ = nullptr;
    OLD_EPMBRHandler* first_handler_ = nullptr;
    EPMTaskDefinition* parent_task_ = nullptr;
};
