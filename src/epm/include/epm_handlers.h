#pragma once
// Module start-up and handler registration: what the suite and a site call, and the
// built-in handler functions that the engine builds itself. Every function here has an
// undecorated C name.

#include <stdio.h>

#include "epm/include/epm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The suite calls this once after loading the library: it prepares the release-level
// enquiries and registers the built-in handlers. A call after a completed start-up
// returns 0 at once; a failed start-up returns its code and is tried again next time.
int EPM_init_module(void);

// Registers the built-in action and rule handlers unless that has already succeeded.
// Answers the result of the last row registered (0, 33012 or 33001).
int EPM_register_handlers(void);

// Add a name to the action or rule registry: 0; 33012 when the name is already there
// (the first function stays); 33001 when the name or the function is null or the
// registry refuses the entry. Neither stores anything on the error stack. Names match
// exactly, case included.
int EPM__register_action_handler(const char* name, const void* function);
int EPM__register_rule_handler(const char* name, const void* function);

// What a site calls to add its own handlers: journalled, then as the two above. The
// description is not used.
int EPM_register_action_handler(const char* name, const void* description, const void* function);
int EPM_register_rule_handler(const char* name, const void* description, const void* function);

// Built-in handlers. Each unit that builds a handler declares it here.

// "adhoc-signoffs" and "require-authentication": accepted in templates, they do nothing
// and answer 0.
int EPM_adhoc_signoffs(EPM_action_message_s message);
int EPM_require_authentication(EPM_action_message_s message);

// Promotes (demotes) the task from its current state, with the comment. The demotion
// takes no privilege of its own and writes no journal: the caller's rights decide.
int EPM_promote_task(tag_t task, const char* comment);
int EPM_demote_task(tag_t task, const char* comment);

// Handlers that steer the process itself. Each answers 0 or the code of its failure.
// "suspend-on-reject": at the reject action of a review, suspends the task (comment: the
// text of "Rejected") once the rejections reach the reviewers minus the quorum (a quorum
// below 1 asks for every reviewer). Any other action: 0, reading nothing.
int EPM_suspend_on_reject(EPM_action_message_s message);
// "demote-on-reject": at the reject action, demotes the task under the bypass privilege
// (comment: the text of "demote-on-reject handler") once the rejections reach
// "-num_rejections=<n>" (none given: every rejection; -1: the quorum). 22116 (stored) for
// another argument, a value below 1 other than -1, or a value above the quorum; a
// demotion that answers 22103 counts as done.
int EPM_demote_on_reject(EPM_action_message_s message);
// "trigger-action": performs name/comment pairs ("EPM_start_action", comment, ...) on
// its own task in order, stopping at the first failure; 33020 (not stored, logged) for a
// name it does not know.
int EPM_trigger_action_handler(EPM_action_message_s message);
// "debug": writes every argument and a blank, then a line end, to standard error and to
// the system log; the argument cursor stays where it was. Always 0.
int EPM_debug_handler(EPM_action_message_s message);
// "change-all-started-to-pending": every task of the process in exactly the started state
// goes back to pending and off its targets' task lists. All are handled; the first
// failure is the answer.
int EPM_change_all_started_to_pending(EPM_action_message_s message);

// The release-status handlers.
// "create-status": a new release status named by the first argument (else like the
// task), attached to the root task; nothing for a task outside a process.
int EPM_create_status(EPM_action_message_s message);
// "add-status": every release status of the root task to every target (an older dataset
// version replaced by its version 0), the statuses stamped with the process's audit file
// and, unless set, the release date. "RETAIN_RELEASE_DATE" keeps the targets' release
// dates; "SET_EFFECTIVITY" gives each status a date effectivity from its release date.
int EPM_add_status(EPM_action_message_s message);
// "set-status": the targets' statuses changed by a mode: "DEFAULT" (every status of the
// root task added), "DELETE" (the status "-f=<name>", else all), "REPLACE" (only the last
// status of the root task; later arguments are not read), "RENAME" ("-f=<from>" to
// "-t=<to>"; a target left without status gets the last renamed one); the options as
// for add-status. An "-f" or "-t" without "=" counts as not given.
int EPM_set_status(EPM_action_message_s message);
#if WF_RELEASE9
// "EPM-sunset" (earlier release): marks the targets obsolete. One new release status,
// named by the first value of KMX_product_obsoletion_status (read at the site scope,
// which stays set), is attached to the root task and given to each target in turn, an
// older dataset version first replaced among the targets by its version 0, which gets
// the status; each change posts the assign-status event. Arguments are ignored. 0 for a
// task outside a process; otherwise 0 or the first failure, which ends the walk (a
// failed preference read visits no target and is the answer; the status is still made
// and attached when the read gave a name).
int EPM_sunset(EPM_action_message_s message);
#endif
// "execute-follow-up": starts a process from the template the first argument names.
int EPM_execute_follow_up_action(EPM_action_message_s message);
// "demote": at a start or complete action, demotes the process back to the task the
// first argument's value names (else as the state machine demotes) and ends the action
// as done with the note 33088 (severity 1), which it answers; the earlier release
// answers 0 so that the later handlers run.
int EPM_demote_handler(EPM_action_message_s message);

// "EPM-set-rule-based-protection": the named ACL that the first argument names becomes
// the task's (and its process's current ACL). 22117 without argument; an ACL name that
// does not exist is written to the system log and changes nothing. A failure answers its
// code with 33046 stored on top.
int EPM_set_rule_based_protection(EPM_action_message_s message);

// "check-assignment": go when the login user is the task's responsible party, or stands
// in the current group and role for the pool that is.
EPM_decision_e EBR_check_assignment(EPM_rule_message_s message);
// "allowed-role-list": go without arguments, or when the user (the login user; on the
// assign action "-m=recipient" keeps it, another "-m" value names the rule's data tag) is
// the task's owner ("$OWNER"), its responsible party ("$RESPONSIBLE_PARTY", a pool by
// the current group), or holds a role or profile "group::role" that an argument names.
EPM_decision_e EBR_check_role(EPM_rule_message_s message);
// "EPM-check-action-performer-role": go without arguments, or when the performer matches
// one argument: "$OWNER"/"owner", "$RESPONSIBLE_PARTY"/"$GROUP"/"group",
// "$PRIVILEGED"/"privileged", or a profile against the current group and role (a data
// tag named by "-m" by its memberships). No match: no-go, with the warning 33052 naming
// the arguments unless a profile test failed.
EPM_decision_e EPM_check_action_performer_role(EPM_rule_message_s message);

// Condition tasks and the rules that wait for them.
// "set-condition": the saved query of the argument "$QUERY=<name>" selects among the
// process targets; the condition word after it ("ALL", "ANY", "NONE", any case) makes
// the task's result TRUE (1) or FALSE (0). "-log" keeps a FALSE result's offending
// targets in a "Text" dataset referenced by the root task, "-reference" moves them to
// the references (all or nothing). A decided task, a missing query or word: 0, nothing
// changed. Otherwise 0 or the first failure (22301 when the log cannot be written; the
// result is stored all the same).
int EPM_set_condition(EPM_action_message_s message);
// "set-parent-result": the first argument "TRUE" or "FALSE" (any case) becomes the
// parent task's result; another word, no argument or a root task change nothing.
int EPM_set_parent_result(EPM_action_message_s message);
// "check-condition": go while each start predecessor that an argument "<name>=<value>"
// names has the result the value (TRUE or FALSE, any case) asks for; an or-task also
// once a predecessor that is no condition task has completed. Without arguments, go once
// the task itself is decided. At most ten arguments of 32-character names and values
// (33031, 33020 stored otherwise); a failed read refuses with its code.
EPM_decision_e EPM_check_condition(EPM_rule_message_s message);
// "check-process-completion": no-go while a process attached as a reference (those whose
// template "$TEMPLATE=" or whose name "$PROCESS=" names; every one without arguments)
// is not completed. Argument bounds and failures as for check-condition.
EPM_decision_e EPM_check_process_completion(EPM_rule_message_s message);

// Review checks and the handlers templates hold data in.
// "EPM-check-signoff-comments": at the approve or reject action, the login user's
// decision ("-decision=REJECT" or "APPROVE" selects one kind) without a comment is taken
// back and refused with 33091 ("Reject" or "Approve").
int EPM_check_signoff_comments(EPM_action_message_s message);
// "check-signoff": the quorum decision of the task's signoffs; undecided when the task
// cannot be loaded.
EPM_decision_e EPM_check_signoff(EPM_rule_message_s message);
// "assert-signoffs-target-read-access": go only while every signoff's people (a member's
// user, group and role; a pool's group and role) together may read every target; what
// cannot be read or checked refuses.
EPM_decision_e EPM_assert_signoffs_target_read_access(EPM_rule_message_s message);
// "set-duration", "late-notification": the templates read their arguments; running, they
// answer 0, or the loader's code when their task cannot be loaded.
int EPM_set_duration(EPM_action_message_s message);
int EPM_late_notification(EPM_action_message_s message);

// Rules on a process's targets. At the add-attachment action the message's tag holds the
// object being added (or an attachment-type code, or 1000, for a whole batch); at the
// remove-attachment action the attachment type.
// "debug-rule": prints the call (action, state, tag, arguments) to standard error and the
// system log, the argument cursor put back; always go.
EPM_decision_e EPM_debug_rule_handler(EPM_rule_message_s message);
// "disallow-adding-targets": once the task has started, nothing may be added but objects
// of the business types "-exclude_type=" lists. Without argument a refusal with nothing
// stored; 33031 for more than one argument, 33020 for another name.
EPM_decision_e EPM_disallow_adding_targets(EPM_rule_message_s message);
// "disallow-removing-targets": once the task has started, targets stay; references may go.
EPM_decision_e EPM_disallow_removing_targets(EPM_rule_message_s message);
// "EPM-check-target-object": an object being added must not carry ("-status=",
// "-status_disallow=") or must carry ("-status_allow=") one of the release statuses
// listed. The reasons go to the system log; nothing is stored.
EPM_decision_e EPM_check_target_object(EPM_rule_message_s message);
// "CR-assert-targets-checked-in": no-go while targets are checked out, 32009 stored for
// each (id, holder's person name); undecided with 22115 when a call fails.
EPM_decision_e CR_assert_targets_checked_in(EPM_rule_message_s message);
// "EPM-hold": go once the task's done flag is set, or for a notify task under a route
// task whose profile selection is done. Nothing is stored.
EPM_decision_e EPM_hold(EPM_rule_message_s message);
// "EPM-check-object-properties": at actions below 100 and at approve, no-go while an
// attachment of "-type=" lacks a value of "-props=" (or the value at the same place of
// "-values="); see EPM__check_object_properties. Every other action goes unread.
EPM_decision_e EPM_check_object_properties(EPM_rule_message_s message);
// "EPM-assert-target-classified": no-go while a target whose type is among "-allowed_type="
// (types or classes separated by "~", keywords substituted) is not classified; every
// target is examined. 33031 for more than one argument, 33020 for another name.
EPM_decision_e EPM_assert_target_classified(EPM_rule_message_s message);
// "EPM-check-target-attachments": no-go while a target of "-type=" lacks a related object
// of "-att_type=" through "-relation=" (in the release state "-status=", when given):
// 33094, 33095, 33096 or 33097; or, with "-lov=", while a rule of that list fails.
// 33020, 33092 or 33032 for bad or missing arguments.
EPM_decision_e EPM_check_target_attachments(EPM_rule_message_s message);
// "EPM-validate-target-objects": no-go while a target's business type is not among
// "-allowed_type=" or is among "-disallowed_type=" (class names stand for their types;
// 33127), a target is a system folder (33072), or, with "-latest_rev", an item-revision
// target is not its item's latest (33128). 33031 for more than three arguments, 33020 for
// another name, 33032 when neither list is given.
EPM_decision_e EPM_validate_target_objects(EPM_rule_message_s message);

// "EPM-check-status-progression": no-go when the status about to be applied ("-status=",
// else the root template's "create-status" argument, else the last release status
// attached to the root task) stands before a target's current status in the release
// progression of its type (or class) read from "ProgressionPath.prodxml" in ZELK_DATA.
// Item and structure revisions compare the revision "-rev=" picks: "current_rev",
// "previous_rev", "greatest_released_rev", by default the one released last (43007 for a
// structure revision no revision carries). Statuses compare without case; an object
// without status passes. The earlier release takes the status from "-status=" only.
// 33106 for a step back, 33111 for a status not in the list, 33107 without a status to
// apply, 33105 or 33110 when no list can be read, 33020 for an argument value over 32
// characters.
EPM_decision_e EPM_check_status_progression(EPM_rule_message_s message);

// "EPM-check-assembly-status-progression": opens each item-revision target's structure in
// a BOM window (configured by "-rev_rule=" and "-saved_var_rule=") and refuses when a
// first-level component's current status stands before the status to apply ("-status=",
// else the one the process names, as for the status-progression rule) in the component
// type's progression; statuses compare with case. "-check_component_status=" instead
// demands that every component carries exactly that status (33108). "-check_unconfigured"
// makes a line without configured revision an error (33273; not in the earlier release,
// which skips such lines). 33109 for a component behind or without status; 33111, 33115,
// 33116 for statuses missing from a list; 33107, 33105, 33110, 33020 as for the
// status-progression rule; 33092 for a revision rule that names nothing. A target
// without components passes with a note in the system log.
EPM_decision_e EPM_check_assembly_status_progression(EPM_rule_message_s message);

// "EPM-check-related-objects": every target of "-target_type=" has, through "-relation=",
// a related object of "-primary_type=" or "-secondary_type=" (any type of its class but
// an engineering-change revision; "a::b,c" asks for change revisions of those change
// types), in the release state "-status=" when given. "-negate_return_result" forbids one
// (33137); "-check_only_for_assembly", "-check_only_for_component" and
// "-ignore_empty_bom" restrict the targets examined. 33094-33097 or 33118 for a missing
// object; 33092, 33119, 33136 or 33032 for bad arguments. Every failure is a no-go.
EPM_decision_e EPM_check_related_objects(EPM_rule_message_s message);
// "EPM-check-occ-notes": refuses while an occurrence of the default-view structure of a
// target revision lacks note text of a type listed in "-note_types=": 33117 with the
// child's id and the missing types; 33031, 33020 or 33092 for bad arguments.
EPM_decision_e EPM_check_occ_notes(EPM_rule_message_s message);

#if !WF_RELEASE9
// "EPM-batch-meshing-handler": prepares the meshing of the part datasets in the structures
// of the target assemblies by the site's batch meshing tool (the "CAE_" preferences): a
// working directory per model and pass, the input files exported there, one XML job file
// and the meshing script started on it. Nothing without a comment on the action.
// "-halt_on_failure", "-signoff" (then warning 33200 after a successful start),
// "-foreground" (the script waited for; with "-signoff" or a status, warning 33203 and
// both dropped), "-status[=<text>]". 33020 for any other argument; 26003, 1700, 33201,
// 33206, 33208, 33216, 33218, 22301 or a failing call's code.
int EPM_batch_meshing_handler(EPM_action_message_s message);
// "EPM-export-AI-AH": the item-revision targets, one structure context each (revision
// rule "Latest Working"), go in one collaboration context through a new application-
// interface object of the type "-type=" names (keywords substituted; the last one
// counts), named after the process, which is then attached as a reference. 0 and nothing
// made when a reference already is such an object; 33031 without arguments, 33032
// without a type (neither stored); else the first failing call's code, what was made
// before it kept except the parts of a structure context.
int EPM_export_AI_AH(EPM_action_message_s message);
#endif

// "EPM-tessellation-handler": the target datasets of the types in the preference
// "EPM_tessellation_target_type" whose rendering ("ZELK_Rendering", its "JTPART" file) is
// missing or older than their "NQPART" file, and that hold an "NQPART-BBOX" reference
// unless "-generate_assembly" is given, go as one XML job to the first server of
// "EPM_tessellation_servers" that takes it over TCP (three attempts each, five seconds
// apart), or to the batch script through a message file when the list starts with "NONE"
// (any case). "-signoff" then leaves the action with the warning 33101; "-background"
// starts the script without waiting; "-status=<text>" goes into the job; "-continue"
// passes over failures in the run log. When the run log of an earlier job on the task is
// there, it is judged (33103 for a "Fail" line, unless "-continue") and deleted instead.
// 0 when nothing needs tessellation; 33020 for an unknown argument; 1700, 22301, 33098,
// 33099, 33100 or the script's code for a job that could not be handed over.
int EPM_tessellation_handler(EPM_action_message_s message);

// "notify": mails the recipients named by the message's "-recipient=" arguments.
int EPM_notify(EPM_action_message_s message);
// "notify-signoffs": the users behind the task's signoffs, with whatever the "notify"
// arguments add, get the envelope (targets with "$TARGET", the process with "$PROCESS")
// and the e-mail. 0 for a task without signoffs; 33031 (stored) for a task that cannot be
// loaded; 33032 (not stored) without any argument; otherwise the first failure's code.
int EPM_notify_signoffs(EPM_action_message_s message);

// Responsible parties.
// "auto-assign-rest": the task and every task below it still unassigned (depth first)
// get the first listed party that accepts the assign action: user ids, keywords, resource
// pools "group::role" (at most 255). On the root task the fallback is the root's
// responsible party, else the login user (the earlier release: always the login user).
// The code of the party list of the last task walked; refusals are not reported.
int EPM_auto_assign_rest(EPM_action_message_s message);
// "auto-assign": one party ("-owner", "-person=", "-user=", "-resourcepool=") for the
// task, or with the word "subtasks" for its direct sub-tasks and itself; an assigned task
// gets the party directly. 0, 22113, 22114, 22116, 22117 (stored), or a failure's code.
int EPM_auto_assign(EPM_action_message_s message);
// "CR-assign-team-selector": the party of the first argument gets the select-signoff-team
// task of every direct sub-task of the root task. 0, or 22115 stored after the failure.
int CR_assign_team_selector(EPM_action_message_s message);

// Ownership, protection and the process stage, under the bypass privilege (taken only
// when not held). 33020 and 33031 are answered, not stored.
// "CR-change-group-owner": "-group=" (first or second argument) becomes the owning group
// of the items of the item-revision targets; access arguments "u|g|s|w...:words" are
// validated only.
int CR_change_group_owner(EPM_action_message_s message);
// "CR-change-target-group-owner": "-owner=" and "-group=" set owner and group of every
// target; the owner must be a member of the group (33020).
int CR_change_target_group_owner(EPM_action_message_s message);
// "EPM-set-job-protection": World keeps READ and COPY, and loses WRITE and DELETE, on the
// process object.
int EPM_set_job_protection(EPM_action_message_s message);
// "CR-change-target-group": the targets (and the first kind-0 attachment of each item
// revision) get the login's current group.
int CR_change_target_group(EPM_action_message_s message);
// "EPM-remove-task-from-targets": takes the process's tasks off the targets' process
// stage (EPM_clear_process_stage).
int EPM_remove_task_from_targets(EPM_action_message_s message);
// "EPM-attach-related-objects": attaches to the root task, as targets or references
// ("-att_type="), the objects reached from the targets through "-relation=" (or
// "PSBOMViewRevision"), "-property=" or the paths of "-lov=", filtered by "-type=" or
// "-exclude_type=" and "-status_allow=" or "-status_disallow=", each once and none already
// attached. 33031, 33020, 33032, 35004 or a failing call's code, with nothing attached.
int EPM_attach_related_objects(EPM_action_message_s message);
// "trigger-action-on-related-process-task": in each running process that holds a target
// of this process as a reference ("-process_type=": the default, or a reference as a
// target, or this process as a reference), optionally only of templates matching
// "-process_template=", performs "-action=" (ASSIGN ... DEMOTE, any case; PERFORM by
// default) with "-comment=" on the task "-task=" (a name or a dotted path). A missing task
// or a refused action is recorded and the others still run: 0; 33025 for a failed run or a
// bad "-action=" or "-process_type=". Errors reach the stack when the outermost handler
// of its unit ends.
int EPM_trigger_action_on_related_process_task(EPM_action_message_s message);
// "invoke-system-action" and "invoke-system-rule" (registered only when the site's
// ENABLE_invoke_system_handlers is exactly "YES"): run the site's command of "-system=" on
// a temporary job description file ("<command words> <unmatched arguments> -f <file>", an
// argument vector, never a shell) with the login in HTTP_COOKIE, wait for it and answer by
// its exit status. 0 gives 0 and EPM_go unless an error was stored or deferred during the
// run, then 22115 (not stored; the replayed errors explain it) and EPM_nogo; 2 gives 22115
// and EPM_undecided, as does a run whose set-up failed; anything else 22115 and EPM_nogo.
// A run nested in another run of either beyond "-depth=" (default 1) does nothing: 0,
// EPM_go. Errors reach the stack when the outermost handler of their unit ends.
int EPM_invoke_system_action(EPM_action_message_s message);
EPM_decision_e EPM_invoke_system_rule_handler(EPM_rule_message_s message);
// Writes a value of the site commands' job description: "&", "<" and ">" as "&amp;",
// "&lt;" and "&gt;", each byte from 1 to 31 as "&#<decimal>;", every other byte as it is
// (no character-set conversion); a null value writes nothing. Always flushes the stream:
// answers the flush's result (0, or EOF), EOF for a null stream.
int EPM_print_xml_tag_value(FILE* file, const char* value);
// "EPM-change-ownership": hands the owning user and group of every target to the first
// reviewer ("-owner=reviewer") or to the responsible party and its login group
// ("-owner=responsible_party"), where the login user may write and change the target.
// No reviewer changes nothing: 0. Failures are deferred as 22100 and end in 33025.
int EPM_change_ownership(EPM_action_message_s message);
// "EPM-remove-objects": detaches from the process the objects the paths of "-lov=" find
// (references for lines beginning "$REF", else targets), those "-remove_targets=" and
// "-remove_refs=" find, or every target or reference that "-keep_targets=" or
// "-keep_refs=" does not find. 33020 (severity 4), 33032, 54003 (stored), or a failing
// call's code; what was detached before a failure stays detached.
int EPM_remove_objects(EPM_action_message_s message);
// "EPM-create-relation": relates every primary object of "primary_type" among the
// targets or references ("primary=") to every object of "secondary_type" among the
// targets or references ("secondary="), by the relation type "relation=", where the login
// user holds WRITE on the primary (without it the pair is passed over). A pair related
// already ends the run with 35010, earlier relations kept. 33031 (fewer than five
// arguments, or one of the five missing), 33020, 35004 or a failing call's code.
int EPM_create_relation(EPM_action_message_s message);
// "EPM-export-to-prodxmlfile": exports the targets ("attach=": target, reference or both)
// and, with "include_process_info", first the process, under the transfer mode that
// "context=" names by name or context string. For the transfer service's context every
// object goes by itself, as a transfer request to the site's service or as a file
// "<item id>.xml", and "transfer_ownership=yes" makes them references of the process;
// otherwise all go into one exchange file ("file=", else the process's name with
// ".prodxml" in the temporary folder) with the structures of their revisions under
// "revrule=" or the mode's revision rule. An unknown argument is logged and stored as
// 33020 at severity 1. 0, or the first failed step's code (its 22100 deferred); a request
// the service did not take gives 33123 (in the earlier release the code of the message
// send).
int EPM_export_to_prodxmlfile(EPM_action_message_s message);
// "EPM-add-released-parts-queue": for each target of class exactly "ItemRevision" whose
// item type the site's KMXReleasedPartsProcessAssemType lists (compared with case), one
// message "<ITEM_ENTRY><ITEM_TYPE>..</ITEM_TYPE><ITEM_ID>..</ITEM_ID><ITEM_REV>..</ITEM_REV>
// </ITEM_ENTRY>" (values escaped) on a connection of its own to the collector of
// KMXReleasedPartsCollectorServer, in attachment order; the earlier release waits for the
// collector's answer to each. A failed send stops the rest: its code (33122, 33123), or 0
// when KMXIgnoreErrorConnectReleasedPartsServer is true. 1707 (not stored) without listed
// types; a failed step's code, its 22100 deferred.
int EPM_add_released_parts_queue(EPM_action_message_s message);
// "EPM-send-to-oramfg": with "-export" the root task's targets go into an exchange file
// ("-file=", else the process's name with ".prodxml" in the temporary folder) under the
// mode "-transfermode=" names and the rule of "-revrule=" (else ZELK_config_rule_name);
// then the publish request naming the site, the first target and the transfer options is
// printed, the counter "VZOMFG1" drawn, the first "OraMfgTransferInfo" reference marked
// "InProgress" with "ORAMFG" and six digits, and the request written to
// PRODXML_vzint_host_port without waiting for an answer. The earlier release puts the
// values in unescaped and prints nothing. After a failed step nothing is drawn, marked or
// sent: its code, its 22100 deferred. 33135 (the earlier release 33131, not stored)
// without references; 33122 or 33123 when the bridge did not take the request.
int EPM_send_to_oramfg(EPM_action_message_s message);
#if !WF_RELEASE9
// "EPM-run-external-command": the list of values "-lov=" names configures a command run
// for the objects its INPUT~TARGET path finds (default "$TARGET.(ItemRevision)"), once per
// target or, with INPUT~CALLPERTARGET off, once for all, on the configuration, data and
// datasets files written under INPUT~DATAPATH; %property% references are expanded inside
// the words of the command, which runs from an argument vector without a shell. 33020
// (severity 4) for another argument, 33032 without "-lov=" or without INPUT~APPLICATION,
// 54003, 1058, 1074, or 33268 with the site's texts for a non-zero exit status.
int EPM_run_external_command(EPM_action_message_s message);
#endif
// "EPM-auto-check-in-out": under the bypass privilege, checks the targets out to the
// task's first reviewer or responsible party ("user="), or back in ("action="); with
// "include_type=<dataset type>::<view type prefix>" also the structure view revisions of
// the revisions that own dataset targets of that type. No targets or no reviewer: 0 with
// nothing done. 33031, 33020, 9010, or the first failing check-out or check-in (32015
// from the check-in counts as done).
int EPM_auto_check_in_out(EPM_action_message_s message);
// "EPM-attach-assembly-components": the component revisions of each item-revision target's
// structure (one level, or all with "depth=all"), filtered by owner, group, type and the
// login user's write access, attached as targets; released components, components of
// other processes and those of other sites optionally as references (33277 at severity 2
// for the latter). The whole run is one markpoint: a failure leaves the attachments as
// they were and answers its code. 33104 for both type lists, 33020 for a rule name
// longer than an object name.
int EPM_attach_assembly_components(EPM_action_message_s message);
// Registered under no name: adds the task to the process stage of every target of its
// process. 0 or a failure's code.
int EPM_add_task_to_targets(tag_t task);

// Checks that the properties the arguments name are filled on the task's target or
// reference objects: EPM_go (2) or EPM_nogo (0, the reasons on the error stack).
int EPM__check_object_properties(ZELK_argument_list_s* arguments, tag_t task);

// Role tests of the assignment rules and of the state machine. Each answers 0 or an error
// code, and leaves `answer` 0 on failure.
// Whether `user` is the owner of the task's process, a system administrator, or the
// responsible party of the task or of its nearest ancestor that has one. A task tag 0
// leaves the answer 0.
int EPM__check_if_privileged(tag_t user, tag_t task, char* answer);
#if !WF_RELEASE9
// Whether the login user's current group and role satisfy a profile "group::role" (either
// part "*" or empty for any; a text without "::" is a role). 1 when the profile names a
// group that does not exist (10691 stored). A zero flag, a null answer or an empty
// profile leave the answer 0.
int EPM__assert_profile_current(int flag, const char* profile, char* answer);
#endif

// "system": the first argument, as written, is run as one command line by the command
// interpreter (/bin/sh -c), the hosting process's streams flushed first, and waited for;
// the action's own transaction is committed before the wait. Template authors are
// administrators and use it fire-and-forget: the handler always answers 0, and a
// non-zero exit status writes one line to the system log. No argument: nothing runs.
int EPM_system(EPM_action_message_s message);
// "inherit": each argument "<source>:<kind>" copies the attachments of one kind ("$TARGET",
// "$REFERENCE", or a word whose second letter is S for signoffs) of the root ("R..."),
// calling ("C...") or previous ("P...") task to the handler's own task. An object the task
// holds already is passed over. A malformed argument writes "Invalid inheritance
// arguments: <argument>" to the system log (up to three times) and ends the handler with
// 33020; a missing source task (33021) or a failed copy does not stop the next argument,
// and the first such failure is answered at the end. A task that cannot be loaded answers
// its code.
int EPM_inherit(EPM_action_message_s message);

// "EPM-mark-archive": for every item-revision target, of the revisions of its item that
// carry a status of "-status_to_keep=status::count,...", the last count keep their
// datasets and the datasets with files of the earlier ones are marked for archiving
// ("Marked for archive from handler EPM-mark-archive"), except those held by a relation of
// "-exclude_related=" ("rel", "rel::dataset_type", or "::dataset_type" alone) or of an
// excluded dataset type. 17005 from the archive service counts as done. 33031 without
// arguments or without "-status_to_keep"; 33020 for an empty value, another name, a
// negative count or an entry without "::count"; 35004 for an unknown relation, 9010 for
// an unknown dataset type. A dataset whose exclusion cannot be decided is not marked: the
// failure ends the handler. Datasets marked before a failure stay marked.
int EPM_mark_archive(EPM_action_message_s message);

// Images and drawings of CAD datasets among the targets.
// "EPM-generate-image": the image service makes images of the root task's targets that
// hold an "NQPART" file; a service failure is passed over only when the first argument is
// exactly "continue". 33020 without argument or when no target holds an "NQPART" file.
int EPM_generate_image(EPM_action_message_s message);
// "EPM-generate-nqcgm-drawing": for each target dataset of the types "-type=" lists
// ("NQMASTER", "NQPART", "NQALTREP", "NQSCENARIO"; default "NQPART"; keywords substituted,
// other names dropped), a CGM drawing is made under each item revision that refers to it.
// The service's 5 counts as done. 33020 for another name, 33031 for two or more
// arguments (both at severity 4).
int EPM_generate_nqcgm_drawing(EPM_action_message_s message);
// "EPM-delete-nqcgm-markup": for the same datasets, their drawings ("ZELK_Drawing") become
// targets, and the markups ("DMI_markup") of same-named drawings of the twin datasets of
// the item's other revisions are deleted under the bypass privilege (taken only when not
// held, given back on every way out). Answers the result of the last removal.
int EPM_delete_nqcgm_markup(EPM_action_message_s message);

// "EPM-check-validation-result": go only when every target passed validation: an item
// revision (an item by its latest revision) through its validation master form, as new as
// the revision or newer with a true "compound_result" (206012 no form, 206013 older,
// 206011 failed); other objects through their validation result objects and the site exit
// USER_evaluate_compound_result (206011). A folder's contents are looked at one level
// deep; the earlier release sends only a folder's items to the form check. 33030 when the
// targets cannot be read.
EPM_decision_e EPM_check_validation_result(EPM_rule_message_s message);
#if !WF_RELEASE9
// "EPM-check-validation-result-with-rules": the targets (with "pass_item_revision_only"
// only those whose type name contains "Revision") go to the validation-rule check with
// "-rule_item_revision=", "-rule_block_name=" and "-current_event="; a refusal stores and
// notes 206030 "Validation rules are not met. Workflow can't proceed".
EPM_decision_e EPM_check_validation_result_with_rules(EPM_rule_message_s message);
#endif

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// "EPM-check-oramfg-transfer-status": go only when the first "OraMfgTransferInfo" reference
// of the process shows "OverallTransferStatus" "SUCCESS"; "FAILED" 33133, "InProgress"
// 33132, empty 33134, no such reference 33135; any other text refuses with nothing stored.
// Exported under its C++ name: sites link it as such.
EPM_decision_e EPM_check_oramfg_transfer_status(EPM_rule_message_s message);
#endif
