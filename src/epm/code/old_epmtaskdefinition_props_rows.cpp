// The runtime properties of legacy task definitions: the rows of the four property
// tables and the methods behind them. Each method turns the definition's tag into the
// in-memory definition and reads or edits it: its name and description, its place in the
// tree, its dependencies, the handler and rule lists of each action, the layout handler,
// its settings and the flow lines of its start. Definitions handed out take the runtime
// type their layout handler names, so that a client sees the properties of that type.

#include "epm/code/old_epmtaskdefinition_props.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_runtime_properties.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/codes.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/type.h"

namespace {

constexpr const char* kSourceUnit = "old_epmtaskdefinition_props";
constexpr const char* kDurationProperty = "the_task_duration";
constexpr const char* kDurationHandler = "set-duration";
constexpr const char* kCheckCondition = "check-condition";
// The three values follow in the order handler name, number of arguments found, number wanted, as
// layout_of() passes them. A changed format has to keep that order and those types, because the
// values travel as a variable argument list.
constexpr const char* kWrongArgumentCount = "Action handler '%s' has wrong number of arguments %d instead of %d";
// Index of the icon among the eight texts of the layout handler, counted from 0, so it is the last
// one. set_layout_text() compares its template argument with this to decide whether an empty text
// gets a default.
constexpr int kIconArgument = 7;
constexpr const char* kDefaultIcon = "task";

// ---- the definition and the values handed out ----

// Runs `work` on the definition the message names: the code of the lookup when the tag
// names no definition, else what `work` answers.
template <class Work>
int on_definition(const METHOD_message_s* message, Work&& work) {
    EPMTaskDefinition* definition = nullptr;
    // A failed lookup answers its own code. A lookup that succeeds but yields null is a case of
    // its own and becomes EPM_invalid_tag, so `work` runs with a definition that exists. What
    // `work` answers is the result of the whole property call, so each lambda passed in has to
    // answer 0 or an error code.
    if (const int code = EPM__prop_object(message->object_tag, &definition)) return code;
    if (definition == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_tag);
    return work(*definition);
}

// The definition behind a tag of a list the client gave; null (the code in `code`) when
// the tag names none.
EPMTaskDefinition* definition_of(tag_t tag, int& code) {
    EPMTaskDefinition* definition = nullptr;
    // `code` is overwritten whatever happens, with 0 on success, so an earlier failure kept in the
    // same variable is lost. A null result and a code other than 0 go together: callers test the
    // pointer and return the code.
    code = EPM__prop_object(tag, &definition);
    if (code == 0 && definition == nullptr) code = ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_tag);
    return code == 0 ? definition : nullptr;
}

// A list handed to the framework: a new persistent array (the caller's), none for an
// empty list.
template <class T>
int hand_out(const std::vector<T>& items, int* count, T** values) {
    *count = 0;
    *values = nullptr;
    // The outputs were cleared first and are filled only after the copy, so an empty list and a
    // failed allocation both leave a count of 0 and a null array. The result code tells the two
    // apart.
    if (items.empty()) return 0;
    auto* array = static_cast<T*>(SM_alloc_persistent(sizeof(T) * items.size()));
    if (array == nullptr) return EPM__out_of_memory();
    std::copy(items.begin(), items.end(), array);
    *count = static_cast<int>(items.size());
    *values = array;
    return 0;
}

// A null text is handed out as an empty one, so a client does not have to tell "no text" from
// "empty text". A null value after this call therefore means that the copy could not be made.
int hand_out_text(const char* text, char** value) {
    *value = SM_string_copy_persistent(text != nullptr ? text : "");
    return *value != nullptr ? 0 : EPM__out_of_memory();
}

// The tags of an engine list of definitions (SM array, freed here).
std::vector<tag_t> tags_of(int count, tag_t* tags) {
    // Takes over the array: the tags are copied before the memory is given back, and the caller
    // must not touch its pointer afterwards. A count of 0 or less gives an empty range, which is
    // also valid for a null array.
    std::vector<tag_t> out(tags, tags + (count > 0 ? count : 0));
    SM_free(tags);
    return out;
}

bool listed(const std::vector<tag_t>& tags, tag_t tag) { return std::find(tags.begin(), tags.end(), tag) != tags.end(); }

// Definitions handed out to a client carry the type their layout handler names.
void retype_unparented(const std::vector<tag_t>& tags) {
    for (const tag_t tag : tags) {
        // Tag 0 is passed over without a lookup. A tag that does not resolve is skipped with its
        // errors dropped, so one stale entry does not fail the request; the list itself is not
        // changed here. A definition that has a parent keeps the type it carries.
        if (tag == 0) continue;
        const EPMDroppedErrors dropped;
        EPMTaskDefinition* definition = nullptr;
        if (EPM__prop_object(tag, &definition) == 0 && definition != nullptr && definition->parent() == nullptr)
            definition->setTaskDefinitionTypeTag();
    }
}

// ---- name and description ----

int ask_name(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    *value = nullptr;
    // The name() without arguments already answers a persistent copy that belongs to the receiver,
    // so it goes out as it is. Passing it through hand_out_text() would make a second copy and
    // leak the first.
    return on_definition(message, [&](EPMTaskDefinition& d) {
        *value = d.name();
        return *value != nullptr ? 0 : EPM__out_of_memory();
    });
}

// A root is a process of the site's definition file, whose names are unique. Bringing the
// file up to date may release the definition being renamed (another process stored a
// newer revision): then its tag no longer resolves and nothing is renamed.
int check_process_name(tag_t self, const char* name, EPMTaskDefinition*& definition) {
    if (const int code = EPM_load_process_def_file()) return code;
    {
        // The inner block ends the life of `dropped` before the error below is stored. The
        // lookup's own errors are unwanted, since the plain EPM_invalid_tag replaces them, but
        // that one has to reach the client.
        const EPMDroppedErrors dropped;
        int code = 0;
        definition = definition_of(self, code);
    }
    if (definition == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_tag);
    tag_t found = 0;
    if (const int code = EPM_find_process_def(name, &found)) return code;
    // The process itself is no other process of that name.
    if (found != 0 && found != self) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_process_name_taken);
    return 0;
}

int set_name(METHOD_message_s* message, va_list args) {
    const char* value = EPM__prop_input<const char*>(args);
    const char* name = value != nullptr ? value : "";
    return on_definition(message, [&](EPMTaskDefinition& given) {
        // `d` goes to check_process_name() by reference, so that it can be pointed at the
        // definition found after the file was brought up to date. `given` must not be used after
        // that call, as it may refer to a released definition. A definition with a parent skips
        // the check: its name may equal that of a process.
        EPMTaskDefinition* d = &given;
        if (d->parent() == nullptr) {
            if (const int code = check_process_name(message->object_tag, name, d)) return code;
        }
        // The setter answers null for an equal name as well as for a refused one, so success is
        // judged by comparing the name before and after. Renaming "Review" to "Approve" answers 0,
        // and the setter has by then rewritten the task references in the handlers; "Review" to
        // "Review" changes nothing and answers an error. `before` is a copy because the rename
        // replaces the text. The qualified call avoids the persistent copy that the class's own
        // name() makes.
        const std::string before = d->EIMObject::name();
        (void)d->name(name);
        if (before != d->EIMObject::name()) return 0;
        (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_name_unchanged);
        return ERROR_store_ask_last_ifail();
    });
}

// A definition without a description answers an empty text, through hand_out_text().
int ask_description(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    *value = nullptr;
    return on_definition(message, [&](EPMTaskDefinition& d) { return hand_out_text(d.description(), value); });
}

int set_description(METHOD_message_s* message, va_list args) {
    const char* value = EPM__prop_input<const char*>(args);
    return on_definition(message, [&](EPMTaskDefinition& d) {
        d.description(value);
        return 0;
    });
}

// ---- the tree ----

// The root, handed out as a process (process_definition) or by the type its layout
// handler names (root_taskdefinition).
template <void (EPMTaskDefinition::*Retype)()>
int ask_root(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    *value = 0;
    // Both instances work on the same root object, so reading this property changes the type it
    // carries: after process_definition the root has the process type, after root_taskdefinition
    // the one its layout handler names. The last read wins, and code that depends on the root's
    // type has to set it itself.
    return on_definition(message, [&](EPMTaskDefinition& d) {
        EPMTaskDefinition* root = d.rootTask();
        (root->*Retype)();
        *value = root->objectTag();
        return 0;
    });
}

int ask_parent(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    *value = 0;
    return on_definition(message, [&](EPMTaskDefinition& d) {
        EPMTaskDefinition* parent = d.parent();
        // An earlier read of process_definition may have left the root with the process type.
        // Handed out as a parent it is a task definition again, so it is retyped; a parent further
        // down the tree is left as it is.
        if (parent != nullptr && parent->parent() == nullptr) parent->setTaskDefinitionTypeTag();
        *value = EPM__tag_of(parent);
        return 0;
    });
}

int ask_children(METHOD_message_s* message, va_list args) {
    const auto [count, values] = EPM__prop_list_output<tag_t>(args);
    return on_definition(message, [&](EPMTaskDefinition& d) {
        std::vector<tag_t> children;
        for (EPMTaskDefinition* child = d.firstSubtask(); child != nullptr; child = child->next()) {
            // Retyped before its tag goes into the list, so that a client that asks for the
            // child's type on receiving the tag finds the one its layout handler names.
            child->setTaskDefinitionTypeTag();
            children.push_back(child->objectTag());
        }
        return hand_out(children, count, values);
    });
}

// The listed definitions move, in list order, to the end of the sub-tasks. A definition
// listed twice is linked once, at its first place: linked again it would follow itself.
int set_children(METHOD_message_s* message, va_list args) {
    const auto [n, tags] = EPM__prop_list_input<tag_t>(args);
    // The list without repeats, in order of first appearance: 7, 9, 7 becomes 7, 9. A null array
    // counts as empty whatever `n` says. An empty list is not a shortcut: removeChildren() is
    // still called, with a count of 0.
    std::vector<tag_t> children;
    for (int i = 0; tags != nullptr && i < n; ++i)
        if (!listed(children, tags[i])) children.push_back(tags[i]);
    return on_definition(message, [&](EPMTaskDefinition& d) {
        // Refused before anything moves: a definition held elsewhere (by another parent,
        // as a process of a file, at the head of a chain) or one above this definition,
        // as EPM_add_subtask refuses it.
        for (const tag_t tag : children) {
            // This pass only looks for definitions that must not be adopted, and changes nothing.
            // A definition that is already a child of this one passes without asking
            // OLD_EPM__may_adopt(), since it merely changes its place.
            EPMTaskDefinition* child = nullptr;
            {
                const EPMDroppedErrors dropped;
                int code = 0;
                child = definition_of(tag, code);
            }
            if (child != nullptr && child->parent() != &d && !OLD_EPM__may_adopt(d, *child))
                return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_tag);
        }
        if (const int code = d.removeChildren(static_cast<int>(children.size()), children.data())) return code;
        for (const tag_t tag : children) {
            // Looked up a second time, now without dropping errors, so that the code of a failed
            // lookup becomes the result. Adopting one by one in list order is what gives the
            // sub-tasks the order the client asked for.
            int code = 0;
            EPMTaskDefinition* child = definition_of(tag, code);
            if (child == nullptr) return code;
            d.adoptSubtask(child);
            child->setTaskDefinitionTypeTag();
        }
        return 0;
    });
}

// The value is set to -1 before the lookup, so a tag that names no definition leaves -1 and not an
// undefined number.
int ask_sub_process_id(METHOD_message_s* message, va_list args) {
    int* value = EPM__prop_output<int>(args);
    *value = -1;
    return on_definition(message, [&](EPMTaskDefinition& d) {
        *value = d.id();
        return 0;
    });
}

// ---- dependencies ----

// The start dependencies or the complete predecessors.
struct DependencyKind {
    // Answers the list in an SM array that belongs to the caller; current_list() hands it to
    // tags_of(), which frees it. The three members of one kind have to work on the same list,
    // because set_dependencies() computes its changes from `ask` and carries them out with
    // `remove` and `add`.
    status_t (EPMTaskDefinition::*ask)(int*, tag_t**);
    status_t (EPMTaskDefinition::*add)(int, const tag_t*);
    status_t (EPMTaskDefinition::*remove)(int, const tag_t*);
};
constexpr DependencyKind kStartDependencies{&EPMTaskDefinition::askDependencies, &EPMTaskDefinition::addDependencies,
                                            &EPMTaskDefinition::removeDependencies};
constexpr DependencyKind kCompletePredecessors{&EPMTaskDefinition::askCompletePredecessors,
                                               &EPMTaskDefinition::addCompletePredecessors,
                                               &EPMTaskDefinition::removeCompletePredecessors};

// The current list of the kind; false (failure code in `code`) when it cannot be had.
bool current_list(EPMTaskDefinition& d, const DependencyKind& kind, std::vector<tag_t>& tags, int& code) {
    // A status_t tells only that the call failed, while a property method has to answer a number.
    // The scope is opened before the call so that the code can be taken from it afterwards. `code`
    // is written on failure only, so callers start it at 0 and look at it when the result is
    // false.
    const EPMFailureScope scope;
    int count = 0;
    tag_t* found = nullptr;
    if (!(d.*kind.ask)(&count, &found).ok()) {
        code = scope.failureCode();
        return false;
    }
    tags = tags_of(count, found);
    return true;
}

// The kind is a template argument because the method tables hold plain function pointers: there is
// no place for a context, so each kind needs a function of its own. One body thus serves both the
// "predecessors" and the "complete_predecessors" property.
template <const DependencyKind& Kind>
int ask_dependencies(METHOD_message_s* message, va_list args) {
    const auto [count, values] = EPM__prop_list_output<tag_t>(args);
    return on_definition(message, [&](EPMTaskDefinition& d) {
        std::vector<tag_t> tags;
        int code = 0;
        if (!current_list(d, Kind, tags, code)) return code;
        retype_unparented(tags);
        return hand_out(tags, count, values);
    });
}

// Removes what is no longer listed, adds what is new; the definition is retyped.
template <const DependencyKind& Kind>
int set_dependencies(METHOD_message_s* message, va_list args) {
    const auto [n, given] = EPM__prop_list_input<tag_t>(args);
    const std::vector<tag_t> wanted(given, given + (n > 0 ? n : 0));
    return on_definition(message, [&](EPMTaskDefinition& d) {
        std::vector<tag_t> current;
        int code = 0;
        if (!current_list(d, Kind, current, code)) return code;
        // The difference between the two lists is applied, not the whole list, so dependencies
        // that stay are not touched. With current A, B, C and wanted B, D, D, the removal gets A
        // and C and the addition gets D once. A failed removal ends the call before anything is
        // added.
        std::vector<tag_t> gone;
        for (const tag_t tag : current)
            if (tag != 0 && !listed(wanted, tag)) gone.push_back(tag);
        if (!gone.empty()) {
            const EPMFailureScope scope;
            if (!(d.*Kind.remove)(static_cast<int>(gone.size()), gone.data()).ok()) return scope.failureCode();
        }
        // Besides what is already there, tag 0 and repeats within the client's own list are left
        // out, so addDependencies() or its counterpart is not asked for the same predecessor
        // twice. Without anything new the call is skipped.
        std::vector<tag_t> added;
        for (const tag_t tag : wanted)
            if (tag != 0 && !listed(current, tag) && !listed(added, tag)) added.push_back(tag);
        if (!added.empty()) (void)(d.*Kind.add)(static_cast<int>(added.size()), added.data());
        d.setTaskDefinitionTypeTag();
        return 0;
    });
}

// The siblings that wait for this definition to start.
int ask_successors(METHOD_message_s* message, va_list args) {
    const auto [count, values] = EPM__prop_list_output<tag_t>(args);
    return on_definition(message, [&](EPMTaskDefinition& d) {
        int n = 0;
        EPMTaskDefinition** successors = nullptr;
        // The caller of the property call finds the failure on the stack.
        if (!d.getSuccessors(&n, &successors).ok()) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        // The tags are collected before the array is freed. Only the array belongs to this method;
        // the definitions it points to stay with their tree.
        std::vector<tag_t> tags;
        for (int i = 0; i < n; ++i) tags.push_back(successors[i]->objectTag());
        SM_free(successors);
        return hand_out(tags, count, values);
    });
}

// Each listed sibling comes to wait for this definition; none stops waiting.
int set_successors(METHOD_message_s* message, va_list args) {
    const auto [n, tags] = EPM__prop_list_input<tag_t>(args);
    return on_definition(message, [&](EPMTaskDefinition& d) {
        const tag_t self = d.objectTag();
        for (int i = 0; i < n; ++i) {
            int code = 0;
            EPMTaskDefinition* successor = definition_of(tags[i], code);
            if (successor == nullptr) return code;
            // The dependency is stored on the waiting side, so each successor's own start
            // dependencies are read and extended, and this definition itself is not changed. One
            // that already waits is passed over, which makes setting the same list twice harmless.
            // The first tag that cannot be resolved ends the loop; siblings handled before it keep
            // their new dependency.
            std::vector<tag_t> waitsFor;
            if (!current_list(*successor, kStartDependencies, waitsFor, code)) return code;
            if (!listed(waitsFor, self)) (void)successor->addDependencies(1, &self);
        }
        return 0;
    });
}

// The sub-tasks that wait for no sibling.
int ask_start_successors(METHOD_message_s* message, va_list args) {
    const auto [count, values] = EPM__prop_list_output<tag_t>(args);
    return on_definition(message, [&](EPMTaskDefinition& d) {
        std::vector<tag_t> first;
        for (EPMTaskDefinition* child = d.firstSubtask(); child != nullptr; child = child->next()) {
            // A sub-task counts as a first one when its start dependencies are empty, so the list
            // is worked out anew at each read and there is no stored list to keep up to date. If
            // the dependencies of one sub-task cannot be read, the whole request fails with that
            // code rather than answer a partial list.
            std::vector<tag_t> waitsFor;
            int code = 0;
            if (!current_list(*child, kStartDependencies, waitsFor, code)) return code;
            if (!waitsFor.empty()) continue;
            child->setTaskDefinitionTypeTag();
            first.push_back(child->objectTag());
        }
        return hand_out(first, count, values);
    });
}

// ---- handler and rule lists per action ----

// What differs between the handler and the rule lists.
struct HandlerList {
    using Member = OLD_EPMHandler;
    // handlerFor() finds the first handler of the action and next(action) goes on from there.
    // Action 0 matches any handler in handlerFor(), so the walk for "action_handlers" starts at
    // the head of the whole list. The result is a separate vector, so a caller may unlink handlers
    // while going through it.
    static std::vector<Member*> of(EPMTaskDefinition& d, int action) {
        std::vector<Member*> members;
        for (Member* h = d.handlerFor(action); h != nullptr; h = h->next(action)) members.push_back(h);
        return members;
    }
    static EPMTaskDefinition* owner(const Member& m) { return m.parentTask(); }
    // Rule handlers are a class derived from the handler class, so a tag of one resolves to a
    // Member pointer without complaint. This test is what keeps them out of the action lists.
    static bool fits(const Member& m) { return OLD_EPM__is_action_handler(m); }
    // Passing false detaches the handler without deleting it, which set_list() needs in order to
    // link the same object again. Removing the rule-based protection handler also clears the
    // definition's protection handler; insertActionHandler() sets it again when it links a handler
    // of that name.
    static void remove(EPMTaskDefinition& d, Member* m) { d.removeHandler(m, false); }
    static status_t insert(EPMTaskDefinition& d, int action, int position, Member* m) {
        return d.insertActionHandler(action, position, m);
    }
};

struct RuleList {
    using Member = OLD_EPMBusinessRule;
    // rulesFor() leaves a count of 0 and a null array when no rule matches, which gives an empty
    // vector here. Only the array is freed; the rules stay in the definition's list.
    static std::vector<Member*> of(EPMTaskDefinition& d, int action) {
        int count = 0;
        Member** rules = nullptr;
        d.rulesFor(action, &count, &rules);
        std::vector<Member*> members(rules, rules + count);
        SM_free(rules);
        return members;
    }
    static EPMTaskDefinition* owner(const Member& m) { return m.parentTask(); }
    // There is one kind of rule, so the check that set_list() makes for handlers has nothing to
    // refuse here.
    static bool fits(const Member&) { return true; }
    static void remove(EPMTaskDefinition& d, Member* m) { d.removeRule(m, false); }
    static status_t insert(EPMTaskDefinition& d, int action, int position, Member* m) {
        return d.insertRule(action, position, m);
    }
};

// `List` supplies what differs between handlers and rules, and `Action` is fixed at compile time
// because a method is not told which property called it. Each combination in the tables below is
// thus a function of its own. The order of the tags is the order of the list, the same order in
// which set_list() counts positions.
template <class List, int Action>
int ask_list(METHOD_message_s* message, va_list args) {
    const auto [count, values] = EPM__prop_list_output<tag_t>(args);
    return on_definition(message, [&](EPMTaskDefinition& d) {
        std::vector<tag_t> tags;
        for (const auto* member : List::of(d, Action)) tags.push_back(member->objectTag());
        return hand_out(tags, count, values);
    });
}

// Members that stay keep their places; the others are taken off (detached, not
// destroyed); new ones are inserted at their positions in the given list.
template <class List, int Action>
int set_list(METHOD_message_s* message, va_list args) {
    using Member = typename List::Member;
    const auto [n, tags] = EPM__prop_list_input<tag_t>(args);
    return on_definition(message, [&](EPMTaskDefinition& d) {
        std::vector<Member*> given;
        // All tags are resolved and checked before the first change, so a bad one among them
        // leaves the definition's lists as they were.
        for (int i = 0; i < n; ++i) {
            Member* member = nullptr;
            if (const int code = EPM__prop_object(tags[i], &member)) return code;
            // A member of the wrong kind (a rule handler among action handlers) is refused
            // before anything changes, as the exported functions refuse it.
            if (member == nullptr || !List::fits(*member)) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_tag);
            given.push_back(member);
        }
        // `done` marks the entries of `given` that need no insertion: repeats of an earlier entry,
        // and members found in the list already. It runs parallel to `given`, so an index stays
        // the position the client asked for.
        std::vector<bool> done(given.size(), false);
        // A member named twice is linked once, at its first place.
        for (std::size_t i = 0; i < given.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (given[j] == given[i]) done[i] = true;
        // List::of() answers a copy of the pointers, so removing a member does not disturb this
        // loop. Staying members are not reordered: with A, B in the list and B, A given, both stay
        // and the order remains A, B.
        for (Member* member : List::of(d, Action)) {
            bool stays = false;
            for (std::size_t i = 0; i < given.size(); ++i)
                if (given[i] == member) stays = done[i] = true;
            if (!stays) List::remove(d, member);
        }
        // Going upwards matters. For distinct members, those given before index i are already in
        // the list when i is reached, so position i is within the range the insertion accepts.
        // With A, B in the list and A, N, B given, N is inserted at position 1, which means after
        // the first member, and the result is A, N, B.
        for (std::size_t i = 0; i < given.size(); ++i) {
            if (done[i]) continue;
            // A member still linked elsewhere (another action's list, another definition)
            // leaves that list first: one member is never in two lists.
            if (EPMTaskDefinition* owner = List::owner(*given[i])) List::remove(*owner, given[i]);
            // The scope covers the insertion alone and supplies the number for a refused one, such
            // as EPM_position_out_of_range. The insertion also stores Action in the member, so one
            // that came from another action's list now belongs to this one.
            const EPMFailureScope scope;
            if (!List::insert(d, Action, static_cast<int>(i), given[i]).ok()) return scope.failureCode();
        }
        return 0;
    });
}

// One table for each action number. The array carries no length, so the entry of null pointers
// marks its end and has to stay last; the tables further down write the same entry as {}.
template <int Action>
constexpr PROPUTILS_method_s kHandlerListMethods[] = {
    {"PROP_ask_value_tags", &ask_list<HandlerList, Action>, nullptr},
    {"PROP_set_value_tags", &set_list<HandlerList, Action>, nullptr},
    {nullptr, nullptr, nullptr},
};
// Same messages as for the handlers; only the list type differs, so both kinds of property follow
// the same rules for staying, removed and new members.
template <int Action>
constexpr PROPUTILS_method_s kRuleListMethods[] = {
    {"PROP_ask_value_tags", &ask_list<RuleList, Action>, nullptr},
    {"PROP_set_value_tags", &set_list<RuleList, Action>, nullptr},
    {nullptr, nullptr, nullptr},
};

// ---- layout and task type ----

// The layout handler, made with its defaults when the definition has none; null (the
// fault reported) when it does not hold its eight texts.
OLD_EPMHandler* layout_of(EPMTaskDefinition& d) {
    // Because a missing handler is made here, merely reading a layout property can add one to the
    // definition. The count has to match exactly, since callers index the texts and copy all of
    // them without checking again. setTaskDefinitionTypeTag() is less strict and also reads a task
    // type from a handler of seven.
    OLD_EPMHandler* layout = d.findActionHandler(EPM_start_action, OLD_EPM__kLayoutHandler);
    if (layout == nullptr) layout = d.createUIPropertyActionHandler();
    if (layout->numberOfArguments() == OLD_EPM__kLayoutArguments) return layout;
    ERROR_internal(kSourceUnit, __LINE__, kWrongArgumentCount, OLD_EPM__kLayoutHandler, layout->numberOfArguments(),
                   OLD_EPM__kLayoutArguments);
    return nullptr;
}

// The tables use this with the index pairs 0 and 1, 2 and 3, and 4 and 5, one pair for each of the
// three location properties. getXYLocation() answers an error code itself, so no failure scope is
// needed around it.
template <int XIndex, int YIndex>
int ask_location(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    *value = nullptr;
    return on_definition(message, [&](EPMTaskDefinition& d) { return d.getXYLocation(XIndex, YIndex, value); });
}

template <int XIndex, int YIndex>
int set_location(METHOD_message_s* message, va_list args) {
    const char* value = EPM__prop_input<const char*>(args);
    return on_definition(message, [&](EPMTaskDefinition& d) { return d.setXYLocation(XIndex, YIndex, value); });
}

template <int Argument>
int ask_layout_text(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    *value = nullptr;
    return on_definition(message, [&](EPMTaskDefinition& d) {
        // A handler with the wrong number of texts has been reported by layout_of() already; the
        // request then answers 0 and the value stays null.
        const OLD_EPMHandler* layout = layout_of(d);
        return layout != nullptr ? hand_out_text(layout->arguments()[Argument], value) : 0;
    });
}

// Any text is taken; an empty icon key is the plain task's icon.
template <int Argument>
int set_layout_text(METHOD_message_s* message, va_list args) {
    const char* value = EPM__prop_input<const char*>(args);
    return on_definition(message, [&](EPMTaskDefinition& d) {
        if (OLD_EPMHandler* layout = layout_of(d)) {
            // All eight texts are copied into strings of this method, because setArguments() takes
            // a whole list and the old texts belong to the handler whose arguments are being
            // replaced. Only the text at `Argument` differs from what was there.
            std::vector<std::string> texts(layout->arguments(), layout->arguments() + OLD_EPM__kLayoutArguments);
            std::string text = value != nullptr ? value : "";
            if (Argument == kIconArgument && text.empty()) text = kDefaultIcon;
            texts[Argument] = text;
            // Filled after the new text is in place, because assigning to a string can move its
            // characters and would leave an earlier pointer dangling. The pointers lead into
            // `texts`, which ends with this block, so this relies on setArguments() copying them.
            // The runtime type is not set here even when the task type changes; a method that
            // hands the definition out, such as ask_children(), does that.
            std::vector<char*> argv;
            for (std::string& t : texts) argv.push_back(t.data());
            layout->setArguments(static_cast<int>(argv.size()), argv.data());
        }
        OLD_EPM__mark_changed(&d);
        return 0;
    });
}

// ---- settings ----

int ask_recipients(METHOD_message_s* message, va_list args) {
    const auto [count, values] = EPM__prop_list_output<tag_t>(args);
    return on_definition(message, [&](EPMTaskDefinition& d) {
        // resultCode() turns the status of the call into the number a property method answers. The
        // scope is created first, so that it is open while recipients() runs.
        const EPMFailureScope scope;
        return scope.resultCode(d.recipients(count, values));
    });
}

int set_recipients(METHOD_message_s* message, va_list args) {
    const auto [n, tags] = EPM__prop_list_input<tag_t>(args);
    return on_definition(message, [&](EPMTaskDefinition& d) {
        // The same name is overloaded: given a count and an array by value it sets the recipients,
        // given pointers to both it reads them, as in ask_recipients().
        const EPMFailureScope scope;
        return scope.resultCode(d.recipients(n, tags));
    });
}

int ask_duration(METHOD_message_s* message, va_list args) {
    const auto [count, values] = EPM__prop_list_output<char*>(args);
    return on_definition(message, [&](EPMTaskDefinition& d) {
        const EPMFailureScope scope;
        return scope.resultCode(d.duration(count, values));
    });
}

// The texts of the "set-duration" handler: replaced, or the handler made or dropped. The
// client is not told, unlike the definition's own duration setter.
int set_duration(METHOD_message_s* message, va_list args) {
    const auto [n, texts] = EPM__prop_list_input<char*>(args);
    // A null array or a count of 0 or less means "no texts", so the cases below need to look at
    // `count` alone.
    const int count = texts != nullptr && n > 0 ? n : 0;
    return on_definition(message, [&](EPMTaskDefinition& d) {
        OLD_EPMHandler* handler = d.findActionHandler(EPM_start_action, kDurationHandler);
        auto** argv = const_cast<char**>(texts);
        // Four cases: a handler and texts replace its arguments; a handler without texts is
        // removed and deleted, hence the true; texts without a handler make a new one, which then
        // belongs to the definition's list; neither leaves the definition alone. The texts are
        // replaced as a whole, so a shorter list does not keep the tail of the old one.
        if (handler != nullptr && count > 0)
            handler->setArguments(count, argv);
        else if (handler != nullptr)
            d.removeHandler(handler, true);
        else if (count > 0)
            d.appendHandler(new OLD_EPMHandler(EPM_start_action, kDurationHandler, count, argv));
        return 0;
    });
}

// The duration is not a row of the tables: OLD_EPM__add_duration_property() adds it to a type and
// registers these pairs one at a time. The table therefore needs no end entry, as its length is
// known where it is walked.
struct DurationMethod {
    const char* message;
    METHOD_function_t function;
};
constexpr DurationMethod kDurationMethods[] = {
    {"PROP_ask_value_strings", &ask_duration},
    {"PROP_set_value_strings", &set_duration},
};

// ---- flow lines ----

// The first argument of the first "check-condition" handler of each start rule that has
// one with arguments, in rule order.
std::vector<std::string> condition_texts(EPMTaskDefinition& d) {
    std::vector<std::string> texts;
    // Both flow line properties read these texts, so they go through the conditions in the same
    // order. Rules without such a handler, or whose handler has no argument, leave no gap in the
    // result.
    for (const OLD_EPMBusinessRule* rule : RuleList::of(d, EPM_start_action)) {
        const OLD_EPMBRHandler* handler = rule->findHandler(kCheckCondition);
        if (handler != nullptr && handler->firstArgument() != nullptr) texts.emplace_back(handler->firstArgument());
    }
    return texts;
}

// One logical per condition that holds "=": whether the expected result is "true".
int ask_flowline_conditions(METHOD_message_s* message, va_list args) {
    const auto [count, values] = EPM__prop_list_output<bool>(args);
    return on_definition(message, [&](EPMTaskDefinition& d) {
        // Not std::vector<bool>, whose bits cannot be copied out as one-byte logicals.
        std::vector<char> results;
        for (const std::string& text : condition_texts(d)) {
            // The split is at the first "=", and the rest has to be exactly "true": "Review=true"
            // gives true, while "Review=false" and "Review=TRUE" give false. A text without "="
            // adds no entry, so the result can be shorter than the list of conditions.
            const std::size_t equals = text.find('=');
            if (equals != std::string::npos) results.push_back(text.compare(equals + 1, std::string::npos, "true") == 0);
        }
        if (results.empty()) return 0;
        auto* array = static_cast<bool*>(SM_alloc_persistent(sizeof(bool) * results.size()));
        if (array == nullptr) return EPM__out_of_memory();
        for (std::size_t i = 0; i < results.size(); ++i) array[i] = results[i] != 0;
        *count = static_cast<int>(results.size());
        *values = array;
        return 0;
    });
}

// For each condition, the predecessor it names (the text before its first "=").
int ask_flowline_pred_tasks(METHOD_message_s* message, va_list args) {
    const auto [count, values] = EPM__prop_list_output<tag_t>(args);
    return on_definition(message, [&](EPMTaskDefinition& d) {
        std::vector<tag_t> predecessors;
        int code = 0;
        // Names are matched against the current start dependencies only. A condition naming a task
        // that is no predecessor adds no entry, so an index here matches the same index in
        // flowline_conditions only if no text was skipped in either list.
        if (!current_list(d, kStartDependencies, predecessors, code)) return code;
        std::vector<tag_t> named;
        for (const std::string& text : condition_texts(d)) {
            // Leading "=" signs are skipped. A text that is empty or holds nothing else gives
            // npos, which the minimum turns into the text's length so that substr() does not
            // throw. "=Review=true" starts at 1 and finds the next "=" at 7, which gives the 6
            // characters "Review". Without a further "=" the length is huge and substr() takes the
            // rest.
            const std::size_t from = std::min(text.find_first_not_of('='), text.size());
            const std::string node = text.substr(from, text.find('=', from) - from);
            for (const tag_t tag : predecessors) {
                // A predecessor that does not resolve is passed over and its errors dropped. The
                // value left in `code` is not used after the loop. The first predecessor of the
                // name ends the search, so a condition adds one tag at most.
                const EPMDroppedErrors dropped;
                EPMTaskDefinition* predecessor = definition_of(tag, code);
                if (predecessor == nullptr || node != predecessor->EIMObject::name()) continue;
                named.push_back(tag);
                break;
            }
        }
        return hand_out(named, count, values);
    });
}

// ---- the tables ----

constexpr PROPUTILS_method_s kNameMethods[] = {
    {"PROP_ask_value_string", &ask_name, nullptr}, {"PROP_set_value_string", &set_name, nullptr}, {}};
constexpr PROPUTILS_method_s kDescriptionMethods[] = {
    {"PROP_ask_value_string", &ask_description, nullptr}, {"PROP_set_value_string", &set_description, nullptr}, {}};
// Has no method for setting, so a client can read the process but cannot assign another one
// through this property.
constexpr PROPUTILS_method_s kProcessDefinitionMethods[] = {
    {"PROP_ask_value_tag", &ask_root<&EPMTaskDefinition::setProcessDefinitionTypeTag>, nullptr}, {}};
constexpr PROPUTILS_method_s kChildrenMethods[] = {
    {"PROP_ask_value_tags", &ask_children, nullptr}, {"PROP_set_value_tags", &set_children, nullptr}, {}};
constexpr PROPUTILS_method_s kParentMethods[] = {{"PROP_ask_value_tag", &ask_parent, nullptr}, {}};
// setTaskDefinitionTypeTag is overloaded, with and without a type number, so the cast picks the
// one without arguments, as ask_root() needs. The process setter above has a single form and needs
// no cast.
constexpr PROPUTILS_method_s kRootMethods[] = {
    {"PROP_ask_value_tag", &ask_root<static_cast<void (EPMTaskDefinition::*)()>(&EPMTaskDefinition::setTaskDefinitionTypeTag)>,
     nullptr},
    {}};
constexpr PROPUTILS_method_s kPredecessorMethods[] = {
    {"PROP_ask_value_tags", &ask_dependencies<kStartDependencies>, nullptr},
    {"PROP_set_value_tags", &set_dependencies<kStartDependencies>, nullptr},
    {}};
constexpr PROPUTILS_method_s kRecipientMethods[] = {
    {"PROP_ask_value_tags", &ask_recipients, nullptr}, {"PROP_set_value_tags", &set_recipients, nullptr}, {}};
constexpr PROPUTILS_method_s kCompletePredecessorMethods[] = {
    {"PROP_ask_value_tags", &ask_dependencies<kCompletePredecessors>, nullptr},
    {"PROP_set_value_tags", &set_dependencies<kCompletePredecessors>, nullptr},
    {}};
constexpr PROPUTILS_method_s kStartSuccessorMethods[] = {{"PROP_ask_value_tags", &ask_start_successors, nullptr}, {}};
constexpr PROPUTILS_method_s kSuccessorMethods[] = {
    {"PROP_ask_value_tags", &ask_successors, nullptr}, {"PROP_set_value_tags", &set_successors, nullptr}, {}};
constexpr PROPUTILS_method_s kTaskTypeMethods[] = {
    {"PROP_ask_value_string", &ask_layout_text<OLD_EPM__kTaskTypeArgument>, nullptr},
    {"PROP_set_value_string", &set_layout_text<OLD_EPM__kTaskTypeArgument>, nullptr},
    {}};
template <int XIndex, int YIndex>
constexpr PROPUTILS_method_s kLocationMethods[] = {
    {"PROP_ask_value_string", &ask_location<XIndex, YIndex>, nullptr},
    {"PROP_set_value_string", &set_location<XIndex, YIndex>, nullptr},
    {}};
constexpr PROPUTILS_method_s kIconKeyMethods[] = {
    {"PROP_ask_value_string", &ask_layout_text<kIconArgument>, nullptr},
    {"PROP_set_value_string", &set_layout_text<kIconArgument>, nullptr},
    {}};
constexpr PROPUTILS_method_s kSubProcessIdMethods[] = {{"PROP_ask_value_int", &ask_sub_process_id, nullptr}, {}};
constexpr PROPUTILS_method_s kFlowlineConditionMethods[] = {
    {"PROP_ask_value_logicals", &ask_flowline_conditions, nullptr}, {}};
constexpr PROPUTILS_method_s kFlowlinePredecessorMethods[] = {
    {"PROP_ask_value_tags", &ask_flowline_pred_tasks, nullptr}, {}};
const PROPUTILS_method_s kReviewQuorumMethods[] = {
    {"PROP_ask_value_int", &OLD_EPM__ask_review_task_quorum, nullptr},
    {"PROP_set_value_int", &OLD_EPM__set_review_task_quorum, nullptr},
    {}};
const PROPUTILS_method_s kSignoffProfileMethods[] = {
    {"PROP_ask_value_tags", &OLD_EPM__ask_signoff_profiles, nullptr},
    {"PROP_set_value_tags", &OLD_EPM__set_signoff_profiles, nullptr},
    {}};

// The handler lists keep the names clients know, which differ in two actions from the
// rule lists' ("rem_attachment" / "remove_attachment", "assign_approve" /
// "assign_approver").
#define OLD_EPM_COMMON_ROWS                                                                             \
    {"object_name", kNameMethods, 4, 8, 32}, {"object_string", kNameMethods, 4, 8, 32},                 \
        {"object_desc", kDescriptionMethods, 4, 8, 1024},                                               \
        {"process_definition", kProcessDefinitionMethods, 4, 10, 1},                                    \
        {"child_taskdefinition", kChildrenMethods, 4, 10, -1},                                          \
        {"parent_taskdefinition", kParentMethods, 5, 10, 1},                                            \
        {"root_taskdefinition", kRootMethods, 5, 10, 1}, {"predecessors", kPredecessorMethods, 4, 10, -1}, \
        {"recipients", kRecipientMethods, 4, 10, -1},                                                   \
        {"complete_predecessors", kCompletePredecessorMethods, 4, 10, -1},                              \
        {"start_successors", kStartSuccessorMethods, 5, 10, -1},                                        \
        {"successors", kSuccessorMethods, 4, 10, -1}, {"task_type", kTaskTypeMethods, 4, 8, 32},        \
        {"location", kLocationMethods<0, 1>, 4, 8, 32},                                                 \
        {"start_node_location", kLocationMethods<2, 3>, 4, 8, 32},                                      \
        {"complete_node_location", kLocationMethods<4, 5>, 4, 8, 32},                                   \
        {"icon_key", kIconKeyMethods, 4, 8, 32},                                                        \
        {"assign_action_handlers", kHandlerListMethods<1>, 4, 10, -1},                                  \
        {"start_action_handlers", kHandlerListMethods<2>, 4, 10, -1},                                   \
        {"complete_action_handlers", kHandlerListMethods<4>, 4, 10, -1},                                \
        {"skip_action_handlers", kHandlerListMethods<5>, 4, 10, -1},                                    \
        {"suspend_action_handlers", kHandlerListMethods<6>, 4, 10, -1},                                 \
        {"resume_action_handlers", kHandlerListMethods<7>, 4, 10, -1},                                  \
        {"undo_action_handlers", kHandlerListMethods<8>, 4, 10, -1},                                    \
        {"abort_action_handlers", kHandlerListMethods<9>, 4, 10, -1},                                   \
        {"perform_action_handlers", kHandlerListMethods<100>, 4, 10, -1},                               \
        {"add_attachment_action_handlers", kHandlerListMethods<101>, 4, 10, -1},                        \
        {"rem_attachment_action_handlers", kHandlerListMethods<102>, 4, 10, -1},                        \
        {"approve_action_handlers", kHandlerListMethods<104>, 4, 10, -1},                               \
        {"reject_action_handlers", kHandlerListMethods<105>, 4, 10, -1},                                \
        {"promote_action_handlers", kHandlerListMethods<106>, 4, 10, -1},                               \
        {"demote_action_handlers", kHandlerListMethods<107>, 4, 10, -1},                                \
        {"refuse_action_handlers", kHandlerListMethods<108>, 4, 10, -1},                                \
        {"assign_approve_action_handlers", kHandlerListMethods<109>, 4, 10, -1},                        \
        {"user_action_handlers", kHandlerListMethods<1000>, 4, 10, -1},                                 \
        {"assign_action_rules", kRuleListMethods<1>, 4, 10, -1},                                        \
        {"start_action_rules", kRuleListMethods<2>, 4, 10, -1},                                         \
        {"complete_action_rules", kRuleListMethods<4>, 4, 10, -1},                                      \
        {"skip_action_rules", kRuleListMethods<5>, 4, 10, -1},                                          \
        {"suspend_action_rules", kRuleListMethods<6>, 4, 10, -1},                                       \
        {"resume_action_rules", kRuleListMethods<7>, 4, 10, -1},                                        \
        {"undo_action_rules", kRuleListMethods<8>, 4, 10, -1},                                          \
        {"abort_action_rules", kRuleListMethods<9>, 4, 10, -1},                                         \
        {"perform_action_rules", kRuleListMethods<100>, 4, 10, -1},                                     \
        {"add_attachment_action_rules", kRuleListMethods<101>, 4, 10, -1},                              \
        {"remove_attachment_action_rules", kRuleListMethods<102>, 4, 10, -1},                           \
        {"approve_action_rules", kRuleListMethods<104>, 4, 10, -1},                                     \
        {"reject_action_rules", kRuleListMethods<105>, 4, 10, -1},                                      \
        {"promote_action_rules", kRuleListMethods<106>, 4, 10, -1},                                     \
        {"demote_action_rules", kRuleListMethods<107>, 4, 10, -1},                                      \
        {"refuse_action_rules", kRuleListMethods<108>, 4, 10, -1},                                      \
        {"assign_approver_action_rules", kRuleListMethods<109>, 4, 10, -1},                             \
        {"user_action_rules", kRuleListMethods<1000>, 4, 10, -1},                                       \
        {"rules", kRuleListMethods<0>, 4, 10, -1}, {"sub_process_id", kSubProcessIdMethods, 5, 5, 1},   \
        {"action_handlers", kHandlerListMethods<0>, 4, 10, -1},                                         \
        {"flowline_conditions", kFlowlineConditionMethods, 4, 6, -1},                                   \
        {"flowline_pred_tasks", kFlowlinePredecessorMethods, 4, 10, -1}

// The common rows come from a macro because the signoff tables need the same rows at the front of
// their own arrays, and an array cannot be built by including another one. A row added to the
// macro appears in all three tables.
const PROPUTILS_prop_row_s kCommonRows[] = {OLD_EPM_COMMON_ROWS};
const PROPUTILS_prop_row_s kSelectSignoffRows[] = {
    OLD_EPM_COMMON_ROWS,
    {"review_task_quorum", kReviewQuorumMethods, 4, 5, 1},
    {"signoff_profiles", kSignoffProfileMethods, 4, 10, -1},
};
// The two added rows use the same methods as in the select-signoff table; the quorum row differs
// in its first number, 5 here and 4 there, which is why the two tables are not one.
const PROPUTILS_prop_row_s kPerformSignoffRows[] = {
    OLD_EPM_COMMON_ROWS,
    {"review_task_quorum", kReviewQuorumMethods, 5, 5, 1},
    {"signoff_profiles", kSignoffProfileMethods, 4, 10, -1},
};
#undef OLD_EPM_COMMON_ROWS
// The count is written out so that a row added or lost by accident stops the build. A deliberate
// change of the common rows means changing all of these numbers together: 58 common rows and two
// more make 60.
static_assert(std::size(kCommonRows) == 58);
static_assert(std::size(kSelectSignoffRows) == 60 && std::size(kPerformSignoffRows) == 60);

}  // namespace

const PROPUTILS_prop_row_s* OLD_EPM__task_definition_rows(int typeNumber, int* count) {
    // Takes the array by reference, so its length is still part of the type and the count cannot
    // drift from the table. The tables have static lifetime, so the pointer stays valid after the
    // call.
    const auto give = [count](const auto& rows) {
        *count = static_cast<int>(std::size(rows));
        return &rows[0];
    };
    switch (typeNumber) {
        case 1:
        case 4:
            return give(kCommonRows);
        case 2:
            return give(kSelectSignoffRows);
        case 3:
            return give(kPerformSignoffRows);
        // Covers type 0, the process definition, which has no table and for which no type-init
        // method is registered. The count is cleared too, so a caller that walks the rows by count
        // does nothing.
        default:
            *count = 0;
            return nullptr;
    }
}

int OLD_EPM__add_duration_property(tag_t type) {
    // The property has to exist before methods can be registered for it. A step that fails answers
    // its code at once and leaves the earlier steps done; nothing is undone here.
    if (const int code = EPM__add_list_property(type, kDurationProperty, PROP_string)) return code;
    const EPMFailureScope scope;
    // Methods are registered under the name of the type and not its tag, so the name is looked up
    // first. This lets the same two functions serve whichever type is passed in.
    std::string typeName;
    if (!ZelkType::askName(type, typeName).ok()) return scope.failureCode();
    for (const DurationMethod& method : kDurationMethods) {
        // The registration wants a place for the id of the method; nothing here uses it
        // afterwards.
        int id = 0;
        const int code =
            METHOD_register_prop_method(typeName.c_str(), kDurationProperty, method.message, method.function, nullptr, &id);
        if (code != 0) return code;
    }
    return 0;
}
