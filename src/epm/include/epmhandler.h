#pragma once
// EPMHandler: one action handler of a template action, that is the name of a registered
// handler function and the arguments the template gives it, stored as one persistent
// object. The template action keeps its handlers in an ordered list; the task state
// machine runs each one through perform(). EPMBRHandler (epmbrhandler.h) derives from it.
//
// The class also owns the action-handler registry, through which perform() finds the
// function of a name.

#include <cstdarg>
#include <string>

#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"

class KeyedCollection;
class EPMAction;
class EPMTaskTemplate;
struct ZELK_access_control_list_s;

class EPMHandler : public EPMPersistentClass<EPMHandler> {
    using Pattern = EPMPersistentClass<EPMHandler>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "EPMHandler";
    static constexpr const char* kSourceUnit = "epmhandler";

    // The action-handler registry "EPM Action Handlers": a keyed collection of 32
    // buckets from handler name to function address, made and entered in the suite's
    // registered collections at its first use, and kept for the life of the process.
    // Null until then; go through epm_handlers.h and epmhandler_registry.h.
    static KeyedCollection* epmDictionary;

    // Every name in the action registry: `count` gets their number, `names` one block
    // (one SM_free) in the registry's walking order, or null when the count is 0.
    // NOT_OK (count 0, names null, code stored) only when the block cannot be made.
    [[nodiscard]] static status_t getAllHandlerNames(int* count, char*** names);

    // ---- creation and lookup ----

    // A new handler of `name` with `argc` arguments for the action `parentAction` (0 when
    // not known yet). The caller adds it to the action's list and saves it. On failure
    // nothing is left behind and `out` is null.
    [[nodiscard]] static status_t createInstance(tag_t parentAction, const String& name, int argc,
                                                 const String** argv, EPMHandler** out);
    // The handler of a tag, loaded; null on failure.
    [[nodiscard]] static status_t loadHandler(tag_t tag, EPMHandler*& out);
    // A stored handler of `name` without arguments, refreshed; `out` is null when there is
    // none, which is OK too. A non-zero `argc` never finds one (`argv` is not read).
    [[nodiscard]] static status_t findHandler(const String& name, int argc, const String** argv, EPMHandler** out);

    // ---- the name ----

    // The stored "handler_name".
    [[nodiscard]] status_t getName(String& name) const;
    // Changes "handler_name" (setter sequence) and the in-memory name with it.
    [[nodiscard]] status_t setName(const String& name);
    // The in-memory name, brought in line with "handler_name" first.
    const char* name();
    // setName(text): `text` on success, else null (27005 stored for a text longer than 32).
    const char* name(const char* text);

    // ---- arguments (epmhandler_arguments.cpp) ----
    //
    // Stored form: "number_of_arguments" holds the count as last given; "arguments" holds
    // the arguments, each followed by a newline, cut into pieces of at most 239 characters
    // (at a blank, which is dropped, or hard after 239). Reading gives back every non-empty
    // argument in order; an empty argument is dropped and an argument holding a newline
    // comes back as two.

    [[nodiscard]] status_t getNumberOfArguments(int* count) const;
    // Only the count (setter sequence); the pieces stay as they are.
    [[nodiscard]] status_t setNumberOfArguments(int count);
    // Stores the count and the pieces. A stored handler is saved at once, also under the
    // caller's lock; a handler this call locked is saved and unlocked. argc <= 0 or a null
    // argv stores the count and no pieces.
    [[nodiscard]] status_t setArguments(int argc, const String** argv);
    // The same for plain texts, followed by the sub-process loop check.
    [[nodiscard]] status_t setArguments(int argc, const char* const* argv);
    // Makes `text` the only argument.
    [[nodiscard]] status_t setArgument(const String& text);
    // The arguments read back: `texts` (null when count is 0) and each text are separate
    // SM blocks the caller frees. On failure count is 0 and texts null.
    [[nodiscard]] status_t getArguments(int& count, char**& texts) const;
    // The argument block of the stored arguments (null for none), freed with one SM_free.
    [[nodiscard]] status_t getArgumentList(ZELK_argument_list_s** block) const;
    // The only builder of argument blocks: `count` texts in one block, cursor 0; null for
    // a count of 0 or below. NOT_OK (1023 stored, null block) when memory runs out.
    [[nodiscard]] static status_t prepareArgumentList(int count, char** texts, ZELK_argument_list_s** block);
    // The first argument, or the empty text when there is none. Journalled.
    [[nodiscard]] status_t getFirstArgument(String& text) const;

    // ---- parents ----
    //
    // The parents by pointer are templates so that this header needs only the
    // declarations of EPMAction and EPMTaskTemplate: the pointer is converted where the
    // caller sees the class.

    // The cached parent action tag; 0 until it is known.
    tag_t getParentAction() const { return parent_action_.get(*this); }
    // The action whose "action_handlers" holds this handler, loaded; null when there is
    // none (a new handler, or one no action holds), which is OK.
    template <class Action = EPMAction>
    [[nodiscard]] status_t getParentAction(Action** out) {
        POMObject* object = nullptr;
        const status_t found = loadParentAction(&object);
        return asParent(found, object, out);
    }
    // Caches the action's tag (0 for null); nothing is stored. Always OK.
    status_t setParentAction(const POMObject* action);
    // The parent action's template, loaded; null when there is none.
    template <class Template = EPMTaskTemplate>
    [[nodiscard]] status_t getParentTaskTemplate(Template** out) {
        POMObject* object = nullptr;
        const status_t found = loadParentTaskTemplate(&object);
        return asParent(found, object, out);
    }
    // The parent template's tag; 0 when there is none or it cannot be found.
    tag_t getParentTaskTemplate();

    // EPM_rule_handler_type for a rule handler, else EPM_action_handler_type. Always OK.
    status_t getHandlerType(EPM_handler_type_e* type) const;

    // Always null: the arguments of a current handler never make an access-control list.
    ZELK_access_control_list_s* argumentsAsACL() const { return nullptr; }

#if !WF_RELEASE9
    // ---- sub-process loop check (epmhandler_loopcheck.cpp) ----
    //
    // A template starts other processes through its "EPM-create-sub-process" handlers,
    // whose "template" arguments name process templates (READY first, then
    // UNDER_CONSTRUCTION; classification 0 only).

    // Whether the process template `root` reaches itself through those handlers.
    // `visited` holds the templates on the current path; a null list is made here and
    // handed back, and the caller frees it. Templates, handlers and arguments that cannot
    // be read are skipped, and nothing is left on the error stack.
    [[nodiscard]] static bool isInLoop(const Tag& root, TagList*& visited);
    // Leaves warning 33272 (severity 2) when the root of `holder` reaches itself. Nothing
    // else is stored and nothing changes.
    static void warnWhenTreeLoops(const EPMTaskTemplate& holder);
#endif

    // ---- running ----

    // Calls the registered function of the handler's name with its arguments; OK when it
    // answered 0. An unregistered name stores 33018 (libwfengine).
    [[nodiscard]] status_t perform(tag_t task, EPM_state_e proposedState, int action, tag_t data);

    // ---- copy ----

    // A new stored copy of this handler, loaded; its parent action is not known yet.
    // Journalled.
    [[nodiscard]] virtual status_t copyHandler(EPMHandler** copy);

protected:
    EPMHandler() { (void)bindPomDefinition(); }

    [[nodiscard]] status_t initialize(tag_t parentAction, const String& name, int argc, const String** argv);

    // For the lifecycle of the pattern: the parents told of a save or destroy, and the
    // root template that refresh(1) locks.
    void changeNoticeParents(TagList& parents);
    tag_t refreshRoot();

    // The object of a parent as the caller's class: null for no parent; a parent made by
    // another factory than its class's (the class was used before it was initialised)
    // stores 33001.
    template <class T>
    [[nodiscard]] static status_t asParent(status_t found, POMObject* object, T** out) {
        *out = nullptr;
        if (!found.ok() || object == nullptr) return found;
        *out = dynamic_cast<T*>(object);
        return *out != nullptr ? status_t::OK : parentOfUnexpectedClass();
    }
    [[nodiscard]] static status_t parentOfUnexpectedClass();

private:
#if !WF_RELEASE9
    // For an "EPM-create-sub-process" handler: warnWhenTreeLoops for its template; a
    // handler without a template is not checked.
    void warnOnSubProcessLoop();
#endif
    [[nodiscard]] status_t findParentAction(tag_t* action);
    [[nodiscard]] status_t findParentTaskTemplate(tag_t* taskTemplate);
    [[nodiscard]] status_t loadParentAction(POMObject** out);
    [[nodiscard]] status_t loadParentTaskTemplate(POMObject** out);
    [[nodiscard]] status_t storePieces(const char* joined);
    static status_t registerMoreProperties(tag_t type, bool ownType);

    // Runtime property methods.
    static int askName(METHOD_message_s* message, va_list arguments);
    static int setNameProperty(METHOD_message_s* message, va_list arguments);
    static int askNumberOfArguments(METHOD_message_s* message, va_list arguments);
    static int setNumberOfArgumentsProperty(METHOD_message_s* message, va_list arguments);
    static int askParentAction(METHOD_message_s* message, va_list arguments);
    static int askParentActionType(METHOD_message_s* message, va_list arguments);
    static int askParentTaskTemplate(METHOD_message_s* message, va_list arguments);
    static int askHandlerType(METHOD_message_s* message, va_list arguments);
    static int askArguments(METHOD_message_s* message, va_list arguments);
    static int setArgumentsProperty(METHOD_message_s* message, va_list arguments);

    static const EPMAttributeBinding<EPMHandler> kAttributes[3];
    static const PROPUTILS_method_s kNameMethods[3];
    static const PROPUTILS_method_s kCountMethods[3];
    static const PROPUTILS_method_s kParentActionMethods[2];
    static const PROPUTILS_method_s kParentActionTypeMethods[2];
    static const PROPUTILS_method_s kParentTemplateMethods[2];
    static const PROPUTILS_method_s kHandlerTypeMethods[2];
    static const PROPUTILS_prop_row_s kPropertyRows[8];
#if !WF_RELEASE9
    static const EPMPropMethodEntry kPropMethodEntries[4];
#endif

    POMString name_{64};
    POMInteger number_of_arguments_;
    POMStringList arguments_{240};
    // Transient: the action whose "action_handlers" holds this handler; never stored.
    EPMOwnerTag parent_action_;
    // Transient: the stored name handed out by name() when the in-memory name cannot
    // follow it.
    std::string stored_name_;
};
