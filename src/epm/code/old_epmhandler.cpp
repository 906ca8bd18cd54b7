// Legacy action handlers: the handler with its name, arguments and argument block, its
// list links, the legacy action registry it runs through, the action words and property
// names of the definition text, and its runtime type with its properties.

#include "epm/include/old_epmhandler.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "epm/code/epm_runtime_properties.h"
#include "epm/code/epmhandler_registry_steps.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libattrdesc/proputils.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/type.h"

#if !WF_RELEASE9
EPM_logical_t OLD_EPMHandler::is_type_message_initialized = false;
EPM_logical_t OLD_EPMHandler::is_prop_message_initialized = false;
#endif

namespace {

constexpr const char* kSourceUnit = "old_epmhandler";
constexpr const char* kArgumentsProperty = "handler_arguments";

// The legacy registry, made on first use; never the current engine's of the same name.
KeyedCollection* legacy_action_registry = nullptr;

// The names the registry holds are listed with the first unregistered name only.
bool unregistered_listing_written = false;

// Set only after a successful registration, so initializeClass does its work once per process but
// can be repeated after a failure.
bool class_initialized = false;
// Handed by address to EPM__init_class_properties, which therefore sees the same flag on each call
// of initProps.
bool properties_registered = false;

// A single argument of blanks alone is no argument.
bool blank(const char* text) {
    // Only the space character is skipped: null, "" and "   " count as blank, while a lone tab or
    // newline is a real argument.
    if (text == nullptr) return true;
    while (*text == ' ') ++text;
    return *text == '\0';
}

}  // namespace

// ---- the legacy action registry ----

KeyedCollection& OLD_EPM__action_dictionary() {
    // The pointer is passed along with the registry's title, and each access in this code goes
    // through here, so lookups, registrations and listings all meet the same collection whichever
    // comes first.
    return epm_registry::registry(legacy_action_registry, "EPM Action Handlers");
}

// The registry keeps untyped pointers; the casts restore the function type. The pointer stored
// under a name must really be an action handler, because perform calls it with an
// EPM_action_message_s unchecked. A null result is what perform takes as "not registered".
EPM_action_handler_t OLD_EPM__find_action_handler(const char* name) {
    return reinterpret_cast<EPM_action_handler_t>(
        const_cast<void*>(epm_registry::find_handler(OLD_EPM__action_dictionary(), name)));
}

// Shared by registrations into whichever registry the caller passes; sourceUnit only names the
// caller's unit in the error note. The work runs inside EPM__exported, and the code from
// add_handler is handed back unchanged even when a note is added.
int OLD_EPM__register_in(KeyedCollection& registry, const char* name, const void* function, const char* sourceUnit) {
    return EPM__exported(__FILE__, __LINE__, [&] {
        const int result = epm_registry::add_handler(registry, name, function);
        // The registry refused an entry it was given whole.
        if (result == EPM_internal_error && name != nullptr && function != nullptr)
            ERROR_note(sourceUnit, __LINE__, "Put at failed");
        return result;
    });
}

int OLD_EPM__register_action_handler(const char* name, const void* function) {
    return OLD_EPM__register_in(OLD_EPM__action_dictionary(), name, function, kSourceUnit);
}

status_t OLD_EPMHandler::handlerNames(int* count, char*** names) {
    return epm_registry::list_names(OLD_EPM__action_dictionary(), count, names);
}

// The status is dropped and the block starts as null, so a preparation that sets no block shows up
// as a null result. Callers have to test the pointer, since no code reaches them.
ZELK_argument_list_s* OLD_EPM__build_argument_list(int count, char** texts) {
    ZELK_argument_list_s* block = nullptr;
    (void)EPMHandler::prepareArgumentList(count, texts, &block);
    return block;
}

// ---- action words and property names ----

namespace {

// One row ties an action code to its word in the definition text and to the names of the two
// properties that list its handlers and its rules. The three lookups below share these rows, so a
// new action needs one row and no further code.
struct ActionWords {
    int action;
    const char* word;
    const char* handlerProperty;
    const char* ruleProperty;
};

// The codes the definition text knows; approve, promote, demote, notify and the rest
// have no word of their own there.
constexpr ActionWords kActionWords[] = {
    {EPM_assign_action, "ASSIGN", "assign_action_handlers", "assign_action_rules"},
    {EPM_start_action, "START", "start_action_handlers", "start_action_rules"},
    {EPM_complete_action, "COMPLETE", "complete_action_handlers", "complete_action_rules"},
    {EPM_skip_action, "SKIP", "skip_action_handlers", "skip_action_rules"},
    {EPM_suspend_action, "SUSPEND", "suspend_action_handlers", "suspend_action_rules"},
    {EPM_resume_action, "RESUME", "resume_action_handlers", "resume_action_rules"},
    {EPM_undo_action, "UNDO", "undo_action_handlers", "undo_action_rules"},
    {EPM_abort_action, "ABORT", "abort_action_handlers", "abort_action_rules"},
    {EPM_perform_action, "PERFORM", "perform_action_handlers", "perform_action_rules"},
    {EPM_add_attachment_action, "ADD_ATTACHMENT", "add_attachment_action_handlers", "add_attachment_action_rules"},
    {EPM_remove_attachment_action, "REMOVE_ATTACHMENT", "remove_attachment_action_handlers",
     "remove_attachment_action_rules"},
    {EPM_reject_action, "REJECT", "reject_action_handlers", "reject_action_rules"},
    {EPM_refuse_action, "REFUSE", "refuse_action_handlers", "refuse_action_rules"},
    {EPM_assign_approver_action, "ASSIGN_APPROVER", "assign_approver_action_handlers", "assign_approver_action_rules"},
    {1000, "USER", "user_action_handlers", "user_action_rules"},
};

// Gives null for a code without a row, which each caller turns into its own fallback text. The
// first matching row wins, so a second row with the same code would never be reached.
const ActionWords* words_of(int action) {
    for (const ActionWords& row : kActionWords)
        if (row.action == action) return &row;
    return nullptr;
}

}  // namespace

// The result is never null. Code 1000 gives "USER"; a code without a row, say 2000, gives "unknown
// (2000)". Two calls in one expression return the same pointer, so both would read as the later
// text.
const char* EPM_action_name(int action) {
    // One buffer for the process: a caller keeps the text only until the next call.
    static char buffer[64];
    if (const ActionWords* row = words_of(action))
        std::snprintf(buffer, sizeof buffer, "%s", row->word);
    else
        std::snprintf(buffer, sizeof buffer, "unknown (%d)", action);
    return buffer;
}

// Unlike EPM_action_name, this makes a fresh copy on each call, so the text outlives later calls
// and belongs to the caller. A code without a row gives a copy of the empty string.
const char* EPM_action_handler_prop_name(int action) {
    const ActionWords* row = words_of(action);
    return SM_string_copy_persistent(row != nullptr ? row->handlerProperty : "");
}

const char* EPM_rule_prop_name(int action) {
    const ActionWords* row = words_of(action);
    return SM_string_copy_persistent(row != nullptr ? row->ruleProperty : "");
}

// ---- construction ----

OLD_EPMHandler::OLD_EPMHandler() { initialize(EPM_assign_action, "", 0, nullptr); }

OLD_EPMHandler::OLD_EPMHandler(int action, const char* name, int argc, char** argv) {
    initialize(action, name, argc, argv);
}

// Both constructors come through here. The plain assignments must stay first: setArguments ends in
// freeArguments, which walks arguments_ by number_of_arguments_ and frees argument_block_, so
// unset members would make it free stray pointers. The parent is still null when the name is set,
// so construction never reaches protectionHandler.
void OLD_EPMHandler::initialize(int action, const char* name, int argc, char** argv) {
    registered_ = -1;
    handler_type_ = EPM_rule_handler_type;
    next_ = nullptr;
    parent_task_ = nullptr;
    argument_block_ = nullptr;
    action_ = action;
    arguments_ = nullptr;
    number_of_arguments_ = 0;
    // Building a handler is no edit the client hears of.
    const EPMClientUpdateGuard pause(kSourceUnit, __LINE__);
    handlerType(EPM_action_handler_type);
    (void)this->name(name);
    if (argv != nullptr) setArguments(argc, argv);
}

// The parent is marked while parent_task_ can still be read. The destructor does not unlink the
// handler from its list; whoever deletes it must do that first, as remove does through
// unlinkAfter.
OLD_EPMHandler::~OLD_EPMHandler() {
    OLD_EPM__mark_changed(parent_task_);
    freeArguments();
    OLD_EPM__mark_deleted(this);
}

// The new handler gets its own copies of the texts, the action and the name. The parent, the list
// link and the registered value are not carried over: the copy starts alone, with no parent and
// registered_ at -1.
OLD_EPMHandler* OLD_EPMHandler::copy() const {
    return new OLD_EPMHandler(action_, name(), number_of_arguments_, arguments_);
}

bool OLD_EPMHandler::areYouA(const char* cls) const { return cls != nullptr && std::strcmp(cls, kClassName) == 0; }

// ---- name and arguments ----

status_t OLD_EPMHandler::name(const char* text) {
    // The name is cut to kNameLength characters, and the comparisons below see the cut text.
    // strncpy writes no terminator when the source fills the whole length, hence the explicit one.
    // Null becomes the empty name.
    char kept[kNameLength + 1] = "";
    if (text != nullptr) {
        std::strncpy(kept, text, kNameLength);
        kept[kNameLength] = '\0';
    }
    // Only an action handler guards its task definition: a rule handler is in no list
    // that would take it out of that place again.
    const bool protection = std::strcmp(kept, "set-protection") == 0 ||
                            std::strcmp(kept, "EPM-set-rule-based-protection") == 0;
    if (protection && parent_task_ != nullptr && handler_type_ == EPM_action_handler_type)
        parent_task_->protectionHandler(this);
    return EIMObject::name(kept);
}

// Replaces the whole argument list. A null argv or a negative count clears it; {"  "} clears it
// too, but {"", "x"} stays two arguments, as blanks are dropped only when they stand alone. A null
// text inside the list is kept as an empty one, so positions do not shift.
void OLD_EPMHandler::setArguments(int argc, char** argv) {
    if (argv == nullptr || argc < 0) argc = 0;
    if (argc == 1 && blank(argv[0])) argc = 0;
    // The new texts are copied before the old ones go: a caller may hand back texts of
    // this very handler.
    char** texts = nullptr;
    // Counts the finished copies. If the third of five copies fails, count is 2 and exactly those
    // two texts are freed before the array.
    int count = 0;
    if (argc > 0) texts = static_cast<char**>(SM_alloc_persistent(sizeof(char*) * static_cast<size_t>(argc)));
    if (texts != nullptr) {
        for (; count < argc; ++count) {
            texts[count] = SM_string_copy_persistent(argv[count] != nullptr ? argv[count] : "");
            if (texts[count] == nullptr) break;
        }
        // Arguments that are not all there are no arguments to run a handler with.
        if (count < argc) {
            for (int i = 0; i < count; ++i) SM_free(texts[i]);
            SM_free(texts);
            texts = nullptr;
            count = 0;
        }
    }
    // This also drops the prepared argument block, so the next argumentList call builds one from
    // the new texts. After a failed allocation the handler is left with no arguments rather than
    // the old ones.
    freeArguments();
    arguments_ = texts;
    number_of_arguments_ = count;
    edited_ = true;
}

void OLD_EPMHandler::setArgument(const char* text) {
    char* argv[] = {const_cast<char*>(text)};
    setArguments(1, argv);
}

// The block is built on the first call and kept until the arguments change, so a pointer from here
// goes stale with setArguments or the destructor. The cursor is put back to 0 each time; otherwise
// a second run would start where the previous handler stopped reading. Without arguments the
// result is null.
ZELK_argument_list_s* OLD_EPMHandler::argumentList() {
    if (argument_block_ == nullptr && number_of_arguments_ > 0)
        argument_block_ = OLD_EPM__build_argument_list(number_of_arguments_, arguments_);
    if (argument_block_ != nullptr) argument_block_->cursor = 0;
    return argument_block_;
}

// Resets the pointers and the count as well, so it can be called again, or on a handler without
// arguments, without freeing anything twice.
void OLD_EPMHandler::freeArguments() {
    for (int i = 0; i < number_of_arguments_; ++i) SM_free(arguments_[i]);
    SM_free(arguments_);
    SM_free(argument_block_);
    arguments_ = nullptr;
    number_of_arguments_ = 0;
    argument_block_ = nullptr;
}

// ---- parents and lists ----

void OLD_EPMHandler::parentTask(EPMTaskDefinition* task) {
    if (task == parent_task_) return;
    // It is the task being left that is marked here, before the pointer to it is overwritten.
    OLD_EPM__mark_changed(parent_task_);
    parent_task_ = task;
}

void OLD_EPMHandler::registered(int value) {
    if (value != registered_) OLD_EPM__mark_changed(this);
    registered_ = value;
}

// Adds h at the end and returns the head, so A with B behind it becomes A, B, C after A.append(C).
// h must not be in this chain already: the link would close a ring, and the walks that stop at
// null would never end. Only h itself takes over the parent, not handlers linked behind it.
OLD_EPMHandler* OLD_EPMHandler::append(OLD_EPMHandler* h) {
    if (h == nullptr) return this;
    h->parentTask(parentTask());
    OLD_EPMHandler* last = this;
    while (last->next_ != nullptr) last = last->next_;
    last->next_ = h;
    return this;
}

// Looks only behind this handler, so asking the head to unlink itself gives false. In A, B, C,
// A.unlinkAfter(B) links A to C. B's own next_ still points to C until the caller clears it or
// deletes B.
bool OLD_EPMHandler::unlinkAfter(const OLD_EPMHandler* h) {
    if (h == nullptr) return false;
    for (OLD_EPMHandler* before = this; before->next_ != nullptr; before = before->next_) {
        if (before->next_ != h) continue;
        before->next_ = h->next_;
        return true;
    }
    return false;
}

// Leaves the handler alive but outside its task and list, with action 0. The caller of remove then
// owns it.
void OLD_EPMHandler::detach() {
    action(0);
    parentTask(nullptr);
    next_ = nullptr;
}

// A handler not found behind this one is left untouched, even with destroy set, so one that
// belongs to another list is never deleted here.
void OLD_EPMHandler::remove(OLD_EPMHandler* h, EPM_logical_t destroy) {
    if (!unlinkAfter(h)) return;
    if (destroy)
        delete h;
    else
        h->detach();
}

// Action 0 means the direct neighbour whatever its action; another code skips ahead to the next
// handler with that action. This handler is never returned in a properly ended list.
OLD_EPMHandler* OLD_EPMHandler::next(int action) {
    if (action == 0) return next_;
    OLD_EPMHandler* later = next_;
    while (later != nullptr && later->action_ != action) later = later->next_;
    return later;
}

// ---- running ----

int OLD_EPMHandler::perform(tag_t task, EPM_state_e proposedState, int action, tag_t data) {
    // The function is looked up by name on each run, so a handler registered after the definition
    // was loaded is still found.
    if (EPM_action_handler_t function = OLD_EPM__find_action_handler(name())) {
        // Must outlive the call: the handler function runs to its end first, and only then does
        // giveBackInto receive its result.
        const EPMHandlerPrivilege privilege;
        return privilege.giveBackInto(
            function(EPM_action_message_s{task, action, proposedState, argumentList(), data}));
    }
    // The caller decides what to report; the log tells the administrator which name is
    // missing and, once, what the registry offers.
    ERROR_lprintf("OLD_EPMHandler::perform action %d handler <%s> not registered\n", action_, name());
    if (!unregistered_listing_written) {
        unregistered_listing_written = true;
        epm_registry::log_names(OLD_EPM__action_dictionary());
    }
    return EPM_handler_not_registered;
}

// ---- runtime properties ----

namespace {

// Runs `work` on the handler whose property the message names.
template <class Work>
int on_handler(tag_t property, Work&& work) {
    // When the owner cannot be found, its error code is returned and the work never runs, so the
    // callers' lambdas need no null test.
    OLD_EPMHandler* handler = nullptr;
    if (const int code = EPM__prop_owner(property, &handler)) return code;
    return work(*handler);
}

const PROPUTILS_method_s kPurposeMethods[] = {
    {"PROP_ask_value_int", &EPM__prop_ask<OLD_EPMHandler, int, [](OLD_EPMHandler& h) { return h.action(); }>, nullptr},
    {"PROP_set_value_int", &EPM__prop_set<OLD_EPMHandler, int, [](OLD_EPMHandler& h, int v) { h.action(v); }>,
     nullptr},
    {nullptr, nullptr, nullptr},
};
// There is only an ask method, so this table offers no way to move a handler to another task
// through the property.
const PROPUTILS_method_s kParentTaskMethods[] = {
    {"PROP_ask_value_tag",
     &EPM__prop_ask<OLD_EPMHandler, tag_t, [](OLD_EPMHandler& h) { return EPM__tag_of(h.parentTask()); }>, nullptr},
    {nullptr, nullptr, nullptr},
};

// {name, methods, kind, value type, maximum}
const PROPUTILS_prop_row_s kPropertyRows[] = {
    {"object_name", OLD_EPMHandler_name_methods, PROP_runtime, PROP_string, 32},
    {"object_string", OLD_EPMHandler_name_methods, PROP_runtime, PROP_string, 32},
    {"the_purpose", kPurposeMethods, PROP_runtime, PROP_int, 1},
    {"parent_taskdefinition", kParentTaskMethods, PROP_computed, PROP_tag, 1},
    {"handler_type", OLD_EPMHandler_handler_type_methods, PROP_computed, PROP_int, 1},
};

struct ArgumentsMethod {
    const char* message;
    METHOD_function_t function;
};
constexpr ArgumentsMethod kArgumentsMethods[] = {
    {"PROP_ask_value_strings", &OLD_EPMHandler_get_arguments},
    {"PROP_set_value_strings", &OLD_EPMHandler_set_arguments},
};

}  // namespace

int OLD_EPMHandler_get_object_name(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    return on_handler(message->prop_tag, [&](OLD_EPMHandler& h) {
        *value = SM_string_copy_persistent(h.name());
        return *value != nullptr ? 0 : EPM__out_of_memory();
    });
}

int OLD_EPMHandler_set_object_name(METHOD_message_s* message, va_list args) {
    const char* value = EPM__prop_input<const char*>(args);
    return on_handler(message->prop_tag, [&](OLD_EPMHandler& h) {
        // Opened before the rename, so that resultCode can turn the status into the integer code a
        // property method returns.
        const EPMFailureScope scope;
        return scope.resultCode(h.name(value != nullptr ? value : ""));
    });
}

// Answers 1 when the object's type name is exactly this class's name and 0 for another type; -1
// remains when either type lookup fails and its code is returned.
int OLD_EPMHandler_get_handler_type(METHOD_message_s* message, va_list args) {
    int* value = EPM__prop_output<int>(args);
    // Not known until the object's type is.
    *value = -1;
    return on_handler(message->prop_tag, [&](OLD_EPMHandler& h) {
        tag_t type = 0;
        if (const int code = ZELKTYPE_ask_object_type(h.objectTag(), &type)) return code;
        char typeName[33] = "";
        if (const int code = ZELKTYPE_ask_name(type, typeName)) return code;
        *value = std::strcmp(typeName, OLD_EPMHandler::kClassName) == 0 ? 1 : 0;
        return 0;
    });
}

int OLD_EPMHandler_get_arguments(METHOD_message_s* message, va_list args) {
    const auto [count, values] = EPM__prop_list_output<char*>(args);
    return on_handler(message->prop_tag, [&](OLD_EPMHandler& h) {
        const int n = h.numberOfArguments();
        if (n == 0) return 0;
        auto* texts = static_cast<char**>(SM_alloc_persistent(sizeof(char*) * static_cast<size_t>(n)));
        if (texts == nullptr) return EPM__out_of_memory();
        // Each text is copied for the caller. If a copy fails, those made so far and the array are
        // freed, and the outputs are written only after the loop, so a half-filled list never gets
        // out.
        for (int i = 0; i < n; ++i) {
            if ((texts[i] = SM_string_copy_persistent(h.arguments()[i])) != nullptr) continue;
            for (int j = 0; j < i; ++j) SM_free(texts[j]);
            SM_free(texts);
            return EPM__out_of_memory();
        }
        *count = n;
        *values = texts;
        return 0;
    });
}

int OLD_EPMHandler_set_arguments(METHOD_message_s* message, va_list args) {
    const auto [count, values] = EPM__prop_list_input<const char*>(args);
    // An empty list arrives as null and clears the arguments. A single value takes the setArgument
    // path, where a blank text also clears them.
    return on_handler(message->prop_tag, [&](OLD_EPMHandler& h) {
        if (count == 1)
            h.setArgument(values[0]);
        else
            h.setArguments(count, count > 0 ? const_cast<char**>(values) : nullptr);
        return 0;
    });
}

// Both object_name and object_string use this table, so reading or setting either one works on the
// same handler name.
const PROPUTILS_method_s OLD_EPMHandler_name_methods[] = {
    {"PROP_ask_value_string", &OLD_EPMHandler_get_object_name, nullptr},
    {"PROP_set_value_string", &OLD_EPMHandler_set_object_name, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s OLD_EPMHandler_handler_type_methods[] = {
    {"PROP_ask_value_int", &OLD_EPMHandler_get_handler_type, nullptr},
    {nullptr, nullptr, nullptr},
};

// The property has to exist on the type before its methods can be attached by type name. The first
// failing step ends the work with its code, leaving the earlier steps in place.
int OLD_EPM__add_arguments_property(tag_t type) {
    if (const int code = EPM__add_list_property(type, kArgumentsProperty, PROP_string)) return code;
    const EPMFailureScope scope;
    std::string typeName;
    if (!ZelkType::askName(type, typeName).ok()) return scope.failureCode();
    for (const ArgumentsMethod& method : kArgumentsMethods) {
        int id = 0;
        if (const int code = METHOD_register_prop_method(typeName.c_str(), kArgumentsProperty, method.message,
                                                         method.function, nullptr, &id))
            return code;
    }
    return 0;
}

// ---- runtime type ----

int OLD_EPMHandler::initializeClass() {
    if (class_initialized) return 0;
    const int result = EPM__register_runtime_class(EPM__runtime_class_of<OLD_EPMHandler>(
        {kClassName, kClassName, OLD_EPM__create_type, kSourceUnit, "Unable to create %s ZELK type", &initProps}));
    // A failed registration is tried again by the next call.
    if (result == 0) class_initialized = true;
    return result;
}

// The table rows are passed with their count, and the arguments property goes through the extra
// function because it is a list and has no row in the table.
int OLD_EPMHandler::initProps(METHOD_message_s* /*message*/, va_list args) {
    return EPM__init_class_properties<OLD_EPMHandler>(args, &properties_registered, kPropertyRows,
                                                      static_cast<int>(std::size(kPropertyRows)),
                                                      &OLD_EPM__add_arguments_property);
}

#if !WF_RELEASE9
const BMF_MSG_MAP* OLD_EPMHandler::GetMethodMap() {
    static const EPMInitPropsMethodMap map(kClassName, "OLD_EPMHandler::initProps", &initProps);
    return &map.map;
}

const BMF_PROP_MSG_MAP* OLD_EPMHandler::GetPropMethodMap() {
    // The properties bring their methods in their rows; the map itself is empty.
    static const EPMEmptyPropMethodMap map(kClassName);
    return &map.map;
}
#endif
