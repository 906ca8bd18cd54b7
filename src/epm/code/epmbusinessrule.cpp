/*
 * Keeps an ordered list of rule handlers with a quorum, and answers go or no-go by asking the
 * handlers in list order until the count is decided. Quorum and handler tags are the bound
 * attributes; the action is remembered beside them and looked up by a reverse enquiry when
 * unknown. A handler is destroyed only after the rule has been saved without it. Saving,
 * refreshing and destroying reach the handlers through one loader, which also tells each handler
 * its rule. The property functions find the rule behind a message and call the same methods.
 */
#include "epm/include/epmbusinessrule.h"

#include <algorithm>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_rule_quorum.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmtasktemplate.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/cstrings.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/journal_class.h"
#include "platform/libsysbase/sm.h"

namespace {

// Lets a caller store 33001 and fail in one expression.
status_t internal_error() {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return status_t::NOT_OK;
}

// A rule handler by tag, without the class check; a member object that its class did not
// make (the class was used before it was initialised) is refused rather than misused.
status_t load_member(tag_t tag, EPMBRHandler*& out) {
    out = nullptr;
    POMObject* object = nullptr;
    // A tag that cannot be loaded fails with whatever the load stored; 33001 is added only for an
    // object that is no rule handler.
    if (!Tag(tag).object(&object).ok()) return status_t::NOT_OK;
    out = dynamic_cast<EPMBRHandler*>(object);
    return out != nullptr ? status_t::OK : internal_error();
}

// A tag array for a caller: count and SM_alloc_persistent block, the block made also for
// a count of 0 when `alwaysBlock` says so. NOT_OK (33001) when memory runs out.
status_t hand_out(const TagList& tags, bool alwaysBlock, int* n, tag_t** out) {
    *n = 0;
    *out = nullptr;
    if (tags.size() == 0 && !alwaysBlock) return status_t::OK;
    auto* block = static_cast<tag_t*>(SM_alloc_persistent(static_cast<size_t>(tags.size()) * sizeof(tag_t)));
    if (block == nullptr) return internal_error();
    // Count and pointer are set only after the copy, so a caller never sees a count without its
    // block.
    std::copy(tags.tags().begin(), tags.tags().end(), block);
    *n = tags.size();
    *out = block;
    return status_t::OK;
}

// The rule a property message is about: the owner of the message's property, then that
// object. `rule` stays null with 0 when there is no object.
int rule_of_property(tag_t property, EPMBusinessRule*& rule) {
    rule = nullptr;
    tag_t owner = 0;
    if (const int code = PROP_ask_owning_object(property, &owner)) return code;
    EIMObject* object = nullptr;
    if (const int code = PROP_ask_object(owner, &object)) return code;
    // No object is not an error: the callers return this 0 at once and neither read nor change
    // anything.
    if (object == nullptr) return 0;
    rule = dynamic_cast<EPMBusinessRule*>(object);
    return rule != nullptr ? 0 : ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
}

// A handler's destroy needs its lock, which the rule takes for it when its holder has
// not; after a failure the handler is left as it was found.
status_t destroy_handler(EPMBRHandler* handler) {
    // A new handler needs no lock, and one its holder has locked is left to that holder. Only a
    // lock taken here is given back after a failure, and only if the handler still has it.
    const bool tookLock = !handler->isNew() && !handler->isLocked();
    if (tookLock && !handler->lock(0).ok()) return status_t::NOT_OK;
    const status_t result = handler->destroy();
    if (!result.ok() && tookLock && handler->isLocked()) EPM__release_after_failed_change(*handler);
    return result;
}

}  // namespace

// ---- creation and loading ----

status_t EPMBusinessRule::createInstance(tag_t parentAction, int quorum, EPMBusinessRule** rule) {
    return createWith(rule, [&](EPMBusinessRule& created) { return created.initialize(parentAction, quorum); });
}

// The action goes into a plain reference that is not among the bound attributes, so it cannot
// fail; the quorum and the empty handler list are the parts that can.
status_t EPMBusinessRule::initialize(tag_t parentAction, int quorum) {
    parent_action_.set(parentAction);
    status_t result = rule_quorum_.assign(quorum);
    if (result.ok()) result = rule_handlers_.clear();
    return result;
}

status_t EPMBusinessRule::loadRule(tag_t tag, EPMBusinessRule*& rule) { return loadByTag(tag, rule); }

// ---- evaluation ----

EPM_decision_e EPMBusinessRule::checkIfRuleHandlersMetQuorum(tag_t task, int proposedAction, tag_t data, int* nNogo,
                                                              tag_t** nogoHandlers) {
    *nNogo = 0;
    *nogoHandlers = nullptr;
    // Scope and depth are both taken before the first read, so that whatever is stored from here
    // on counts as belonging to this check.
    const EPMFailureScope scope;
    const int depth = EPM__error_depth();
    // A rule that cannot be read has not been checked, and an unchecked precondition must
    // hold the action back; the reason stays on the stack for the caller to report.
    const auto unreadable = [&scope] {
        (void)scope.failureCode();
        return EPM_nogo;
    };

    TagList tags;
    if (!getBRHandlers(tags).ok()) return unreadable();
    const int n = tags.size();
    // A rule without handlers lets the action go ahead, whatever its quorum says.
    if (n == 0) return EPM_go;
    EPMBRHandler* current = nullptr;
    // The first handler must be reachable. A later one that cannot be loaded may merely end the
    // walk, but without the first there would be no answer at all to decide by.
    if (!load_member(tags.at(0), current).ok()) return unreadable();
    int quorum = 0;
    if (!getRuleQuorum(&quorum).ok()) return unreadable();
    // -1 stands for all handlers: with 3 handlers listed the quorum becomes 3.
    if (quorum == -1) quorum = n;

    EPMQuorumCount count(quorum);
    TagList nogo;
    // The walk goes by place in the list as read, not by looking each handler up again:
    // a handler listed twice is asked at both places, and the walk ends after the last.
    for (int position = 0; current != nullptr && !count.decided();) {
        // The handler's raw answer goes in together with its negated and override flags, and the
        // decision that comes back is the one used below. A handler is therefore listed as
        // refusing by its counted decision, not by what its function returned.
        const EPM_decision_e decision = count.count(current->decide(task, proposedAction, data),
                                                    current->getNegated(), current->getOverride());
        if (decision == EPM_nogo) nogo.append(current->tag());
        current = nullptr;
        // Stops as soon as the outcome is fixed, so the handlers after that point are not run at
        // all. Otherwise the place moves on: with 3 handlers it becomes 1, then 2, and at 3 the
        // walk ends.
        if (count.decided() || ++position >= n) break;
        // A handler that cannot be reached ends the walk; the answers so far decide. One the
        // store failed to read leaves the rule unchecked.
        if (!load_member(tags.at(position), current).ok()) {
            // Looks at everything stored since the check began, so a store failure met inside an
            // earlier handler also counts here.
            if (EPM__store_failure_since(depth) != 0) return unreadable();
            break;
        }
        (void)current->setParentRule(this);
    }

    const EPM_decision_e result = count.result();
#if !WF_RELEASE9
    // What the outvoted handlers stored explains a refusal that did not happen; a failure
    // of the store among it stays, for the action's frame to fail with.
    if (result == EPM_go && quorum < n) {
        // Has to be read before the stack is cleared, which would lose it. With a quorum equal to
        // the number of handlers this block is skipped, as is the case for a stored quorum of -1.
        const int storeFailure = EPM__store_failure_since(depth);
        ERROR_store_clear();
        if (storeFailure != 0) (void)ERROR_store(ERROR_SEVERITY_ERROR, storeFailure);
    }
#endif
    (void)hand_out(nogo, false, nNogo, nogoHandlers);
    // The decision stands even if the refusing handlers could not be handed out; the caller then
    // finds 0 and null. The list can also be filled when the result is go, with handlers that were
    // outvoted.
    return result;
}

// ---- quorum ----

status_t EPMBusinessRule::getRuleQuorum(int* quorum) const { return rule_quorum_.getValue(quorum); }

// The journal gets the inputs, then the call, then the result, which finish hands through. The
// other journalled methods here follow the same order. The quorum is not checked against the
// handler list; -1 is the value the evaluation reads as all.
status_t EPMBusinessRule::setRuleQuorum(int quorum) {
    EPMMethodJournal journal("EPMBusinessRule::setRuleQuorum");
    journal.record().in(tag());
    journal.record().in(quorum);
    journal.record().call();
    return journal.finish(setAttribute([&] { return rule_quorum_.assign(quorum); }));
}

// ---- the handler list ----

status_t EPMBusinessRule::getBRHandlers(TagList& tags) const { return rule_handlers_.getValues(tags); }

// Hands out loaded handlers in list order. The caller frees the block with SM_free, but only the
// block: the handlers in it are not the caller's to free.
status_t EPMBusinessRule::getBRHandlers(int* n, EPMBRHandler*** handlers) {
    *n = 0;
    *handlers = nullptr;
    TagList tags;
    const status_t read = getBRHandlers(tags);
    // An empty list is a success with 0 and null, so callers must look at the count before they
    // use the block.
    if (!read.ok() || tags.size() == 0) return read;
    auto* loaded = static_cast<EPMBRHandler**>(SM_alloc_persistent(static_cast<size_t>(tags.size()) * sizeof(EPMBRHandler*)));
    if (loaded == nullptr) return internal_error();
    for (int i = 0; i < tags.size(); ++i) {
        // All or nothing: one handler that cannot be loaded frees the block, and the outputs stay
        // 0 and null.
        if (!EPMBRHandler::loadBRHandler(tags.at(i), loaded[i]).ok()) return released(loaded, status_t::NOT_OK);
        (void)loaded[i]->setParentRule(this);
    }
    *n = tags.size();
    *handlers = loaded;
    return status_t::OK;
}

// Replaces the whole list. A negative count is taken as 0, and 0 with a null array is how copyRule
// and destroyMembers empty it.
status_t EPMBusinessRule::setBRHandlers(int n, const tag_t* tags) {
    EPMMethodJournal journal("EPMBusinessRule::setBRHandlers");
    journal.record().in(tag());
    journal.record().in(n);
    journal.record().call();
    return journal.finish(setAttribute([&] { return rule_handlers_.reset(std::max(n, 0), tags); }));
}

// An empty list succeeds with null. The handler is not told its rule here; getNextBRHandler does
// that for the handler it returns.
status_t EPMBusinessRule::getFirstBRHandler(EPMBRHandler** first) const {
    *first = nullptr;
    TagList tags;
    const status_t read = getBRHandlers(tags);
    if (!read.ok() || tags.size() == 0) return read;
    return load_member(tags.at(0), *first);
}

// A null handler starts the walk, and a null `next` with success ends it. Each step reads the list
// again, so the walk follows changes made in between.
status_t EPMBusinessRule::getNextBRHandler(EPMBRHandler* handler, EPMBRHandler*& next) {
    next = nullptr;
    TagList tags;
    status_t result = getBRHandlers(tags);
    if (!result.ok() || tags.size() == 0) return result;
    EPMBRHandler* found = nullptr;
    if (handler == nullptr) {
        result = getFirstBRHandler(&found);
    } else {
        const int position = tags.index(handler->tag());
        // A handler that is not in this rule has no successor, which is an error rather than the
        // end of the list.
        if (position < 0) return internal_error();
        // After the last handler `found` stays null: in a list of 3, position 2 gives 3 < 3, so
        // nothing is loaded and the call succeeds.
        if (position + 1 < tags.size()) result = load_member(tags.at(position + 1), found);
    }
    if (!result.ok() || found == nullptr) return result;
    (void)found->setParentRule(this);
    next = found;
    return status_t::OK;
}

// A null handler fails here, while inserting, removing and moving take it as nothing to do. Unlike
// insertBRHandler, this does not look whether the handler is already listed.
status_t EPMBusinessRule::appendBRHandler(EPMBRHandler* handler) {
    if (handler == nullptr) return internal_error();
    const status_t result = setAttribute([&] { return rule_handlers_.append(handler->tag()); });
    // The handler learns its rule only once it is in the list, so a failed append leaves its
    // parent as it was.
    if (result.ok()) (void)handler->setParentRule(this);
    return result;
}

status_t EPMBusinessRule::insertBRHandler(int position, EPMBRHandler* handler) {
    if (handler == nullptr) return status_t::OK;
    int present = -1;
    // Checked before the attribute is touched, so a refused duplicate leaves the list unchanged. A
    // failed search is not taken for absence.
    if (!rule_handlers_.index(handler->tag(), &present).ok()) return status_t::NOT_OK;
    if (present >= 0) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_handler_already_in_list);
        return status_t::NOT_OK;
    }
    const status_t result = setAttribute([&] { return rule_handlers_.insert(position, handler->tag()); });
    if (result.ok()) (void)handler->setParentRule(this);
    return result;
}

status_t EPMBusinessRule::removeBRHandler(EPMBRHandler* handler, EPM_logical_t destroy) {
    EPMMethodJournal journal("EPMBusinessRule::removeBRHandler");
    journal.record().in(tag());
    journal.record().in(handler != nullptr ? handler->tag() : tag_t{0});
    journal.record().in(static_cast<bool>(destroy));
    journal.record().call();
    if (handler == nullptr) return journal.finish(status_t::OK);
    int present = -1;
    const status_t found = rule_handlers_.index(handler->tag(), &present);
    // A handler that is not listed is a success without any change, and also without destroying
    // it; a search that failed returns its failure.
    if (!found.ok() || present < 0) return journal.finish(found);

    // A lock taken here is also given back here, after the save or after a failure. A caller who
    // already held the lock keeps it either way.
    const bool tookLock = !isLocked();
    if (tookLock && !lock(0).ok()) return journal.finish(status_t::NOT_OK);
    status_t result = storeWithout(handler, destroy);
    if (tookLock && result.ok()) {
        result = save();
        if (result.ok()) result = unlock();
    }
    if (tookLock && !result.ok() && isLocked()) EPM__release_after_failed_change(*this);
    return journal.finish(result);
}

status_t EPMBusinessRule::storeWithout(EPMBRHandler* handler, EPM_logical_t destroy) {
    // The rule is stored without the handler before the handler goes, so that no stored
    // rule ever lists a destroyed handler.
    status_t result = rule_handlers_.remove(handler->tag());
    // The qualified call runs the base class save and no override of it, so the handlers are not
    // saved along with the rule at this point.
    if (result.ok()) result = POMObject::save();
    if (!result.ok()) return result;
    // After a successful destroy the caller's handler pointer must not be used again. A handler
    // that is only taken out lives on and forgets its rule.
    if (destroy) return destroy_handler(handler);
    return handler->setParentRule(nullptr);
}

// Loads all handlers and sifts the matches to the front of the same block. With 4 handlers and
// matches at 1 and 3, these move to places 0 and 1, `kept` ends at 2 and the block is cut to two
// pointers.
status_t EPMBusinessRule::findBRHandlers(const String& name, int* n, EPMBRHandler*** found) {
    *n = 0;
    *found = nullptr;
    int count = 0;
    EPMBRHandler** all = nullptr;
    if (!getBRHandlers(&count, &all).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        String handlerName;
        if (!all[i]->getName(handlerName).ok()) {
            result = status_t::NOT_OK;
            break;
        }
        // `kept` never runs ahead of `i`, so writing a match forward overwrites only places
        // already looked at.
        if (zelk_strcmp(name.c_str(), handlerName.c_str()) == 0) all[kept++] = all[i];
    }
    // A search stopped by a name it could not read still hands out what it found before
    // it, together with the failure.
    if (kept == 0) return released(all, result);
    if (kept < count) {
        // A block that cannot shrink still holds the matches in front.
        if (void* shrunk = SM_realloc_persistent(all, static_cast<size_t>(kept) * sizeof(EPMBRHandler*)))
            all = static_cast<EPMBRHandler**>(shrunk);
    }
    *n = kept;
    *found = all;
    // Since a failure can come with matches, the caller has to free the block whatever the result
    // is.
    return result;
}

// `*first` is written only when the search succeeds with a match, so the caller must set it
// beforehand to recognise that nothing was found.
status_t EPMBusinessRule::findFirstBRHandler(const String& name, EPMBRHandler** first) {
    int n = 0;
    EPMBRHandler** found = nullptr;
    const status_t result = findBRHandlers(name, &n, &found);
    if (result.ok() && n > 0) *first = found[0];
    // Frees the block on failure too, as findBRHandlers may hand one out together with a failure.
    // The handler itself stays valid.
    SM_free(found);
    return result;
}

// Moves a handler by `offset` places, negative towards the front. With A, B, C, D and B moved by
// 2, B is taken out, leaving A, C, D; the target is 1 + 2 = 3, so it goes in at the end: A, C, D,
// B. Moved by -5, the target -4 becomes 0 and B comes first.
status_t EPMBusinessRule::moveBRHandler(EPMBRHandler* handler, int offset) {
    if (handler == nullptr) return status_t::OK;
    TagList tags;
    if (!getBRHandlers(tags).ok()) return status_t::NOT_OK;
    const int from = tags.index(handler->tag());
    // Moving a handler that is not listed would add it: refused, the list stays as it is.
    if (from < 0) return internal_error();
    std::vector<tag_t> order = tags.tags();
    order.erase(order.begin() + from);
    // A target beyond either end is taken as that end, so no move loses or adds a handler.
    const long long wanted = static_cast<long long>(from) + offset;
    // The sum is formed in long long so that an extreme offset cannot overflow. The upper bound is
    // the size after the erase, which is the last place the handler can take.
    const auto to = std::clamp<long long>(wanted, 0, static_cast<long long>(order.size()));
    order.insert(order.begin() + to, handler->tag());
    return setBRHandlers(static_cast<int>(order.size()), order.data());
}

// Frees the block and passes the result on, so that a method can leave in one expression. It never
// touches the handlers themselves.
status_t EPMBusinessRule::released(EPMBRHandler** handlers, status_t result) {
    SM_free(handlers);
    return result;
}

// ---- parents ----

status_t EPMBusinessRule::findParentAction(tag_t* action) const {
    *action = parent_action_.get(*this);
    // A remembered action answers without an enquiry. A new rule is in no stored list yet, so it
    // succeeds with 0.
    if (*action != 0 || isNew()) return status_t::OK;
    static EPMReverseEnquiry actionsHolding("EPMAction", "rules");
    if (!actionsHolding.firstOwner(tag(), action).ok()) return status_t::NOT_OK;
    // Remembered for the next call. When no action was found this is 0, so the enquiry is made
    // again next time.
    parent_action_.set(*action);
    return status_t::OK;
}

// Succeeds with a null action when the rule has none, so callers have to test both the result and
// the pointer.
status_t EPMBusinessRule::getParentAction(EPMAction** action) const {
    EPMMethodJournal journal("EPMBusinessRule::getParentAction(EPMAction** theAction)");
    journal.record().in(tag());
    journal.record().call();
    *action = nullptr;
    tag_t parent = 0;
    status_t result = findParentAction(&parent);
    if (result.ok() && parent != 0) result = EPMAction::loadAction(parent, *action);
    journal.record().out("parentAction", parent);
    return journal.finish(result);
}

status_t EPMBusinessRule::getParentAction(Tag& action) const {
    EPMMethodJournal journal("EPMBusinessRule::getParentAction(Tag& theAction)");
    journal.record().in(tag());
    journal.record().call();
    status_t result = status_t::OK;
    // A remembered tag is handed out without loading the action; only an unknown one goes through
    // the overload above. When nothing is found or the lookup fails, the answer is a tag of 0.
    tag_t parent = parent_action_.get(*this);
    if (parent == 0) {
        EPMAction* found = nullptr;
        result = getParentAction(&found);
        parent = found != nullptr ? found->tag() : 0;
    }
    action = Tag(parent);
    journal.record().out("parentAction", parent);
    return journal.finish(result);
}

// Changes only what this rule remembers. The action's own list of rules is not touched.
status_t EPMBusinessRule::setParentAction(EPMAction* action) {
    parent_action_.set(action != nullptr ? action->tag() : 0);
    return status_t::OK;
}

// Gives 0 both when the rule has no action and when the lookup fails; a caller who must tell them
// apart has to look at the error stack.
tag_t EPMBusinessRule::getParentTaskTemplate() const {
    EPMAction* action = nullptr;
    if (!getParentAction(&action).ok() || action == nullptr) return 0;
    return action->getParentTaskTemplate();
}

status_t EPMBusinessRule::getParentTaskTemplate(EPMTaskTemplate** taskTemplate) const {
    EPMMethodJournal journal("EPMBusinessRule::getParentTaskTemplate(EPMTaskTemplate** theTT)");
    journal.record().in(tag());
    journal.record().call();
    *taskTemplate = nullptr;
    status_t result = status_t::OK;
    // No task template is a success with null. An object of another class under that tag is an
    // error, so a null pointer with success always means there was none.
    if (const tag_t parent = getParentTaskTemplate(); parent != 0) {
        POMObject* object = nullptr;
        result = Tag(parent).object(&object);
        if (result.ok()) {
            *taskTemplate = dynamic_cast<EPMTaskTemplate*>(object);
            if (*taskTemplate == nullptr) result = internal_error();
        }
    }
    journal.record().out("parentTaskTemplate", *taskTemplate != nullptr ? (*taskTemplate)->tag() : tag_t{0});
    return journal.finish(result);
}

// ---- copy and lifecycle ----

status_t EPMBusinessRule::copyRule(EPMAction* target, EPMBusinessRule** copy) {
    EPMMethodJournal journal("EPMBusinessRule::copyRule");
    journal.record().in(tag());
    journal.record().in(target != nullptr ? target->tag() : tag_t{0});
    journal.record().call();

    EPMBusinessRule* made = nullptr;
    status_t result = target != nullptr ? status_t::OK : internal_error();
    if (result.ok()) {
        // The qualified call copies just the rule object through the base class, and a tag of 0
        // means that it failed. The handlers follow one by one below.
        const tag_t copied = POMObject::copy();
        result = copied != 0 ? loadRule(copied, made) : status_t::NOT_OK;
    }
    // The copy remembers the target as its action, but it is not entered in the target's list of
    // rules here.
    if (result.ok()) made->parent_action_.set(target->tag());

    int n = 0;
    EPMBRHandler** handlers = nullptr;
    if (result.ok()) result = getBRHandlers(&n, &handlers);
    // The copy came with this rule's handler tags; it gets handlers of its own instead.
    if (result.ok()) result = made->setBRHandlers(0, nullptr);
    // Copies in list order and appends, so the copy asks its handlers in the same order as this
    // rule. The first failure stops the loop.
    for (int i = 0; result.ok() && i < n; ++i) {
        EPMHandler* handlerCopy = nullptr;
        result = handlers[i]->copyHandler(&handlerCopy);
        if (!result.ok()) break;
        auto* ruleHandlerCopy = dynamic_cast<EPMBRHandler*>(handlerCopy);
        result = ruleHandlerCopy != nullptr ? made->appendBRHandler(ruleHandlerCopy) : internal_error();
    }
    SM_free(handlers);

    // Written only when every handler was copied; on failure the caller's pointer keeps what it
    // held.
    if (result.ok()) *copy = made;
    journal.record().out("ruleCopy", result.ok() ? made->tag() : tag_t{0});
    return journal.finish(result);
}

status_t EPMBusinessRule::destroy() {
    // Noted beforehand, because afterwards a lock taken on the way could not be told from one the
    // caller already held.
    const bool wasLocked = isLocked();
    const status_t result = Pattern::destroy();
    // destroyMembers locks the rule; a failed destroy leaves the rule as its caller had it.
    if (!result.ok() && !wasLocked && isLocked()) EPM__release_after_failed_change(*this);
    return result;
}

// The tag appended is 0 when no task template can be found.
void EPMBusinessRule::changeNoticeParents(TagList& parents) const { parents.append(getParentTaskTemplate()); }

status_t EPMBusinessRule::saveMembers() {
    // A rule that is not loaded is left alone; reading its handlers here would only load objects
    // in order to save them.
    if (!isLoaded()) return status_t::OK;
    int n = 0;
    EPMBRHandler** handlers = nullptr;
    status_t result = getBRHandlers(&n, &handlers);
    for (int i = 0; result.ok() && i < n; ++i) result = handlers[i]->save();
    return released(handlers, result);
}

// Passes on only a refresh without a lock. Locking the rule does not lock its handlers, which is
// why destroy_handler takes a handler's lock itself.
status_t EPMBusinessRule::refreshMembers(int lock) {
    if (lock != 0 || !isLoaded()) return status_t::OK;
    int n = 0;
    EPMBRHandler** handlers = nullptr;
    status_t result = getBRHandlers(&n, &handlers);
    for (int i = 0; result.ok() && i < n; ++i) result = handlers[i]->refresh(0);
    return released(handlers, result);
}

status_t EPMBusinessRule::destroyMembers() {
    // The lock is not given back here: destroy still needs it afterwards and releases it if the
    // destroy fails.
    if (!isLocked() && !lock(0).ok()) return status_t::NOT_OK;
    int n = 0;
    EPMBRHandler** handlers = nullptr;
    status_t result = getBRHandlers(&n, &handlers);
    if (result.ok() && n > 0) {
        // Stored without its handlers first, so that no stored rule lists a destroyed one.
        result = setBRHandlers(0, nullptr);
        // If this save fails the loop below does not start, so the handlers survive along with the
        // stored list that names them.
        if (result.ok()) result = POMObject::save();
        for (int i = 0; result.ok() && i < n; ++i) result = destroy_handler(handlers[i]);
    }
    return released(handlers, result);
}

// Gives 0 when there is no task template, or when it or its root cannot be found.
tag_t EPMBusinessRule::refreshRoot() const {
    EPMTaskTemplate* parent = nullptr;
    if (!getParentTaskTemplate(&parent).ok() || parent == nullptr) return 0;
    tag_t root = 0;
    return parent->getRootTaskTemplate(root).ok() ? root : 0;
}

// ---- runtime properties ----

int EPMBusinessRule::askName(METHOD_message_s* message, va_list arguments) {
    char** value = EPM__prop_output<char*>(arguments);
    const EPMFailureScope scope;
    POMObject* object = nullptr;
    // Works on the object named in the message, whatever its class, while the functions below
    // start from the property and accept only a rule.
    if (!Tag(message->object_tag).object(&object).ok()) return scope.failureCode();
    *value = SM_string_copy_persistent(object->name());
    return *value != nullptr ? 0 : ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
}

// The variable arguments must be read in the order and with the types the property call passes
// them: the property first, then the value. This holds for the functions below as well.
int EPMBusinessRule::setName(METHOD_message_s* /*message*/, va_list arguments) {
    const tag_t property = va_arg(arguments, tag_t);
    const char* value = va_arg(arguments, const char*);
    const EPMFailureScope scope;
    EPMBusinessRule* rule = nullptr;
    if (const int code = rule_of_property(property, rule); code != 0 || rule == nullptr) return code;
    return scope.resultCode(rule->name(value));
}

int EPMBusinessRule::askQuorum(METHOD_message_s* /*message*/, va_list arguments) {
    const tag_t property = va_arg(arguments, tag_t);
    int* value = va_arg(arguments, int*);
    const EPMFailureScope scope;
    EPMBusinessRule* rule = nullptr;
    // When there is no object the code is 0 and the caller's variable is left untouched.
    if (const int code = rule_of_property(property, rule); code != 0 || rule == nullptr) return code;
    return scope.resultCode(rule->getRuleQuorum(value));
}

int EPMBusinessRule::setQuorum(METHOD_message_s* /*message*/, va_list arguments) {
    const tag_t property = va_arg(arguments, tag_t);
    const int value = va_arg(arguments, int);
    const EPMFailureScope scope;
    EPMBusinessRule* rule = nullptr;
    if (const int code = rule_of_property(property, rule); code != 0 || rule == nullptr) return code;
    return scope.resultCode(rule->setRuleQuorum(value));
}

int EPMBusinessRule::askRuleHandlers(METHOD_message_s* /*message*/, va_list arguments) {
    const tag_t property = va_arg(arguments, tag_t);
    int* n = va_arg(arguments, int*);
    tag_t** values = va_arg(arguments, tag_t**);
    const EPMFailureScope scope;
    EPMBusinessRule* rule = nullptr;
    if (const int code = rule_of_property(property, rule); code != 0 || rule == nullptr) return code;
    TagList tags;
    status_t result = rule->getBRHandlers(tags);
    // A block also for no handlers: the caller frees what it gets either way.
    if (result.ok()) result = hand_out(tags, true, n, values);
    return scope.resultCode(result);
}

int EPMBusinessRule::setRuleHandlers(METHOD_message_s* /*message*/, va_list arguments) {
    const tag_t property = va_arg(arguments, tag_t);
    const int n = va_arg(arguments, int);
    const tag_t* values = va_arg(arguments, const tag_t*);
    const EPMFailureScope scope;
    EPMBusinessRule* rule = nullptr;
    if (const int code = rule_of_property(property, rule); code != 0 || rule == nullptr) return code;
    // The array is passed on as it came; setBRHandlers takes a negative count as an empty list.
    return scope.resultCode(rule->setBRHandlers(n, values));
}

int EPMBusinessRule::askAction(METHOD_message_s* /*message*/, va_list arguments) {
    const tag_t property = va_arg(arguments, tag_t);
    tag_t* value = va_arg(arguments, tag_t*);
    *value = 0;
    const EPMFailureScope scope;
    EPMBusinessRule* rule = nullptr;
    if (const int code = rule_of_property(property, rule); code != 0 || rule == nullptr) return code;
    EPMAction* action = nullptr;
    // A failed lookup and a rule without an action leave the same way, and in both cases the value
    // stays 0.
    if (!rule->getParentAction(&action).ok() || action == nullptr) return scope.failureCode();
    *value = action->tag();
    return 0;
}

int EPMBusinessRule::askParentTaskTemplate(METHOD_message_s* /*message*/, va_list arguments) {
    const tag_t property = va_arg(arguments, tag_t);
    tag_t* value = va_arg(arguments, tag_t*);
    *value = 0;
    const EPMFailureScope scope;
    EPMBusinessRule* rule = nullptr;
    if (const int code = rule_of_property(property, rule); code != 0 || rule == nullptr) return code;
    EPMTaskTemplate* parent = nullptr;
    // As in askAction, a missing task template and a failed lookup share this exit with the value
    // left at 0.
    if (!rule->getParentTaskTemplate(&parent).ok() || parent == nullptr) return scope.failureCode();
    *value = parent->tag();
    return 0;
}

namespace {

// The rule after this one in its action's list as the action reads it: while the root
// template is being edited, rules without rule handlers drop out, and the next rule is one
// that remains.
int next_rule(tag_t ruleTag, tag_t* value) {
    *value = 0;
    const EPMFailureScope scope;
    EPMBusinessRule* rule = nullptr;
    if (!EPMBusinessRule::loadRule(ruleTag, rule).ok()) return scope.failureCode();
    EPMAction* action = nullptr;
    if (!rule->getParentAction(&action).ok()) return scope.failureCode();
    // Without an action there is no order to follow, so this is an error here, whereas
    // getParentAction itself accepts it.
    if (action == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);

    TagList order;
    // Example: the action holds R1, R2, R3 and R2 has no handlers. While the root template is
    // edited the list reads R1, R3, so the rule after R1 is R3. Asking from R2 itself fails below,
    // as R2 is not in the list read.
    if (!action->getRules(order).ok()) return scope.failureCode();

    const int position = order.index(rule->tag());
    if (position < 0) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    *value = order.at(position + 1);
    return 0;
}

}  // namespace

int EPMBusinessRule::askNextRule(METHOD_message_s* message, va_list arguments) {
    tag_t* value = EPM__prop_output<tag_t>(arguments);
    // The action's rules as it reads them may drop the empty ones: one unit when they do.
    const epm_itk::Outputs outputs(value);
    // The lookup runs inside this frame because reading the rules may write, as noted above. A
    // plain read such as askAction does without it.
    return epm_itk::run_may_write(__FILE__, __LINE__, outputs,
                                  [&](const epm_itk::Failure&) { return next_rule(message->object_tag, value); });
}

// ---- tables ----

const EPMAttributeBinding<EPMBusinessRule> EPMBusinessRule::kAttributes[2] = {
    {"rule_quorum", &EPM_holder<&EPMBusinessRule::rule_quorum_>},
    {"rule_handlers", &EPM_holder<&EPMBusinessRule::rule_handlers_>},
};

// Serves both object_name and object_string in the property rows, so setting either one renames
// the rule. The row of nulls ends the table and must stay last.
const PROPUTILS_method_s EPMBusinessRule::kNameMethods[3] = {
    {"PROP_ask_value_string", &askName, nullptr},
    {"PROP_set_value_string", &setName, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s EPMBusinessRule::kQuorumMethods[3] = {
    {"PROP_ask_value_int", &askQuorum, nullptr},
    {"PROP_set_value_int", &setQuorum, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s EPMBusinessRule::kRuleHandlersMethods[3] = {
    {"PROP_ask_value_tags", &askRuleHandlers, nullptr},
    {"PROP_set_value_tags", &setRuleHandlers, nullptr},
    {nullptr, nullptr, nullptr},
};
// There is no set method, so the action can only be asked through this property. The same holds
// for the parent task template and the next rule.
const PROPUTILS_method_s EPMBusinessRule::kActionMethods[2] = {
    {"PROP_ask_value_tag", &askAction, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s EPMBusinessRule::kParentTaskTemplateMethods[2] = {
    {"PROP_ask_value_tag", &askParentTaskTemplate, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s EPMBusinessRule::kNextRuleMethods[2] = {
    {"PROP_ask_value_tag", &askNextRule, nullptr},
    {nullptr, nullptr, nullptr},
};

// Name; methods; kind (0 stored, 4 runtime); value type (5 int, 8 string, 10 tag); maximum.
const PROPUTILS_prop_row_s EPMBusinessRule::kPropertyRows[7] = {
    {"object_name", kNameMethods, 4, 8, 32},
    {"object_string", kNameMethods, 4, 8, 32},
    {"quorum", kQuorumMethods, 4, 5, 1},
    {"rule_handlers", kRuleHandlersMethods, 0, 0, 0},
    {"action", kActionMethods, 4, 10, 1},
    {"parent_tasktemplate", kParentTaskTemplateMethods, 4, 10, 1},
    {"next_rule", kNextRuleMethods, 4, 10, 1},
};

#if !WF_RELEASE9
// Names the same two functions as kRuleHandlersMethods, so a change of handler function has to be
// made in both tables.
const EPMPropMethodEntry EPMBusinessRule::kPropMethodEntries[2] = {
    {"PROP_ask_value_tags", "rule_handlers", &askRuleHandlers},
    {"PROP_set_value_tags", "rule_handlers", &setRuleHandlers},
};
#endif
