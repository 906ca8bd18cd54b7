// Legacy business rules: construction with the quorum clamp, the rule list, the handler
// list, the quorum decision, copies, and the runtime type with its properties.

#include "epm/include/old_epmbusinessrule.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "epm/code/epm_rule_quorum.h"
#include "epm/code/epm_runtime_properties.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

#if !WF_RELEASE9
EPM_logical_t OLD_EPMBusinessRule::is_type_message_initialized = false;
EPM_logical_t OLD_EPMBusinessRule::is_prop_message_initialized = false;
#endif

namespace {

constexpr const char* kSourceUnit = "old_epmbusinessrule";

bool class_initialized = false;
bool properties_registered = false;

OLD_EPMBRHandler* next_of(const OLD_EPMHandler* h) { return static_cast<OLD_EPMBRHandler*>(h->next()); }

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
    if (quorum_ < 1) quorum(1);
    adopt(h);
    if (first_handler_ == nullptr) {
        first_handler_ = h;
        OLD_EPM__mark_changed(h);
    } else {
        first_handler_->append(h);
    }
    h->action(action_);
    raiseQuorumToOne();
}

void OLD_EPMBusinessRule::raiseQuorumToOne() {
    // Raised before the handler was linked, the quorum of an empty rule stays 0, and a
    // rule of quorum 0 decides go without asking anybody: the first handler of an empty
    // rule is asked, unless whoever builds the rule sets another quorum afterwards.
    if (quorum_ < 1) quorum(1);
}

status_t OLD_EPMBusinessRule::insertBRHandler(int position, OLD_EPMBRHandler* h) {
    if (h == nullptr) return status_t::OK;
    h->action(action_);
    if (first_handler_ == nullptr) {
        h->next(nullptr);
        appendHandler(h);
        return status_t::OK;
    }
    markChanged();
    if (quorum_ < 1) quorum(1);
    adopt(h);
    if (position == 0) {
        h->next(first_handler_);
        first_handler_ = h;
        raiseQuorumToOne();
        return status_t::OK;
    }
    // The handler after which h joins: the position-th, or the last for one past them.
    OLD_EPMBRHandler* after = nullptr;
    int count = 0;
    for (OLD_EPMBRHandler* at = first_handler_; at != nullptr; at = next_of(at)) {
        after = at;
        if (++count == position) break;
    }
    if (position < 1 || position > count + 1) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_position_out_of_range);
        return status_t::NOT_OK;
    }
    h->next(after->next());
    after->next(h);
    raiseQuorumToOne();
    return status_t::OK;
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

// ---- decisions ----

EPM_decision_e OLD_EPMBusinessRule::doCheck(tag_t task, int action, tag_t data, char** handlerName) {
    // A quorum left above the handlers there are (some went since it was set) asks them
    // all, as a quorum too large to set does; a rule without handlers is go.
    EPMQuorumCount count(std::min(quorum_, handlerCount()));
    char* asked = nullptr;
    for (OLD_EPMBRHandler* h = first_handler_; h != nullptr && !count.decided(); h = next_of(h)) {
        const EPM_decision_e answer = h->decide(task, action, data);
        // The caller learns the last handler asked; the names of those before it go.
        if (handlerName != nullptr) {
            SM_free(asked);
            asked = SM_string_copy_persistent(h->name());
            *handlerName = asked;
        }
        (void)count.count(answer, h->negate() != 0, h->isOverrider() != 0);
    }
    return count.result();
}

EPM_decision_e OLD_EPMBusinessRule::checkAction(int action, tag_t task, tag_t data, char** handlerName) {
    // Every code above the perform action is decided by the perform rules.
    const int key = action > EPM_perform_action ? EPM_perform_action : action;
    char* named = nullptr;
    for (OLD_EPMBusinessRule* rule = this; rule != nullptr; rule = rule->next_) {
        if (rule->action_ != key) continue;
        char* const before = handlerName != nullptr ? *handlerName : nullptr;
        const EPM_decision_e decision = rule->doCheck(task, action, data, handlerName);
        // A later rule's name replaces the one an earlier rule gave, never the caller's.
        if (handlerName != nullptr && *handlerName != before) {
            SM_free(named);
            named = *handlerName;
        }
        if (decision != EPM_go) return decision;
    }
    return EPM_go;
}

// ---- the definition text ----

void OLD_EPMBusinessRule::printOn(FILE* file, const char* indent) {
    if (file == nullptr) file = stdout;
    if (indent == nullptr) indent = "";
    std::fprintf(file, "%sBUSINESS-RULE %s %d\n", indent, EPM_action_name(action_), quorum_);
    if (first_handler_ == nullptr) {
        std::fprintf(file, "%s    {}\n", indent);
        return;
    }
    std::fprintf(file, "%s    {\n", indent);
    first_handler_->printOn(file, indent);
    std::fprintf(file, "%s    }\n", indent);
}

// ---- runtime properties ----

namespace {

using R = OLD_EPMBusinessRule;

// Runs `work` on the rule whose property the message names and the object of class T
// that the message's tag names.
template <class T, class Work>
int on_rule_and(METHOD_message_s* message, va_list args, Work&& work) {
    const tag_t value = EPM__prop_input<tag_t>(args);
    R* rule = nullptr;
    if (const int code = EPM__prop_owner(message->prop_tag, &rule)) return code;
    T* object = nullptr;
    if (const int code = EPM__prop_object(value, &object)) return code;
    return work(*rule, *object);
}

int set_name(METHOD_message_s* message, va_list args) {
    const char* value = EPM__prop_input<const char*>(args);
    R* rule = nullptr;
    if (const int code = EPM__prop_owner(message->prop_tag, &rule)) return code;
    const EPMFailureScope scope;
    return scope.resultCode(rule->name(value != nullptr ? value : ""));
}

int get_name(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    R* rule = nullptr;
    if (const int code = EPM__prop_owner(message->prop_tag, &rule)) return code;
    *value = SM_string_copy_persistent(rule->name());
    return *value != nullptr ? 0 : EPM__out_of_memory();
}

int set_parent_task(METHOD_message_s* message, va_list args) {
    return on_rule_and<EPMTaskDefinition>(message, args, [](R& rule, EPMTaskDefinition& task) {
        // A rule is in one list at a time, or two lists would share their tails: it
        // leaves the list that holds it, keeping its action.
        if (EPMTaskDefinition* holder = rule.parentTask()) {
            const int action = rule.action();
            holder->removeRule(&rule, false);
            rule.action(action);
        }
        task.appendRule(&rule);
        return 0;
    });
}

int set_next_rule(METHOD_message_s* message, va_list args) {
    return on_rule_and<R>(message, args, [](R& rule, R& later) {
        // A rule cannot follow itself, and one already in a list leaves it first (as a
        // detached rule), so that no list runs in a circle or shares its tail.
        if (&later == &rule) return 0;
        if (EPMTaskDefinition* holder = later.parentTask()) holder->removeRule(&later, false);
        later.parentTask(rule.parentTask());
        later.action(rule.action());
        later.next(rule.next());
        rule.next(&later);
        return 0;
    });
}

int get_handlers(METHOD_message_s* message, va_list args) {
    const auto [count, values] = EPM__prop_list_output<tag_t>(args);
    R* rule = nullptr;
    if (const int code = EPM__prop_owner(message->prop_tag, &rule)) return code;
    std::vector<tag_t> tags;
    for (const OLD_EPMHandler* h = rule->firstHandler(); h != nullptr; h = h->next()) tags.push_back(h->objectTag());
    if (tags.empty()) return 0;
    auto* array = static_cast<tag_t*>(SM_alloc_persistent(sizeof(tag_t) * tags.size()));
    if (array == nullptr) return EPM__out_of_memory();
    std::copy(tags.begin(), tags.end(), array);
    *count = static_cast<int>(tags.size());
    *values = array;
    return 0;
}

int set_handlers(METHOD_message_s* message, va_list args) {
    const auto [count, values] = EPM__prop_list_input<tag_t>(args);
    R* rule = nullptr;
    if (const int code = EPM__prop_owner(message->prop_tag, &rule)) return code;
    std::vector<OLD_EPMBRHandler*> given(static_cast<size_t>(std::max(count, 0)), nullptr);
    for (size_t i = 0; i < given.size(); ++i)
        if (const int code = EPM__prop_object(values[i], &given[i])) return code;
    // The handlers listed keep their places; the others leave the rule, detached.
    std::vector<bool> matched(given.size(), false);
    for (OLD_EPMBRHandler* h = rule->firstHandler(); h != nullptr;) {
        OLD_EPMBRHandler* const later = next_of(h);
        bool listed = false;
        for (size_t i = 0; i < given.size() && !listed; ++i)
            if (!matched[i] && given[i] == h) listed = matched[i] = true;
        if (!listed) rule->removeHandler(h, false);
        h = later;
    }
    for (size_t i = 0; i < given.size(); ++i) {
        if (matched[i]) continue;
        // A handler held by a rule (another, or this one when it is listed twice) leaves
        // that list before it joins this one.
        if (OLD_EPMBusinessRule* holder = given[i]->parentRule()) holder->removeHandler(given[i], false);
        if (!rule->insertBRHandler(static_cast<int>(i), given[i]).ok()) return ERROR_store_ask_last_ifail();
    }
    return 0;
}

const PROPUTILS_method_s kNameMethods[] = {
    {"PROP_ask_value_string", &get_name, nullptr},
    {"PROP_set_value_string", &set_name, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s kQuorumMethods[] = {
    {"PROP_ask_value_int", &EPM__prop_ask<R, int, [](R& r) { return r.quorum(); }>, nullptr},
    {"PROP_set_value_int", &EPM__prop_set<R, int, [](R& r, int v) { r.quorum(v); }>, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s kPurposeMethods[] = {
    {"PROP_ask_value_int", &EPM__prop_ask<R, int, [](R& r) { return r.action(); }>, nullptr},
    {"PROP_set_value_int", &EPM__prop_set<R, int, [](R& r, int v) { r.action(v); }>, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s kParentTaskMethods[] = {
    {"PROP_ask_value_tag", &EPM__prop_ask<R, tag_t, [](R& r) { return EPM__tag_of(r.parentTask()); }>, nullptr},
    {"PROP_set_value_tag", &set_parent_task, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s kNextRuleMethods[] = {
    {"PROP_ask_value_tag", &EPM__prop_ask<R, tag_t, [](R& r) { return EPM__tag_of(r.next()); }>, nullptr},
    {"PROP_set_value_tag", &set_next_rule, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s kHandlersMethods[] = {
    {"PROP_ask_value_tags", &get_handlers, nullptr},
    {"PROP_set_value_tags", &set_handlers, nullptr},
    {nullptr, nullptr, nullptr},
};

// {name, methods, kind, value type, maximum}
const PROPUTILS_prop_row_s kPropertyRows[] = {
    {"object_name", kNameMethods, PROP_runtime, PROP_string, 32},
    {"object_string", kNameMethods, PROP_runtime, PROP_string, 32},
    {"quorum", kQuorumMethods, PROP_runtime, PROP_int, 1},
    {"the_purpose", kPurposeMethods, PROP_runtime, PROP_int, 1},
    {"parent_taskdefinition", kParentTaskMethods, PROP_runtime, PROP_tag, 1},
    {"next_rule", kNextRuleMethods, PROP_runtime, PROP_tag, 1},
    {"rule_handlers", kHandlersMethods, PROP_runtime, PROP_tag, -1},
};

}  // namespace

// ---- runtime type ----

int OLD_EPMBusinessRule::initializeClass() {
    if (class_initialized) return 0;
    const int result = EPM__register_runtime_class(EPM__runtime_class_of<OLD_EPMBusinessRule>(
        {kClassName, kClassName, OLD_EPM__create_type, kSourceUnit, "Unable to create %s ZELK type", &initProps}));
    // Unlike the handler classes, the rule class is not tried again after a failed
    // registration: the next call answers 0.
    class_initialized = true;
    return result;
}

int OLD_EPMBusinessRule::initProps(METHOD_message_s* /*message*/, va_list args) {
    return EPM__init_class_properties<OLD_EPMBusinessRule>(args, &properties_registered, kPropertyRows,
                                                           static_cast<int>(std::size(kPropertyRows)));
}

#if !WF_RELEASE9
const BMF_MSG_MAP* OLD_EPMBusinessRule::GetMethodMap() {
    static const EPMInitPropsMethodMap map(kClassName, "OLD_EPMBusinessRule::initProps", &initProps);
    return &map.map;
}

const BMF_PROP_MSG_MAP* OLD_EPMBusinessRule::GetPropMethodMap() {
    // The properties bring their methods in their rows; the map itself is empty.
    static const EPMEmptyPropMethodMap map(kClassName);
    return &map.map;
}

EPM_logical_t* OLD_EPMBusinessRule::IsTypePropMessageMapInitialized() { return &is_prop_message_initialized; }
#endif
