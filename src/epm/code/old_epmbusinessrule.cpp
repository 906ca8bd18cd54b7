// Legacy business rules: construction with the quorum clamp, the rule list, the handler
// list and copies.

#include "epm/include/old_epmbusinessrule.h"

#include <cstring>

#include "epm/code/epm_handler_placeholder.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmtaskdefinition.h"

namespace {

constexpr const char* kSourceUnit = "old_epmbusinessrule";

}  // namespace

// ---- construction ----

OLD_EPMBusinessRule::OLD_EPMBusinessRule() { initialize(EPM_start_action, 0, nullptr); }

OLD_EPMBusinessRule::OLD_EPMBusinessRule(int action, int quorum, OLD_EPMBRHandler* firstHandler) {
    initialize(action, quorum, firstHandler);
}

void OLD_EPMBusinessRule::initialize(int action, int quorum, OLD_EPMBRHandler* firstHandler) {
    const EPMClientUpdateGuard pause(kSourceUnit, __LINE__);
    next_ = nullptr;
    action_ = action;
    first_handler_ = firstHandler;
    parent_task_ = nullptr;
    this->quorum(quorum);
    for (OLD_EPMHandler* h = first_handler_; h != nullptr; h = h->next())
        if (auto* ruleHandler = dynamic_cast<OLD_EPMBRHandler*>(h)) ruleHandler->parentRule(this);
}

OLD_EPMBusinessRule::~OLD_EPMBusinessRule() {
    while (first_handler_ != nullptr) removeHandler(first_handler_, true);
    OLD_EPM__mark_deleted(this);
    OLD_EPM__mark_changed(parent_task_);
}

OLD_EPMBusinessRule* OLD_EPMBusinessRule::copy() const {
    const EPMClientUpdateGuard pause(kSourceUnit, __LINE__);
    auto* rule = new OLD_EPMBusinessRule(action_, 0, nullptr);
    rule->parentTask(nullptr);
    // Copies are plain rule handlers: neither negated nor overriding.
    for (OLD_EPMHandler* h = first_handler_; h != nullptr; h = h->next())
        rule->appendHandler(new OLD_EPMBRHandler(h->action(), h->name(), h->numberOfArguments(), h->arguments(), 0, 0));
    rule->quorum(quorum_);
    return rule;
}

// ---- accessors ----

void OLD_EPMBusinessRule::markChanged() const {
    OLD_EPM__mark_changed(this);
    OLD_EPM__mark_changed(parent_task_);
}

int OLD_EPMBusinessRule::handlerCount() const {
    int n = 0;
    for (const OLD_EPMHandler* h = first_handler_; h != nullptr; h = h->next()) ++n;
    return n;
}

void OLD_EPMBusinessRule::quorum(int q) {
    markChanged();
    const int n = handlerCount();
    quorum_ = q >= 1 && q <= n ? q : n;
}

void OLD_EPMBusinessRule::action(int action) {
    if (action != action_) markChanged();
    action_ = action;
    for (OLD_EPMHandler* h = first_handler_; h != nullptr; h = h->next()) h->action(action);
}

void OLD_EPMBusinessRule::next(OLD_EPMBusinessRule* rule) {
    if (rule != next_) {
        markChanged();
        OLD_EPM__mark_changed(rule);
    }
    next_ = rule;
}

void OLD_EPMBusinessRule::parentTask(EPMTaskDefinition* task) {
    OLD_EPM__mark_changed(parent_task_);
    if (task != parent_task_) OLD_EPM__mark_changed(this);
    parent_task_ = task;
    OLD_EPM__mark_changed(task);
}

OLD_EPMBusinessRule* OLD_EPMBusinessRule::next(int action) {
    if (action == 0) return next_;
    OLD_EPMBusinessRule* later = next_;
    while (later != nullptr && later->action_ != action) later = later->next_;
    return later;
}

// ---- the rule list ----

void OLD_EPMBusinessRule::append(OLD_EPMBusinessRule* r) {
    if (r == nullptr) return;
    // Every rule passed on the way to the end tells the client of the change.
    for (OLD_EPMBusinessRule* at = this;; at = at->next_) {
        at->markChanged();
        r->parentTask(at->parent_task_);
        if (at->next_ == nullptr) {
            at->next(r);
            return;
        }
    }
}

void OLD_EPMBusinessRule::remove(OLD_EPMBusinessRule* r, EPM_logical_t destroy) {
    if (r == nullptr) return;
    OLD_EPMBusinessRule* before = this;
    while (before->next_ != nullptr && before->next_ != r) before = before->next_;
    if (before->next_ == nullptr) return;
    before->next(r->next_);
    if (destroy)
        delete r;
    else
        r->detach();
}

void OLD_EPMBusinessRule::detach() {
    markChanged();
    action(0);
    parentTask(nullptr);
    next_ = nullptr;
}

// ---- the handler list ----

void OLD_EPMBusinessRule::adopt(OLD_EPMBRHandler* h) {
    h->parentRule(this);
    h->parentTask(parent_task_);
    h->action(action_);
    h->handlerType(EPM_rule_handler_type);
}

void OLD_EPMBusinessRule::appendHandler(OLD_EPMBRHandler* h) {
    if (h == nullptr) return;
    markChanged();
    adopt(h);
    if (first_handler_ == nullptr) {
        first_handler_ = h;
        OLD_EPM__mark_changed(h);
    } else {
        first_handler_->append(h);
    }
    h->action(action_);
    // A rule of quorum 0 decides go without asking anybody: the first handler of an empty
    // rule is asked, unless whoever builds the rule sets another quorum afterwards.
    if (quorum_ < 1) quorum(1);
}

void OLD_EPMBusinessRule::removeHandler(OLD_EPMBRHandler* h, EPM_logical_t destroy) {
    if (h == nullptr || first_handler_ == nullptr) return;
    if (h != first_handler_) {
        first_handler_->remove(h, destroy);
        return;
    }
    first_handler_ = static_cast<OLD_EPMBRHandler*>(h->next());
    if (destroy) {
        delete h;
        return;
    }
    OLD_EPM__mark_changed(h);
    OLD_EPM__mark_changed(h->parentTask());
    h->detach();
    h->parentRule(nullptr);
}

OLD_EPMBRHandler* OLD_EPMBusinessRule::findHandler(const char* name) const {
    if (name == nullptr) return nullptr;
    for (OLD_EPMHandler* h = first_handler_; h != nullptr; h = h->next())
        if (std::strcmp(h->name(), name) == 0) return static_cast<OLD_EPMBRHandler*>(h);
    return nullptr;
}

// ---- the definition text ----

void OLD_EPMBusinessRule::printOn(FILE* /*file*/, const char* /*indent*/) {
    // PLACEHOLDER(old_epmbusinessrule): the BUSINESS-RULE clause comes with the definition text.
    (void)EPM__method_not_built("OLD_EPMBusinessRule::printOn");
}

int OLD_EPMBusinessRule::initializeClass() {
    // PLACEHOLDER(old_epmbusinessrule): nothing to register yet;
    // the runtime type and its properties come with the legacy business rules.
    return 0;
}
