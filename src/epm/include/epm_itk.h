#pragma once
// The exported functions over running processes and their tasks. Every function has an
// undecorated C name and answers 0 or an error code: the code stored last on the error
// stack, or 33001 for a failure that no layer explained. A tag that is not of the class a
// function expects gives the code the object layer stored, and nothing else happens.
// Arrays handed out are the caller's, freed with SM_free (MEM_free).

#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/tag_t.h"

#ifdef __cplusplus
extern "C" {
#endif

// Buffers the caller passes: a display text (of an action, attachment type or state)
// takes at most EPM_DISPLAY_TEXT_SIZE bytes with its terminating zero, a task name at
// most EPM_NAME_BUFFER_SIZE. Longer texts are cut at a character boundary.
enum { EPM_DISPLAY_TEXT_SIZE = 256, EPM_NAME_BUFFER_SIZE = 33 };

// Runs the action on the task with the comment (no actor).
int EPM_trigger_action(tag_t task, int action, const char* comment);
// The task's responsible party (0 when it has none). Journalled ("responsible_party"
// out).
int EPM_ask_responsible_party(tag_t task, tag_t* party);
// Runs the assign action on the task with `party` (a user or a resource pool) as the new
// responsible party, checking that the login may assign it. Journalled.
int EPM_assign_responsible_party(tag_t task, tag_t party);
// Sets the task's due date, saving the task unless the caller holds its lock.
int EPM_set_task_due_date(tag_t task, date_s due_date);
// The display text of an action code (the text of "EPM_action_<code>", else that key).
int EPM_ask_action_string(int action, char* buffer);
// The display text of an attachment type (the text of "EPM_attachment_<type>", else
// that key).
int EPM_ask_attachment_string(int attachment_type, char* buffer);
// The attachments of that type of the task, in stored order.
int EPM_ask_attachments(tag_t task, int attachment_type, int* count, tag_t** attachments);
// The process the task belongs to.
int EPM_ask_job(tag_t task, tag_t* job);
// The root task of a task's process, or of a process.
int EPM_ask_root_task(tag_t task_or_process, tag_t* root_task);
// The name of the review (release level) task a task belongs to: the parent's name for
// a select-signoff or perform-signoff task, else the task's own. The buffer is left as
// it was for a task without type.
int EPM_ask_review_task_name(tag_t task, char* buffer);
// The task of that name in the sub-tree of `task`: its children first, then each
// child's sub-tree depth first, then the task itself ("select-signoff-team" and
// "perform-signoffs" name children of those kinds). 33080 when there is none.
int EPM__ask_task(tag_t task, const char* name, tag_t* found);

// The display text of a state (the text of "EPM_state_<state>", else that key); every
// suspended state shows as 128. Journalled ("string" out).
int EPM_ask_state_string(int state, char* buffer);
// The task's name, at most 32 characters and the terminating zero, into a buffer of
// EPM_NAME_BUFFER_SIZE; a task without a name leaves the buffer as it was and answers
// the failure. Journalled ("name" out).
int EPM_ask_name(tag_t task, char* buffer);

#ifdef __cplusplus
}
#endif
