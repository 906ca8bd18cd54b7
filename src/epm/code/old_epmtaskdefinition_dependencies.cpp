// The dependencies and conditions between legacy task definitions, kept as arguments
// of their "check-completion" and "check-condition" rule handlers: a start handler names
// the siblings the task waits for (none named: the sibling before it), a complete
// handler names "parent.child" for the children it waits for, a condition handler
// "name=true" or "name=false" for the outcome expected of a condition task. An OR task
// keeps one "check-completion" handler per predecessor in one start rule of quorum 1.

#include "epm/include/old_epmtaskdefinition.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epmaction.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmhandler.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

namespace {

constexpr const char* kCheckCompletion = "check-completion";
constexpr const char* kCheckCondition = "check-condition";
constexpr const char* kConditionTaskType = "EPMConditionTask";
constexpr const char* kOrTaskType = "EPMOrTask";

// The actions whose rules may hold a condition handler, in the order they are searched.
constexpr int kConditionActions[] = {EPM_assign_action, EPM_start_action,  EPM_complete_action,
                                     EPM_skip_action,   EPM_suspend_action, EPM_resume_action,
                                     EPM_undo_action,   EPM_abort_action,  EPM_perform_action};

using Texts = std::vector<std::string>;

// The stored name, never the caller's copy that name() makes of a changeable node.
const char* label(const EPMTaskDefinition& node) { return node.EIMObject::name(); }

// For an OR task, adding, asking and removing turn to their Or variants before the action is
// looked at, so there the complete operations also work on the start rule.
bool is_or_task(EPMTaskDefinition& node) { return std::strcmp(node.getTaskType(), kOrTaskType) == 0; }

bool named(const OLD_EPMHandler& handler, const char* name) { return std::strcmp(handler.name(), name) == 0; }

// The cast is unchecked: it relies on the handlers of a business rule being OLD_EPMBRHandler
// objects.
OLD_EPMBRHandler* next_of(OLD_EPMHandler* handler) { return static_cast<OLD_EPMBRHandler*>(handler->next()); }

// A text of SM memory, freed when the holder goes.
struct SmText {
    char* text;
    // The holder takes over the text. Copying is ruled out because two holders would free the same
    // memory.
    explicit SmText(char* owned) : text(owned) {}
    SmText(const SmText&) = delete;
    SmText& operator=(const SmText&) = delete;
    ~SmText() { SM_free(text); }
    std::string str() const { return text != nullptr ? text : ""; }
};

// The node behind the tag; null when the tag names none (the code stored).
EPMTaskDefinition* definition_of(tag_t tag) {
    EIMObject* object = nullptr;
    if (PROP_ask_object(tag, &object) != 0) return nullptr;
    // A tag may name an object of another class; the cast then gives null and the error is stored
    // here, since the lookup itself succeeded.
    auto* node = dynamic_cast<EPMTaskDefinition*>(object);
    if (node == nullptr) (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_tag);
    return node;
}

// The nodes of the tags that name one, in order; false (the code stored) when a tag names
// none.
bool definitions_of(int count, const tag_t* tags, std::vector<EPMTaskDefinition*>& nodes) {
    // The loop goes on past a tag that names none, so `nodes` can be shorter than `count`: tags
    // for A, nothing and B give the nodes A and B and the result false. removePredecessors relies
    // on getting B as well.
    bool all = true;
    for (int i = 0; i < count; ++i) {
        if (EPMTaskDefinition* node = definition_of(tags[i])) nodes.push_back(node);
        else all = false;
    }
    return all;
}

OLD_EPMBRHandler* new_rule_handler(int action, const char* name, const Texts& arguments) {
    std::vector<char*> texts;
    // The pointers lead into the caller's strings. For a braced list written in the call, these
    // last only until that call ends.
    for (const std::string& argument : arguments) texts.push_back(const_cast<char*>(argument.c_str()));
    // A failed allocation gives null instead of an exception, so callers test the result before
    // putting it in a rule.
    return new (std::nothrow)
        OLD_EPMBRHandler(action, name, static_cast<int>(texts.size()), texts.data(), 0, 0);
}

// The first start rule holding a handler of that name, and the first such handler.
OLD_EPMBRHandler* first_start_handler(EPMTaskDefinition& node, const char* name) {
    for (OLD_EPMBusinessRule* rule = node.firstRule(); rule != nullptr; rule = rule->next())
        if (rule->action() == EPM_start_action)
            if (OLD_EPMBRHandler* handler = rule->findHandler(name)) return handler;
    return nullptr;
}

// An array of `slots` tags or nodes for the caller (SM_alloc_persistent); true for none.
template <class Entry>
bool allocate(int slots, Entry** array) {
    *array = nullptr;
    // Zero slots is a success with a null array, so callers need no separate path for an empty
    // list.
    if (slots <= 0) return true;
    *array = static_cast<Entry*>(SM_alloc_persistent(sizeof(Entry) * static_cast<size_t>(slots)));
    if (*array != nullptr) return true;
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return false;
}

// Hands the entries over; an empty list goes out as count 0 and no array.
template <class Entry>
void hand_over(Entry* array, int n, int* count, Entry** out) {
    // Slots are counted as an upper bound, so an array may have been allocated and yet stay
    // unfilled. It is freed here, and a caller who gets count 0 has nothing to free.
    if (n == 0) {
        SM_free(array);
        array = nullptr;
    }
    *count = n;
    *out = array;
}

}  // namespace

// Replaces the whole argument list. To add or drop one name, read the list with
// EPM__handler_arguments, change the copy and pass it back; an empty list leaves the handler
// without arguments.
void EPM__set_handler_arguments(OLD_EPMHandler* handler, const std::vector<std::string>& arguments) {
    std::vector<char*> texts;
    texts.reserve(arguments.size());
    for (const std::string& argument : arguments) texts.push_back(const_cast<char*>(argument.c_str()));
    handler->setArguments(static_cast<int>(texts.size()), texts.data());
}

std::vector<std::string> EPM__handler_arguments(const OLD_EPMHandler* handler) {
    std::vector<std::string> arguments;
    // A missing handler and a handler without arguments both give an empty list. Where the
    // difference matters, as in addPredecessors, the caller must test the handler itself.
    if (handler == nullptr) return arguments;
    for (int i = 0; i < handler->numberOfArguments(); ++i)
        arguments.emplace_back(handler->arguments()[i] != nullptr ? handler->arguments()[i] : "");
    return arguments;
}

// ---- public operations ----

status_t EPMTaskDefinition::addDependencies(int count, const tag_t* tags) {
    return addPredecessors(EPM_start_action, count, tags);
}

// The tags should name children of this task: addPredecessors writes no argument for a node with
// another parent and still returns OK.
status_t EPMTaskDefinition::addCompletePredecessors(int count, const tag_t* tags) {
    return addPredecessors(EPM_complete_action, count, tags);
}

status_t EPMTaskDefinition::askDependencies(int* count, tag_t** tags) {
    return askPredecessors(EPM_start_action, count, tags);
}

status_t EPMTaskDefinition::askCompletePredecessors(int* count, tag_t** tags) {
    return askPredecessors(EPM_complete_action, count, tags);
}

status_t EPMTaskDefinition::removeDependencies(int count, const tag_t* tags) {
    return removePredecessors(EPM_start_action, count, tags);
}

status_t EPMTaskDefinition::removeCompletePredecessors(int count, const tag_t* tags) {
    return removePredecessors(EPM_complete_action, count, tags);
}

// ---- start and complete predecessors ----

status_t EPMTaskDefinition::addPredecessors(int action, int count, const tag_t* tags) {
    // An empty list is no error and makes no handler, which would otherwise stand for a wait on
    // the previous sibling.
    if (count <= 0 || tags == nullptr) return status_t::OK;
    if (is_or_task(*this)) return addOrPredecessors(count, tags);

    // Every predecessor is found before anything changes: a handler made for a list that
    // then fails would stand, without arguments, for a wait on the previous sibling.
    std::vector<EPMTaskDefinition*> predecessors;
    if (!definitions_of(count, tags, predecessors)) return status_t::NOT_OK;

    OLD_EPMBRHandler* handler = findRuleHandler(action, kCheckCompletion);
    // The present arguments are copied first because the setter below replaces the list; the new
    // names are added behind them.
    Texts arguments = EPM__handler_arguments(handler);
    if (handler == nullptr) {
        handler = new_rule_handler(action, kCheckCompletion, {});
        if (handler == nullptr) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_dependency_handler_not_created);
            return status_t::NOT_OK;
        }
        // The new handler gets a rule of its own. The previous sibling is not written out here:
        // without a handler there was no wait on it to keep.
        appendRule(new OLD_EPMBusinessRule(action, 0, handler));
    } else if (action == EPM_start_action && arguments.empty()) {
        // The wait on the previous sibling that no argument stood for is written out.
        if (EPMTaskDefinition* before = previous()) arguments.emplace_back(label(*before));
    }

    // If a start handler has no names, the previous sibling is A and C is added, the list becomes
    // A, C. For the complete action, child "Review" of "Approve" is written as "Approve.Review".
    // Names already listed are not looked for, so adding a sibling twice lists it twice.
    for (EPMTaskDefinition* predecessor : predecessors) {
        if (action == EPM_start_action)
            arguments.emplace_back(label(*predecessor));
        else if (predecessor->parent() == this)
            arguments.push_back(std::string(label(*this)) + "." + label(*predecessor));
    }
    EPM__set_handler_arguments(handler, arguments);
    // This gets the full list whatever the action, so a condition task among the complete
    // predecessors also leads to a condition handler in a start rule.
    addCheckConditionHandlers(count, predecessors.data());
    return status_t::OK;
}

status_t EPMTaskDefinition::askPredecessors(int action, int* count, tag_t** tags) {
    *count = 0;
    *tags = nullptr;
    if (is_or_task(*this)) return askOrPredecessors(count, tags);

    OLD_EPMBRHandler* own = findRuleHandler(action, kCheckCompletion);
    // For the start action, siblings named by a handler on the assign action count as dependencies
    // too. The complete action has no such second list.
    OLD_EPMBRHandler* assign =
        action == EPM_start_action ? findRuleHandler(EPM_assign_action, kCheckCompletion) : nullptr;
    if (own == nullptr && assign == nullptr) return status_t::OK;

    const bool waitsOnSiblings = action == EPM_start_action;
    // A sibling list without names still lists the previous sibling.
    auto slots = [](const OLD_EPMBRHandler* h, bool siblings) {
        // The sum is an upper bound for the entries written below, which are not checked again. A
        // start handler without names and an assign handler with two need 1 + 2 = 3 slots.
        if (h == nullptr) return 0;
        return siblings ? std::max(1, h->numberOfArguments()) : h->numberOfArguments();
    };
    tag_t* found = nullptr;
    if (!allocate(slots(own, waitsOnSiblings) + slots(assign, true), &found)) return status_t::NOT_OK;
    int n = 0;

    // A sibling list names siblings (0 for a name no sibling has); without names it
    // stands for the previous sibling.
    auto siblingsOf = [&](const OLD_EPMBRHandler* h) {
        if (h->numberOfArguments() == 0) {
            // The first sibling has none before it, so a list without names then adds nothing and
            // the count can be 0 although a handler exists.
            if (EPMTaskDefinition* before = previous()) found[n++] = before->objectTag();
            return;
        }
        for (int i = 0; i < h->numberOfArguments(); ++i) {
            EPMTaskDefinition* sibling = parent_ != nullptr ? parent_->subTask(h->arguments()[i]) : nullptr;
            // The 0 keeps the place of a name that no longer fits a sibling, so the task still
            // counts as waiting. getFirstGenerationChildren depends on that count.
            found[n++] = sibling != nullptr ? sibling->objectTag() : tag_t{0};
        }
    };

    if (own != nullptr && waitsOnSiblings) siblingsOf(own);
    if (own != nullptr && !waitsOnSiblings) {
        for (int i = 0; i < own->numberOfArguments(); ++i) {
            // An argument counts if its first part is this task's own name and a second part
            // follows. A child that is not found is left out, not reported as 0 as in a sibling
            // list.
            const OLD_EPMTaskReference reference(label(*this), own->arguments()[i]);
            if (!reference.firstIs(label(*this)) || !reference.hasSecond) continue;
            if (EPMTaskDefinition* child = subTask(reference.second.c_str())) found[n++] = child->objectTag();
        }
    }
    // The assign list follows the own list without a comparison, so a sibling named in both
    // appears twice in the result.
    if (assign != nullptr) siblingsOf(assign);
    hand_over(found, n, count, tags);
    return status_t::OK;
}

status_t EPMTaskDefinition::removePredecessors(int action, int count, const tag_t* tags) {
    if (is_or_task(*this)) return removeOrPredecessors(count, tags);

    OLD_EPMBRHandler* own = findRuleHandler(action, kCheckCompletion);
    OLD_EPMBRHandler* assign =
        action == EPM_start_action ? findRuleHandler(EPM_assign_action, kCheckCompletion) : nullptr;
    // Without a completion handler the call ends here, before any condition handler is removed.
    if (own == nullptr && assign == nullptr) return status_t::OK;
    if (count <= 0 || tags == nullptr) return status_t::OK;

    // Every node that can be found loses its condition handler, also one listed after a tag
    // naming none; such a tag then ends the operation before the lists are touched.
    std::vector<EPMTaskDefinition*> nodes;
    const bool allFound = definitions_of(count, tags, nodes);
    // This happens for either action, and for each node the first matching condition handler is
    // dropped.
    for (EPMTaskDefinition* node : nodes) removeCheckConditionHandler(this, label(*node));
    if (!allFound) return status_t::NOT_OK;

    const bool byChildName = action == EPM_complete_action;
    // Tells whether an argument stands for the node: by plain name in a sibling list, or by both
    // parts of "parent.child" for the complete action.
    auto names = [&](const char* argument, const EPMTaskDefinition& node) {
        if (!byChildName) return std::strcmp(argument, label(node)) == 0;
        const OLD_EPMTaskReference reference(label(*this), argument);
        return reference.firstIs(label(*this)) && reference.secondIs(label(node));
    };

    // `listsChildren` decides what an empty list means: nothing at all for children, a wait on the
    // previous sibling otherwise.
    auto clean = [&](OLD_EPMBRHandler* handler, bool listsChildren) {
        if (handler == nullptr) return;
        if (handler->numberOfArguments() == 0 && !listsChildren) {
            // The handler stands for the previous sibling alone: it goes when that sibling
            // is one of those removed.
            EPMTaskDefinition* before = previous();
            if (before == nullptr || std::find(nodes.begin(), nodes.end(), before) == nodes.end()) return;
            // No name could be taken out of an empty list, so the wait ends by dropping the
            // handler, along with its rule if that holds no other.
            dropRuleHandler(handler);
            return;
        }
        const Texts arguments = EPM__handler_arguments(handler);
        std::vector<bool> marked(arguments.size(), false);
        bool any = false;
        // Each node marks at most one argument that is still unmarked. Removing A once from A, B,
        // A therefore leaves B, A; giving its tag twice removes both.
        for (const EPMTaskDefinition* node : nodes) {
            for (size_t i = 0; i < arguments.size(); ++i) {
                if (marked[i] || !names(arguments[i].c_str(), *node)) continue;
                marked[i] = true;
                any = true;
                break;
            }
        }
        // With no match the handler is not written to at all.
        if (!any) return;
        Texts kept;
        for (size_t i = 0; i < arguments.size(); ++i)
            if (!marked[i]) kept.push_back(arguments[i]);
        // A sibling list emptied here stays, without names: stored definitions read it as
        // "after the previous sibling", as when a named sibling is deleted.
        EPM__set_handler_arguments(handler, kept);
    };

    clean(own, byChildName);
    // The assign list names siblings as the start list does.
    clean(assign, false);
    return status_t::OK;
}

// ---- condition handlers ----

void EPMTaskDefinition::addCheckConditionHandlers(int count, EPMTaskDefinition** nodes) {
    for (int i = 0; i < count; ++i) {
        EPMTaskDefinition* node = nodes[i];
        if (node == nullptr || std::strcmp(node->getTaskType(), kConditionTaskType) != 0) continue;
        // A handler already there for this condition is kept with its value, so adding the
        // predecessor again does not turn "=false" back into "=true".
        if (findCheckConditionHandler(this, label(*node)) != nullptr) continue;
        OLD_EPMBRHandler* handler = new_rule_handler(EPM_start_action, kCheckCondition,
                                                     {std::string(label(*node)) + "=true"});
        if (handler == nullptr) continue;
        if (!is_or_task(*this)) {
            // One rule per condition: each must hold.
            appendRule(new OLD_EPMBusinessRule(EPM_start_action, 0, handler));
            continue;
        }
        // The conditions of an OR task share one rule of which one must hold.
        OLD_EPMBusinessRule* rule = nullptr;
        // The shared rule is found through a condition handler it already holds. For conditions C1
        // and C2 on a task without one, C1 makes the rule and C2 joins it, giving "C1=true" and
        // "C2=true" at quorum 1.
        if (OLD_EPMBRHandler* sharing = first_start_handler(*this, kCheckCondition)) rule = sharing->parentRule();
        if (rule != nullptr) {
            rule->appendHandler(handler);
        } else {
            rule = new OLD_EPMBusinessRule(EPM_start_action, 0, handler);
            appendRule(rule);
        }
        if (rule->quorum() != 1) rule->quorum(1);
    }
}

OLD_EPMBRHandler* EPMTaskDefinition::findCheckConditionHandler(EPMTaskDefinition* node, const char* name) {
    if (node == nullptr || name == nullptr) return nullptr;
    // The order of the actions outranks the order of the rules: a match in an assign rule is
    // returned even when a start rule with a match stands earlier in the node's list.
    for (const int action : kConditionActions) {
        for (OLD_EPMBusinessRule* rule = node->firstRule(); rule != nullptr; rule = rule->next()) {
            if (rule->action() != action) continue;
            for (OLD_EPMBRHandler* handler = rule->firstHandler(); handler != nullptr; handler = next_of(handler)) {
                if (!named(*handler, kCheckCondition)) continue;
                // The extracted name is a new text for each handler, freed by the holder at the
                // end of each turn, also on return.
                const SmText conditionOf{extractNodeName(handler->firstArgument())};
                if (conditionOf.text != nullptr && conditionOf.text[0] != '\0' &&
                    std::strcmp(conditionOf.text, name) == 0)
                    return handler;
            }
        }
    }
    return nullptr;
}

// One call drops one handler, the first that the search order meets; the rule goes too when
// nothing is left in it.
void EPMTaskDefinition::removeCheckConditionHandler(EPMTaskDefinition* node, const char* name) {
    if (OLD_EPMBRHandler* handler = findCheckConditionHandler(node, name)) node->dropRuleHandler(handler);
}

void EPMTaskDefinition::updateCheckConditionHandler(EPMTaskDefinition* node, const char* oldName,
                                                    const char* newName) {
    // The handler is looked up by the old name, so this must run while its argument still carries
    // that name.
    OLD_EPMBRHandler* handler = findCheckConditionHandler(node, oldName);
    if (handler == nullptr || handler->firstArgument() == nullptr) return;
    // Whatever the spelling of the value, "true" anywhere in it keeps the condition true.
    const SmText reversed{strrev(handler->firstArgument())};
    const SmText lowered{strlwr(reversed.text)};
    const bool expected = lowered.text != nullptr && std::strstr(lowered.text, "eurt") != nullptr;
    // The handler ends up with this one argument; further ones are not kept. A value without
    // "true" in it is written as "=false".
    EPM__set_handler_arguments(handler,
                               {std::string(newName != nullptr ? newName : "") + (expected ? "=true" : "=false")});
}

// Looks through the rule that holds the given handler, not through the other rules of the task.
// The whole first argument must equal the name, and an empty one never matches.
OLD_EPMBRHandler* EPMTaskDefinition::findOrPredecessor(OLD_EPMBRHandler* handler, const char* name) {
    if (handler == nullptr || handler->parentRule() == nullptr || name == nullptr) return nullptr;
    for (OLD_EPMBRHandler* h = handler->parentRule()->firstHandler(); h != nullptr; h = next_of(h)) {
        const char* first = h->firstArgument();
        if (first != nullptr && first[0] != '\0' && std::strcmp(first, name) == 0) return h;
    }
    return nullptr;
}

void EPMTaskDefinition::dropRuleHandler(OLD_EPMBRHandler* handler) {
    // The rule is fetched before the handler is taken out, because it is needed afterwards to see
    // whether any handler is left.
    OLD_EPMBusinessRule* rule = handler != nullptr ? handler->parentRule() : nullptr;
    if (rule == nullptr) return;
    rule->removeHandler(handler, true);
    if (rule->firstHandler() == nullptr) removeRule(rule, true);
}

// ---- OR tasks ----

status_t EPMTaskDefinition::addOrPredecessors(int count, const tag_t* tags) {
    OLD_EPMBRHandler* placeholder = first_start_handler(*this, kCheckCompletion);
    OLD_EPMBusinessRule* orRule = placeholder != nullptr ? placeholder->parentRule() : nullptr;
    // A first handler that already has a name is no free place, but its rule is still the one to
    // extend.
    if (placeholder != nullptr && placeholder->numberOfArguments() > 0) placeholder = nullptr;

    std::vector<EPMTaskDefinition*> predecessors;
    status_t result = status_t::OK;
    // Tags are looked up one at a time while handlers change, unlike in addPredecessors, where the
    // whole list is resolved first.
    for (int i = 0; i < count; ++i) {
        EPMTaskDefinition* predecessor = definition_of(tags[i]);
        if (predecessor == nullptr) {
            // The predecessors before it stay added.
            result = status_t::NOT_OK;
            break;
        }
        predecessors.push_back(predecessor);
        if (placeholder != nullptr) {
            // The first predecessor takes the empty handler and later ones get new handlers: with
            // B and C added, the old handler names B and a second one names C.
            EPM__set_handler_arguments(placeholder, {label(*predecessor)});
            placeholder = nullptr;
            continue;
        }
        OLD_EPMBRHandler* handler = new_rule_handler(EPM_start_action, kCheckCompletion, {label(*predecessor)});
        if (handler == nullptr) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_dependency_handler_not_created);
            result = status_t::NOT_OK;
            break;
        }
        // The rule is made after the handler, so a handler that could not be created leaves no
        // empty rule behind.
        if (orRule == nullptr) {
            orRule = new OLD_EPMBusinessRule(EPM_start_action, 0, nullptr);
            appendRule(orRule);
        }
        orRule->appendHandler(handler);
    }
    if (!result.ok()) return result;
    // A start rule that was there before may have another quorum; with 1, a single finished
    // predecessor is enough.
    if (orRule != nullptr && orRule->quorum() != 1) orRule->quorum(1);
    addCheckConditionHandlers(static_cast<int>(predecessors.size()), predecessors.data());
    return status_t::OK;
}

status_t EPMTaskDefinition::askOrPredecessors(int* count, tag_t** tags) {
    *count = 0;
    *tags = nullptr;
    OLD_EPMBRHandler* first = first_start_handler(*this, kCheckCompletion);
    if (first == nullptr || parent_ == nullptr || first->parentRule() == nullptr) return status_t::OK;
    int slots = 0;
    // Handlers of other names in the rule are counted as well, which makes this an upper bound for
    // the entries.
    for (OLD_EPMBRHandler* h = first->parentRule()->firstHandler(); h != nullptr; h = next_of(h)) ++slots;
    tag_t* found = nullptr;
    if (!allocate(slots, &found)) return status_t::NOT_OK;
    int n = 0;
    for (OLD_EPMBRHandler* h = first->parentRule()->firstHandler(); h != nullptr; h = next_of(h)) {
        const char* name = h->firstArgument();
        // The empty place of an OR rule is passed over, so it reports no predecessor; on other
        // tasks a handler without names stands for the previous sibling.
        if (!named(*h, kCheckCompletion) || name == nullptr || name[0] == '\0') continue;
        // The first sibling of that name is taken. A name that fits none is left out, so the
        // result can be shorter than the list of handlers.
        for (EPMTaskDefinition* sibling = parent_->firstSubtask(); sibling != nullptr; sibling = sibling->next()) {
            if (std::strcmp(label(*sibling), name) != 0) continue;
            found[n++] = sibling->objectTag();
            break;
        }
    }
    hand_over(found, n, count, tags);
    return status_t::OK;
}

status_t EPMTaskDefinition::removeOrPredecessors(int count, const tag_t* tags) {
    // Completion waits and conditions sit under different handler names and each need a pass. If
    // the first fails, the conditions are left alone.
    if (!removeOrCompCondHandlers(kCheckCompletion, count, tags).ok()) return status_t::NOT_OK;
    return removeOrCompCondHandlers(kCheckCondition, count, tags);
}

status_t EPMTaskDefinition::removeOrCompCondHandlers(const char* handlerName, int count, const tag_t* tags) {
    OLD_EPMBRHandler* first = first_start_handler(*this, handlerName);
    OLD_EPMBusinessRule* rule = first != nullptr ? first->parentRule() : nullptr;
    if (rule == nullptr || count <= 0 || tags == nullptr) return status_t::OK;
    std::vector<EPMTaskDefinition*> nodes;
    // All tags are resolved before a handler is touched, so a tag naming none leaves this rule as
    // it was, unlike in removePredecessors, where condition handlers go first.
    if (!definitions_of(count, tags, nodes)) return status_t::NOT_OK;

    const bool completion = std::strcmp(handlerName, kCheckCompletion) == 0;
    int total = 0;
    std::vector<OLD_EPMBRHandler*> collected;
    // Matches are collected first and removed after the loop, because the walk needs each
    // handler's link to the next.
    for (OLD_EPMBRHandler* h = rule->firstHandler(); h != nullptr; h = next_of(h)) {
        if (!named(*h, handlerName)) continue;
        // The total includes a handler without a name. If the rule holds an empty place and B,
        // removing B collects 1 of 2, so B's handler can go and the empty one stays.
        ++total;
        const std::string part =
            completion ? std::string(h->firstArgument() != nullptr ? h->firstArgument() : "")
                       : SmText{extractConditionNodeName(h->firstArgument())}.str();
        if (part.empty()) continue;
        const bool removed = std::any_of(nodes.begin(), nodes.end(),
                                         [&part](const EPMTaskDefinition* node) { return part == label(*node); });
        if (removed) collected.push_back(h);
    }
    // An OR rule never loses its last wait: the last handler met stays as the empty place
    // of the next predecessor.
    if (completion && !collected.empty() && static_cast<int>(collected.size()) == total) {
        // With A and B both removed, B's handler is emptied and kept and A's is deleted. Condition
        // handlers have no such rule and may all go.
        collected.back()->setArguments(0, nullptr);
        collected.pop_back();
    }
    for (OLD_EPMBRHandler* h : collected) rule->removeHandler(h, true);
    return status_t::OK;
}

// ---- successors and first children ----

status_t EPMTaskDefinition::getSuccessors(int* count, EPMTaskDefinition*** nodes) {
    *count = 0;
    *nodes = nullptr;
    if (parent_ == nullptr) return status_t::OK;
    const Collection* siblings = parent_->subTasks();
    // A task with no siblings has nothing that could wait for it.
    if (siblings == nullptr || siblings->size() <= 1) return status_t::OK;
    EPMTaskDefinition** found = nullptr;
    if (!allocate(siblings->size(), &found)) return status_t::NOT_OK;
    int n = 0;
    const tag_t self = objectTag();
    for (int i = 0; i < siblings->size(); ++i) {
        auto* sibling = static_cast<EPMTaskDefinition*>(siblings->at(i));
        if (sibling == this) continue;
        int waits = 0;
        tag_t* waitsFor = nullptr;
        // Asking each sibling, rather than comparing names, also covers waits from its assign list
        // and the unnamed wait on the previous sibling.
        if (!sibling->askDependencies(&waits, &waitsFor).ok()) {
            SM_free(found);
            return status_t::NOT_OK;
        }
        // A sibling is added once even if it lists this task twice. With no waits the range is
        // empty and nothing is found.
        if (std::find(waitsFor, waitsFor + waits, self) != waitsFor + waits) found[n++] = sibling;
        SM_free(waitsFor);
    }
    hand_over(found, n, count, nodes);
    return status_t::OK;
}

status_t EPMTaskDefinition::getFirstGenerationChildren(int* count, EPMTaskDefinition*** nodes) {
    *count = 0;
    *nodes = nullptr;
    int children = 0;
    for (EPMTaskDefinition* child = first_subtask_; child != nullptr; child = child->next_) ++children;
    EPMTaskDefinition** found = nullptr;
    if (!allocate(children, &found)) return status_t::NOT_OK;
    int n = 0;
    for (EPMTaskDefinition* child = first_subtask_; child != nullptr; child = child->next_) {
        int waits = 0;
        tag_t* waitsFor = nullptr;
        // For children A and B, both with a start handler without names, and C with no handler,
        // the counts are 0, 1 and 0, so A and C are returned. A child naming a sibling that is
        // gone still counts as waiting.
        if (!child->askPredecessors(EPM_start_action, &waits, &waitsFor).ok()) {
            SM_free(found);
            return status_t::NOT_OK;
        }
        SM_free(waitsFor);
        if (waits == 0) found[n++] = child;
    }
    hand_over(found, n, count, nodes);
    return status_t::OK;
}

// ---- text operations ----

char* EPMTaskDefinition::extractNodeName(const char* text) { return EPMAction::extractNodeName(text); }

char* EPMTaskDefinition::extractConditionNodeName(const char* text) {
    // Null gives an empty text, not null, so the result can be compared and freed like any other.
    if (text == nullptr) return SM_string_copy("");
    // The name ends at the first '=': "Check=true" gives "Check". A text without '=' is taken
    // whole.
    const char* equals = std::strchr(text, '=');
    const std::string before = equals != nullptr ? std::string(text, equals) : std::string(text);
    return EPMAction::trim(before.c_str());
}

char* EPMTaskDefinition::trim(const char* text) { return EPMAction::trim(text); }

// The result is a text of its own for the caller to free with SM_free, as
// updateCheckConditionHandler does through SmText.
char* EPMTaskDefinition::strrev(const char* text) { return EPMAction::strrev(text); }

char* EPMTaskDefinition::strlwr(const char* text) { return EPMAction::strlwr(text); }
