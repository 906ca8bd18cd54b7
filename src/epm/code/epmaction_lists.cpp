// The action's handler and rule lists: replacing, reading, stepping, finding, adding,
// removing and emptying them, and saving the action with its members.

#include "epm/include/epmaction.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "epm/code/epmaction_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmbusinessrule.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmtasktemplate.h"
#include "platform/libbaseclasses/cstrings.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

using epm_action::ActionJournal;
using epm_action::internal_error;

namespace {

// Every member of `tags`, loaded in order and told `parent` is its action; 0 and null
// for an empty list, and after the first failure (the array is freed then).
template <class Member, class Load>
status_t load_members(const TagList& tags, Load&& load, EPMAction* parent, int* count, Member*** out) {
    *count = 0;
    *out = nullptr;
    // The outputs are already 0 and null here, so an empty list succeeds without an allocation and
    // callers need no special case for it.
    const int n = tags.size();
    if (n == 0) return status_t::OK;
    auto* loaded = static_cast<Member**>(SM_alloc_persistent(static_cast<size_t>(n) * sizeof(Member*)));
    if (loaded == nullptr) return internal_error();
    // Count and array are handed out only after the whole loop. If the second of three members
    // fails to load, the caller sees 0 and null, not a list of one. The array belongs to the
    // caller, who frees it with SM_free; callers here free the array alone and leave the member
    // objects as they are.
    for (int i = 0; i < n; ++i) {
        if (!load(tags.at(i), loaded[i]).ok()) {
            SM_free(loaded);
            return status_t::NOT_OK;
        }
        (void)loaded[i]->setParentAction(parent);
    }
    *count = n;
    *out = loaded;
    return status_t::OK;
}

// A zeroed array of n pointers from persistent memory; null (33001 stored) when memory
// runs out.
template <class Member>
Member** zeroed_array(int n) {
    // Both callers ask for an array only when they have at least one entry to hold, so n is above
    // 0 here.
    auto* block = static_cast<Member**>(SM_alloc_persistent(static_cast<size_t>(n) * sizeof(Member*)));
    if (block == nullptr) {
        (void)internal_error();
        return nullptr;
    }
    std::fill(block, block + n, nullptr);
    return block;
}

// Hands `kept` of the `n` entries at the front of `array` to the caller: the block is
// shrunk to them, or freed when none was kept.
template <class Member>
void hand_out_kept(Member** array, int kept, int* count, Member*** out) {
    // The outputs are not touched in this case, so the caller must have set them to 0 and null
    // beforehand, as findActionHandlers does at its start.
    if (kept == 0) {
        SM_free(array);
        return;
    }
    // A block that cannot shrink still holds the matches in front.
    if (void* shrunk = SM_realloc_persistent(array, static_cast<size_t>(kept) * sizeof(Member*)))
        array = static_cast<Member**>(shrunk);
    *count = kept;
    *out = array;
}

}  // namespace

// ---- replacing a list ----

status_t EPMAction::setActionHandlers(int count, const tag_t* tags) {
    ActionJournal journal("setActionHandlers");
    journal->in(tag());
    journal->in(std::max(count, 0), tags);
    journal->call();
    // A null array or a negative count gives an empty list, which empties the action. copyAction
    // and destroyMembers rely on this when they pass 0 and null.
    TagList handlers(tags != nullptr ? std::max(count, 0) : 0, tags);
    return journal.finish(setActionHandlers(handlers));
}

// The list is taken by reference and stripped of duplicates in place, so the caller's own list may
// be shorter after the call.
status_t EPMAction::setActionHandlers(TagList& handlers) {
    ActionJournal journal("setActionHandlers");
    journal->in(tag());
    journal->in(handlers.size());
    journal->call();
    // A handler runs once at its action, however often a caller names it.
    handlers.removeDuplicates();
    return journal.finish(setAttribute([&] { return action_handlers_.assign(handlers); }));
}

// Turns objects into tags and passes them to the tag overload, which in turn calls the TagList
// one, so duplicates are dropped on this path too. Null entries are skipped, whereas the matching
// overload for rules refuses them.
status_t EPMAction::setActionHandlers(int count, const EPMHandler* const* handlers) {
    std::vector<tag_t> tags;
    for (int i = 0; handlers != nullptr && i < count; ++i) {
        if (handlers[i] == nullptr) continue;
        // The back-reference is transient: the handler object itself is not changed.
        EPMHandler* handler = const_cast<EPMHandler*>(handlers[i]);
        // This happens before anything is stored: when one handler refuses its action, the call
        // ends and the stored list keeps its old content.
        if (!handler->setParentAction(this).ok()) return status_t::NOT_OK;
        tags.push_back(handler->tag());
    }
    // When no handler was given, the count is 0 and data() may be null; the tag overload reads
    // both as an empty list.
    return setActionHandlers(static_cast<int>(tags.size()), tags.data());
}

status_t EPMAction::setBusinessRules(int count, const tag_t* tags) {
    ActionJournal journal("setBusinessRules");
    journal->in(tag());
    journal->in(count);
    journal->call();
    // As with the handlers, null or a negative count means an empty list, and that is how
    // copyAction and destroyMembers detach the rules.
    const int n = tags != nullptr ? std::max(count, 0) : 0;
    // The tags are stored as given, duplicates included. After a failure an action the
    // caller had locked stays locked, with the caller's other changes to it.
    return journal.finish(setAttribute([&] { return rules_.reset(n, tags); }));
}

status_t EPMAction::setBusinessRules(int count, const EPMBusinessRule* const* rules) {
    std::vector<tag_t> tags;
    for (int i = 0; rules != nullptr && i < count; ++i) {
        // One null entry fails the whole call before the list is stored, so a rule set is never
        // replaced by part of what was asked for.
        if (rules[i] == nullptr) return internal_error();
        // The back-reference is transient: the rule object itself is not changed.
        EPMBusinessRule* rule = const_cast<EPMBusinessRule*>(rules[i]);
        if (!rule->setParentAction(this).ok()) return status_t::NOT_OK;
        tags.push_back(rule->tag());
    }
    return setBusinessRules(static_cast<int>(tags.size()), tags.data());
}

// ---- reading ----

status_t EPMAction::getActionHandlers(TagList& handlers) const { return action_handlers_.getValues(handlers); }

// The plain read, with no side effect on the rules. Stepping and removeAllRules use it because
// getRules may remove rules while it reads.
status_t EPMAction::storedRules(TagList& rules) const { return rules_.getValues(rules); }

// Reading can write here: when the root template is locked, rules without rule handlers are
// removed and destroyed first, and the list handed back is the one after that. Callers must
// therefore not keep positions or rule pointers from before the call. It can also fail for reasons
// other than the read, such as a template that cannot be loaded.
status_t EPMAction::getRules(TagList& rules) {
    const status_t read = storedRules(rules);
    if (!read.ok() || rules.size() == 0) return read;

    // Rules without rule handlers are dropped only while the template tree is open for
    // editing, that is while this session holds the root template's lock.
    EPMTaskTemplate* parent = nullptr;
    // A failed lookup fails the read, but an action without a template, or a template without a
    // root, simply gets the stored list with nothing dropped.
    if (!getParentTaskTemplate(&parent).ok()) return status_t::NOT_OK;
    if (parent == nullptr) return status_t::OK;
    tag_t rootTag = 0;
    if (!parent->getRootTaskTemplate(rootTag).ok()) return status_t::NOT_OK;
    if (rootTag == 0) return status_t::OK;
    EPMTaskTemplate* root = nullptr;
    if (!EPMTaskTemplate::loadTaskTemplate(rootTag, root).ok()) return status_t::NOT_OK;
    if (!root->isLocked()) return status_t::OK;

    const TagList read_rules = rules;
    bool dropped = false;
    if (!dropEmptyRules(read_rules, &dropped).ok()) return status_t::NOT_OK;
    // The caller's list still names the destroyed rules after a drop, so it is read again;
    // otherwise load_members would try to load them.
    return dropped ? storedRules(rules) : status_t::OK;
}

// Removes and destroys each listed rule that holds no rule handler. One lock is held around the
// whole loop, and it is given back here only if this call took it; an action the caller had locked
// stays locked.
status_t EPMAction::dropEmptyRules(const TagList& rules, bool* dropped) {
    *dropped = false;
    const bool tookLock = !isLocked();
    if (tookLock && !lock(0).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < rules.size(); ++i) {
        EPMBusinessRule* rule = nullptr;
        result = EPMBusinessRule::loadRule(rules.at(i), rule);
        TagList ruleHandlers;
        if (result.ok()) result = rule->getBRHandlers(ruleHandlers);
        // This line serves two cases: a rule that still has rule handlers is passed over, and
        // after a failure the loop condition ends the walk.
        if (!result.ok() || ruleHandlers.size() > 0) continue;
        result = removeRule(rule, true);
        if (result.ok()) *dropped = true;
    }
    // With the caller's lock in place, saving and unlocking stay with the caller, whatever the
    // outcome.
    if (!tookLock) return result;
    if (result.ok()) {
        // When no rule was empty there is nothing to store, so the lock is just released. A save
        // that fails falls through to the release below.
        if (*dropped) result = save();
        if (result.ok()) return unlock();
    }
    EPM__release_after_failed_change(*this);
    return result;
}

// Sets both outputs on every path, so the count can be journalled and a caller may pass the array
// to SM_free without checking the result first.
status_t EPMAction::getActionHandlers(int* count, EPMHandler*** handlers) {
    ActionJournal journal("getActionHandlers");
    journal->in(tag());
    journal->call();
    TagList tags;
    status_t result = getActionHandlers(tags);
    if (result.ok()) {
        result = load_members<EPMHandler>(
            tags, [](tag_t t, EPMHandler*& out) { return EPMHandler::loadHandler(t, out); }, this, count, handlers);
    } else {
        *count = 0;
        *handlers = nullptr;
    }
    journal->out("ActionHandlers", *count);
    return journal.finish(result);
}

status_t EPMAction::getRules(int* count, EPMBusinessRule*** rules) {
    ActionJournal journal("getRules");
    journal->in(tag());
    journal->call();
    TagList tags;
    // Goes through the dropping read, so the rules are loaded only after empty ones are gone, and
    // no pointer in the array refers to a rule destroyed by this call.
    status_t result = getRules(tags);
    if (result.ok()) {
        result = load_members<EPMBusinessRule>(
            tags, [](tag_t t, EPMBusinessRule*& out) { return EPMBusinessRule::loadRule(t, out); }, this, count,
            rules);
    } else {
        *count = 0;
        *rules = nullptr;
    }
    journal->out("rules", *count);
    return journal.finish(result);
}

// An empty list is a success with a null result, so callers must test the pointer as well as the
// status. The back-reference is transient and is therefore set again on the loaded handler.
status_t EPMAction::getFirstActionHandler(EPMHandler** first) {
    ActionJournal journal("getFirstActionHandler");
    journal->in(tag());
    journal->call();
    *first = nullptr;
    TagList tags;
    status_t result = getActionHandlers(tags);
    if (result.ok() && tags.size() > 0) {
        // Loaded into a local first, so that a failed load leaves the caller's pointer null.
        EPMHandler* loaded = nullptr;
        result = EPMHandler::loadHandler(tags.at(0), loaded);
        if (result.ok()) {
            (void)loaded->setParentAction(this);
            *first = loaded;
        }
    }
    return journal.finish(result);
}

status_t EPMAction::getFirstRule(EPMBusinessRule** first) {
    ActionJournal journal("getFirstRule");
    journal->in(tag());
    journal->call();
    *first = nullptr;
    TagList tags;
    // The stored list as it stands: stepping through the rules drops none of them.
    status_t result = storedRules(tags);
    if (result.ok() && tags.size() > 0) {
        EPMBusinessRule* loaded = nullptr;
        result = EPMBusinessRule::loadRule(tags.at(0), loaded);
        if (result.ok()) {
            (void)loaded->setParentAction(this);
            *first = loaded;
        }
    }
    return journal.finish(result);
}

// Steps through the handlers: null asks for the first, and success with a null result marks the
// end. With three handlers, a current one at position 1 gives the one at 2; from position 2 the
// test 3 < 3 fails and next stays null.
status_t EPMAction::getNextActionHandler(EPMHandler* current, EPMHandler*& next) {
    // current is a copy of the caller's pointer, so the same variable may be passed for both
    // parameters; clearing next does not lose the place.
    next = nullptr;
    ActionJournal journal("getNextActionHandler");
    journal->in(tag());
    journal->in(current != nullptr ? current->tag() : tag_t{0});
    journal->call();
    status_t result = status_t::OK;
    if (current == nullptr) {
        result = getFirstActionHandler(&next);
    } else {
        int position = -1;
        result = action_handlers_.index(current->tag(), &position);
        // A handler that is not in the list is an error, not the end of the walk. A loop that
        // removes handlers must fetch the next one before it removes the current one.
        if (result.ok() && position < 0) result = internal_error();
        TagList tags;
        if (result.ok()) result = getActionHandlers(tags);
        if (result.ok() && position + 1 < tags.size()) {
            EPMHandler* loaded = nullptr;
            result = EPMHandler::loadHandler(tags.at(position + 1), loaded);
            if (result.ok()) {
                (void)loaded->setParentAction(this);
                next = loaded;
            }
        }
    }
    journal->out("NextActionHandler", next != nullptr ? next->tag() : tag_t{0});
    return journal.finish(result);
}

// Same protocol as getNextActionHandler: start with null, stop at a null result, and fetch the
// next rule before removing the current one.
status_t EPMAction::getNextRule(EPMBusinessRule* current, EPMBusinessRule*& next) {
    next = nullptr;
    ActionJournal journal("getNextRule");
    journal->in(tag());
    journal->in(current != nullptr ? current->tag() : tag_t{0});
    journal->call();
    status_t result = status_t::OK;
    if (current == nullptr) {
        result = getFirstRule(&next);
    } else {
        int position = -1;
        result = rules_.index(current->tag(), &position);
        if (result.ok() && position < 0) result = internal_error();
        TagList tags;
        // The position found above is valid only for the stored list, so getRules must not be used
        // here. With rules E, A, B, C and A current at position 1, dropping an empty E would leave
        // A, B, C; position 2 would then be C, and B would be skipped.
        if (result.ok()) result = storedRules(tags);
        if (result.ok() && position + 1 < tags.size()) {
            EPMBusinessRule* loaded = nullptr;
            result = EPMBusinessRule::loadRule(tags.at(position + 1), loaded);
            if (result.ok()) {
                (void)loaded->setParentAction(this);
                next = loaded;
            }
        }
    }
    journal->out("NextRule", next != nullptr ? next->tag() : tag_t{0});
    return journal.finish(result);
}

// ---- finding by name ----

status_t EPMAction::findActionHandlers(const String& name, int* count, EPMHandler*** handlers) {
    *count = 0;
    *handlers = nullptr;
    ActionJournal journal("findActionHandlers");
    journal->in(tag());
    journal->in(name.c_str());
    journal->call();
    int n = 0;
    EPMHandler** all = nullptr;
    status_t result = getActionHandlers(&n, &all);
    EPMHandler** kept = nullptr;
    int nKept = 0;
    if (result.ok() && n > 0) {
        // Sized for the case that every handler matches, since the number of matches is not known
        // yet. With five handlers and two matches, entries 0 and 1 are filled and the block is
        // later cut to two.
        kept = zeroed_array<EPMHandler>(n);
        if (kept == nullptr) result = status_t::NOT_OK;
    }
    for (int i = 0; result.ok() && i < n; ++i) {
        String handlerName;
        result = all[i]->getName(handlerName);
        // Several handlers may share a name, so the search goes on after a match and keeps them in
        // list order.
        if (result.ok() && zelk_strcmp(name.c_str(), handlerName.c_str()) == 0) kept[nKept++] = all[i];
    }
    // Frees only the array of pointers; the matching handlers stay reachable through kept.
    SM_free(all);
    // A search that failed half-way hands out nothing rather than part of the answer.
    if (!result.ok()) nKept = 0;
    // kept is null when the action has no handlers or memory ran out; the outputs then keep the 0
    // and null set at the start.
    if (kept != nullptr) hand_out_kept(kept, nKept, count, handlers);
    journal->out("ActionHandlers", *count);
    return journal.finish(result);
}

// Gathers tags over all rules first and loads the rule handlers afterwards, so the array can be
// allocated at its exact size. It reads through getRules, so a search may also drop empty rules
// while the root template is locked.
status_t EPMAction::findBRHandlers(const String& name, int* count, EPMBRHandler*** ruleHandlers) {
    *count = 0;
    *ruleHandlers = nullptr;
    ActionJournal journal("findBRHandlers");
    journal->in(tag());
    journal->in(name.c_str());
    journal->call();
    TagList rules;
    status_t result = getRules(rules);
    TagList collected;
    for (int i = 0; result.ok() && i < rules.size(); ++i) {
        EPMBusinessRule* rule = nullptr;
        result = EPMBusinessRule::loadRule(rules.at(i), rule);
        int n = 0;
        EPMBRHandler** found = nullptr;
        if (result.ok()) result = rule->findBRHandlers(name, &n, &found);
        for (int j = 0; result.ok() && j < n; ++j) collected.append(found[j]->tag());
        SM_free(found);
        // A rule may be listed twice, because setBusinessRules stores duplicates, and its rule
        // handlers would then be found twice. Each tag is kept once.
        collected.removeDuplicates();
    }
    // No match is a success with 0 and null; findCheckConditionRuleForOrTask tests the count
    // before it looks at the first entry.
    if (result.ok() && collected.size() > 0) {
        EPMBRHandler** loaded = zeroed_array<EPMBRHandler>(collected.size());
        if (loaded == nullptr) result = status_t::NOT_OK;
        for (int i = 0; result.ok() && i < collected.size(); ++i)
            result = EPMBRHandler::loadBRHandler(collected.at(i), loaded[i]);
        if (result.ok()) {
            *count = collected.size();
            *ruleHandlers = loaded;
        } else {
            // The outputs were not set yet, so after a failed load the caller gets nothing, even
            // if earlier entries were loaded.
            SM_free(loaded);
        }
    }
    journal->out("BRHandlers", *count);
    return journal.finish(result);
}

// ---- appending and inserting ----

status_t EPMAction::appendActionHandler(EPMHandler* handler) {
    ActionJournal journal("appendActionHandler");
    journal->in(tag());
    journal->in(handler != nullptr ? handler->tag() : tag_t{0});
    journal->call();
    // The position is ignored when adding at the end; 0 is only a filler.
    return journal.finish(addHandler(true, 0, handler));
}

status_t EPMAction::insertActionHandler(int position, EPMHandler* handler) {
    ActionJournal journal("insertActionHandler");
    journal->in(tag());
    journal->in(position);
    journal->in(handler != nullptr ? handler->tag() : tag_t{0});
    journal->call();
    return journal.finish(addHandler(false, position, handler));
}

status_t EPMAction::appendRule(EPMBusinessRule* rule) {
    ActionJournal journal("appendRule");
    journal->in(tag());
    journal->in(rule != nullptr ? rule->tag() : tag_t{0});
    journal->call();
    return journal.finish(addRule(true, 0, rule));
}

status_t EPMAction::insertRule(int position, EPMBusinessRule* rule) {
    ActionJournal journal("insertRule");
    journal->in(tag());
    journal->in(position);
    journal->in(rule != nullptr ? rule->tag() : tag_t{0});
    journal->call();
    return journal.finish(addRule(false, position, rule));
}

// Common part of append and insert. Adding null succeeds and changes nothing.
status_t EPMAction::addHandler(bool atEnd, int position, EPMHandler* handler) {
    if (handler == nullptr) return status_t::OK;
    int present = -1;
    // Checked before setAttribute, so a refused handler causes no change to the action. A failed
    // lookup is kept apart from "not in the list", which is success with a negative position.
    if (!action_handlers_.index(handler->tag(), &present).ok()) return status_t::NOT_OK;
    if (present >= 0) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_handler_already_in_list);
        return status_t::NOT_OK;
    }
    const status_t result = setAttribute([&] {
        // The position is passed on as given, with no range check here, and this path leaves any
        // stored duplicates in place.
        if (!atEnd) return action_handlers_.insert(position, handler->tag());
        // Duplicates that stored data may hold go with the append, so the list that is
        // stored again keeps each handler once.
        TagList tags;
        if (!action_handlers_.getValues(tags).ok()) return status_t::NOT_OK;
        // For example, stored tags A, B, A with C appended are stored again as three tags, not
        // four.
        tags.removeDuplicates();
        tags.append(handler->tag());
        return action_handlers_.assign(tags);
    });
    // Set only after the list change succeeded, so a refused handler is not told that it belongs
    // to this action.
    if (result.ok()) (void)handler->setParentAction(this);
    return result;
}

status_t EPMAction::addRule(bool atEnd, int position, EPMBusinessRule* rule) {
    if (rule == nullptr) return status_t::OK;
    int present = -1;
    if (!rules_.index(rule->tag(), &present).ok()) return status_t::NOT_OK;
    // A rule that is already listed is reported as an internal error, unlike a handler, which has
    // an error code of its own.
    if (present >= 0) return internal_error();
    // Unlike the append of a handler, this one leaves duplicates among the stored rules alone, in
    // line with setBusinessRules, which stores them as given.
    const status_t result =
        setAttribute([&] { return atEnd ? rules_.append(rule->tag()) : rules_.insert(position, rule->tag()); });
    if (result.ok()) (void)rule->setParentAction(this);
    return result;
}

status_t EPMAction::insertBRHandler(EPMBusinessRule* rule, int position, EPMBRHandler* ruleHandler) {
    ActionJournal journal("insertBRHandler");
    journal->in(tag());
    journal->in(rule != nullptr ? rule->tag() : tag_t{0});
    journal->in(position);
    journal->in(ruleHandler != nullptr ? ruleHandler->tag() : tag_t{0});
    journal->call();
    // A null rule is an error here, while appendRule and insertRule accept one as nothing to do. A
    // null rule handler is not caught here but passed on to the rule.
    if (rule == nullptr) return journal.finish(internal_error());
    // The rule checks and saves itself; the action's lock groups the change with the
    // caller's others, and an action this call locked is saved once more with it.
    return journal.finish(setAttribute([&] { return rule->insertBRHandler(position, ruleHandler); }));
}

// ---- removing ----

status_t EPMAction::removeActionHandler(EPMHandler* handler, EPM_logical_t destroy) {
    ActionJournal journal("removeActionHandler");
    journal->in(tag());
    journal->in(handler != nullptr ? handler->tag() : tag_t{0});
    journal->in(static_cast<bool>(destroy));
    journal->call();
    if (handler == nullptr) return journal.finish(status_t::OK);
    int present = -1;
    const status_t found = action_handlers_.index(handler->tag(), &present);
    // A handler that is not listed gives back the lookup's own status, so removing the same
    // handler twice succeeds the second time without touching the action.
    if (!found.ok() || present < 0) return journal.finish(found);
    return journal.finish(setAttribute([&] {
        if (!action_handlers_.remove(handler->tag()).ok()) return status_t::NOT_OK;
        // A handler that is only taken out lives on, so its back-reference is cleared and it no
        // longer leads to this action.
        if (!destroy) return handler->setParentAction(nullptr);
        // Stored without the handler before it goes, so that no stored action lists a
        // destroyed handler.
        if (!POMObject::save().ok()) return status_t::NOT_OK;
        return EPM__destroy_locked(*handler);
    }));
}

// dropEmptyRules, saveMembers and removeCheckConditionHandler all delete rules through here with
// destroy set. After such a call the rule pointer must not be used again.
status_t EPMAction::removeRule(EPMBusinessRule* rule, EPM_logical_t destroy) {
    ActionJournal journal("removeRule");
    journal->in(tag());
    journal->in(rule != nullptr ? rule->tag() : tag_t{0});
    journal->in(static_cast<bool>(destroy));
    journal->call();
    if (rule == nullptr) return journal.finish(status_t::OK);
    int present = -1;
    const status_t found = rules_.index(rule->tag(), &present);
    if (!found.ok() || present < 0) return journal.finish(found);
    return journal.finish(setAttribute([&] {
        if (!rules_.remove(rule->tag()).ok()) return status_t::NOT_OK;
        if (!destroy) return rule->setParentAction(nullptr);
        // The list without the rule must be stored before the rule is destroyed, or a failure in
        // between could leave a stored action that names a missing rule. The base class is named
        // outright so that this does not enter EPMAction::save in the middle of a removal.
        if (!POMObject::save().ok()) return status_t::NOT_OK;
        // The rule takes its own lock for its destroy and releases it after a failure.
        return rule->destroy();
    }));
}

// Empties the list only: the handlers are neither destroyed nor told that they left the action.
// removeActionHandler with destroy set is the way to delete one.
status_t EPMAction::removeAllActionHandlers() {
    ActionJournal journal("removeAllActionHandlers");
    journal->in(tag());
    journal->call();
    TagList tags;
    const status_t read = getActionHandlers(tags);
    // A failed read and an empty list both end here, each with the status of the read, so an
    // action with nothing to remove is not changed or saved.
    if (!read.ok() || tags.size() == 0) return journal.finish(read);
    return journal.finish(setAttribute([&] { return action_handlers_.clear(); }));
}

status_t EPMAction::removeAllRules() {
    ActionJournal journal("removeAllRules");
    journal->in(tag());
    journal->call();
    TagList tags;
    // Uses the plain read, because getRules could destroy empty rules, and this method is meant to
    // take rules out of the list without destroying them.
    const status_t read = storedRules(tags);
    if (!read.ok() || tags.size() == 0) return journal.finish(read);
    return journal.finish(setAttribute([&] { return rules_.clear(); }));
}

// ---- save and refresh with the members ----

status_t EPMAction::save() {
    // An action that is not loaded is not passed on to Pattern::save. The call still appears in
    // the journal and reports success.
    if (!isLoaded()) {
        EPMJournalledCall call(kClassName, "save", tag());
        return call.finish(status_t::OK);
    }
    return Pattern::save();
}

// Saves the rules first and then the handlers, and stops at the first failure, so handlers are not
// saved after a rule has failed.
status_t EPMAction::saveMembers() {
    int n = 0;
    EPMBusinessRule** rules = nullptr;
    status_t result = getRules(&n, &rules);
    // The loop walks its own array of loaded rules, so removeRule can shorten the stored list
    // without shifting the entries still to come.
    for (int i = 0; result.ok() && i < n; ++i) {
        if (rules[i] == nullptr) continue;
        TagList ruleHandlers;
        // getRules drops empty rules only while the root template is locked, so the check is made
        // again here for the other case.
        result = rules[i]->getBRHandlers(ruleHandlers);
        if (!result.ok()) break;
        // A rule that no longer holds a rule handler asks nothing: it goes for good here.
        result = ruleHandlers.size() == 0 ? removeRule(rules[i], true) : rules[i]->save();
    }
    SM_free(rules);
    if (!result.ok()) return result;

    EPMHandler** handlers = nullptr;
    result = getActionHandlers(&n, &handlers);
    for (int i = 0; result.ok() && i < n; ++i)
        if (handlers[i] != nullptr) result = handlers[i]->save();
    SM_free(handlers);
    return result;
}

status_t EPMAction::refreshMembers(int lock) {
    // Any other lock value, or an action that is not loaded, leaves the members as they are and
    // counts as success.
    if (lock != 0 || !isLoaded()) return status_t::OK;
    int n = 0;
    EPMBusinessRule** rules = nullptr;
    // This read may also remove empty rules when the root template is locked, so a refresh is not
    // purely a read.
    status_t result = getRules(&n, &rules);
    for (int i = 0; result.ok() && i < n; ++i)
        if (rules[i] != nullptr) result = rules[i]->refresh(0);
    // Freed before the result is tested, so that the early return after a failure does not leak
    // the array.
    SM_free(rules);
    if (!result.ok()) return result;

    EPMHandler** handlers = nullptr;
    result = getActionHandlers(&n, &handlers);
    for (int i = 0; result.ok() && i < n; ++i)
        if (handlers[i] != nullptr) result = handlers[i]->refresh(0);
    SM_free(handlers);
    return result;
}

// Gives 0 both when there is no template or root and when a lookup fails, so the caller cannot
// tell these apart; getRules, in contrast, reports a failed lookup.
tag_t EPMAction::refreshRoot() const {
    EPMTaskTemplate* parent = nullptr;
    if (!getParentTaskTemplate(&parent).ok() || parent == nullptr) return 0;
    tag_t root = 0;
    return parent->getRootTaskTemplate(root).ok() ? root : 0;
}
