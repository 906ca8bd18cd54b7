#pragma once
// Services for handler writers: reading all arguments of a handler at once, keyword
// substitution in argument values, finding the resource pool a profile text names, the
// list utilities and tracing. Every function here has an undecorated C name; those that
// answer an int answer 0 or an error code.
//
// Whatever a function hands out, arrays and texts alike, is the caller's: every text and
// then the array are freed with SM_free.

#include "epm/include/epm_types.h"

struct counted_list_s;

#ifdef __cplusplus
extern "C" {
#endif

// Reads the arguments of `list` through its cursor (which it advances) and splits each
// "-name=value" into a name without its dash and a value, with keywords substituted for
// `task` (EPM_substitute_keyword, then EPM_substitute_task_keyword). `count` becomes the
// list's count (0 for a null list); names and values are two new parallel arrays in
// argument order, a value without text being the empty text. The caller frees each text
// and then each array with SM_free. With a count of 0 the arrays are left untouched.
// On the first argument that cannot be read or substituted its code is stored at
// severity 3 and returned; the entries of the arguments before it stay with the caller,
// and `count` then says how many there are.
int EPM_args_process_args(tag_t task, ZELK_argument_list_s* list, int* count, char*** names, char*** values);

// Sets the keyword parser up for `task`: a new parse with "ROOTTASK" (the name of the
// task's root task), "TARGET" "1", "REFERENCE" "3", "SIGNOFF" "4", "RELEASE_STATUS" "5"
// and "AUTO_COMPLETE" "AUTO_COMPLETE". The five fixed keywords are registered whatever the
// task gives. 0; the task test's code for a tag that is no task; the last stored code
// when the task cannot be loaded; 26003 (not stored) when the parser fails.
int EPM_setup_parser(tag_t task);

// A new persistent text: `value` as the keyword parser gives it back, each "{{NAME}}" of
// a keyword registered by the last EPM_setup_parser replaced by its value and everything
// else ("$" words included) left as written. A null value gives 0 and leaves `out`
// untouched; 26003 (not stored) when the copy cannot be allocated.
int EPM_substitute_keyword(const char* value, char** out);

// A new persistent text: `value` with the task keywords replaced for `task`:
// "$PROCESSOWNER" and "$PROCESSGROUP" (the process's owning user id and group name);
// "$TARGETOWNER", "$TARGETGROUP" (of the first object found) and "$TARGETOWNERS",
// "$TARGETGROUPS" (of every object found, each once, joined by the first value of the
// preference "EPM_ARG_target_user_group_list_separator", else ","), the objects being
// the process's targets that are item revisions, or those a "[path]" right after the
// keyword finds; "$ROLEINGROUP" ("group::role" of the login's group member). Blanks
// around a replaced keyword are dropped. Passes repeat while one changes the text, at
// most 16. A null value gives 0 and leaves `out` untouched. 0, or the code of a failing
// lookup (not stored here); `out` then holds the text substituted so far, except after
// a failed "$ROLEINGROUP".
int EPM_substitute_task_keyword(tag_t task, const char* value, char** out);

// The resource pool a profile text "group[++]::role[,...]" names ("*", an empty part or
// a missing group part standing for any; EPM_parse_reviewers splits it). `pool` is 0
// first; a null text gives 0. 0 with the pool's tag (the pool is created and saved when
// there is none yet), or 0 with tag 0 when the text names no existing group or role, or
// neither; else the last stored code, with tag 0.
int EPM_parse_resource_pool(const char* text, tag_t* pool);

// Places a new object (a process, say) where its creator keeps it. Without a container
// and with `place_without_container` set: at the front of the Newstuff folder of `user`
// (0: the login user), under the bypass privilege; an object already there counts as
// placed. With a container: an empty relation name becomes the default of the class of
// the container's business type ("contents" for a folder, the preference
// "Item_default_relation" for an item); a name that is still empty places nothing;
// "contents" (any case) with a folder puts the object at the folder's front; any other
// name relates the container (primary) to the object with a new saved relation of that
// type, 35004 (stored) when no relation type has that name. 0 or the stored code.
// The earlier release places its processes the same way but leaves the function to
// the engine: it exports no such call.
#if !WF_RELEASE9
int EPM_create_container_relation(tag_t object, tag_t container, const char* relation_type, tag_t user,
                                  EPM_logical_t place_without_container);
#endif

// Splits a profile text "group[++]::role" at "::" into its group (a trailing "++" cut
// off and reported through `subGroups`) and its role, the role "*" when nothing follows
// "::", group "*" when there is no "::" (an empty group before "::" stays empty); the
// normalised text is the text itself, the group part and "::*" when nothing follows
// "::", "*::" and the text when there is no "::". Four new persistent texts (the caller
// frees them); a null text gives 0 with all outputs null; 1023 (stored) when they cannot
// be allocated.
int EPM_get_profile(const char* text, char** group, bool* subGroups, char** role, char** normalised);

// Appends the mail address of each user (EPM_get_user_email_addr) to the address list
// with EPM_add_to_list. Every user is tried; the result is the outcome of the last one:
// 0, the failing call's code, or 10011 (not stored) for a user whose address is empty.
int EPM_get_mailing_list(int n, const tag_t* users, struct counted_list_s* list);

#if !WF_RELEASE9
// A new workspace object of the business type `type_name`, by the class of the type:
// a "Dataset" with the dataset type's default tool and the tool's first format, a
// "Folder" (a type other than "Folder" set on it), a "Form", or an "Item", whose first
// revision is handed back. The description is set; the owner, when a user id is given,
// becomes the owning user with the user's login group, under the bypass privilege.
// With a container (its tag as text) the object is related to it under `relation`, or
// its default ("contents" for a folder, "Item_default_relation" for an item); otherwise
// it goes to the front of the Newstuff folder of the owner (of the login user without
// one). The four arguments after `relation` are not read. Failures are stored at
// severity 3: 39014 no such type, 39006 a type of another class, 9010 no such dataset
// type, 10011 no such user, 10005 a user without login group, 35004 no such relation; a
// dataset, folder or form whose creation fails leaves nothing behind, an item stays
// made once saved. 0 or the code.
int EPM_create_wsobject(const char* type_name, const char* name, const char* owner_id, const char* description,
                        const char* container, char* relation, const void* unused1, const void* unused2,
                        const void* unused3, const void* unused4, tag_t* object);

// The display value of the object's property as a new text: "TAG" gives the tag as text;
// a property a form lacks is read on the form's stored instance. A property missing on
// any other object gives 0 and no text. 0 or the failing call's code.
int EPM__get_property_display_value(tag_t object, const char* property, char** text);
#endif

// ---- lists ----

// A counted tag list: the first `count` slots of `tags` are valid (the array may have
// more). The array is persistent memory, freed by its holder with SM_free.
typedef struct counted_tag_list_s {
    int count;
    tag_t* tags;
} counted_tag_list_t;

// Cuts `text` into its tokens at any character of `separators` (runs of separators make
// no empty token). A token longer than one character loses its leading and trailing
// characters that are no letter or digit; one of them without any letter or digit
// becomes the empty text. A text that does not hold `separators` as a whole is one
// element, untrimmed. `count` is 0 and `parts` null first; with both texts given, `parts`
// is at least a one-slot array (count 0 for a text of separators only). Reports nothing:
// on exhausted memory fewer parts come back.
void EPM__parse_input_string(const char* text, const char* separators, int* count, char*** parts);

// Cuts `text` at every occurrence of the whole `separator`, every part counting (the
// empty text between two separators, and after a trailing one), each part without its
// surrounding blanks. An empty (or null) text or separator leaves `count` and `parts` as
// the caller set them (0 and null). Reports nothing: on exhausted memory fewer parts come
// back.
void EPM__str_split_string(const char* text, const char* separator, int* count, char*** parts);

// Appends `n` tags to the list in order; with `unique` set only those not in the list yet
// (tags repeated among the new ones included), the first occurrence keeping its place.
// Nothing changes for n 0 or a null array. 0, or 1023 (stored) when the array cannot
// grow, the tags appended before that staying in the list.
int EPM__list_append_to_tag_list(counted_tag_list_t* list, int n, const tag_t* tags, int unique);

// Appends copies of `n` texts to the text list `count`/`texts`; with `unique` set only
// texts not in the list yet (compared byte-wise). At a count of 0 the array is new: a
// caller holds nothing there that needs freeing. Nothing changes for n 0 or a null array.
// Reports nothing: on exhausted memory the texts that could not be added are missing.
void EPM__list_append_to_string_list(int* count, char*** texts, int n, char** added, int unique);

// Drops the repeated tags of a persistent array, each tag kept once. The caller's array
// is replaced (and freed) only once the new one is made: 0, or 1023 (stored) with the
// list left as it was. The earlier release hands out the tag list's own array.
int EPM_remove_duplicate_tags(int* count, tag_t** tags);

// The distinct texts of `texts`, sorted byte-wise, as new persistent copies; the input is
// neither changed nor freed. 0, or 903 (stored) when memory runs out, with `count` 0 and
// `unique` null.
int EPM_remove_duplicate_strings(int n, char** texts, int* count, char*** unique);

// ---- lists of values ----

// The lines of the site's list of values `name`: empty values and values beginning with
// "#" skipped; a "[label]" at the start dropped (a value with "[" and no "]" skipped); a
// value whose first "\" is its last character continues into the next kept value (the
// "\" removed); every line without its surrounding blanks. `count` counts the completed
// lines only. 0; 54003 (stored, with a line in the system log) when no list has that
// name; or the code of the failing lookup. The caller frees every line and the array
// with SM_free.
int EPM__lov_read_lov(const char* name, int* count, char*** lines);

// ---- relations and object paths ----

// The options of an object path: whether the result collects the objects of every
// relation step (1) or only the last step's (0), and the revision rule that picks the
// revisions of items (its name, a persistent copy the record owns, and the rule found by
// it). Owned by the caller; a record that is reused has its rule name freed by it.
typedef struct EPM__obj_path_find_options_s {
    int iIncludeParents;
    char* pszRevRule;
    tag_t tRevRule;
} EPM__obj_path_find_options_t;

// The relation type of that name. 0; 35003 (stored; in the later release also logged)
// when there is none; or the lookup's code, stored.
int EPM__obj_get_relation_type(const char* name, tag_t* type);
// The secondary objects of `object` under the relation type of that name, or under
// every type for "*", "all" or "ALL".
int EPM__obj_get_relations_secondary(tag_t object, const char* name, int* count, tag_t** objects);
// The walkers of one relation step, per class family: the objects related to one object
// under one name, as the class gives the name its meaning ("BV", "Revisions" on items;
// "BVR", "item" on revisions; reference types on datasets; anything on folders;
// "$TARGET", "$REF" on processes; else a relation type). Each answers 0 or the code of
// the failing step, and hands over a persistent array the caller frees with SM_free.
int EPM__obj_get_relations_for_items(tag_t item, const char* name, EPM__obj_path_find_options_t* options, int* count,
                                     tag_t** objects);
int EPM__obj_get_relations_for_revisions(tag_t revision, const char* name, int* count, tag_t** objects);
int EPM__obj_get_relations_for_datasets(tag_t dataset, const char* name, int* count, tag_t** objects);
int EPM__obj_get_relations_for_folders(tag_t folder, const char* name, int* count, tag_t** objects);
int EPM__obj_get_relations_for_jobs(tag_t process, const char* name, int* count, tag_t** objects);
// The secondary objects of every start object under every relation type of the comma
// list `names` ("*", "all", "ALL": every type), in that order, repeats kept.
int EPM__obj_get_relations(int n, const tag_t* starts, const char* names, int* count, tag_t** objects);

// Resets an options record (without freeing an earlier rule name). Answers 0.
int EPM__obj_path_find_init_options(EPM__obj_path_find_options_t* options);
// Reads "name=value" items separated by "," into the record: "INCLUDE PARENTS" and
// "REV RULE" (the rule looked up by name unless the value is "LATEST" or empty). 0, or
// the code of a failed rule lookup.
int EPM__obj_path_find_set_option(const char* text, EPM__obj_path_find_options_t* options);
// The objects a path text finds from the start objects: "[$TARGET|$REF<...>.]types
// {.relations.types}[~options]". A text with "~" is cut there (the caller's text is
// changed) and uses only its own options; a text with "=" and no "~" is an option line
// that sets the caller's record and finds nothing. 0 or the failing step's code.
int EPM__obj_find_by_string(int n, const tag_t* starts, char* path, EPM__obj_path_find_options_t* options,
                            int* count, tag_t** objects);
// The objects every line of the list of values finds, each once, in the order found; the
// lines share one options record. 54003 (stored with "<name> (Empty LOV)") for a list
// without lines.
int EPM__obj_find_by_lov(int n, const tag_t* starts, const char* lov, int* count, tag_t** objects);
// Evaluates a dotted path without options.
int EPM__obj_find_by_path(int n, const tag_t* starts, const char* path, EPM__obj_path_find_options_t* options,
                          int* count, tag_t** objects);
// The objects, in order, that match the type list.
int EPM__obj_filter_objs_by_types(int n, const tag_t* objects, const char* types, int* count, tag_t** matching);
// Sets `match` to 1 when the object matches the type list ("(Class)" or a type name,
// "*" for any, "!" before a term that excludes, "," between alternatives), else 0; a
// null object or an empty list leaves it untouched.
int EPM__obj_check_type(tag_t object, const char* types, int* match);
// One relation step: the objects related to each object under each name of the comma
// list, by the walker of the object's exact class, that match the type list (all when
// it is null).
int EPM__obj_get_relations_by_type(int n, const tag_t* objects, const char* names, const char* types,
                                   EPM__obj_path_find_options_t* options, int* count, tag_t** related);

// ---- release statuses and dataset references ----

// Sets `match` to 1 when the object's release statuses satisfy the comma list: an object
// with statuses matches "*", "all", "ALL", "any" or "ANY", or a listed status name
// (compared with case); an object without status matches "null", "NULL", "none" or
// "NONE". An empty list never matches. 0, or the code of a failed read (stored at
// severity 3; `match` then left as it was).
int EPM__obj_find_status(tag_t object, const char* statuses, int* match);
#if !WF_RELEASE9
// The objects of the dataset's named references of that reference type, in the dataset's
// order and of every kind; null or "*" for all of them. 9083 (stored with the name) for
// a reference type that the dataset's type does not define. The array is the caller's.
int EPM__get_dataset_refs(tag_t dataset, const char* reference_type, int* count, tag_t** objects);
#endif

// ---- tracing ----

// Whether a traced routine writes its trace, by its switch name: the environment
// variable ZELK_HANDLERS_DEBUG is "ALL" or "all", or holds the name anywhere as a
// substring. The variable is read until it is found set; its text is then held for the
// rest of the process and announced once, to the system log and to standard output.
// 1 trace, 0 silent.
int EPM__debug_set_debug(const char* switch_name);

// Unless the switch value is 0, writes a table of the objects' names and types to the
// system log; with 0 it asks nothing of them.
void EPM__debug_print_objects(int switch_value, int count, const tag_t* objects);

#ifdef __cplusplus
}
#endif
