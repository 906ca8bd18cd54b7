#pragma once
// Shared by the rule-handler unit's files and by the successor step of the task state
// machine, which reads the check-condition arguments the same way; not exported.

#include <cstddef>
#include <string>
#include <vector>

#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_types.h"

// A check-condition argument "<task name>=<value>": the name as written before the first
// "=", compared exactly; the value after it with its leading blanks skipped, in upper
// case, so that "C=true", "C=TRUE" and "C= True" all wait for TRUE. Without "=" the whole
// text is the name and the value is empty (it matches neither TRUE nor FALSE).
struct EPMConditionArgument {
    std::string task;
    std::string value;
};
[[nodiscard]] EPMConditionArgument EPM__read_condition_argument(const char* text);

class EPMTask;

// The root task of a loaded task's process as committed (read again when another session
// changed it since it was loaded); null with the reason on the error stack.
EPMTask* EPM__committed_root(EPMTask& task);

// A rule's no-go for a failed step: the step's code stays on the error stack (33001
// stored when the failing layer stored nothing).
inline EPM_decision_e EPM__refuse(const epm_itk::Failure& failed) {
    (void)failed();
    return EPM_nogo;
}

// ---- attachments and release states ----
// Shared by the rules that test targets by type, relation and status. None stores an
// error of its own: each answers 0 or the code of the service call that failed, most
// often already on the error stack.

// Appends to the caller's counted array (start with 0 and null; freed with SM_free) the
// root task's attachments of the wanted type: targets (selection 1), references (3), or
// targets first and then references (any other selection). A target also matches when
// the class name of its type equals the wanted type's name (a type named like a class
// selects that class); a reference only by its exact type. The earlier release matches
// the exact type in both lists.
int collect_attachments_of_type(EPMTask& task, int selection, tag_t type, int* count, tag_t** objects);

// The targets of the task's root task, in a counted array freed with SM_free. False when
// the root task or its targets cannot be read (the code, if any, is on the error stack).
bool root_task_targets(EPMTask& task, int* count, tag_t** targets);

// Whether the object has a secondary object of the type under the relation type that
// passes the release-state test (any such object when the test is null). Answers the
// code of the last service call; a failure on one secondary object does not stop the
// scan.
int check_secondary_objects(tag_t object, tag_t relation_type, tag_t secondary_type, const char* test, bool* found);

// Whether the object passes a release-state test: "IN_PROCESS" (its process has a
// started task), "ANY" (it has a status), "NONE" (it has none; these three in any case)
// or a comma list of status names compared with case against its current status.
// Answers the code of the status-name lookup.
int check_object_status(tag_t object, const char* test, bool* passed);

// The name of the object's current release status: the one first in the store's
// "date_released" ordering (newest first). Null with 0 for an object without status.
// The name is the caller's (SM_free).
int get_latest_status_name(tag_t object, char** name);

// Whether the object's process has a task in exactly the started state (a suspended
// started task does not count). No process: 0 with the answer no.
int is_in_process(tag_t object, bool* answer);

// The business type names a comma list names: a class that has types stands for all its
// types, any other name for itself when a business type of exactly that name exists.
// 0; 33020 (not stored) when some name was neither, the others still given; or the code
// of a failing call.
int epm_expand_type_names(int n, char** names, std::vector<std::string>& types);

// ---- release progression ----
// Shared by the status-progression rules.
class TagList;

// Argument values that name statuses, revision choices and rules are held in fields of
// this many characters (and the terminator); a longer value is refused with 33020.
inline constexpr std::size_t EPM__rule_argument_field = 32;

// The status the process is about to apply: for a root task the only argument of the
// "create-status" handler on its template's start action, else the name of the last
// release status attached to the root task. Null with 0 when the process names none; the
// text is the caller's (SM_free).
// Not in the earlier release, which takes the status from the arguments only.
#if !WF_RELEASE9
int get_status_to_apply(EPMTask& task, char** status);
#endif

// The status a rule applies when its arguments name none: the process's (above); false
// with the reason stored when it cannot be read, or with 33107 when the process names
// none. The earlier release always answers 33107.
bool status_from_process(EPMTask& task, std::string& status);

// A progression list as read_progression_list hands it out, freed with it.
struct EPMProgressionList {
    int count = 0;
    char** names = nullptr;
    EPMProgressionList() = default;
    EPMProgressionList(const EPMProgressionList&) = delete;
    EPMProgressionList& operator=(const EPMProgressionList&) = delete;
    ~EPMProgressionList();
};

// The progression list of the type, else of the second name, from "ProgressionPath.prodxml"
// in the directory ZELK_DATA names; the names and the array are the caller's (SM_free).
// 0, or the code stored: 33105 (no usable data directory or unreadable file), 33110 (no
// entry, or an entry with an empty list).
int read_progression_list(const char* type_name, const char* second_name, int* count, char*** list);

// Whether the status to apply may follow the current one: true for an empty current status
// or a position not before it (names without case). 0; 33106 for a step back, 33111 (with a
// note in the system log) when either is not in the list; both stored with the two names.
int check_progression_order(const char* to_apply, const char* current, char** list, int count, bool* allowed);

// The revisions of the item-revision object's item, in the item's order.
int get_item_revisions(tag_t object, TagList& revisions);
// The revision before the object in its item's order; the first revision itself when it is
// the first; 0 when it is not among them. For a dataset the version before it in its
// chain, the dataset itself for the first version.
int get_previous_revision(tag_t object, tag_t* previous);
// The revision whose status stands furthest in the list (the earliest of equals); the
// object itself when none has a listed status.
int get_greatest_released_revision(tag_t object, char** list, int count, tag_t* greatest);
// The revision of the object's item with a status released last; the object itself when no
// revision has one. The store enquiry behind it is built once per process (again after a
// rollback past its build, or after it failed to run).
int get_latest_released_revision(tag_t object, tag_t* latest);
// The newest version of the dataset's chain that has a status, walking back from the
// latest; the first version when none has one.
int get_latest_released_dataset(tag_t object, tag_t* latest);

// ---- assemblies ----
// Shared by the rules that read structures through a BOM window.

// The saved variant rule is applied by epm_apply_saved_variant_rule
// (epm_canned_task_handlers_internal.h), shared with the assembly handlers.
// Whether every first-level line below the top line shows a revision whose current status
// is `required` (with case). Lines without revision are skipped, or with
// `check_unconfigured` end the walk with 33273 stored. 0 or the code stored.
int check_component_statuses(const char* required, tag_t top_line, bool check_unconfigured, bool* all_carry);
// Whether the first-level components of the top line stand at least at `to_apply` in
// their types' progressions (with case): `passed` once one component (or an assembly
// without components) passed, `list_missing` when a list or the status in the
// assembly's list is missing. 0, or the code stored: 33109, 33111, 33115, 33116, 33273,
// or the progression reader's.
int check_bom_line_progression(tag_t top_line, const char* to_apply, bool check_unconfigured, bool* passed,
                               bool* list_missing);

// ---- related objects ----
// Whether the target has, through the relation type (its primaries with `primary`, else its
// secondaries; its structure revisions for the relation named "PSBOMViewRevision"), an
// object of the wanted type or of another type of its class (never a change revision but
// by its own name) that passes the release-state test (any, for a null test). Answers the
// code of the last call made.
int epm_find_related_object_of_type(tag_t target, tag_t relation, tag_t wanted, const char* status, bool primary,
                                    const char* wanted_name, bool* found);
// As above for change revisions whose change type is one of the names.
int epm_find_related_change_of_type(tag_t target, tag_t relation, const char* status, bool primary, int n_types,
                                    char** change_types, bool* found);
// Stores the missing-object error the status test calls for and answers its code.
int epm_store_related_object_missing(const char* target_id, const char* type_text, const char* relation_name,
                                     const char* target_type_name, const char* status);
// The first structure revision of the revision (0 for none), and the number of occurrences
// of a structure revision; each through an enquiry made and dropped within the call.
int epm_ask_first_structure_revision(tag_t revision, tag_t* view);
int epm_count_structure_occurrences(tag_t view, int* count);

// ---- property checks ----

// Tests one property of one object: with an expected text the display value must equal it
// (a double or float property by number, a logical by its word: yes/true/y/1 or
// no/false/n/0, any other word passes), without one it must not be empty (a logical always
// passes). With `is_form`, a property the form lacks is looked up on its stored instance.
// `ok` starts true; a property that does not exist answers the property service's code
// with `ok` still true, and so does a value that cannot be read (the read's code).
int check_required_props(tag_t object, bool is_form, const char* property, const char* expected, bool* ok);

// Tests the comma list of properties (against the comma list of values, or null) on one
// object; the display names of those that fail go to `report` (an SM text the caller
// frees, newline-separated) and `ok` ends false. Answers the last property call's code;
// a missing property, or a value that cannot be read, ends the test.
int check_object_props(tag_t object, bool is_form, const char* props, const char* values, char** report, bool* ok);

// ---- list-driven rules ----

// Runs the rule program of the list of values `lov` on the process of `task`: every
// violation of the whole list is collected and then put on the error stack in the order
// found. 0 when every rule holds; 33094 when some required relation is missing; the code
// stored last when other checks failed; or the code of a failing step.
int check_relations_from_lov(const char* lov, tag_t task);
