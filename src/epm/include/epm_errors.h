#pragma once
// Error numbers of the engine that callers compare with. The texts live in the suite's
// message catalogue. Every unit of the engine names its codes from here; codes that the
// platform stores itself live in platform/codes.h.

typedef enum EPM_error_e {
    // A process has no audit file to append to (a note, severity 1).
    EPM_audit_file_missing = 2010,
    // An object of this class cannot be copied (a process).
    EPM_copy_refused = 7005,
    // The object is not attached to the task.
    EPM_not_attached = 7006,
    // No dataset type of the name a new dataset was asked for (stored with the name).
    EPM_no_such_dataset_type = 9010,
    // The release-level access application could not be registered.
    RLM_registration_failed = 22001,
    // A signoff's owner, access-control list or surrogate could not be changed (stored
    // with the text "signoff").
    EPM_signoff_not_changed = 22022,
    // The reviewer holds no signoff on the release level (answered, not stored).
    EPM_no_signoff_for_reviewer = 22100,
    // Reviewers of a completed or skipped release level cannot change (answered, not
    // stored).
    CR_release_level_closed = 22102,
    // A demotion that found nothing left to demote; the reject handlers count it as done.
    EPM_nothing_to_demote = 22103,
    // A signoff could not be delegated; the cause lies beneath.
    EPM_delegation_failed = 22033,
    // A legacy serial-number effectivity starts below 0 (only -1, "not set", is allowed).
    CR_start_serial_number_invalid = 22035,
    // A legacy serial-number effectivity ends below its start (-1 means open).
    CR_end_serial_number_before_start = 22036,
    // A legacy date effectivity ends before it starts.
    CR_end_date_before_start = 22037,
    // The legacy effectivity of a release status is frozen: the site runs its
    // effectivities in the V7 way.
    CR_legacy_effectivity_in_v7_mode = 22039,
    // An action handler failed without storing a code of its own.
    EPM_handler_failed_silently = 22115,
    // An object is a target of a process already.
    EPM_target_in_process = 22104,
    // The login user may not edit effectivity (the site's effectivity users and roles).
    CR_not_effectivity_user = 22107,
    // The reviewer (group member) already holds a signoff on the task.
    EPM_duplicate_reviewer = 22109,
    // A signoff that has a decision cannot be delegated.
    EPM_signoff_decided = 22110,
    // No signoff of the release level is the member's (or the user's); answered, not
    // stored.
    EPM_no_signoff_for_member = 22100,
    // Not every reviewer given fitted an open signoff profile slot of the release level
    // (answered, not stored).
    CR_reviewers_not_all_added = 22106,
    // No status type has that name (stored with the name).
    CR_status_type_not_found = 22111,
    // A reserved (checked-out) object cannot become a target.
    EPM_target_reserved = 22112,
    // A party argument names a user id no user has (stored with the id).
    EPM_user_not_found = 22113,
    // A party argument names a person without a user, or no person (stored with the name).
    EPM_person_without_user = 22114,
    // A handler argument has a name the handler does not take, or a value it cannot use.
    EPM_invalid_handler_argument = 22116,
    // A handler that needs an argument was given none (stored with the count wanted, such
    // as "one").
    EPM_handler_argument_missing = 22117,
    // The only target of a process cannot be removed.
    EPM_last_target = 22120,
    // Removing a target was refused by the access test of the review task.
    EPM_target_removal_refused = 22121,
    // The login user may not decide on the signoff: neither the signoff's group and role
    // nor (by the site's setting) the current ones.
    EPM_decision_not_allowed = 22126,
    // Release procedures keep no protections of their own (answered, not stored).
    CR_protections_not_kept = 22122,
    // No role has the name asked for (answered, not stored; a note names it).
    CR_role_not_found = 22123,
    // No group has the name asked for (answered, not stored; a note names it).
    CR_group_not_found = 22124,
    // Accessors were asked for without a group or a role (answered, not stored).
    CR_no_group_or_role = 22125,
    // A decision before the review's signoff team was chosen (its "select-signoff-team"
    // step is not completed).
    EPM_signoff_team_not_chosen = 22127,
    // The condition log of "set-condition" could not be written in the working directory
    // (answered, not stored).
    EPM_condition_log_not_opened = 22301,
    // No release level of the process is started (answered, not stored).
    CR_no_release_level_started = 22303,
    // A keyword substitution could not keep its result (answered, not stored).
    EPM_keyword_copy_failed = 26003,
    // A step failed and its layer stored nothing to say why (answered, not stored).
    EPM_unexplained_failure = 26003,
    // A name or text is longer than the 32 characters its field holds.
    EPM_name_too_long = 27005,
    // An object is archived and cannot become a target.
    EPM_object_archived = 27025,
    // No status type has the name of the release status (stored with the name).
    CR_no_status_type = 27036,
    // Another effectivity of the release status has that end item or end item revision.
    CR_end_item_taken = 27052,
    // A protected effectivity that no other object shares cannot be taken off a status.
    CR_effectivity_protected = 27060,
    // The effectivity is not one of the release status.
    CR_not_effectivity_of_status = 27072,
    // An internal failure, or a failure whose layer stored no code of its own.
    EPM_internal_error = 33001,
    // A task's template cannot be loaded, or a process has no legacy process definition.
    EPM_task_template_missing = 33002,
    // The named revision anchor of the legacy process-definition file cannot be found.
    EPM_no_definition_anchor = 33002,
    // A definition text was not named, or cannot be opened.
    EPM_definition_text_not_opened = 33002,
    // A task of a new process was not created, saved or released.
    EPM_task_not_created = 33004,
    // A process was to be made without a process template.
    EPM_no_process_template = 33005,
    // No legacy process-definition file is loaded.
    EPM_no_definition_file = 33049,
    // A legacy definition file holds a root process of that name already (text: the name).
    EPM_definition_name_taken = 33040,
    // A root process could not be taken out of its legacy definition file (text: its name).
    EPM_definition_not_removed = 33041,
    // A root process to be replaced could not be taken out of its file (text: its name).
    EPM_definition_not_replaced = 33042,
    // A new database was given the site's legacy definitions from the base file (a note).
    EPM_default_definitions_created = 33050,
    // The site's legacy definitions could not be made from the base file.
    EPM_default_definitions_failed = 33051,
    // The legacy definition file can be locked only by a system administrator, or its
    // anchor cannot be locked.
    EPM_definition_file_not_locked = 33053,
    // The anchor of a failed first use of the legacy definitions could not be destroyed.
    EPM_definition_anchor_not_destroyed = 33059,
    // A task template cannot be loaded, or no legacy task definition has the number.
    EPM_task_definition_missing = 33007,
    // A task cannot be loaded or refreshed.
    EPM_task_not_loaded = 33008,
    // A process's legacy definition file or process definition cannot be found.
    EPM_legacy_definition_missing = 33009,
    // A handler name is already registered in that registry.
    EPM_handler_already_registered = 33012,
    // The action is not possible in the task's state (assign, start or complete).
    EPM_invalid_state = 33015,
    // The user may not give a process its own copy of its template.
    EPM_adhoc_process_refused = 33014,
    // The login lacks the privilege on the process's first target (promote, demote).
    EPM_privilege_denied = 33014,
    // A data token the site's exit does not know.
    EPM_unknown_data_token = 33020,
    // A function that works on a process was given none (answered, not stored).
    EPM_no_process_given = 33020,
    // An ownership handler's argument it cannot use, or a new owner outside the new
    // group (answered, not stored).
    EPM_ownership_argument_invalid = 33020,
    // An action name that "trigger-action" does not know (answered, not stored).
    EPM_unknown_action_name = 33020,
    // A rule argument whose name or value is longer than the 32 characters the rule
    // keeps (stored with the whole argument).
    EPM_rule_argument_too_long = 33020,
    // Nothing can be attached to a completed task.
    EPM_task_completed = 33017,
    // An aborted task cannot be completed (a warning).
    EPM_task_aborted = 33017,
    // An action handler's name is not in the action registry.
    EPM_handler_not_registered = 33018,
    // The object is attached to the task already.
    EPM_already_attached = 33019,
    // The process is a sub-process of this process already.
    EPM_already_subprocess = 33019,
    // Two refusals with which the review steps turn away a completion that came too
    // early; the state machine counts them among the expected cascade errors.
    EPM_review_step_not_ready = 33024,
    EPM_review_step_waiting = 33027,
    // A sub-process tag that is null or cannot be loaded.
    EPM_subprocess_not_found = 33025,
    // A position past the handlers or rules of an action of a legacy task definition.
    EPM_position_out_of_range = 33025,
    // The base template "Process" that new process templates derive from is missing.
    EPM_no_base_template = 33028,
    // A process was to be made from template 0.
    EPM_template_not_given = 33028,
    // A suspended task cannot be completed (a warning).
    EPM_task_suspended = 33029,
    // A duration setting got another number of arguments than 0 or 5.
    EPM_wrong_duration_argument_count = 33031,
    // A rule was given more arguments than the ten it keeps.
    EPM_too_many_rule_arguments = 33031,
    // An ownership handler was given no argument (answered, not stored).
    EPM_ownership_arguments_missing = 33031,
    // A notification handler without arguments, asked to tell a new assignee (answered,
    // not stored).
    EPM_notify_handler_without_arguments = 33032,
    // A view of an attachment was asked for an identifier without an attached object.
    EPM_no_attached_object = 33033,
    // A task's process (or its root task, or the parent task) cannot be had.
    EPM_process_not_found = 33035,
    // A process could not be deleted: its removal failed and was taken back (stored with
    // the process name).
    EPM_process_not_deleted = 33036,
    // A complete predecessor or a sub-task of the task is not done yet (a note).
    EPM_predecessors_not_done = 33037,
    // A process cannot be deleted while other objects refer to it, or its sub-process
    // relations could not be removed (stored with the process name).
    EPM_process_referenced = 33043,
    // A named access-control list could not be put on a task (stored on top of the
    // cause).
    EPM_protection_not_set = 33046,
    // A process creation reported success without a process.
    EPM_process_not_created = 33047,
    // The performer is none of those a rule allows (a warning, stored with the rule's
    // arguments).
    EPM_performer_not_allowed = 33052,
    // The "check-completion" rule handler that holds a definition's dependencies could
    // not be made.
    EPM_dependency_handler_not_created = 33054,
    // The tasks of a process could not all be taken off an object's task list.
    EPM_task_list_not_cleared = 33055,
    // A task of a process could not be locked or cut from its parent task.
    EPM_task_not_unlinked = 33056,
    // A rule handler's name is not in the rule registry.
    EPM_rule_handler_not_registered = 33061,
    // A legacy process definition of that name exists already.
    EPM_process_name_taken = 33071,
    // An argument the call cannot work with (a null object, a value out of range).
    EPM_invalid_argument = 33072,
    // A handler is already in the list it was to be added to.
    EPM_handler_already_in_list = 33074,
    // A resource pool of that group and role exists already.
    EPM_resource_pool_exists = 33075,
    // Ad-hoc, resource-pool and address-list signoffs are switched off at the site.
    EPM_adhoc_signoffs_disabled = 33076,
    // A signoff quorum asked of or given to a definition that is no perform-signoff task.
    EPM_not_a_perform_signoff_task = 33079,
    // No task of that name in the sub-tree searched.
    EPM_task_not_found = 33080,
    // A duration does not fit the minutes a task can store, or a part of it is no
    // integer of at least 0 or puts the due date out of range.
    EPM_duration_out_of_range = 33081,
    // A legacy definition was renamed to the name it has.
    EPM_name_unchanged = 33082,
    // The business rules refused the action.
    EPM_rules_refused = 33083,
    // The business rules allowed the action but left errors (a warning).
    EPM_rules_left_errors = 33084,
    // An action handler left errors (severity 3 when it failed, else a warning).
    EPM_handler_left_errors = 33085,
    // An action succeeded but its cascade left errors behind (a warning).
    EPM_cascade_left_errors = 33086,
    // A task cannot start while its parent is not started.
    EPM_parent_not_started = 33087,
    // The demote handler demoted the task (a note); the action counts as done.
    EPM_task_demoted = 33088,
    // The review step is secured: a decision needs the password form (a note, severity 1).
    EPM_decision_needs_password = 33089,
    // A signoff decision that must carry a comment was given without one; the decision
    // is taken back (stored with "Reject" or "Approve").
    EPM_signoff_comment_missing = 33091,
    // Another READY or UNDER_CONSTRUCTION root template has that name.
    EPM_duplicate_root_name = 33120,
    // A sibling under the same parent template has that name.
    EPM_duplicate_sibling_name = 33121,
    // The signoffs of a perform-signoff task have not decided for the completion; also a
    // signoff quorum set below the template's where the site keeps that as the least.
    EPM_signoffs_not_decided = 33124,
    // The signoff team of a select-signoff task is not complete.
    EPM_signoff_team_incomplete = 33125,
    // A task of another process that this task waits for is not completed.
    EPM_interprocess_dependency_pending = 33126,
    // Only a workspace object can become a target (33128 in the earlier release).
#if WF_RELEASE9
    EPM_not_a_workspace_object = 33128,
#else
    EPM_not_a_workspace_object = 33129,
#endif
    // A start predecessor of the task is neither completed nor skipped.
    EPM_start_predecessor_not_done = 33130,
    // No start predecessor of an OR task is completed or skipped.
    EPM_no_or_predecessor_done = 33131,
    // A resource list could not be created (each failing step stores it).
    EPM_resource_list_not_created = 33230,
    // A resource list that may be deleted could not be destroyed.
    EPM_resource_list_delete_failed = 33231,
    // An entry of a resource list has no resource or a negative action (once per entry).
    EPM_resource_list_null_entry = 33232,
    // A resource list has no entries, or fewer actions than resources.
    EPM_resource_list_invalid = 33233,
    // A task's active surrogate cannot be read.
    EPM_surrogate_not_read = 33236,
    // An assignment list could not be created.
    EPM_assignment_list_not_created = 33237,
    // Another assignment list has the name (stored with the name).
    EPM_assignment_list_name_taken = 33240,
    // An assignment list could not be changed.
    EPM_assignment_list_not_modified = 33241,
    // An attribute of an assignment list could not be set, or read (stored with the
    // attribute's name).
    EPM_assignment_list_attr_not_set = 33242,
    EPM_assignment_list_attr_not_read = 33243,
    // An assignment list that may be deleted could not be destroyed.
    EPM_assignment_list_delete_failed = 33244,
    // The relation attaching an assignment list to its process template could not be made.
    EPM_assignment_list_not_attached = 33245,
    // The relation type that attaches resources to an assignment list is missing.
    EPM_no_assignment_list_relation = 33246,
    // An assignment list is attached to no process template.
    EPM_assignment_list_without_template = 33247,
    // The attributes of a new assignment list could not be set.
    EPM_assignment_list_not_initialized = 33248,
    // A resource could not be removed from, or replaced in, a resource list.
    EPM_resource_not_removed = 33249,
    // A task of a process was not given the resources of an assignment list (stored with
    // the task's name).
    EPM_resources_not_assigned = 33250,
    // A process cannot be its own sub-process.
    EPM_subprocess_of_itself = 33267,
    // A work context was to be removed from a task that has none.
    EPM_no_work_context = 33269,
    // The current user may not assign the task's responsible party (a warning).
    EPM_assign_not_allowed = 33270,
    // A claim as surrogate, or its release, that the owner (or, for a release, the login
    // user's place) does not allow. Stored: an error for a claim, a warning for a release.
    // Out of numeric order so that the surrogate codes stand together.
    EPM_surrogate_not_accepted = 33235,
    // The claim of a task whose responsible party is a resource pool (answered, not
    // stored).
    EPM_claim_of_pool_task = 33271,
    // A sub-process handler names a template that leads back to its own (a warning).
    EPM_sub_process_loop = 33272,
    // A decision is recorded only while the signoff's task is started.
    EPM_signoff_task_not_started = 33278,
    // Two arguments that exclude each other were both given (stored with both names).
    EPM_arguments_exclusive = 33104,
    // Objects owned by another site were attached as references, not as targets (a
    // warning).
    EPM_foreign_objects_as_references = 33277,
    // No relation type of the name a relation walker or path was given (stored with the
    // name).
    EPM_invalid_relation_type = 35003,
    // No relation type of the name asked for (placing an object in its container, a
    // task's work context).
    EPM_relation_type_missing = 35004,
    // A relation of the type already joins the primary to the secondary.
    EPM_relation_exists = 35010,
    // No process can be made while logged in as the database administrator.
    EPM_administrator_login = 37021,
    // A tag that resolves to nothing where a function fetches its object.
    EPM_invalid_tag = 38041,
    // A signoff origin type outside 0 to 3.
    EPM_invalid_origin_type = 38059,
    // The business type of a new workspace object is of a class no such object is made of.
    EPM_unsupported_object_class = 39006,
    // No business type of the name a new workspace object was asked for (stored).
    EPM_no_such_business_type = 39014,
    // No list of values of that name, or a list without values where lines are needed
    // (stored with the name).
    EPM_lov_not_found = 54003,
    // The user may not change the targets of a process whose work has begun.
    EPM_targets_change_refused = 525050,
    // The access manager knows no such accessor: no group of the name, or no role in a
    // group (raised by the approver look-ups with the name).
    CR_accessor_not_found = 525101,
    // Several groups have the name an approver look-up was given (raised).
    CR_group_name_ambiguous = 525179,

    // The target rules and lookups of the rule handlers.
    // A dataset's type defines no named reference of that name (stored with the name).
    EPM_reference_type_not_defined = 9083,
    // A target is checked out (stored with its id and the holder's person name).
    EPM_target_checked_out = 32009,
    // A call a rule depends on failed; the rule stays undecided (stored with the rule's
    // name).
    EPM_rule_call_failed = 22115,
    // A rule argument whose name the rule does not take.
    EPM_rule_argument_unknown = 33020,
    // A rule that needs one of its arguments was given none of them.
    EPM_rule_argument_missing = 33032,
    // A rule argument names no known type, or a property list is empty (stored with the
    // argument's name).
    EPM_rule_argument_value_invalid = 33092,
    // An attachment lacks required property values (stored with its id and the
    // newline-separated display names of the properties).
    EPM_required_property_missing = 33093,
    // A target lacks the related object a rule demands (stored with the target's id, the
    // related type and the relation; 33095 the same with any release status demanded,
    // 33097 with none, 33096 with one of a list).
    EPM_related_object_missing = 33094,
    EPM_related_object_unreleased = 33095,
    EPM_related_object_status_missing = 33096,
    EPM_related_object_released = 33097,
    // A list-of-values rule found a number of targets (related objects) other than the
    // rule demands.
    EPM_target_count_wrong = 33257,
    EPM_relation_count_wrong = 33258,
    // A form property fails a property line of a list-of-values rule.
    // The reference checks of list-of-values rules on datasets: a reference type missing,
    // a number of references other than demanded, an empty reference file, a reference
    // not newer than the base reference.
    EPM_reference_missing = 33259,
    EPM_reference_count_wrong = 33260,
    EPM_reference_file_empty = 33261,
    EPM_reference_not_newer = 33262,
    EPM_form_property_wrong = 33263,
    // A system folder (a mail folder, the new-stuff folder, a user's home folder) cannot
    // be a target.
    EPM_system_folder_target = 33072,
    // A target's business type is not allowed (stored with the type name and the rule's
    // arguments).
    EPM_target_type_not_allowed = 33127,
    // A target revision is not its item's latest (stored with the revision id and the
    // rule's arguments).
    EPM_target_not_latest_revision = 33128,

    // Release progression.
    // The progression file cannot be loaded as an exchange-format document, or the data
    // directory that holds it is unset or too long.
    EPM_progression_file_unreadable = 33105,
    // The file has no progression list for the type (stored with the first type name).
    EPM_progression_list_missing = 33110,
    // The status to apply stands before the current one (stored with both).
    EPM_status_progression_backwards = 33106,
    // Neither the rule's arguments nor the process name a status to apply.
    EPM_no_status_to_apply = 33107,
    // The status to apply or the current one is not in the progression (stored with both).
    EPM_status_not_in_progression = 33111,
    // A BOM view revision cannot be resolved as one.
    EPM_bom_view_revision_unresolved = 43007,
    // An assembly component does not carry the required status as its current one
    // (stored with the required status).
    EPM_component_lacks_status = 33108,
    // An assembly component's current status stands before the status to apply, or the
    // component has none (stored with the status to apply).
    EPM_component_status_behind = 33109,
    // The status to apply is not in a component type's progression (stored with the
    // status and the component's type name).
    EPM_status_not_in_component_progression = 33115,
    // A component's current status is not in its type's progression (stored with the
    // status and the type name).
    EPM_component_status_not_in_progression = 33116,
    // A first-level structure line has no configured revision.
    EPM_unconfigured_structure_line = 33273,

    // Related objects.
    // A rule argument names no type or relation type (stored with the argument's name).
    EPM_rule_argument_names_nothing = 33092,
    // Two rule arguments that exclude each other were both given (stored with both names).
    EPM_rule_arguments_conflict = 33119,
    // A rule option given without the option it refines (stored with both names).
    EPM_rule_option_needs_another = 33136,
    // A target has no related object of the type: EPM_related_object_missing above; the
    // same with any status.
    EPM_related_object_with_status_missing = 33095,
    // ... none with one of the listed statuses (stored with the target type, the type, the
    // statuses and the relation).
    EPM_related_object_in_status_missing = 33096,
    // ... none without status.
    EPM_related_object_without_status_missing = 33097,
    // ... none in a running process.
    EPM_related_object_in_process_missing = 33118,
    // A target has a related object of the type although the rule forbids one (stored with
    // its id, the type and the relation).
    EPM_related_object_forbidden = 33137,

    // Periphery handlers.
    // "inherit": the root, calling or previous task that an argument names is not there.
    EPM_inherit_source_task_missing = 33021,
    // The targets of the process cannot be read.
    EPM_targets_unreadable = 33030,
    // A validation did not pass: the compound result is false, or a result object did not
    // pass after the site's exit.
    EPM_validation_failed = 206011,
    // An item revision has no validation master form, or its date cannot be read.
    EPM_validation_form_missing = 206012,
    // The validation master form is older than the revision.
    EPM_validation_form_outdated = 206013,
    // The validation-rule check refuses the targets (stored with its text).
    EPM_validation_rules_not_met = 206030,
    // The manufacturing transfer: "InProgress", "FAILED", an empty status, no transfer form.
    EPM_transfer_in_progress = 33132,
    EPM_transfer_failed = 33133,
    EPM_transfer_status_empty = 33134,
    EPM_transfer_form_missing = 33135,
    // No group, or no role, of the name a legacy review team holds (stored with the name).
    EPM_no_group_of_name = 33077,
    EPM_no_role_of_name = 33078
} EPM_error_e;
