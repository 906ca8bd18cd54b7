// The handler and rule lists of a legacy task definition: lookups by action and name,
// appending, insertion within one action, removal, the protection handler and the
// access-control list it names.

#include "epm/include/old_epmtaskdefinition.h"

#include <cstring>
#include <string>
#include <vector>

#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmhandler.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/am.h"
#include "platform/libsysbase/sm.h"

namespace {

constexpr const char* kRuleBasedProtection = "EPM-set-rule-based-protection";

// Action 0 in a lookup stands for any action.
bool of_action(int elementAction, int action) { return action == 0 || elementAction == action; }

bool named(const OLD_EPMHandler* handler, const char* name) { return std::strcmp(handler->name(), name) == 0; }

// Where an element joins the elements of its action: after `after`, or at the head of
// the whole list (position 0) when that is null. `count` elements of the action are
// listed already.
template <class Element>
struct Place {
    int count = 0;
    Element* after = nullptr;
};

// Position p of the elements of the action, walked with `later` from the first of them:
// 0 heads the list, 1..count follows the p-th, count + 1 follows the last. False for
// any other position.
template <class Element, class Later>
bool place_of(Element* first, int position, Later&& later, Place<Element>& place) {
    Element* last = nullptr;
    for (Element* element = first; element != nullptr; element = later(element)) {
        ++place.count;
        if (place.count == position) place.after = element;
        last = element;
    }
    if (position < 0 || position > place.count + 1) return false;
    if (position == place.count + 1) place.after = last;
    return true;
}

// Links the element at its place in the list that starts at `head`.
template <class Element>
void link_at(Element*& head, const Place<Element>& place, Element* element) {
    if (place.after == nullptr) {
        element->next(head);
        head = element;
        return;
    }
    element->next(place.after->next());
    place.after->next(element);
}

// Takes the element out of the list that starts at `first`: deleted with `destroy`,
// else detached. An element not in the list is left alone.
template <class Element>
void remove_from(Element*& first, Element* element, bool destroy) {
    if (first == nullptr) return;
    if (element != first) {
        first->remove(element, destroy);
        return;
    }
    first = element->next();
    if (destroy)
        delete element;
    else
        element->detach();
}

status_t position_refused() {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_position_out_of_range);
    return status_t::NOT_OK;
}

}  // namespace

bool OLD_EPM__is_action_handler(const OLD_EPMHandler& handler) {
    return dynamic_cast<const OLD_EPMBRHandler*>(&handler) == nullptr;
}

// ---- lookups ----

void EPMTaskDefinition::rulesFor(int action, int* count, OLD_EPMBusinessRule*** rules) {
    *count = 0;
    *rules = nullptr;
    int n = 0;
    for (OLD_EPMBusinessRule* rule = first_rule_; rule != nullptr; rule = rule->next())
        if (of_action(rule->action(), action)) ++n;
    if (n == 0) return;
    auto* found = static_cast<OLD_EPMBusinessRule**>(SM_alloc(sizeof(OLD_EPMBusinessRule*) * static_cast<size_t>(n)));
    if (found == nullptr) return;
    int i = 0;
    for (OLD_EPMBusinessRule* rule = first_rule_; rule != nullptr; rule = rule->next())
        if (of_action(rule->action(), action)) found[i++] = rule;
    *count = n;
    *rules = found;
}

OLD_EPMHandler* EPMTaskDefinition::findActionHandler(int action, const char* name) const {
    for (OLD_EPMHandler* handler = first_action_handler_; handler != nullptr; handler = handler->next())
        if (of_action(handler->action(), action) && (name == nullptr || named(handler, name))) return handler;
    return nullptr;
}

OLD_EPMHandler* EPMTaskDefinition::handlerFor(int action) const { return findActionHandler(action, nullptr); }

OLD_EPMBRHandler* EPMTaskDefinition::findRuleHandler(int action, const char* name) const {
    if (name == nullptr) return nullptr;
    for (OLD_EPMBusinessRule* rule = first_rule_; rule != nullptr; rule = rule->next()) {
        if (!of_action(rule->action(), action)) continue;
        if (OLD_EPMBRHandler* handler = rule->findHandler(name)) return handler;
    }
    return nullptr;
}

EPM_logical_t EPMTaskDefinition::isAdvertised() const {
    return findActionHandler(EPM_start_action, "EPM-add-task-to-targets") != nullptr;
}

EPM_logical_t EPMTaskDefinition::isSetProtection() const { return false; }

status_t EPMTaskDefinition::getTaskDefinitionACL(tag_t* acl) const {
    *acl = 0;
    if (protection_handler_ == nullptr || !named(protection_handler_, kRuleBasedProtection)) return status_t::OK;
    const char* aclName = protection_handler_->firstArgument();
    if (aclName == nullptr) return status_t::OK;
    return AM_find_acl(aclName, acl) == 0 ? status_t::OK : status_t::NOT_OK;
}

// ---- changes ----

void EPMTaskDefinition::protectionHandler(OLD_EPMHandler* handler) {
    protection_handler_ = handler;
    OLD_EPM__mark_changed(handler);
}

void EPMTaskDefinition::appendHandler(OLD_EPMHandler* handler) {
    if (handler == nullptr) return;
    handler->parentTask(this);
    handler->handlerType(EPM_action_handler_type);
    if (named(handler, kRuleBasedProtection)) protectionHandler(handler);
    if (first_action_handler_ != nullptr)
        first_action_handler_->append(handler);
    else
        first_action_handler_ = handler;
    OLD_EPM__mark_changed(handler);
}

void EPMTaskDefinition::appendRule(OLD_EPMBusinessRule* rule) {
    if (rule == nullptr) return;
    rule->parentTask(this);
    if (first_rule_ != nullptr) {
        first_rule_->append(rule);
    } else {
        first_rule_ = rule;
        OLD_EPM__mark_changed(rule);
    }
}

status_t EPMTaskDefinition::insertActionHandler(int action, int position, OLD_EPMHandler* handler) {
    if (handler == nullptr) return status_t::OK;
    handler->handlerType(EPM_action_handler_type);
    handler->action(action);
    OLD_EPMHandler* first = findActionHandler(action, nullptr);
    if (first == nullptr) {
        handler->next(nullptr);
        appendHandler(handler);
        return status_t::OK;
    }
    Place<OLD_EPMHandler> place;
    if (!place_of(first, position, [action](OLD_EPMHandler* h) { return h->next(action); }, place))
        return position_refused();
    // Refused positions leave the handler's parent as it was: a destructor must never
    // reach a definition that was not its parent.
    handler->parentTask(this);
    if (named(handler, kRuleBasedProtection)) protectionHandler(handler);
    link_at(first_action_handler_, place, handler);
    return status_t::OK;
}

status_t EPMTaskDefinition::insertRule(int action, int position, OLD_EPMBusinessRule* rule) {
    if (rule == nullptr) return status_t::OK;
    rule->action(action);
    OLD_EPMBusinessRule* first = first_rule_;
    while (first != nullptr && !of_action(first->action(), action)) first = first->next();
    if (first == nullptr) {
        rule->next(nullptr);
        appendRule(rule);
        return status_t::OK;
    }
    Place<OLD_EPMBusinessRule> place;
    if (!place_of(first, position, [action](OLD_EPMBusinessRule* r) { return r->next(action); }, place))
        return position_refused();
    if (rule->parentTask() != nullptr && rule->parentTask() != this) OLD_EPM__mark_changed(rule);
    rule->parentTask(this);
    link_at(first_rule_, place, rule);
    return status_t::OK;
}

void EPMTaskDefinition::removeHandler(OLD_EPMHandler* handler, EPM_logical_t destroy) {
    if (handler == nullptr) return;
    // No protection handler outlives its place in the list.
    if (named(handler, kRuleBasedProtection) || handler == protection_handler_) protection_handler_ = nullptr;
    remove_from(first_action_handler_, handler, destroy);
}

void EPMTaskDefinition::removeRule(OLD_EPMBusinessRule* rule, EPM_logical_t destroy) {
    if (rule == nullptr) return;
    remove_from(first_rule_, rule, destroy);
}

void EPMTaskDefinition::removeAllHandlers() {
    protection_handler_ = nullptr;
    if (first_action_handler_ == nullptr) return;
    while (OLD_EPMHandler* later = first_action_handler_->next()) first_action_handler_->remove(later, true);
    delete first_action_handler_;
    first_action_handler_ = nullptr;
}

void EPMTaskDefinition::removeAllRules() {
    if (first_rule_ == nullptr) return;
    while (OLD_EPMBusinessRule* later = first_rule_->next()) first_rule_->remove(later, true);
    removeRule(first_rule_, true);
}

// ---- edited flags ----

void EPMTaskDefinition::clearEditedFlag() {
    for (OLD_EPMHandler* handler = first_action_handler_; handler != nullptr; handler = handler->next())
        handler->setEdited(false);
    for (OLD_EPMBusinessRule* rule = first_rule_; rule != nullptr; rule = rule->next())
        for (OLD_EPMHandler* handler = rule->firstHandler(); handler != nullptr; handler = handler->next())
            handler->setEdited(false);
}

EPM_logical_t EPMTaskDefinition::isEdited() const {
    for (OLD_EPMHandler* handler = first_action_handler_; handler != nullptr; handler = handler->next())
        if (handler->isEdited()) return true;
    for (OLD_EPMBusinessRule* rule = first_rule_; rule != nullptr; rule = rule->next())
        for (OLD_EPMHandler* handler = rule->firstHandler(); handler != nullptr; handler = handler->next())
            if (handler->isEdited()) return true;
    return false;
}
