#pragma once
// The engine's public records and enums, for handler writers and callers of the
// engine, in C and C++. The records a handler receives are shared with the suite's
// site customisation library and are declared on its side (handler_records.h):
// EPM_state_e, EPM_decision_e, EPM_argument_entry_s, ZELK_argument_list_s,
// EPM_action_message_s and EPM_rule_message_s.

#include "platform/libcustomhooks/handler_records.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

// Truth values at the places where the earlier release took a byte: one name, so that
// a unit compiles unchanged for both releases.
#if WF_RELEASE9
typedef unsigned char EPM_logical_t;
#else
typedef bool EPM_logical_t;
#endif

// Action codes. The codes are plain integers in the interfaces; any code not listed is
// a user action, which a template serves with its perform action like every code above
// 100.
typedef enum EPM_action_e {
    EPM_assign_action = 1,
    EPM_start_action = 2,
    EPM_complete_action = 4,
    EPM_skip_action = 5,
    EPM_suspend_action = 6,
    EPM_resume_action = 7,
    EPM_undo_action = 8,
    EPM_abort_action = 9,
    EPM_perform_action = 100,
    EPM_add_attachment_action = 101,
    EPM_remove_attachment_action = 102,
    EPM_approve_action = 104,
    EPM_reject_action = 105,
    EPM_promote_action = 106,
    EPM_demote_action = 107,
    EPM_refuse_action = 108,
    EPM_assign_approver_action = 109,
    EPM_notify_action = 110
} EPM_action_e;

// The kind of an object attached to a task, kept per attachment beside the object. 2 is
// not used.
typedef enum EPM_attachment_e {
    EPM_target_attachment = 1,             // the objects the process is about
    EPM_reference_attachment = 3,
    EPM_signoff_attachment = 4,            // a Signoff of the task
    EPM_release_status_attachment = 5,
    EPM_comment_attachment = 6,
    EPM_instruction_attachment = 7,
    EPM_interprocess_task_attachment = 8,  // a task of another process to wait for
    EPM_project_task_attachment = 9
} EPM_attachment_e;

// What a stored handler is: a rule handler under a business rule, or an action handler
// under an action.
typedef enum EPM_handler_type_e {
    EPM_rule_handler_type = 0,
    EPM_action_handler_type = 1
} EPM_handler_type_e;

// The two shapes of handler function. An action handler answers 0 or an error code it
// has stored; a rule handler answers its decision.
typedef int (*EPM_action_handler_t)(EPM_action_message_s message);
typedef EPM_decision_e (*EPM_rule_handler_t)(EPM_rule_message_s message);

#ifdef __cplusplus
// The message enums travel inside records as 32-bit words.
static_assert(sizeof(EPM_state_e) == 4 && sizeof(EPM_decision_e) == 4);
#endif
