#pragma once
// Error numbers of the engine that callers compare with. The texts live in the suite's
// message catalogue. Every unit of the engine names its codes from here; codes that the
// platform stores itself live in platform/codes.h.

typedef enum EPM_error_e {
    // An object of this class cannot be copied (a process).
    EPM_copy_refused = 7005,
    // The release-level access application could not be registered.
    RLM_registration_failed = 22001,
    // A signoff's owner, access-control list or surrogate could not be changed (stored
    // with the text "signoff").
    EPM_signoff_not_changed = 22022,
    // A signoff could not be delegated; the cause lies beneath.
    EPM_delegation_failed = 22033,
    // The group member already holds a signoff on the task.
    EPM_duplicate_reviewer = 22109,
    // A signoff that has a decision cannot be delegated.
    EPM_signoff_decided = 22110,
    // A keyword substitution could not keep its result (answered, not stored).
    EPM_keyword_copy_failed = 26003,
    // A name or text is longer than the 32 characters its field holds.
    EPM_name_too_long = 27005,
    // An internal failure, or a failure whose layer stored no code of its own.
    EPM_internal_error = 33001,
    // A task's template cannot be loaded, or a process has no legacy process definition.
    EPM_task_template_missing = 33002,
    // A task template cannot be loaded, or no legacy task definition has the number.
    EPM_task_definition_missing = 33007,
    // A task cannot be loaded or refreshed.
    EPM_task_not_loaded = 33008,
    // A process's legacy definition file or process definition cannot be found.
    EPM_legacy_definition_missing = 33009,
    // A handler name is already registered in that registry.
    EPM_handler_already_registered = 33012,
    // An action handler's name is not in the action registry.
    EPM_handler_not_registered = 33018,
    // The base template "Process" that new process templates derive from is missing.
    EPM_no_base_template = 33028,
    // A duration setting got another number of arguments than 0 or 5.
    EPM_wrong_duration_argument_count = 33031,
    // A task's process (or its root task, or the parent task) cannot be had.
    EPM_process_not_found = 33035,
    // A rule handler's name is not in the rule registry.
    EPM_rule_handler_not_registered = 33061,
    // An argument the call cannot work with (a null object, a value out of range).
    EPM_invalid_argument = 33072,
    // A handler is already in the list it was to be added to.
    EPM_handler_already_in_list = 33074,
    // A resource pool of that group and role exists already.
    EPM_resource_pool_exists = 33075,
    // Ad-hoc, resource-pool and address-list signoffs are switched off at the site.
    EPM_adhoc_signoffs_disabled = 33076,
    // The review step is secured: a decision needs the password form (a note, severity 1).
    EPM_decision_needs_password = 33089,
    // Another READY or UNDER_CONSTRUCTION root template has that name.
    EPM_duplicate_root_name = 33120,
    // A sibling under the same parent template has that name.
    EPM_duplicate_sibling_name = 33121,
    // An assignment list that may be deleted could not be destroyed.
    EPM_assignment_list_delete_failed = 33244,
    // The relation type that attaches resources to an assignment list is missing.
    EPM_no_assignment_list_relation = 33246,
    // A sub-process handler names a template that leads back to its own (a warning).
    EPM_sub_process_loop = 33272,
    // A decision is recorded only while the signoff's task is started.
    EPM_signoff_task_not_started = 33278,
    // A tag that resolves to nothing where a function fetches its object.
    EPM_invalid_tag = 38041,
    // A signoff origin type outside 0 to 3.
    EPM_invalid_origin_type = 38059
} EPM_error_e;
