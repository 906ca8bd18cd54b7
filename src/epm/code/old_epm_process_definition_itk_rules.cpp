// The exported functions over the action handlers, business rules and rule handlers of
// the legacy task definitions: the tag interface, the journal and the error codes around
// the list operations of the definitions, rules and handlers themselves.
//
// The objects live in memory with the compiled definition file, so nothing here touches
// the store. A call that cannot use a tag ends at once: 38041 with an empty text, nothing
// changed and nothing recorded after the inputs.

#include "epm/include/old_epm_process_definition_itk_rules.h"

#include <string>
#include <vector>

#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/epm_texts.h"
#include "epm/code/old_epm_internal.h"
#include "epm/code/old_epm_process_definition_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/journal.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/pack.h"

namespace {

using epm_itk::Call;
using epm_itk::Failure;
using epm_itk::give_listed_tags;

// The caller's argument texts as the handler classes take them; they copy what they keep.
// A null array is no arguments, whatever the count says.
int given_count(int count, const char* const* texts) { return texts != nullptr && count > 0 ? count : 0; }
char** argument_texts(const char* const* texts) { return const_cast<char**>(texts); }

void journal_arguments_in(int count, const char* const* texts) {
    JOURNAL_integer_in(count);
    JOURNAL_string_array_in(given_count(count, texts), texts);
}

// The handlers of a list, in order, whose action is the given one (0: all).
std::vector<OLD_EPMHandler*> handlers_of(OLD_EPMHandler* first, int action) {
    std::vector<OLD_EPMHandler*> listed;
    for (OLD_EPMHandler* handler = first; handler != nullptr; handler = handler->next())
        if (action == 0 || handler->action() == action) listed.push_back(handler);
    return listed;
}

// The journal names of a creator of one handler.
struct Creator {
    const char* routine;
    const char* outputName;
};

// A new handler made and attached by `make` (the owner, the argument count and texts) in
// the owner of the tag: a rule, or a definition. The number is the rule's quorum or the
// handler's action, recorded between the owner and the name.
template <class Owner, class Make>
int create_handler(const Creator& names, tag_t ownerTag, int number, const char* name, int count,
                   const char* const* texts, tag_t* out, Make&& make) {
    Call call(names.routine, [&] {
        JOURNAL_tag_in(ownerTag);
        JOURNAL_integer_in(number);
        JOURNAL_string_in(name);
        journal_arguments_in(count, texts);
    });
    epm_itk::clear(out);
    return call.run(
        [&](const Failure&) {
            Owner* owner = nullptr;
            if (const int code = call.outputs(out)) return code;
            if (const int code = call.fetch(ownerTag, owner)) return code;
            *out = make(*owner, given_count(count, texts), argument_texts(texts))->objectTag();
            return 0;
        },
        [&] { JOURNAL_tag_out(names.outputName, *out); });
}

// One number of an object, written only when the call succeeds.
template <class T, class Read>
int ask_number(const char* routine, tag_t tag, const char* outputName, int* out, Read&& read) {
    Call call(routine, [&] { JOURNAL_tag_in(tag); });
    return call.query(
        [&](const Failure&) {
            T* asked = nullptr;
            if (const int code = call.outputs(out)) return code;
            if (const int code = call.fetch(tag, asked)) return code;
            *out = read(*asked);
            return 0;
        },
        [&] { JOURNAL_integer_out(outputName, *out); });
}

// An unattached copy of the object, made by its own copy operation.
template <class T>
int copy_of(const char* routine, tag_t tag, const char* outputName, tag_t* out) {
    Call call(routine, [&] { JOURNAL_tag_in(tag); });
    epm_itk::clear(out);
    return call.run(
        [&](const Failure&) {
            T* source = nullptr;
            if (const int code = call.outputs(out)) return code;
            if (const int code = call.fetch(tag, source)) return code;
            *out = source->copy()->objectTag();
            return 0;
        },
        [&] { JOURNAL_tag_out(outputName, *out); });
}

// Whether the object can be attached: only an unattached one, since one still in a list
// would be linked into a second one, and the two lists would share their tail (or run in
// a circle). A detached object has no successor, so it joins its new list alone. Rule
// handlers go into rules only.
bool attachable(const OLD_EPMBusinessRule& rule) { return rule.parentTask() == nullptr; }
bool attachable(const OLD_EPMHandler& handler) {
    return OLD_EPM__is_action_handler(handler) && handler.parentTask() == nullptr;
}
bool attachable(const OLD_EPMBRHandler& handler) { return handler.parentRule() == nullptr; }

// Attaches the object of the tag to the definition by `attach`, at the action.
template <class Object, class Attach>
int attach_at_action(const char* routine, tag_t task_definition, int action, tag_t tag, Attach&& attach) {
    Call call(routine, [&] {
        JOURNAL_tag_in(task_definition);
        JOURNAL_integer_in(action);
        JOURNAL_tag_in(tag);
    });
    return call.run([&](const Failure&) {
        EPMTaskDefinition* owner = nullptr;
        Object* added = nullptr;
        if (const int code = call.fetch(task_definition, owner)) return code;
        if (const int code = call.fetch(tag, added)) return code;
        if (!attachable(*added)) return call.refuse();
        added->action(action);
        attach(*owner, *added);
        return 0;
    });
}

// Takes the handler out of the list that holds it: its definition's for an action
// handler, its rule's for a rule handler; detached, or destroyed with `destroy`. A
// handler in no list is refused: there is nothing to take it out of.
int take_out(const char* routine, tag_t handler, bool destroy) {
    Call call(routine, [&] { JOURNAL_tag_in(handler); });
    return call.run([&](const Failure&) {
        OLD_EPMHandler* taken = nullptr;
        if (const int code = call.fetch(handler, taken)) return code;
        if (taken->handlerType() == EPM_action_handler_type) {
            EPMTaskDefinition* holder = taken->parentTask();
            if (holder == nullptr) return call.refuse();
            holder->removeHandler(taken, destroy);
            return 0;
        }
        auto* ruleHandler = dynamic_cast<OLD_EPMBRHandler*>(taken);
        OLD_EPMBusinessRule* rule = ruleHandler != nullptr ? ruleHandler->parentRule() : nullptr;
        if (rule == nullptr) return call.refuse();
        rule->removeHandler(ruleHandler, destroy);
        return 0;
    });
}

// Takes a rule of the definition out of its list: detached, or destroyed with `destroy`.
// A rule the definition does not hold is refused.
int take_out_rule(const char* routine, tag_t task_definition, tag_t rule, bool destroy) {
    Call call(routine, [&] {
        JOURNAL_tag_in(task_definition);
        JOURNAL_tag_in(rule);
    });
    return call.run([&](const Failure&) {
        EPMTaskDefinition* holder = nullptr;
        OLD_EPMBusinessRule* taken = nullptr;
        if (const int code = call.fetch(task_definition, holder)) return code;
        if (const int code = call.fetch(rule, taken)) return code;
        if (taken->parentTask() != holder) return call.refuse();
        holder->removeRule(taken, destroy);
        return 0;
    });
}

}  // namespace

extern "C" {

// ---- queries ----

int OLD_EPM_ask_rules(tag_t task_definition, int action, int* no_of_rules, tag_t** rule_definitions) {
    Call call("OLD_EPM_ask_rules", [&] {
        JOURNAL_tag_in(task_definition);
        JOURNAL_integer_in(action);
    });
    epm_itk::clear(no_of_rules, rule_definitions);
    return call.query(
        [&](const Failure&) {
            EPMTaskDefinition* owner = nullptr;
            if (const int code = call.outputs(no_of_rules, rule_definitions)) return code;
            if (const int code = call.fetch(task_definition, owner)) return code;
            int n = 0;
            OLD_EPMBusinessRule** rules = nullptr;
            owner->rulesFor(action, &n, &rules);
            const epm_itk::SmFree release(rules);
            return give_listed_tags(std::vector<OLD_EPMBusinessRule*>(rules, rules + n), &SM_alloc_persistent,
                                    no_of_rules, rule_definitions);
        },
        [&] { epm_itk::journal_tags_out("no_of_rules", "rule_definitions", no_of_rules, rule_definitions); });
}

int EPM_ask_rule_action(tag_t rule, int* action) {
    return ask_number<OLD_EPMBusinessRule>("EPM_ask_rule_action", rule, "action", action,
                                           [](const OLD_EPMBusinessRule& asked) { return asked.action(); });
}

int EPM_ask_rule_quorum(tag_t rule, int* quorum) {
    return ask_number<OLD_EPMBusinessRule>("EPM_ask_rule_quorum", rule, "quorum", quorum,
                                           [](const OLD_EPMBusinessRule& asked) { return asked.quorum(); });
}

int OLD_EPM_ask_rule_handlers(tag_t rule, int* no_of_rule_handlers, tag_t** rule_handler_definitions) {
    Call call("OLD_EPM_ask_rule_handlers", [&] { JOURNAL_tag_in(rule); });
    epm_itk::clear(no_of_rule_handlers, rule_handler_definitions);
    return call.query(
        [&](const Failure&) {
            OLD_EPMBusinessRule* owner = nullptr;
            if (const int code = call.outputs(no_of_rule_handlers, rule_handler_definitions)) return code;
            if (const int code = call.fetch(rule, owner)) return code;
            return give_listed_tags(handlers_of(owner->firstHandler(), 0), &SM_alloc, no_of_rule_handlers,
                                    rule_handler_definitions);
        },
        [&] {
            epm_itk::journal_tags_out("no_of_rule_handlers", "rule_handler_definitions", no_of_rule_handlers,
                                      rule_handler_definitions);
        });
}

int OLD_EPM_ask_action_handlers(tag_t task_definition, int action, int* no_of_action_handlers,
                                tag_t** action_handler_definitions) {
    Call call("OLD_EPM_ask_action_handlers", [&] {
        JOURNAL_tag_in(task_definition);
        JOURNAL_integer_in(action);
    });
    epm_itk::clear(no_of_action_handlers, action_handler_definitions);
    return call.query(
        [&](const Failure&) {
            EPMTaskDefinition* owner = nullptr;
            if (const int code = call.outputs(no_of_action_handlers, action_handler_definitions)) return code;
            if (const int code = call.fetch(task_definition, owner)) return code;
            return give_listed_tags(handlers_of(owner->firstActionHandler(), action), &SM_alloc,
                                    no_of_action_handlers, action_handler_definitions);
        },
        [&] {
            epm_itk::journal_tags_out("no_of_action_handlers", "action_handler_definitions", no_of_action_handlers,
                                      action_handler_definitions);
        });
}

int OLD_EPM_find_handler(tag_t task_definition, int handler_type, int action, const char* name,
                         tag_t* handler_definition) {
    Call call("OLD_EPM_find_handler", [&] {
        JOURNAL_tag_in(task_definition);
        JOURNAL_integer_in(handler_type);
        JOURNAL_integer_in(action);
        JOURNAL_string_in(name);
    });
    epm_itk::clear(handler_definition);
    return call.query(
        [&](const Failure&) {
            EPMTaskDefinition* owner = nullptr;
            if (const int code = call.outputs(handler_definition)) return code;
            if (const int code = call.fetch(task_definition, owner)) return code;
            const OLD_EPMHandler* found = handler_type == EPM_action_handler_type
                                              ? owner->findActionHandler(action, name)
                                              : owner->findRuleHandler(action, name);
            if (found != nullptr) *handler_definition = found->objectTag();
            return 0;
        },
        [&] { JOURNAL_tag_out("handler_definition", *handler_definition); });
}

int OLD_EPM_extent_handler_names_registered(int handler_type, int* no_of_handlers, char*** handler_names) {
    // Recorded under the name the suite's callers know from the template functions.
    Call call("EPM_extent_handler_names_registered");
    epm_itk::clear(no_of_handlers, handler_names);
    return call.query(
        [&](const Failure& failed) {
            if (const int code = call.outputs(no_of_handlers, handler_names)) return code;
            const status_t listed = handler_type == EPM_action_handler_type
                                        ? OLD_EPMHandler::handlerNames(no_of_handlers, handler_names)
                                        : OLD_EPMBRHandler::handlerNames(no_of_handlers, handler_names);
            return listed.ok() ? 0 : failed();
        },
        [&] { epm_itk::journal_texts_out("no_of_handlers", "handler_names", no_of_handlers, handler_names); });
}

int EPM_ask_handler_action(tag_t handler, int* handler_action) {
    return ask_number<OLD_EPMHandler>("EPM_ask_handler_action", handler, "handler_action", handler_action,
                                      [](const OLD_EPMHandler& asked) { return asked.action(); });
}

int EPM_ask_handler_name(tag_t handler, char* handler_name) {
    Call call("EPM_ask_handler_name", [&] { JOURNAL_tag_in(handler); });
    return call.query(
        [&](const Failure&) {
            OLD_EPMHandler* asked = nullptr;
            if (const int code = call.outputs(handler_name)) return code;
            if (const int code = call.fetch(handler, asked)) return code;
            EPM__copy_cut(handler_name, EPM_HANDLER_NAME_BUFFER_SIZE, asked->name());
            return 0;
        },
        [&] {
            JOURNAL_string_out("handler_name",
                               epm_itk::buffer_text(handler_name, EPM_HANDLER_NAME_BUFFER_SIZE).c_str());
        });
}

int OLD_EPM_ask_handler_arguments(tag_t handler, int* argument_count, char*** arguments) {
    Call call("OLD_EPM_ask_handler_arguments", [&] { JOURNAL_tag_in(handler); });
    epm_itk::clear(argument_count, arguments);
    return call.query(
        [&](const Failure& failed) {
            OLD_EPMHandler* asked = nullptr;
            if (const int code = call.outputs(argument_count, arguments)) return code;
            if (const int code = call.fetch(handler, asked)) return code;
            const int n = asked->numberOfArguments();
            if (n <= 0) return 0;
            if (const int code = ZELK_pack_strings(n, asked->arguments(), arguments)) return failed(code);
            *argument_count = n;
            return 0;
        },
        [&] { epm_itk::journal_texts_out("argument_count", "arguments", argument_count, arguments); });
}

// ---- creators ----

int OLD_EPM_create_rule(tag_t task_definition, int action, const char* handler_name, int argument_count,
                        const char* const* arguments, tag_t* rule_handler_definition, tag_t* rule_definition) {
    Call call("OLD_EPM_create_rule", [&] {
        JOURNAL_tag_in(task_definition);
        JOURNAL_integer_in(action);
        JOURNAL_string_in(handler_name);
        journal_arguments_in(argument_count, arguments);
    });
    epm_itk::clear(rule_handler_definition, rule_definition);
    return call.run(
        [&](const Failure&) {
            EPMTaskDefinition* owner = nullptr;
            if (const int code = call.outputs(rule_handler_definition, rule_definition)) return code;
            if (const int code = call.fetch(task_definition, owner)) return code;
            auto* handler = new OLD_EPMBRHandler(action, handler_name, given_count(argument_count, arguments),
                                                 argument_texts(arguments), 0, 0);
            // Quorum 0 over one handler stores 1.
            auto* rule = new OLD_EPMBusinessRule(action, 0, handler);
            owner->appendRule(rule);
            *rule_handler_definition = handler->objectTag();
            *rule_definition = rule->objectTag();
            return 0;
        },
        [&] {
            JOURNAL_tag_out("rule_handler_definition", *rule_handler_definition);
            JOURNAL_tag_out("rule_definition", *rule_definition);
        });
}

int OLD_EPM_create_rule_handler(tag_t rule, int quorum, const char* handler_name, int argument_count,
                                const char* const* arguments, tag_t* rule_handler_definition) {
    return create_handler<OLD_EPMBusinessRule>(
        {"OLD_EPM_create_rule_handler", "rule_handler_definition"}, rule, quorum, handler_name, argument_count,
        arguments, rule_handler_definition, [&](OLD_EPMBusinessRule& owner, int count, char** texts) {
            auto* handler = new OLD_EPMBRHandler(owner.action(), handler_name, count, texts, 0, 0);
            owner.appendHandler(handler);
            owner.quorum(quorum);
            return handler;
        });
}

int OLD_EPM_create_action_handler(tag_t task_definition, int action, const char* handler_name,
                                  int argument_count, const char* const* arguments,
                                  tag_t* action_handler_definition) {
    return create_handler<EPMTaskDefinition>(
        {"OLD_EPM_create_action_handler", "action_handler_definition"}, task_definition, action, handler_name,
        argument_count, arguments, action_handler_definition,
        [&](EPMTaskDefinition& owner, int count, char** texts) {
            auto* handler = new OLD_EPMHandler(action, handler_name, count, texts);
            owner.appendHandler(handler);
            return handler;
        });
}

int EPM_copy_rule(tag_t rule, tag_t* rule_definition_copy) {
    return copy_of<OLD_EPMBusinessRule>("EPM_copy_rule", rule, "rule_definition_copy", rule_definition_copy);
}

int OLD_EPM_copy_handler(tag_t handler, tag_t* handler_definition_copy) {
    return copy_of<OLD_EPMHandler>("OLD_EPM_copy_handler", handler, "handler_definition_copy",
                                   handler_definition_copy);
}

// ---- attaching and detaching ----
//
// Only an unattached object is attached (see attachable).

int OLD_EPM_add_rule(tag_t task_definition, int action, tag_t rule) {
    return attach_at_action<OLD_EPMBusinessRule>(
        "OLD_EPM_add_rule", task_definition, action, rule,
        [](EPMTaskDefinition& owner, OLD_EPMBusinessRule& added) { owner.appendRule(&added); });
}

int OLD_EPM_remove_rule(tag_t task_definition, tag_t rule) {
    return take_out_rule("OLD_EPM_remove_rule", task_definition, rule, false);
}

int EPM_delete_rule(tag_t task_definition, tag_t rule) {
    return take_out_rule("EPM_delete_rule", task_definition, rule, true);
}

int OLD_EPM_add_rule_handler(tag_t rule, tag_t handler) {
    Call call("OLD_EPM_add_rule_handler", [&] {
        JOURNAL_tag_in(rule);
        JOURNAL_tag_in(handler);
    });
    return call.run([&](const Failure&) {
        OLD_EPMBusinessRule* owner = nullptr;
        OLD_EPMBRHandler* added = nullptr;
        if (const int code = call.fetch(rule, owner)) return code;
        if (const int code = call.fetch(handler, added)) return code;
        if (!attachable(*added)) return call.refuse();
        owner->appendHandler(added);
        return 0;
    });
}

int OLD_EPM_add_action_handler(tag_t task_definition, int action, tag_t handler) {
    return attach_at_action<OLD_EPMHandler>(
        "OLD_EPM_add_action_handler", task_definition, action, handler,
        [](EPMTaskDefinition& owner, OLD_EPMHandler& added) { owner.appendHandler(&added); });
}

int EPM_remove_handler(tag_t handler) { return take_out("EPM_remove_handler", handler, false); }

int OLD_EPM_delete_handler(tag_t handler) { return take_out("OLD_EPM_delete_handler", handler, true); }

// ---- editing ----

int OLD_EPM_set_rule_quorum(tag_t rule, int quorum) {
    Call call("OLD_EPM_set_rule_quorum", [&] {
        JOURNAL_tag_in(rule);
        JOURNAL_integer_in(quorum);
    });
    return call.run([&](const Failure&) {
        OLD_EPMBusinessRule* owner = nullptr;
        if (const int code = call.fetch(rule, owner)) return code;
        owner->quorum(quorum);
        return 0;
    });
}

int EPM_set_handler_name(tag_t handler, const char* name) {
    Call call("EPM_set_handler_name", [&] {
        JOURNAL_tag_in(handler);
        JOURNAL_string_in(name);
    });
    return call.run([&](const Failure& failed) {
        OLD_EPMHandler* owner = nullptr;
        if (const int code = call.fetch(handler, owner)) return code;
        const std::string before = owner->EIMObject::name();
        // A protection name makes the handler its definition's protection handler: the one
        // before comes back too, after the name (the newest change goes back first).
        if (EPMTaskDefinition* guarded = owner->parentTask()) {
            const OLD_EPMHandler* guard = guarded->protectionHandler();
            epm_itk::take_back_on_failure(*guarded, [guard = guard != nullptr ? guard->objectTag() : tag_t{0}](
                                                        EPMTaskDefinition& definition) {
                definition.protectionHandler(dynamic_cast<OLD_EPMHandler*>(EIM_transient_object(guard)));
            });
        }
        if (!owner->name(name).ok()) return failed();
        epm_itk::take_back_on_failure(*owner,
                                      [before](OLD_EPMHandler& renamed) { (void)renamed.name(before.c_str()); });
        return 0;
    });
}

int OLD_EPM_set_handler_arguments(tag_t handler, int argument_count, const char* const* arguments) {
    // Only the count and the texts are recorded, as readers of this routine take them.
    Call call("OLD_EPM_set_handler_arguments", [&] { journal_arguments_in(argument_count, arguments); });
    return call.run([&](const Failure&) {
        OLD_EPMHandler* owner = nullptr;
        if (const int code = call.fetch(handler, owner)) return code;
        owner->setArguments(given_count(argument_count, arguments), argument_texts(arguments));
        return 0;
    });
}

}  // extern "C"
