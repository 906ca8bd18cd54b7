#pragma once
// What the units of the legacy definitions share among themselves: the client update
// marks of the in-memory classes, how their runtime types are made, the legacy
// registries of action and rule handlers, the argument block of a handler and the property methods that action and
// rule handlers have in common.

#include <cstdarg>
#include <string>
#include <vector>

#include "epm/include/epm_types.h"
#include "platform/libattrdesc/proputils.h"
#include "platform/libmodeler/method.h"
#include "platform/libstoreclasses/eim_object.h"
#include "platform/libzelkcore/type.h"

struct ZELK_access_control_list_s;
class KeyedCollection;
class NamedRevisionAnchor;
class OLD_EPMFile;

// ---- client update marks ----
//
// The suite's client keeps views of these objects: an edit tells it the object changed,
// a destruction that it went, while the client wants to hear of it.

inline void OLD_EPM__mark_changed(const EIMObject* object) {
    if (object != nullptr && ZELKTYPE_is_client_update_enabled())
        (void)ZelkType::addToChangedTagList(object->objectTag());
}

inline void OLD_EPM__mark_deleted(const EIMObject* object) {
    if (object != nullptr && ZELKTYPE_is_client_update_enabled())
        (void)ZelkType::addToDeletedTagList(object->objectTag());
}

// ---- runtime types ----

// The earlier release makes the runtime types of the legacy classes as it makes any type.
#if WF_RELEASE9
inline constexpr auto OLD_EPM__create_type = &ZELKTYPE_create;
#else
inline constexpr auto OLD_EPM__create_type = &ZELKTYPE_create_for_runtime_class;
#endif

// ---- the settings of a release procedure ----

// The handlers a release procedure keeps its settings in: the status it creates (start
// action) and the follow-up it runs (complete action of the procedure or a level).
inline constexpr const char* OLD_EPM__kCreateStatus = "create-status";
inline constexpr const char* OLD_EPM__kFollowUp = "execute-follow-up";

// ---- the layout handler of a task definition ----

// "UI-properties" on the start action: x and y of the node, of its start node and of its
// complete node (six texts), the task type name and the icon key.
inline constexpr const char* OLD_EPM__kLayoutHandler = "UI-properties";
inline constexpr int OLD_EPM__kLayoutArguments = 8;
inline constexpr int OLD_EPM__kTaskTypeArgument = 6;

// ---- the legacy registries ----

// "EPM Action Handlers" and "EPM Rule Handlers" of the legacy classes, made on first use.
KeyedCollection& OLD_EPM__action_dictionary();
KeyedCollection& OLD_EPM__rule_dictionary();
// The function registered there under exactly this name, or null.
EPM_action_handler_t OLD_EPM__find_action_handler(const char* name);
EPM_rule_handler_t OLD_EPM__find_rule_handler(const char* name);
// Adds the function under the name to the registry: 0, 33012 (taken) or 33001 (refused;
// "Put at failed" noted for the unit when the entry was given whole), nothing stored.
int OLD_EPM__register_in(KeyedCollection& registry, const char* name, const void* function, const char* sourceUnit);

// The texts in one argument block, read cursor 0 (the builder of the current handlers);
// null for no texts, and when memory runs out (1023 stored).
ZELK_argument_list_s* OLD_EPM__build_argument_list(int count, char** texts);

// ---- handler arguments as texts ----

class EPMTaskDefinition;
class OLD_EPMHandler;

// Whether the handler may join a definition's list of action handlers: a rule handler
// belongs in its rule alone (old_epmtaskdefinition_lists). The exported functions and
// the list properties ask the same.
bool OLD_EPM__is_action_handler(const OLD_EPMHandler& handler);

// The handler's arguments in order; none for no handler.
std::vector<std::string> EPM__handler_arguments(const OLD_EPMHandler* handler);
// Replaces the handler's arguments with copies of the texts (OLD_EPMHandler::setArguments).
void EPM__set_handler_arguments(OLD_EPMHandler* handler, const std::vector<std::string>& arguments);
// The setting a definition keeps as the only argument of its named action handler (a
// status name, a follow-up): the text, or no argument for a null or empty text. A
// missing handler stays missing (old_epm_process_definition_itk_defs).
void OLD_EPM__set_only_argument(EPMTaskDefinition& definition, int action, const char* handlerName,
                                const char* text);

// ---- access-control texts ----

// Splits "group[++]::role[:access words]": the group before the first "::" (a trailing
// "++" taken off and *allowSubGroups set; none without "::"), the role up to the first
// ":" after it, and the access words after that colon, pointing into `text` (none
// without one). Group and role are new SM texts the caller frees. 0, or 33001 with both
// texts none when a copy cannot be had.
int OLD_EPM__split_access_control(const char* text, char** group, EPM_logical_t* allowSubGroups, char** role,
                                  const char** accessWords);
// Whether an EPMInheritance stored for the ACL and the accessor extends the accessor's
// rights to sub-groups. The enquiry is built once and kept; false when it cannot be
// built or run.
bool OLD_EPM__accessor_inherits(tag_t acl, tag_t accessor);

// ---- task references ----

// A task reference split with a context name (EPM__parse_task_names); "" where a part is
// absent.
struct OLD_EPMTaskReference {
    std::string first;
    std::string second;
    bool hasFirst = false;
    bool hasSecond = false;

    OLD_EPMTaskReference(const char* context, const char* text);
    bool firstIs(const char* name) const { return hasFirst && name != nullptr && first == name; }
    bool secondIs(const char* name) const { return hasSecond && name != nullptr && second == name; }
};

// ---- property methods of action and rule handlers ----

// The methods of "object_name" and "object_string", and of "handler_type".
extern const PROPUTILS_method_s OLD_EPMHandler_name_methods[];
extern const PROPUTILS_method_s OLD_EPMHandler_handler_type_methods[];

int OLD_EPMHandler_get_object_name(METHOD_message_s* message, va_list args);
int OLD_EPMHandler_set_object_name(METHOD_message_s* message, va_list args);
int OLD_EPMHandler_get_handler_type(METHOD_message_s* message, va_list args);
int OLD_EPMHandler_get_arguments(METHOD_message_s* message, va_list args);
int OLD_EPMHandler_set_arguments(METHOD_message_s* message, va_list args);
// Adds "handler_arguments" (a read-write list of texts) to the type with the two methods
// above: 0, or the first failing code.
int OLD_EPM__add_arguments_property(tag_t type);

// ---- the stored definitions ----

// The registry of the files compiled from stored file objects in this process, by file
// object name (old_epmfile_store): made at first use, its entries removed by the files'
// destructors.
KeyedCollection& loaded_epmfiles();
OLD_EPMFile* find_epmfile(const char* name);
void add_epmfile(const char* name, OLD_EPMFile* file);

// ---- the current definition file (old_epm_process_definition_itk) ----

// The compiled file the exported legacy functions work on; null while none is held. Only
// EPM_load_process_def_file and its kin change which file it is.
OLD_EPMFile* OLD_EPM__current_file();
// The anchor's revision number as committed; -1 without anchor or when it cannot be read.
int OLD_EPM__revision_of(NamedRevisionAnchor* anchor);

// ---- the exported functions over definitions (old_epm_process_definition_itk_defs) ----

// 33028 stored at severity 3 as the initial error, with the base name and the name of
// the newest stored file (empty when that cannot be found either), and answered: a
// creator whose base root the current file lacks.
int OLD_EPM__no_base_root(const char* baseName);
// Whether the definition may become the parent's sub-task: it is held by nothing (no
// parent, no file's roots), heads no chain, and is not the parent's own root.
bool OLD_EPM__may_adopt(EPMTaskDefinition& parent, const EPMTaskDefinition& child);
// Hands a definition the running call made to the caller's output. The definitions are no
// stored objects that a rollback takes back: when the call fails, at its commit too, the
// definition leaves the file or the parent that took it and is destroyed, and the output
// is as the call found it.
void OLD_EPM__hand_out_made(EPMTaskDefinition* made, tag_t* out);

// ---- review definitions (old_epm_process_definition_itk_levels) ----

// The handler arguments a review team of a release level is kept in: the access-control
// text of every entry (RLMAccessDefinition::asArgument), the reviewer list (the accessor
// text of every entry with reviews, as often as its number of reviews) and the signoff
// list ("QUORUM=<n>", then the reviewer list).
struct OLD_EPMReviewArguments {
    std::vector<std::string> accessControls;
    std::vector<std::string> reviewers;
    std::vector<std::string> signoffs;
};
// The arguments of `count` review entries (parallel arrays: role and group tags, 0 for
// none; sub-groups allowed; number of reviews; access bits). Count 0 or less gives three
// empty lists. 0, or the code of the role or group lookup that failed.
int EPM__make_review_arguments(int quorum, int count, const tag_t* roles, const tag_t* groups,
                               const EPM_logical_t* allowSubGroups, const int* reviews, const char* access,
                               OLD_EPMReviewArguments& out);

// ---- the definition text ----

class EPMTaskDefinition;

// Whether the definition text reads the node, with its lists and its sub-tree, back as it
// is when the node is written as a root: no text holds a double quote or more than 511
// bytes, "set-protection" is only an action handler's name, every action and rule has
// one of the nine action words, no list holds more than 255 arguments, and the node is no
// process reference.
bool OLD_EPM__text_carries(const EPMTaskDefinition& root);

// The number of task definitions alive in the process.
int OLD_EPM__live_definition_count();

