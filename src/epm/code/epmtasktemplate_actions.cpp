// The actions of a template and what hangs on them: the action of a code, the handlers
// and rules listed and searched per action or over all actions, the forwarding edits, the
// two signoff type tests and the signoff profiles related to the template.

#include "epm/include/epmtasktemplate.h"

#include <string>
#include <utility>

#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_scratch_tags.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/code/epm_relation_types.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmbusinessrule.h"
#include "epm/include/epmhandler.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/journal_class.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"

namespace {

// The text must match the stored business type name character for character, since
// has_business_type compares with ==. epmtasktemplate.cpp keeps its own constants with the same
// text and registers the property initialisers under them, so a rename has to be made in both
// places.
constexpr const char* kSelectSignoffType = "EPMSelectSignoffTaskTemplate";
constexpr const char* kPerformSignoffType = "EPMPerformSignoffTaskTemplate";

// Giving 0 for a null object lets the journals and change notices below take optional arguments
// without a null test at each call.
tag_t tag_of(const POMObject* object) { return object != nullptr ? object->tag() : tag_t{0}; }

// Journals record truth values as they stand in either release.
bool flag(EPM_logical_t value) { return value != 0; }

// The one slot an action code is served by.
int action_slot(int action) { return action > EPM_perform_action ? EPM_perform_action : action; }

// Stores the error and hands back NOT_OK in one expression, so that a caller can use it as a
// return value or as one arm of a conditional, as removeBRHandler does.
status_t internal_error() {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return status_t::NOT_OK;
}

// Loads every tag of `tags` with `load` into a new array: all or nothing. An empty list
// gives 0 and null.
template <class T>
status_t load_all(const TagList& tags, status_t (*load)(tag_t, T*&), int* n, T*** out) {
    *n = 0;
    *out = nullptr;
    // An empty list is a success and leaves before the allocation, so the caller gets 0 and null
    // rather than an array of no elements.
    if (tags.size() == 0) return status_t::OK;
    // The array is handed to the caller, who releases it with SM_free. Only the array is released
    // that way; the objects its slots point to are not freed with it.
    auto* loaded = static_cast<T**>(SM_alloc_persistent(sizeof(T*) * static_cast<size_t>(tags.size())));
    if (loaded == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
        return status_t::NOT_OK;
    }
    // Slots are filled in the order of the tags, and the outputs are written only after the last
    // load. If the second of three tags fails, the array goes back and the caller still sees 0 and
    // null, although the first object was loaded.
    for (int i = 0; i < tags.size(); ++i) {
        if (!load(tags.at(i), loaded[i]).ok()) {
            SM_free(loaded);
            return status_t::NOT_OK;
        }
    }
    *n = tags.size();
    *out = loaded;
    return status_t::OK;
}

// Takes the tags of an array a lower layer handed out and frees it.
template <class T>
void take_tags(int n, T** objects, TagList& tags) {
    // Null slots are passed over, so fewer than n tags may be added. What the list already held
    // stays, which lets one list collect the results of several calls.
    for (int i = 0; i < n; ++i)
        if (objects[i] != nullptr) tags.append(objects[i]->tag());
    // The tags have been copied by now, so the array can go. The objects stay as they are and can
    // be loaded again by tag.
    SM_free(objects);
}

// The relation type between templates and their signoff profiles, from the engine's
// cache. A type that cannot be found is an installation fault: 33001 is stored.
status_t signoff_relation_type(tag_t* type) {
    // The lookup's own status is not passed on: a failure of any kind reaches the caller as
    // EPM_internal_error and NOT_OK, with *type not to be relied on.
    if (EPM__find_relation_type(EPM_signoff_profile_relation, type).ok()) return status_t::OK;
    return internal_error();
}

}  // namespace

// ---- the list of actions ----

status_t EPMTaskTemplate::setActions(int count, EPMAction* const* actions) {
    EPMTemplateCallJournal journal("setActions", tag(), count);
    const status_t result = setTemplateAttribute([&] {
        // A count of 0 empties the list and does not look at the array, so a null pointer is fine
        // there. With a positive count, a null array makes the loop below do nothing and the call
        // succeed.
        if (count == 0) return actions_.clear();
        for (int i = 0; actions != nullptr && i < count; ++i) {
            EPMAction* action = actions[i];
            if (action == nullptr) continue;
            // The list holds tags, not pointers, so a new action is saved before its tag is
            // entered; otherwise the template could refer to an object the store does not have. A
            // failed save ends the edit at once.
            if (action->isNew() && !action->save().ok()) return status_t::NOT_OK;
            if (!actions_.append(action->tag()).ok()) return status_t::NOT_OK;
        }
        return status_t::OK;
    });
    // The notices wait until setTemplateAttribute has returned OK, so clients hear nothing of an
    // edit that failed. A null entry, skipped in the loop above, is passed on here as tag 0.
    if (result.ok())
        for (int i = 0; actions != nullptr && i < count; ++i) EPM__notice_changed(tag_of(actions[i]));
    return journal.finish(result);
}

status_t EPMTaskTemplate::appendActions(int count, EPMAction* const* actions) {
    EPMTemplateCallJournal journal("appendActions", tag(), count);
    // Adds behind the entries already in the list, in the order of the array. Null entries are
    // skipped, and a count of 0 or a null array adds nothing but still runs through
    // setTemplateAttribute and succeeds.
    const status_t result = setTemplateAttribute([&] {
        for (int i = 0; actions != nullptr && i < count; ++i) {
            EPMAction* action = actions[i];
            if (action == nullptr) continue;
            // Saving comes before the append for the same reason as in setActions: the tag that
            // goes into the list must belong to a stored action.
            if (action->isNew() && !action->save().ok()) return status_t::NOT_OK;
            if (!actions_.append(action->tag()).ok()) return status_t::NOT_OK;
        }
        return status_t::OK;
    });
    if (result.ok())
        for (int i = 0; actions != nullptr && i < count; ++i) EPM__notice_changed(tag_of(actions[i]));
    return journal.finish(result);
}

// The result keeps the positions of the stored list, holes included. With the tags {A, 0, B} the
// caller gets a count of 3 and the slots A, null, B, so each slot must be tested before use. The
// caller frees the array with SM_free; an empty list gives 0 and null with OK.
status_t EPMTaskTemplate::getActions(int* count, EPMAction*** actions) const {
    EPMTemplateCallJournal journal("getActions", tag());
    *count = 0;
    *actions = nullptr;
    EPMScratchTags scratch;
    TagList& tags = *scratch;
    if (!actions_.getValues(tags).ok()) return journal.finish(status_t::NOT_OK);
    if (tags.size() > 0) {
        auto* loaded = static_cast<EPMAction**>(SM_alloc_persistent(sizeof(EPMAction*) * tags.size()));
        if (loaded == nullptr) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
            return journal.finish(status_t::NOT_OK);
        }
        for (int i = 0; i < tags.size(); ++i) {
            // The slot is cleared before the test for a hole, because the allocated memory is not
            // otherwise set here and a hole must reach the caller as null.
            loaded[i] = nullptr;
            if (tags.at(i) == 0) continue;
            // One action that cannot be loaded fails the whole call. The array is freed and the
            // outputs keep the 0 and null set at the start, so a caller never gets a partly filled
            // list.
            if (!EPMAction::loadAction(tags.at(i), loaded[i]).ok()) {
                SM_free(loaded);
                return journal.finish(status_t::NOT_OK);
            }
        }
        *count = tags.size();
        *actions = loaded;
    }
    journal.out("actions", *count);
    return journal.finish(status_t::OK);
}

// ---- signoff task types ----

namespace {

// Whether the template's business type is exactly `wanted`. The type is read through
// askType first: that brings the object's in-memory type in line with "object_type",
// which askTypeName names.
bool has_business_type(const EPMTaskTemplate& t, const char* wanted) {
    tag_t type = 0;
    String typeName;
    // The order of the tests matters: askType has to run before askTypeName. A failure of either
    // gives false, so the answer "no" covers both another type and a type that could not be read.
    // Since the names are compared for equality, a type derived from the wanted one does not
    // match.
    return t.askType(&type).ok() && t.askTypeName(typeName).ok() && typeName == wanted;
}

// What `collect` gathers into `tags` from each action of the template, holes skipped and
// repeats dropped; the first failure ends the walk and is the answer.
template <class Collect>
status_t gather_over_actions(const EPMTaskTemplate& t, TagList& tags, Collect&& collect) {
    int count = 0;
    EPMAction** actions = nullptr;
    // Uses getActions, so the actions are loaded before the first one is asked, and one that
    // cannot be loaded fails the walk before `collect` has run at all.
    status_t result = t.getActions(&count, &actions);
    for (int i = 0; result.ok() && i < count; ++i) {
        if (actions[i] == nullptr) continue;
        result = collect(*actions[i], tags);
    }
    // Reached after a failure as well, so the array is released on each way out. The tags gathered
    // before a failure stay in the list; callers look at the status before they load anything from
    // it.
    SM_free(actions);
    tags.removeDuplicates();
    return result;
}

}  // namespace

EPM_logical_t EPMTaskTemplate::isSelectSignoffTask() const { return has_business_type(*this, kSelectSignoffType); }

EPM_logical_t EPMTaskTemplate::isPerformSignoffTask() const { return has_business_type(*this, kPerformSignoffType); }

// ---- the action of a code ----

status_t EPMTaskTemplate::getAction(int action, EPMAction** out) const {
    EPMTemplateCallJournal journal("getAction", tag(), action);
    // Codes above EPM_perform_action are served by the perform action: EPM_perform_action + 1 is
    // looked up as EPM_perform_action, while a lower code stays as it is. The comparison below
    // therefore uses the slot and not the code the caller passed.
    const int slot = action_slot(action);
    EPMScratchTags scratch;
    TagList& tags = *scratch;
    status_t result = actions_.getValues(tags);
    EPMAction* found = nullptr;
    for (int i = 0; result.ok() && found == nullptr && i < tags.size(); ++i) {
        // A null entry is a hole in the list (getActions shows it as a null slot), not
        // an action that fails to load.
        if (tags.at(i) == 0) continue;
        EPMAction* candidate = nullptr;
        // Actions are loaded one by one and the search stops at the first match, so later entries
        // are not touched. An action ahead of the match that cannot be loaded or gives no type
        // ends the search with a failure.
        result = EPMAction::loadAction(tags.at(i), candidate);
        int code = 0;
        if (result.ok()) result = candidate->getActionType(&code);
        if (result.ok() && code == slot) found = candidate;
    }
    // *out is written only when an action was found. No match is still OK, so a caller has to set
    // its pointer to null beforehand and test it afterwards, not the status alone.
    if (found != nullptr) *out = found;
    journal.out("Action", tag_of(found));
    return journal.finish(result);
}

// ---- handlers and rules over one action or all of them ----

status_t EPMTaskTemplate::getActionHandlers(EPMAction* action, int* n, EPMHandler*** handlers) const {
    EPMTemplateCallJournal journal("getActionHandlers", tag(), tag_of(action));
    *n = 0;
    *handlers = nullptr;
    status_t result = status_t::OK;
    // A given action answers for itself and its result is passed on as it is. Without one, the
    // handlers of all actions are gathered as tags, repeats dropped, and then loaded: two actions
    // with handlers {H1, H2} and {H2, H3} give three handlers, not four.
    if (action != nullptr) {
        result = action->getActionHandlers(n, handlers);
    } else {
        TagList tags;
        result = gather_over_actions(*this, tags, [](EPMAction& each, TagList& into) {
            // The action fills a list of its own: its reader replaces what the list held.
            TagList ofAction;
            const status_t read = each.getActionHandlers(ofAction);
            into.append(ofAction);
            return read;
        });
        // Loading waits for a complete walk. If one action could not be read, the tags gathered so
        // far are dropped with the local list and the caller gets 0 and null.
        if (result.ok()) result = load_all(tags, &EPMHandler::loadHandler, n, handlers);
    }
    journal.out("ActionHandlers ", *n);
    return journal.finish(result);
}

status_t EPMTaskTemplate::getRules(EPMAction* action, int* n, EPMBusinessRule*** rules) const {
    EPMTemplateCallJournal journal("getRules", tag(), tag_of(action));
    *n = 0;
    *rules = nullptr;
    status_t result = status_t::OK;
    // Works as getActionHandlers does: one action's rules come straight from the action, while a
    // null action means the rules of all actions, each listed once and loaded only after the walk
    // has succeeded.
    if (action != nullptr) {
        result = action->getRules(n, rules);
    } else {
        TagList tags;
        result = gather_over_actions(*this, tags, [](EPMAction& each, TagList& into) {
            TagList ofAction;
            const status_t read = each.getRules(ofAction);
            into.append(ofAction);
            return read;
        });
        if (result.ok()) result = load_all(tags, &EPMBusinessRule::loadRule, n, rules);
    }
    journal.out("EPMBusinessRules", *n);
    return journal.finish(result);
}

status_t EPMTaskTemplate::findActionHandlers(EPMAction* action, const String& name, int* n,
                                             EPMHandler*** handlers) const {
    EPMTemplateCallJournal journal("findActionHandlers", tag(), tag_of(action), name.c_str(), this->name());
    *n = 0;
    *handlers = nullptr;
    status_t result = status_t::OK;
    // The name search follows the same two ways. With a null action, each action hands out an
    // array of loaded handlers; these are reduced to tags so that repeats across actions can be
    // dropped, and then loaded into the one array the caller gets.
    if (action != nullptr) {
        result = action->findActionHandlers(name, n, handlers);
    } else {
        TagList tags;
        result = gather_over_actions(*this, tags, [&name](EPMAction& each, TagList& into) {
            int found = 0;
            EPMHandler** named = nullptr;
            const status_t read = each.findActionHandlers(name, &found, &named);
            // Runs before the status is returned, so the array is released even when the search in
            // this action failed.
            take_tags(found, named, into);
            return read;
        });
        if (result.ok()) result = load_all(tags, &EPMHandler::loadHandler, n, handlers);
    }
    journal.out("ActionHandlers", *n);
    return journal.finish(result);
}

status_t EPMTaskTemplate::findFirstActionHandler(EPMAction* action, const String& name, EPMHandler** handler) const {
    int n = 0;
    EPMHandler** found = nullptr;
    const status_t result = findActionHandlers(action, name, &n, &found);
    // Without a match the call succeeds and *handler keeps what the caller put there, so it has to
    // be set to null beforehand. findFirstBRHandler differs: it clears its output itself.
    if (result.ok() && n > 0) *handler = found[0];
    // Frees only the array; the handler just handed out is a separate object and remains valid.
    SM_free(found);
    return result;
}

status_t EPMTaskTemplate::findBRHandlers(EPMAction* action, EPMBusinessRule* rule, const String& name, int* n,
                                         EPMBRHandler*** handlers) const {
    EPMTemplateCallJournal journal("findBRHandlers", tag(), tag_of(action), tag_of(rule), name.c_str(), this->name());
    *n = 0;
    *handlers = nullptr;
    status_t result = status_t::OK;
    // The narrowest argument decides. A given rule is searched alone and the action is then
    // ignored; without a rule, the rules of the given action are searched; with neither, those of
    // all actions. Repeats are dropped only in the last case, by gather_over_actions.
    if (rule != nullptr) {
        result = rule->findBRHandlers(name, n, handlers);
        // The rule hands out what it found before a failure; the template's callers get
        // all or nothing.
        if (!result.ok()) {
            SM_free(*handlers);
            *n = 0;
            *handlers = nullptr;
        }
    } else {
        TagList tags;
        if (action != nullptr) {
            result = getBRHandlersForAction(name, action, tags);
        } else {
            result = gather_over_actions(*this, tags, [&](EPMAction& each, TagList& into) {
                // A list for this action alone, since getBRHandlersForAction journals the size of
                // the list it was given: with the shared list it would record the running total
                // instead of this action's share.
                TagList ofAction;
                const status_t read = getBRHandlersForAction(name, &each, ofAction);
                into.append(ofAction);
                return read;
            });
        }
        if (result.ok()) result = load_all(tags, &EPMBRHandler::loadBRHandler, n, handlers);
    }
    journal.out("BRHandlers", *n);
    return journal.finish(result);
}

status_t EPMTaskTemplate::findFirstBRHandler(EPMAction* action, EPMBusinessRule* rule, const String& name,
                                             EPMBRHandler** handler) const {
    *handler = nullptr;
    int n = 0;
    EPMBRHandler** found = nullptr;
    const status_t result = findBRHandlers(action, rule, name, &n, &found);
    // No match gives OK with *handler null, so success alone does not mean that a handler was
    // found.
    if (result.ok() && n > 0) *handler = found[0];
    SM_free(found);
    return result;
}

// Adds the tags of the matching handlers to `list`, rule by rule, and does not clear the list
// first. After a failure the list still holds what earlier rules gave, so the status must be
// checked before it is used.
status_t EPMTaskTemplate::getBRHandlersForAction(const String& name, EPMAction* action, TagList& list) const {
    EPMTemplateCallJournal journal("getBRHandlersForAction", tag(), name.c_str(), tag_of(action), this->name());
    // Without an action there is nothing to walk; a caller passing none has a fault.
    status_t result = action != nullptr ? status_t::OK : internal_error();
    TagList rules;
    if (result.ok()) result = action->getRules(rules);
    for (int i = 0; result.ok() && i < rules.size(); ++i) {
        EPMBusinessRule* rule = nullptr;
        result = EPMBusinessRule::loadRule(rules.at(i), rule);
        if (!result.ok()) break;
        int found = 0;
        EPMBRHandler** named = nullptr;
        result = rule->findBRHandlers(name, &found, &named);
        // A rule may hand out an array even when its search fails. It is freed here without taking
        // its tags, so the failing rule adds nothing to the list.
        if (!result.ok()) {
            SM_free(named);
            break;
        }
        take_tags(found, named, list);
    }
    journal.out("BRHandlersForAction", list.size());
    return journal.finish(result);
}

// ---- forwarding ----

namespace {

// A forwarded edit: the action's or rule's operation decides; on success, also when
// there was nothing to forward to, clients hear that the template changed.
template <class Edit>
status_t forward_edit(tag_t self, EPMTemplateCallJournal& journal, Edit&& edit) {
    // The edit runs first, because its status decides whether clients are notified. The journal is
    // the caller's own, opened with the caller's name and arguments before the edit, and it is
    // finished here with the edit's result.
    const status_t result = edit();
    if (result.ok()) EPM__notice_changed(self);
    return journal.finish(result);
}

}  // namespace

// Does not touch the template's own attributes: the action carries out the removal, and `destroy`
// goes to it unchanged. A null action is a success with nothing removed, and so it is in the other
// action edits below.
status_t EPMTaskTemplate::removeActionHandler(EPMAction* action, EPMHandler* handler, EPM_logical_t destroy) {
    EPMTemplateCallJournal journal("removeActionHandler", tag(), tag_of(action), tag_of(handler), flag(destroy));
    return forward_edit(tag(), journal, [&] {
        return action != nullptr ? action->removeActionHandler(handler, destroy) : status_t::OK;
    });
}

status_t EPMTaskTemplate::removeRule(EPMAction* action, EPMBusinessRule* rule, EPM_logical_t destroy) {
    EPMTemplateCallJournal journal("removeRule", tag(), tag_of(action), tag_of(rule), flag(destroy));
    return forward_edit(tag(), journal,
                        [&] { return action != nullptr ? action->removeRule(rule, destroy) : status_t::OK; });
}

// A null rule is an error here: EPM_internal_error is stored, the call fails and no notice goes
// out. insertBRHandler, by contrast, takes a null rule as nothing to do and succeeds.
status_t EPMTaskTemplate::removeBRHandler(EPMBusinessRule* rule, EPMBRHandler* handler, EPM_logical_t destroy) {
    EPMTemplateCallJournal journal("removeBRHandler", tag(), tag_of(rule), tag_of(handler), flag(destroy));
    return forward_edit(tag(), journal,
                        [&] { return rule != nullptr ? rule->removeBRHandler(handler, destroy) : internal_error(); });
}

status_t EPMTaskTemplate::appendActionHandler(EPMAction* action, EPMHandler* handler) {
    EPMTemplateCallJournal journal("appendActionHandler", tag(), tag_of(action), tag_of(handler));
    return forward_edit(tag(), journal,
                        [&] { return action != nullptr ? action->appendActionHandler(handler) : status_t::OK; });
}

status_t EPMTaskTemplate::appendRule(EPMAction* action, EPMBusinessRule* rule) {
    EPMTemplateCallJournal journal("appendRule", tag(), tag_of(action), tag_of(rule));
    return forward_edit(tag(), journal, [&] { return action != nullptr ? action->appendRule(rule) : status_t::OK; });
}

// The position is passed on as given, with no range check here; the action's status tells whether
// it was accepted. The same holds for insertRule and, with the rule in the action's place, for
// insertBRHandler.
status_t EPMTaskTemplate::insertActionHandler(EPMAction* action, int position, EPMHandler* handler) {
    EPMTemplateCallJournal journal("insertActionHandler", tag(), tag_of(action), position, tag_of(handler));
    return forward_edit(tag(), journal, [&] {
        return action != nullptr ? action->insertActionHandler(position, handler) : status_t::OK;
    });
}

status_t EPMTaskTemplate::insertRule(EPMAction* action, int position, EPMBusinessRule* rule) {
    EPMTemplateCallJournal journal("insertRule", tag(), tag_of(action), position, tag_of(rule));
    return forward_edit(tag(), journal,
                        [&] { return action != nullptr ? action->insertRule(position, rule) : status_t::OK; });
}

status_t EPMTaskTemplate::insertBRHandler(EPMBusinessRule* rule, int position, EPMBRHandler* handler) {
    EPMTemplateCallJournal journal("insertBRHandler", tag(), tag_of(rule), position, tag_of(handler));
    return forward_edit(tag(), journal,
                        [&] { return rule != nullptr ? rule->insertBRHandler(position, handler) : status_t::OK; });
}

status_t EPMTaskTemplate::removeAllActionHandlers(EPMAction* action) {
    EPMTemplateCallJournal journal("removeAllActionHandlers", tag(), tag_of(action));
    return forward_edit(tag(), journal,
                        [&] { return action != nullptr ? action->removeAllActionHandlers() : status_t::OK; });
}

status_t EPMTaskTemplate::removeAllRules(EPMAction* action) {
    EPMTemplateCallJournal journal("removeAllRules", tag(), tag_of(action));
    return forward_edit(tag(), journal, [&] { return action != nullptr ? action->removeAllRules() : status_t::OK; });
}

status_t EPMTaskTemplate::addCheckConditionHandlers(EPMAction* action, int n,
                                                    const EPMTaskTemplate* const* predecessors) {
    EPMTemplateCallJournal journal("addCheckConditionHandlers", tag(), tag_of(action), n);
    // `n` and `predecessors` are not checked against each other here, so the caller must pass an
    // array that has at least n entries.
    return forward_edit(tag(), journal, [&] {
        return action != nullptr ? action->addCheckConditionHandlers(n, predecessors) : status_t::OK;
    });
}

status_t EPMTaskTemplate::updateCheckConditionHandler(EPMAction* action, const String& oldName,
                                                      const String& newName) {
    EPMTemplateCallJournal journal("updateCheckConditionHandler", tag(), tag_of(action), oldName.c_str(), newName.c_str());
    return forward_edit(tag(), journal, [&] {
        return action != nullptr ? action->updateCheckConditionHandler(oldName, newName) : status_t::OK;
    });
}

status_t EPMTaskTemplate::removeCheckConditionHandler(EPMAction* action, const String& name) {
    EPMTemplateCallJournal journal("removeCheckConditionHandler", tag(), tag_of(action), name.c_str());
    return forward_edit(tag(), journal, [&] {
        return action != nullptr ? action->removeCheckConditionHandler(name) : status_t::OK;
    });
}

// A read, so it does not go through forward_edit and sends no change notice. A null action, like
// an action without handlers, can give OK with a null result, so callers test the pointer.
status_t EPMTaskTemplate::getFirstActionHandler(EPMAction* action, EPMHandler** first) const {
    EPMTemplateCallJournal journal("getFirstActionHandler", tag(), tag_of(action));
    *first = nullptr;
    const status_t result = action != nullptr ? action->getFirstActionHandler(first) : status_t::OK;
    journal.out("FirstActionHandler", tag_of(*first));
    return journal.finish(result);
}

status_t EPMTaskTemplate::getFirstRule(EPMAction* action, EPMBusinessRule** first) const {
    EPMTemplateCallJournal journal("getFirstRule", tag(), tag_of(action));
    *first = nullptr;
    const status_t result = action != nullptr ? action->getFirstRule(first) : status_t::OK;
    journal.out("FirstRule", tag_of(*first));
    return journal.finish(result);
}

status_t EPMTaskTemplate::findCheckConditionHandler(EPMAction* action, const String& name,
                                                    EPMBRHandler** handler) const {
    EPMTemplateCallJournal journal("findCheckConditionHandler", tag(), tag_of(action), name.c_str());
    const status_t result = action != nullptr ? action->findCheckConditionHandler(name, handler) : status_t::OK;
    // *handler is read here on each path, also when a null action means that nothing was looked
    // up. The caller therefore has to initialise it before the call, unlike in getFirstRule, which
    // clears its output.
    journal.out("CheckConditionHandler", tag_of(*handler));
    return journal.finish(result);
}

// Accepts any handler without looking at it and changes nothing.
status_t EPMTaskTemplate::protectionHandler(EPMHandler* /*handler*/) const { return status_t::OK; }

// ---- signoff profiles ----

status_t EPMTaskTemplate::addSignoffProfile(tag_t profile) {
    EPMTemplateCallJournal journal("addSignoffProfile", tag(), profile);
    // A null profile is nothing to relate: the call succeeds before the relation type is looked
    // up, and no notice is sent.
    if (profile == 0) return journal.finish(status_t::OK);
    tag_t type = 0;
    if (!signoff_relation_type(&type).ok()) {
        if (MACH__checking_level() > 0)
            ERROR_note(kSourceUnit, __LINE__, "ERROR: Failed to find relation type [%s]\n",
                       EPM_signoff_profile_relation);
        return journal.finish(status_t::NOT_OK);
    }
    tag_t relation = 0;
    // The template is the primary object and the profile the secondary. getAllSignoffProfiles
    // lists secondaries and removeSignoffProfile looks relations up in this same direction, so
    // swapping the two would hide the profile from both.
    if (GRM_create_relation(tag(), profile, type, 0, &relation) != 0) return journal.finish(status_t::NOT_OK);
    if (GRM_save_relation(relation) != 0) {
        // Never saved, so dropping it from memory leaves nothing behind.
        (void)AOM_unload(relation);
        return journal.finish(status_t::NOT_OK);
    }
    if (AOM_refresh(relation, 0) != 0) return journal.finish(status_t::NOT_OK);
    // Both ends are announced, since the new relation concerns the profile as well as the
    // template. This comes last, after the relation has been saved and refreshed.
    EPM__notice_changed(tag());
    EPM__notice_changed(profile);
    return journal.finish(status_t::OK);
}

status_t EPMTaskTemplate::getAllSignoffProfiles(int* n, tag_t** profiles) const {
    *n = 0;
    *profiles = nullptr;
    tag_t type = 0;
    if (!signoff_relation_type(&type).ok()) return status_t::NOT_OK;
    int found = 0;
    tag_t* secondaries = nullptr;
    // The results go into locals first, so after a failure the caller still sees 0 and null. After
    // a success the array belongs to the caller, who frees it with SM_free as the overload below
    // does.
    if (GRM_list_secondary_objects_only(tag(), type, &found, &secondaries) != 0) return status_t::NOT_OK;
    *n = found;
    *profiles = secondaries;
    return status_t::OK;
}

status_t EPMTaskTemplate::getAllSignoffProfiles(TagList& profiles) const {
    int n = 0;
    tag_t* found = nullptr;
    if (!getAllSignoffProfiles(&n, &found).ok()) return status_t::NOT_OK;
    // Adds to the list without clearing it, so a caller who wants only this template's profiles
    // passes an empty one.
    for (int i = 0; i < n; ++i) profiles.append(found[i]);
    SM_free(found);
    return status_t::OK;
}

status_t EPMTaskTemplate::removeSignoffProfile(int n, const tag_t* profiles) {
    tag_t type = 0;
    if (!signoff_relation_type(&type).ok()) return status_t::NOT_OK;
    TagList removed;
    // An n of -1 means all profiles of the template, and `profiles` is then ignored. Otherwise the
    // first n entries are taken; a null array, or an n of 0, removes nothing and the call still
    // succeeds.
    if (n == -1) {
        if (!getAllSignoffProfiles(removed).ok()) return status_t::NOT_OK;
    } else if (profiles != nullptr) {
        for (int i = 0; i < n; ++i) removed.append(profiles[i]);
    }

    // A keep that fails has taken the work back and its mark with it: the store's code
    // alone tells why, with no "no such markpoint" of a rollback asked for afterwards.
    EPMMarkpoint mark;
    // Placed after the list has been read and before the first deletion, so that the mark covers
    // the relations and the profiles together.
    if (const int code = mark.place(); code != 0) {
        (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
        return status_t::NOT_OK;
    }
    // Relations first, then the profiles they held: a profile is deleted only once nothing
    // of this template points at it any more.
    bool ok = true;
    for (int i = 0; ok && i < removed.size(); ++i) {
        int count = 0;
        tag_t* relations = nullptr;
        // Asks for the relations between this template and this one profile, of the signoff type
        // only; relations of other types are not deleted here. There may be more than one, hence
        // the inner loop.
        ok = GRM_list_relations(tag(), removed.at(i), type, 0, &count, &relations) == 0;
        for (int r = 0; ok && r < count; ++r) ok = GRM_delete_relation(relations[r]) == 0;
        SM_free(relations);
    }
    // Deletes the profile objects themselves, not just their link to the template. The first
    // failure, here or in the loop above, stops the work through `ok`, and the mark is then not
    // kept.
    for (int i = 0; ok && i < removed.size(); ++i) ok = AOM_delete(removed.at(i)) == 0;
    if (ok) ok = mark.keep() == 0;
    if (!ok) return status_t::NOT_OK;
    // Sent only once the mark has been kept, so clients are not told of deletions that did not
    // last. The template counts as changed, the profiles as deleted.
    EPM__notice_changed(tag());
    for (const tag_t profile : removed.tags()) EPM__notice_deleted(profile);
    return status_t::OK;
}
